/*
 * Tests CSetupBase, the base shared by the setup windows: constructor defaults, restoring and
 * saving window geometry, page settings, the proxy and its login, finding the installation
 * directory, the timeout, closing, messages in automatic update and the download manager hookup.
 * Each test runs against settings in an isolated configuration directory, and init deletes the
 * settings file and resets the application proxy so no test sees what another left. The
 * installation check depends on where the program itself lies, so main can rerun this binary as a
 * child copied into temporary directory trees, and those tests compare the child's whole standard
 * output. RecordingPage and RecordingBase override the page and window hooks to log what the base
 * calls.
 */
#include "common/isolatedsettings.h"
#include "common/modalscript.h"
#include "common/stdoutcapture.h"
#include <QNetworkProxy>
#include <QtTest>
#include <QtWidgets>

#include "frame/setup_base.h"
#include "frame/setup_page.h"
#include "platform/credentialstore.h"

#include <cstdio>
#include <unistd.h>

namespace {

// A page that records when the window hands it the settings.
class RecordingPage : public CSetupPage {
public:
    // The mode pointer goes to CSetupPage unchanged; log must outlive the page, since every read
    // and write appends to it.
    RecordingPage(int* mode, QString name, QStringList* log)
        : CSetupPage(mode)
        , name(name)
        , log(log)
    {
    }
    void writeSettings(QSettings* s) override
    {
        log->append("write " + name);
        // Stores "<name>-value" under "page/<name>", so pageSettings can compare the settings file
        // byte for byte.
        s->setValue("page/" + name, name + "-value");
    }
    void readSettings(QSettings* s) override
    {
        // Logs the value found, which is empty when the key is missing, so "read a=" means page a
        // found nothing stored.
        log->append("read " + name + "=" + s->value("page/" + name).toString());
    }
    QString name;
    QStringList* log;
};

// A base that counts close requests, decides through keepOpen whether a close is refused, and
// collects the status of each download progress it is handed.
class RecordingBase : public CSetupBase {
public:
    RecordingBase(int mode)
        : CSetupBase(mode, false, QString())
    {
    }
    bool closeEvent(QEvent*) override
    {
        ++closeRequests;
        // Returning true refuses the close: closeHandling expects window->close() to return false
        // while keepOpen is set.
        return keepOpen;
    }
    // Receives progress only while connectDownloadManager(true) is in force;
    // downloadManagerConnection checks both states.
    void downloadProgress(qtx::DownloadData d) override { statuses.append(d.status); }
    bool keepOpen = false;
    int closeRequests = 0;
    QList<int> statuses;
};

// Deletes a window made by a test before the base that made it goes.
struct WindowOwner {
    // Must be declared after the base it refers to, so that it is destroyed first and the window
    // is gone before the base's destructor runs.
    CSetupBase& base;
    ~WindowOwner()
    {
        delete base.window;
        // Leaves the base with no window, so nothing later touches the deleted widget;
        // geometryWrittenAtEnd shows that a base without a window writes no geometry.
        base.window = nullptr;
    }
};

// Turns a proxy into one comparable string: type number, host:port, user/password. For example a
// QNetworkProxy::NoProxy proxy gives "2 :0 /", since that type is 2 and host, port and login are
// empty.
QString proxyText(const QNetworkProxy& p)
{
    return QStringLiteral("%1 %2:%3 %4/%5")
        .arg(int(p.type()))
        .arg(p.hostName())
        .arg(p.port())
        .arg(p.user(), p.password());
}

// Child mode: the installation check runs with the program's own directory, so the
// test copies itself into directory trees and runs there.
int childMain(int argc, char* argv[])
{
    // main only calls this when argc is at least 4, so argv[2] (mode) and argv[3] ("1" for
    // download-only) exist.
    const int mode = QByteArray(argv[2]).toInt();
    const bool downloadOnly = QByteArray(argv[3]) == "1";
    // Mode 3 shows a window and message boxes and so needs a QApplication; the other modes run
    // with a console-only application.
    QScopedPointer<QCoreApplication> app(
        mode == 3 ? new QApplication(argc, argv) : new QCoreApplication(argc, argv));
    CSetupBase base(mode, downloadOnly, QString());
    if (mode == 3) {
        base.makeWindow(nullptr);
        // Lives until the child ends.
        new ModalScript({[](QWidget* modal) {
            // Prints each modal box as "box <icon>|<text>|<informative text>" and clicks Ok; the
            // expected rows start with "box 3", the number of QMessageBox::Critical.
            auto* box = qobject_cast<QMessageBox*>(modal);
            QVERIFY(box);
            std::printf("box %d|%s|%s\n", int(box->icon()), qPrintable(box->text()),
                qPrintable(box->informativeText()));
            box->button(QMessageBox::Ok)->click();
        }});
    }
    // Any messages getSetupDirectory prints come first; the result line follows after a newline,
    // so the parent can compare the whole output at once.
    const bool result = base.getSetupDirectory();
    std::printf("\nresult=%d setupDir=%s restoreDir=%s\n", int(result), qPrintable(base.setupDir),
        qPrintable(base.restoreDir));
    // Always exits 0: the parent judges the child only by what it printed.
    return 0;
}

} // namespace

class tst_SetupBase : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void construction_data();
    void construction();
    void geometry_data();
    void geometry();
    void savedGeometryFitsTheScreen_data();
    void savedGeometryFitsTheScreen();
    void geometryWrittenAtEnd();
    void pageSettings();
    void proxy_data();
    void proxy();
    void proxyStored();
    void oldLoginRemoved();
    void setupDirectory_data();
    void setupDirectory();
    void readOnlyInstallation_data();
    void readOnlyInstallation();
    void timeout();
    void closeHandling();
    void questionInAutoUpdate();
    void downloadManagerConnection();
    void currentPage();

private:
    QString runChild(
        const QString& binary, int mode, bool downloadOnly, const QString& configHome, bool asNobody = false);
    QString installTree(const QString& root, const QString& relativeBin);
    QString settingsFile() const;

    // Taken from XDG_CONFIG_HOME as set up by IsolatedSettings; every settings path in the tests
    // is built on it.
    QString configHome;
};

void tst_SetupBase::initTestCase()
{
    configHome = qEnvironmentVariable("XDG_CONFIG_HOME");
    // Fails early when the isolation is missing, so no test can write into the user's own
    // configuration.
    QVERIFY(!configHome.isEmpty());
    // The process id keeps concurrent test runs from sharing proxy logins in the credential store.
    CCredentialStore::setServiceName(
        QStringLiteral("morvsm base test %1").arg(QCoreApplication::applicationPid()));
    // Tests close windows repeatedly; without this the first closed window would end the
    // application.
    QApplication::setQuitOnLastWindowClosed(false);
}

void tst_SetupBase::cleanupTestCase()
{
    // Clears the proxy login the tests stored, so none remains after the run.
    CCredentialStore::writeProxyCredentials(QString(), QString());
}

void tst_SetupBase::init()
{
    QFile::remove(settingsFile());
    // Proxy tests set the application-wide proxy; resetting it stops one test's proxy from passing
    // for another's.
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
}

QString tst_SetupBase::settingsFile() const
{
    // The file that QSettings("MORV", "morvpm") resolves to under the isolated configuration;
    // construction checks that the base uses exactly this file.
    return configHome + QStringLiteral("/MORV/morvpm.conf");
}

void tst_SetupBase::construction_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("runMode");
    // A run mode of -1 is stored as 0; the other modes are kept as given.
    QTest::newRow("graphical setup -1 stored as 0") << -1 << 0;
    QTest::newRow("silent check") << 2 << 2;
    QTest::newRow("active check") << 3 << 3;
    QTest::newRow("automatic update") << 4 << 4;
}

void tst_SetupBase::construction()
{
    QFETCH(int, mode);
    QFETCH(int, runMode);
    // download-only and the stamp are kept as passed; no window, stack or page exists until
    // makeWindow is called.
    CSetupBase base(mode, true, QStringLiteral("15a"));
    QCOMPARE(base.runMode, runMode);
    QCOMPARE(base.downloadOnly, true);
    QCOMPARE(base.stamp, QStringLiteral("15a"));
    QCOMPARE(base.expert, false);
    QCOMPARE(base.timeout, -1);
    QCOMPARE(base.confirmClose, 1);
    QCOMPARE(base.appName, QStringLiteral("Setup"));
    QVERIFY(!base.window);
    QVERIFY(!base.stack);
    QVERIFY(!base.startPage && !base.titlePage && !base.selPage && !base.dirPage && !base.dnlPage
        && !base.instPage && !base.uListPage && !base.updatePage);
    QVERIFY(!base.currentPage());
    QCOMPARE(base.settings->organizationName(), QStringLiteral("MORV"));
    QCOMPARE(base.settings->applicationName(), QStringLiteral("morvpm"));
    QCOMPARE(base.settings->fileName(), settingsFile());
}

void tst_SetupBase::geometry_data()
{
    QTest::addColumn<QVariant>("pos");
    QTest::addColumn<QVariant>("size");
    QTest::addColumn<QRect>("geometry");

    // With nothing stored, the window opens at 200,200 with 400x400.
    QTest::newRow("nothing stored: defaults") << QVariant() << QVariant() << QRect(200, 200, 400, 400);
    QTest::newRow("stored geometry on the screen")
        << QVariant(QPoint(50, 60)) << QVariant(QSize(500, 300)) << QRect(50, 60, 500, 300);
    // A stored position off every attached screen is dropped entirely and the defaults apply, size
    // included.
    QTest::newRow("on a screen no longer attached")
        << QVariant(QPoint(5000, 4000)) << QVariant(QSize(600, 500)) << QRect(200, 200, 400, 400);
    // A position that does not convert to a point reads as 0,0 while the stored size is kept.
    QTest::newRow("a position that is no point reads as 0,0")
        << QVariant(QStringLiteral("abc")) << QVariant(QSize(400, 300)) << QRect(0, 0, 400, 300);
}

void tst_SetupBase::geometry()
{
    QFETCH(QVariant, pos);
    QFETCH(QVariant, size);
    QFETCH(QRect, geometry);
    {
        // Scoped so this QSettings writes its values out when it is destroyed, before the base
        // reads them.
        QSettings s(QStringLiteral("MORV"), QStringLiteral("morvpm"));
        if (pos.isValid())
            s.setValue(QStringLiteral("pos"), pos);
        if (size.isValid())
            s.setValue(QStringLiteral("size"), size);
    }
    CSetupBase base(-1, false, QString());
    QWidget* window = base.makeWindow(nullptr);
    WindowOwner owner {base};
    // A second makeWindow returns the same window instead of building another.
    QCOMPARE(base.makeWindow(nullptr), window);
    QCOMPARE(QRect(window->pos(), window->size()), geometry);
    QCOMPARE(window->windowTitle(), QStringLiteral("MORV 9 Setup Manager (v324)"));
    QVERIFY(!window->windowIcon().isNull());
}

void tst_SetupBase::savedGeometryFitsTheScreen_data()
{
    // Relative to the screen's available area: a position from its top left corner, and a size
    // added to its own (negative: smaller).
    QTest::addColumn<QPoint>("offset");
    // With a screen area of W x H, the first row saves a window of W+226 x H+160, larger than the
    // screen; negative values make it smaller than the screen.
    QTest::addColumn<QSize>("extra");
    QTest::newRow("saved on a larger screen, larger than this one") << QPoint(30, 40) << QSize(226, 160);
    QTest::newRow("larger than the screen, its corner near the bottom right")
        << QPoint(700, 500) << QSize(450, 300);
    QTest::newRow("small, but off the bottom right") << QPoint(700, 500) << QSize(-400, -300);
    QTest::newRow("small, partly left of and above the screen") << QPoint(-300, -100) << QSize(-400, -300);
}

// A restored window lies inside the available area of its screen with room for its frame, so
// that its title bar and the buttons at its bottom can be reached; a smaller size stays.
void tst_SetupBase::savedGeometryFitsTheScreen()
{
    QFETCH(QPoint, offset);
    QFETCH(QSize, extra);
    // The available area excludes panels and docks, and both the saved rectangle and the check are
    // measured against it.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect saved(area.topLeft() + offset, area.size() + extra);
    {
        QSettings s(QStringLiteral("MORV"), QStringLiteral("morvpm"));
        s.setValue(QStringLiteral("pos"), saved.topLeft());
        s.setValue(QStringLiteral("size"), saved.size());
    }
    CSetupBase base(-1, false, QString());
    QWidget* window = base.makeWindow(nullptr);
    WindowOwner owner {base};
    const QRect restored(window->pos(), window->size());
    // A title bar and borders of a few dozen pixels fit below and beside it.
    QVERIFY2(area.contains(restored.adjusted(0, 0, 16, 32)),
        qPrintable(QStringLiteral("%1,%2 %3x%4 on %5x%6")
                       .arg(restored.x())
                       .arg(restored.y())
                       .arg(restored.width())
                       .arg(restored.height())
                       .arg(area.width())
                       .arg(area.height())));
    // A window smaller than the screen in both directions keeps its saved size; a larger one is
    // shrunk to fit but not below half the area in either direction.
    if (extra.width() < 0 && extra.height() < 0)
        QCOMPARE(restored.size(), saved.size());
    else
        QVERIFY(restored.width() >= area.width() / 2 && restored.height() >= area.height() / 2);
}

void tst_SetupBase::geometryWrittenAtEnd()
{
    {
        // Leaving this block destroys the base, which writes the window's position and size
        // because a window exists.
        CSetupBase base(-1, false, QString());
        QWidget* window = base.makeWindow(nullptr);
        window->move(120, 130);
        window->resize(640, 480);
    }
    {
        QSettings s(QStringLiteral("MORV"), QStringLiteral("morvpm"));
        QCOMPARE(s.value(QStringLiteral("pos")).toPoint(), QPoint(120, 130));
        QCOMPARE(s.value(QStringLiteral("size")).toSize(), QSize(640, 480));
    }
    {
        // Without a window no geometry is written.
        QSettings(QStringLiteral("MORV"), QStringLiteral("morvpm")).clear();
        // Mode 4 with no makeWindow call: the destructor finds no window and writes no geometry.
        CSetupBase base(4, false, QString());
    }
    QSettings s(QStringLiteral("MORV"), QStringLiteral("morvpm"));
    QVERIFY(!s.contains(QStringLiteral("pos")));
}

void tst_SetupBase::pageSettings()
{
    QStringList log;
    {
        CSetupBase base(4, false, QString());
        base.pages << new RecordingPage(&base.runMode, "a", &log)
                   << new RecordingPage(&base.runMode, "b", &log);
        // Reads every page in list order; the writes come later, from the destructor.
        base.readDataSettings();
        // The destructor writes every page's keys and syncs them to the file.
    }
    // All reads come before all writes, and each follows the order of the pages list.
    QCOMPARE(log, QStringList({"read a=", "read b=", "write a", "write b"}));
    QFile f(settingsFile());
    QVERIFY(f.open(QIODevice::ReadOnly));
    // Only the page group is in the file: init deleted it, and with no window the destructor wrote
    // no geometry.
    QCOMPARE(f.readAll(), QByteArray("[page]\na=a-value\nb=b-value\n"));
}

void tst_SetupBase::proxy_data()
{
    // An invalid QVariant in a column means that key is not written at all.
    QTest::addColumn<QVariantList>("stored"); // ptype, proxy, port (invalid: not stored)
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("applied");

    const QString none = proxyText(QNetworkProxy(QNetworkProxy::NoProxy));
    QTest::newRow("HTTP with login") << QVariantList {3, "proxy.example.org", 8080} << "alice"
                                     << "s3cret"
                                     << "3 proxy.example.org:8080 alice/s3cret";
    QTest::newRow("HTTP without user name is applied") << QVariantList {3, "proxy.example.org", 8080} << ""
                                                       << ""
                                                       << "3 proxy.example.org:8080 /";
    QTest::newRow("SOCKS 5") << QVariantList {1, "socks.example.org", 1080} << "bob"
                             << "pw"
                             << "1 socks.example.org:1080 bob/pw";
    // Each of these rows falls back to no proxy: type 2 is QNetworkProxy::NoProxy, an unknown
    // type, a port of 0, -1 or above 65535, an empty host, nothing stored, or a port that is not a
    // number.
    QTest::newRow("type 2 is no proxy") << QVariantList {2, "proxy.example.org", 8080} << "alice"
                                        << "s" << none;
    QTest::newRow("unknown type") << QVariantList {9, "proxy.example.org", 8080} << "alice"
                                  << "s" << none;
    QTest::newRow("port 0") << QVariantList {3, "proxy.example.org", 0} << "alice"
                            << "s" << none;
    QTest::newRow("port -1") << QVariantList {3, "proxy.example.org", -1} << "alice"
                             << "s" << none;
    QTest::newRow("port above 65535") << QVariantList {3, "proxy.example.org", 70000} << "alice"
                                      << "s" << none;
    QTest::newRow("no host") << QVariantList {3, "", 8080} << "alice"
                             << "s" << none;
    QTest::newRow("nothing stored") << QVariantList {QVariant(), QVariant(), QVariant()} << "alice"
                                    << "s" << none;
    QTest::newRow("port as text that is no number")
        << QVariantList {3, "proxy.example.org", "eighty"} << "alice"
        << "s" << none;
}

void tst_SetupBase::proxy()
{
    QFETCH(QVariantList, stored);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, applied);
    {
        QSettings s(QStringLiteral("MORV"), QStringLiteral("morvpm"));
        const char* keys[] = {"ptype", "proxy", "port"};
        for (int i = 0; i < 3; ++i) {
            if (stored.at(i).isValid())
                s.setValue(QLatin1String(keys[i]), stored.at(i));
        }
    }
    // The login comes only from the credential store; the settings hold just type, host and port.
    CCredentialStore::writeProxyCredentials(user, password);
    CSetupBase base(0, false, QString());
    // Constructing the base alone does not change the application proxy.
    QCOMPARE(proxyText(QNetworkProxy::applicationProxy()), proxyText(QNetworkProxy(QNetworkProxy::NoProxy)));
    // The window's first download is queued by then; it must not start before the proxy is set.
    bool queuedStepRan = false;
    // Queued on the base's thread: if readProxyAuthentication processed events, this step would
    // run before the proxy is applied.
    QTimer::singleShot(0, &base, [&queuedStepRan] { queuedStepRan = true; });
    base.readProxyAuthentication();
    QCOMPARE(proxyText(QNetworkProxy::applicationProxy()), applied);
    QVERIFY(!queuedStepRan);
}

void tst_SetupBase::proxyStored()
{
    // writeProxyAuthentication stores whatever the application proxy is at that moment.
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy,
        QStringLiteral("gate.example.org"), 3128, QStringLiteral("carol"), QStringLiteral("Very-Secret-9")));
    {
        CSetupBase base(0, false, QString());
        base.writeProxyAuthentication();
    }
    // The login is in the credential store, not in the settings.
    QFile f(settingsFile());
    QVERIFY(f.open(QIODevice::ReadOnly));
    // Type, host and port go into the settings file; the user and password do not appear in it.
    QCOMPARE(f.readAll(), QByteArray("[General]\nport=3128\nproxy=gate.example.org\nptype=3\n"));
    QString user, password;
    CCredentialStore::readProxyCredentials(user, password);
    QCOMPARE(user + "/" + password, QStringLiteral("carol/Very-Secret-9"));

    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    // A new base in another mode reads the stored proxy and the login from the store and applies
    // them together.
    CSetupBase later(2, false, QString());
    later.readProxyAuthentication();
    QCOMPARE(proxyText(QNetworkProxy::applicationProxy()),
        QStringLiteral("3 gate.example.org:3128 carol/Very-Secret-9"));

    // A proxy accepted without login stores no stale login either.
    QNetworkProxy::setApplicationProxy(
        QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("open.example.org"), 80));
    // Writing a proxy with an empty login overwrites the stored login with an empty one.
    later.writeProxyAuthentication();
    CCredentialStore::readProxyCredentials(user, password);
    QCOMPARE(user + "/" + password, QStringLiteral("/"));
}

void tst_SetupBase::oldLoginRemoved()
{
    {
        QSettings s(QStringLiteral("MORV"), QStringLiteral("morvpm"));
        s.setValue(QStringLiteral("ptype"), 3);
        s.setValue(QStringLiteral("proxy"), QStringLiteral("old.example.org"));
        s.setValue(QStringLiteral("port"), 8080);
        // Old-style login keys holding scrambled text; the test checks only that they are neither
        // applied nor kept.
        s.setValue(QStringLiteral("pxu"), QStringLiteral("c2NyYW1ibGVk"));
        s.setValue(QStringLiteral("pxw"), QStringLiteral("bG9naW4="));
    }
    // With the store empty, the old keys are the only place a login could come from.
    CCredentialStore::writeProxyCredentials(QString(), QString());
    {
        CSetupBase base(0, false, QString());
        base.readProxyAuthentication();
    }
    // The stored proxy still counts, the old scrambled login is neither used nor kept.
    QCOMPARE(proxyText(QNetworkProxy::applicationProxy()), QStringLiteral("3 old.example.org:8080 /"));
    QSettings s(QStringLiteral("MORV"), QStringLiteral("morvpm"));
    // Reading the proxy deleted pxu and pxw and kept the three proxy keys.
    QCOMPARE(s.allKeys(), QStringList({"port", "proxy", "ptype"}));
}

QString tst_SetupBase::installTree(const QString& root, const QString& relativeBin)
{
    // Creates root/relativeBin and copies this test binary there; an empty path is returned when
    // the directories cannot be made, and a failed copy is caught by the caller's QFile::exists
    // check.
    const QString bin = root + QLatin1Char('/') + relativeBin;
    if (!QDir().mkpath(bin))
        return QString();
    const QString binary = bin + QStringLiteral("/tst_setupbase");
    QFile::copy(QCoreApplication::applicationFilePath(), binary);
    return binary;
}

QString tst_SetupBase::runChild(
    const QString& binary, int mode, bool downloadOnly, const QString& config, bool asNobody)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The child reads its settings, including the website key, from the configuration directory
    // given here.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
    // The offscreen platform lets a mode 3 child build its window and message box without a
    // display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(env);
    // Matches what childMain reads: argv[1] "--child", argv[2] the mode, argv[3] "1" or "0" for
    // download-only.
    const QStringList args {QStringLiteral("--child"), QString::number(mode), downloadOnly ? "1" : "0"};
    if (asNobody)
        child.start(QStringLiteral("setpriv"),
            QStringList {"--reuid=nobody", "--regid=nogroup", "--clear-groups", binary} + args);
    else
        child.start(binary, args);
    // Returns a text that cannot match any expected output, so a hung child fails the comparison
    // instead of blocking.
    if (!child.waitForFinished(30000))
        return QStringLiteral("child did not finish");
    // Only standard output is compared; what the child writes to standard error is ignored.
    return QString::fromUtf8(child.readAllStandardOutput());
}

void tst_SetupBase::setupDirectory_data()
{
    QTest::addColumn<QString>("bin"); // the program's directory, relative to the tree
    QTest::addColumn<bool>("restore"); // morv-9/restore exists
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("website"); // the setting, empty for the default
    QTest::addColumn<QString>("output"); // %1 stands for the tree

    // Empty lines of a message hold no indent.
    const QString none = QStringLiteral("\nresult=0 setupDir= restoreDir=\n");
    // Printed in automatic update; in the silent check the same failure prints nothing, as the
    // next row expects.
    const QString noSetup = QStringLiteral(
        "\n *** Path to MORV installation cannot be identified.\n\n"
        "     Make sure that Setup is started from within MORV directory named\n     'morv-9'.\n");
    QTest::newRow("outside any morv-9, automatic update") << "opt/bin" << false << 4 << "" << noSetup + none;
    QTest::newRow("outside any morv-9, silent check") << "opt/bin" << false << 2 << "" << none;
    // A program directly inside morv-9 counts as no installation even when its restore directory
    // exists.
    QTest::newRow("directly in morv-9") << "morv-9" << true << 4 << "" << noSetup + none;
    // The directory name is matched with its exact case: MORV-9 is not found.
    QTest::newRow("other case MORV-9") << "MORV-9/bin" << false << 4 << "" << noSetup + none;
    QTest::newRow("outside, active check: box")
        << "opt/bin" << false << 3 << ""
        << QStringLiteral("box 3|No MORV setup|Path to MORV installation cannot be identified.<br><br>"
                          "Make sure that Setup is started from within MORV directory named 'morv-9'.\n")
            + none;

    // The installation is found, yet the result is 0 when its restore directory is missing; both
    // paths are still set.
    const QString noRestore
        = QStringLiteral("\nresult=0 setupDir=%1/morv-9/ restoreDir=%1/morv-9/restore/\n");
    // Resolving "/downloads" replaces the whole path of the help URL, so the link always points to
    // /downloads at the host root.
    const QString helpDownloads = QUrl(QStringLiteral(MORV_HELP_URL)).resolved(QUrl("/downloads")).toString();
    QTest::newRow("no restore directory, automatic update")
        << "morv-9/bin" << false << 4 << ""
        << QStringLiteral("\n *** Update can be applied only to MORV binary (precompiled) distributions\n"
                          "     obtained directly from MORV web-site at\n\n     %2\n\n"
                          "     Please contact MORV if you think that this message is displayed in\n"
                          "     error.\n")
                .replace("%2", helpDownloads)
            + noRestore;
    QTest::newRow("no restore directory, silent check") << "morv-9/bin" << false << 2 << "" << noRestore;
    // With a website setting the link keeps the site's path and appends downloads as its last
    // segment.
    QTest::newRow("no restore directory, web site from the settings")
        << "morv-9/bin" << false << 3 << "https://mirror.example.org/morv/"
        << QStringLiteral("box 3|Not a binary distribution|Update can be applied only to MORV binary "
                          "(precompiled) distributions obtained directly from MORV web-site at<br><br>"
                          "<a href=\"https://mirror.example.org/morv/downloads\">"
                          "https://mirror.example.org/morv/downloads</a><br><br>Please contact MORV if you "
                          "think that this message is displayed in error.\n")
            + noRestore;
    // Without the final slash the link comes out the same as with it.
    QTest::newRow("no restore directory, web site without final slash")
        << "morv-9/bin" << false << 3 << "https://mirror.example.org/morv"
        << QStringLiteral("box 3|Not a binary distribution|Update can be applied only to MORV binary "
                          "(precompiled) distributions obtained directly from MORV web-site at<br><br>"
                          "<a href=\"https://mirror.example.org/morv/downloads\">"
                          "https://mirror.example.org/morv/downloads</a><br><br>Please contact MORV if you "
                          "think that this message is displayed in error.\n")
            + noRestore;
    // The only row with result 1: the program lies in a subdirectory of morv-9 and the restore
    // directory exists.
    QTest::newRow("installation found")
        << "morv-9/bin" << true << 4 << ""
        << QStringLiteral("\nresult=1 setupDir=%1/morv-9/ restoreDir=%1/morv-9/restore/\n");
}

void tst_SetupBase::setupDirectory()
{
    QFETCH(QString, bin);
    QFETCH(bool, restore);
    QFETCH(int, mode);
    QFETCH(QString, website);
    QFETCH(QString, output);
    // Each row gets a new tree, so directories made by one row do not affect the next.
    QTemporaryDir tree;
    QVERIFY(tree.isValid());
    const QString binary = installTree(tree.path(), bin);
    QVERIFY(QFile::exists(binary));
    if (restore)
        QVERIFY(QDir().mkpath(tree.path() + "/morv-9/restore"));
    const QString config = tree.path() + "/config";
    if (!website.isEmpty())
        QSettings(config + "/MORV/morvpm.conf", QSettings::IniFormat).setValue("website", website);
    // %1 in the expected output becomes the tree's path, whose temporary name differs on each run.
    QCOMPARE(runChild(binary, mode, false, config), output.arg(tree.path()));
}

void tst_SetupBase::readOnlyInstallation_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("downloadOnly");
    QTest::addColumn<QString>("output");
    const QString found = QStringLiteral("\nresult=1 setupDir=%1/morv-9/ restoreDir=%1/morv-9/restore/\n");
    // Without write permission automatic update stops with result 0 and an empty restore
    // directory; the silent check and a download-only run go on as if the tree were writable.
    QTest::newRow("automatic update stops")
        << 4 << false
        << QStringLiteral("\n *** Setup does not have write privileges for MORV setup at\n\n     %1/morv-9/\n"
                          "\n     Please re-start Setup in administrative account.\n"
                          "\nresult=0 setupDir=%1/morv-9/ restoreDir=\n");
    QTest::newRow("silent check goes on") << 2 << false << found;
    QTest::newRow("download-only goes on") << 4 << true << found;
}

void tst_SetupBase::readOnlyInstallation()
{
    QFETCH(int, mode);
    QFETCH(bool, downloadOnly);
    QFETCH(QString, output);
    QTemporaryDir tree;
    QVERIFY(tree.isValid());
    const QString binary = installTree(tree.path(), "morv-9/bin");
    QVERIFY(QDir().mkpath(tree.path() + "/morv-9/restore"));
    const QString config = tree.path() + "/config";
    QVERIFY(QDir().mkpath(config));
    // Root may write to the tree regardless of its mode bits, so its child is run as nobody
    // instead.
    const bool root = ::geteuid() == 0;
    // Root may write anywhere: the child then runs as nobody, for whom the tree is read-only.
    const QFileDevice::Permissions readable = QFileDevice::ReadOwner | QFileDevice::WriteOwner
        | QFileDevice::ExeOwner | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
        | QFileDevice::ExeOther;
    QVERIFY(QFile::setPermissions(tree.path(), readable));
    // The configuration directory stays writable by everyone, so a child running as nobody can
    // still save its settings.
    QVERIFY(QFile::setPermissions(config, readable | QFileDevice::WriteGroup | QFileDevice::WriteOther));
    QVERIFY(QFile::setPermissions(
        tree.path() + "/morv-9", root ? readable : (readable & ~QFileDevice::WriteOwner)));
    const QString printed = runChild(binary, mode, downloadOnly, config, root);
    // Restored before the comparison, because a failing QCOMPARE returns at once and QTemporaryDir
    // must still be able to delete the tree.
    QFile::setPermissions(tree.path() + "/morv-9", readable);
    QCOMPARE(printed, output.arg(tree.path()));
}

void tst_SetupBase::timeout()
{
    {
        CSetupBase base(4, false, QString());
        // Arms the timer; once it fires, confirmClose drops to 0 so the end of the run asks no
        // confirmation.
        base.setTimeout(30);
        QCOMPARE(base.timeout, 30);
        QTRY_COMPARE(base.confirmClose, 0);
    }
    {
        RecordingBase base(3);
        QWidget* window = base.makeWindow(nullptr);
        WindowOwner owner {base};
        base.show();
        QVERIFY(window->isVisible());
        // In mode 3 with a visible window, the timeout closes the window as well.
        base.setTimeout(30);
        QTRY_VERIFY(!window->isVisible());
        QCOMPARE(base.confirmClose, 0);
    }
    {
        // Disarmed once the pages exist: the pending timer does nothing.
        RecordingBase base(3);
        QWidget* window = base.makeWindow(nullptr);
        WindowOwner owner {base};
        base.show();
        base.timeout = 0;
        // Called by name, so timeIsOut must be a slot or invokable; with timeout set to 0 it
        // changes nothing.
        QVERIFY(QMetaObject::invokeMethod(&base, "timeIsOut"));
        QVERIFY(window->isVisible());
        QCOMPARE(base.confirmClose, 1);
    }
    {
        CSetupBase base(2, false, QString());
        base.setTimeout(0);
        // A negative value is stored as given, and a later timeIsOut leaves confirmClose at 1.
        base.setTimeout(-5);
        QCOMPARE(base.timeout, -5);
        QVERIFY(QMetaObject::invokeMethod(&base, "timeIsOut"));
        QCOMPARE(base.confirmClose, 1);
    }
}

void tst_SetupBase::closeHandling()
{
    RecordingBase base(0);
    QWidget* window = base.makeWindow(nullptr);
    WindowOwner owner {base};
    base.show();
    base.keepOpen = true;
    // RecordingBase refuses the close, so close() reports failure and the window stays visible.
    QVERIFY(!window->close());
    QVERIFY(window->isVisible());
    base.keepOpen = false;
    QVERIFY(window->close());
    QVERIFY(!window->isVisible());
    // Both close attempts reached the override, the refused one and the accepted one.
    QCOMPARE(base.closeRequests, 2);

    // The base class itself lets the window close.
    CSetupBase plain(0, false, QString());
    plain.makeWindow(nullptr);
    WindowOwner plainOwner {plain};
    plain.show();
    // Without an override the base lets the close through.
    QVERIFY(plain.window->close());
}

void tst_SetupBase::questionInAutoUpdate()
{
    CSetupBase base(4, false, QString());
    QWidget* window = base.makeWindow(nullptr);
    WindowOwner owner {base};
    // A window built in mode 4 stays hidden until a question needs it.
    QVERIFY(!window->isVisible());
    StdoutCapture capture;
    // In automatic update an information message is printed to standard output with " ... " in
    // front and answers Ok without changing the mode.
    const QMessageBox::StandardButton informed = base.message(nullptr, MSG_INFORMATION, "t", "Checking");
    const int modeAfterInfo = base.runMode;
    const QMessageBox::StandardButton answered = base.message(
        nullptr, MSG_QUESTION, "t", "Go on?", QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    QCOMPARE(capture.finish(), QByteArray(" ... Checking\n\n ??? Go on?\n"));
    QCOMPARE(informed, QMessageBox::Ok);
    QCOMPARE(answered, QMessageBox::Ok);
    QCOMPARE(modeAfterInfo, 4);
    QCOMPARE(base.runMode, 1);
    QVERIFY(window->isVisible());
}

void tst_SetupBase::downloadManagerConnection()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile file(dir.filePath("sm_task.xml"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("<task/>");
    file.close();

    RecordingBase base(4);
    QList<int> other;
    // Connected before connectDownloadManager(true); the test expects this receiver to get nothing
    // once that call has run.
    connect(&base.manager, &qtx::DownloadManager::progress, this,
        [&other](qtx::DownloadData d) { other.append(d.status); });
    base.connectDownloadManager(true);
    base.manager.setDestination(qtx::DownloadManager::MemoryDestination);
    base.manager.download(QUrl::fromLocalFile(file.fileName()));
    // The file is downloaded into memory; the first status received is 0 and the test waits until
    // status 3 has arrived.
    QTRY_VERIFY(base.statuses.contains(3));
    QCOMPARE(base.statuses.first(), 0);
    QCOMPARE(base.manager.buffer, QByteArray("<task/>"));
    QVERIFY(other.isEmpty());

    // After disconnecting, even a directly emitted progress reaches neither receiver.
    base.connectDownloadManager(false);
    base.statuses.clear();
    emit base.manager.progress(qtx::DownloadData());
    QVERIFY(base.statuses.isEmpty());
    QVERIFY(other.isEmpty());
}

void tst_SetupBase::currentPage()
{
    CSetupBase base(0, false, QString());
    QWidget* window = base.makeWindow(nullptr);
    WindowOwner owner {base};
    QVERIFY(!base.currentPage()); // no stack yet
    base.stack = new QStackedWidget(window);
    // The pages get the base as parent and share its runMode.
    auto* first = new CSetupPage(&base.runMode, &base);
    auto* second = new CSetupPage(&base.runMode, &base);
    for (CSetupPage* page : {first, second}) {
        base.pages.append(page);
        // Stack index and position in pages agree, which is what lets currentPage map the stack's
        // current widget back to a page.
        base.stack->addWidget(page->makePageFrame(window));
    }
    QCOMPARE(base.currentPage(), first);
    base.stack->setCurrentIndex(1);
    QCOMPARE(base.currentPage(), second);
    // Emptied before the base goes, since the destructor works through the listed pages, as
    // pageSettings shows.
    base.pages.clear();
}

int main(int argc, char* argv[])
{
    // The child path runs before IsolatedSettings, so the child uses the configuration directory
    // its parent placed in its environment.
    if (argc >= 4 && qstrcmp(argv[1], "--child") == 0)
        return childMain(argc, argv);
    // Settings of the tests live in a directory of their own, never in the user's.
    IsolatedSettings settings;
    QApplication app(argc, argv);
    tst_SetupBase tc;
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_setupbase.moc"
