#include "app/setup_window.h"
#include "components/setup_compdata.h"
#include "components/setup_componentlistwidget.h"
#include "components/setup_dirpage.h"
#include "components/setup_dnlpage.h"
#include "components/setup_selpage.h"

#include "common/filesums.h"
#include "common/isolatedsettings.h"
#include "common/modalscript.h"
#include "common/smalldisk.h"
#include "common/testfiles.h"
#include "common/testpeers.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <QScopeGuard>

#include <memory>

// The download page inside the window: Next hands it the chosen components, the per-user
// temporary directory and the server; it starts by itself or by its button, Stop ends a run,
// Next leaves it only when everything is there, and Back and Next pass over it.
class tst_DnlWalk : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void automaticRun();
    void downloadStopAndRetry();
    void nothingToDownload();
    void cancelMidDownload();
    void unfitUserDirectory();
    void linkedUserDirectory_data();
    void linkedUserDirectory();
    void packageMissingOnTheServer();
    void failedDownloadSaysHowToGoOn_data();
    void failedDownloadSaysHowToGoOn();

private:
    // Writes sm_task-<stamp>.xml with a composition, a directories and a downloads page between
    // two title pages.
    void writeTask(const QString& stamp, const QString& items, const QString& downloadButtons);
    void walkToDownloads(CSetupWindow& w);
    QString userTmp(const QString& name) const
    {
        return home.filePath(QStringLiteral(".cache/MORVSM/") + name);
    }

    IsolatedSettings settings;
    QTemporaryDir home;
    QTemporaryDir served;
    QTemporaryDir destination;
    QByteArray savedHome;
    QByteArray savedCacheHome;
    bool hadCacheHome = false;
    testpeers::HttpServer server;
};

using testfiles::readFile;
using testfiles::writeFile;

namespace {

const QByteArray coreContent = testpeers::pattern(5000, 11);
const QByteArray slowContent = testpeers::pattern(1000);
const QString wayOn
    = QStringLiteral(" To go on, press Back and then Next: what is still missing is fetched again.");

QString item(const QString& name, const QString& select, const QString& pattern)
{
    return QStringLiteral("<item select=\"%2\"><name>%1</name><ref>%1</ref><desc>d</desc><size>1</size>"
                          "<subdir>%1</subdir><name_pattern>%3</name_pattern></item>")
        .arg(name, select, pattern);
}

} // namespace

void tst_DnlWalk::initTestCase()
{
    QVERIFY(settings.isValid() && home.isValid() && served.isValid() && destination.isValid());
    // The per-user temporary directory lies in the home directory's cache.
    savedHome = qgetenv("HOME");
    qputenv("HOME", home.path().toUtf8());
    hadCacheHome = qEnvironmentVariableIsSet("XDG_CACHE_HOME");
    savedCacheHome = qgetenv("XDG_CACHE_HOME");
    qunsetenv("XDG_CACHE_HOME");
    QApplication::setQuitOnLastWindowClosed(false);
    QVERIFY2(server.start(served.path()), qPrintable(server.errorString()));
    QVERIFY(writeFile(served.filePath("core-1.tgz"), coreContent));
    // The slow file is served 100 bytes every 50 ms from the server's trickle path.
    const QString slowAddress = server.url("/special/trickle?size=1000&chunk=100&delay=50").toString();
    QVERIFY(writeFile(served.filePath("listing.txt"),
        (testsums::md5(coreContent) + " 5000 core-1.tgz\n" + testsums::md5(slowContent) + " 1000 "
            + slowAddress + "\n" + testsums::md5(QByteArray("extras")) + " 134 extras-2.tar.gz\n")
            .toUtf8()));
}

void tst_DnlWalk::cleanupTestCase()
{
    server.stop();
    qputenv("HOME", savedHome);
    if (hadCacheHome)
        qputenv("XDG_CACHE_HOME", savedCacheHome);
}

void tst_DnlWalk::writeTask(const QString& stamp, const QString& items, const QString& downloadButtons)
{
    const QString task = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><setup>"
        "<fetch type=\"directory\">listing.txt</fetch>"
        "<page template=\"title\"><next>1</next><cancel>1</cancel></page>"
        "<page template=\"composition\"><back>1</back><next>1</next><cancel>1</cancel>%1</page>"
        "<page template=\"directories\"><directory name=\"destination\" default=\"%2\"/>"
        "<back>1</back><next>1</next><cancel>1</cancel></page>"
        "<page template=\"downloads\"><title>Fetching</title>%3</page>"
        "<page template=\"title\"><lhs type=\"text\">Last</lhs><back>1</back><cancel>1</cancel></page>"
        "</setup>")
                             .arg(items, destination.path(), downloadButtons);
    QVERIFY(writeFile(served.filePath("sm_task" + stamp + ".xml"), task.toUtf8()));
}

void tst_DnlWalk::walkToDownloads(CSetupWindow& w)
{
    w.setBaseURL(server.url());
    w.show();
    QTRY_COMPARE_WITH_TIMEOUT(w.stack->count(), 6, 10000);
    QVERIFY(w.lastError.isEmpty());
    QVERIFY(w.dnlPage);
    QCOMPARE(w.dnlPage->server, server.url());
    ModalScript script({ModalScript::click(QMessageBox::Ok)});
    w.nextButton->click();
    QCOMPARE(w.stack->currentIndex(), 2);
    w.nextButton->click();
    QCOMPARE(w.stack->currentIndex(), 3);
    w.nextButton->click();
    QCOMPARE(script.seen, QStringList());
}

void tst_DnlWalk::automaticRun()
{
    writeTask("-auto", item("Core", "must", "core-") + item("Extra", "no", "http://"), QString());
    QFile::remove(userTmp("core-1.tgz"));
    CSetupWindow w(true, QStringLiteral("osx64"), -1, false, QStringLiteral("-auto"), nullptr);
    walkToDownloads(w);
    QCOMPARE(w.currentPage(), w.dnlPage);
    QCOMPARE(w.dnlPage->components.size(), 1);
    QCOMPARE(w.dnlPage->tmpDir, userTmp(QString()));

    // No Download button: the run starts by itself; no Next button: the window moves on by
    // itself a second after the run completed.
    QTRY_COMPARE_WITH_TIMEOUT(w.stack->currentIndex(), 5, 10000);
    QVERIFY(w.dnlPage->success());
    QCOMPARE(readFile(userTmp("core-1.tgz")), coreContent);

    // Back passes over the download page.
    w.backButton->click();
    QCOMPARE(w.stack->currentIndex(), 3);
    w.confirmClose = 0;
}

void tst_DnlWalk::downloadStopAndRetry()
{
    writeTask("-stop", item("Core", "must", "core-") + item("Slow", "yes", "http://"),
        "<back>1</back><next>1</next><cancel>1</cancel><download>1</download>");
    QFile::remove(userTmp("core-1.tgz"));
    QFile::remove(userTmp("trickle"));
    CSetupWindow w(true, QStringLiteral("osx64"), -1, false, QStringLiteral("-stop"), nullptr);
    walkToDownloads(w);
    QCOMPARE(w.currentPage(), w.dnlPage);
    QCOMPARE(w.dnlPage->components.size(), 2);
    QVERIFY(!w.downloadButton->isHidden());
    QVERIFY(w.nextButton->isHidden());

    // Next is refused before the download is complete.
    w.moveForward();
    QCOMPARE(w.currentPage(), w.dnlPage);

    QSignalSpy finished(w.dnlPage, &CSetupDnlPage::downloadHasFinished);
    w.downloadButton->click();
    // The window cut every other receiver of the manager when the run started.
    connect(&w.manager, &qtx::DownloadManager::progress, &w, [&w](qtx::DownloadData report) {
        if (report.status == qtx::DownloadData::Progress && report.url.contains("trickle")
            && report.bytesReceived >= 200 && report.bytesReceived < 1000
            && !w.stopDownloadButton->isHidden())
            w.stopDownloadButton->click();
    });
    QVERIFY(!w.stopDownloadButton->isHidden());
    QVERIFY(w.backButton->isHidden() && w.cancelButton->isHidden());
    // The status says how to go on, and the bar shows what is on disk: the cut transfer is gone.
    QTRY_COMPARE_WITH_TIMEOUT(w.statusLabel->text(),
        QStringLiteral("Download interrupted. To go on, press Back and then Next: what is still missing is "
                       "fetched again."),
        10000);
    QCOMPARE(w.dnlPage->components.at(1)->progressBar->value(), 0);
    QVERIFY(!finished.wait(300));
    QVERIFY(w.stopDownloadButton->isHidden() && w.downloadButton->isHidden());
    QVERIFY(!w.backButton->isHidden() && !w.cancelButton->isHidden());
    QVERIFY(!QFile::exists(userTmp("trickle")));
    QCOMPARE(readFile(userTmp("core-1.tgz")), coreContent);

    // Back and Next again: the list is filled anew and a new run completes.
    w.backButton->click();
    QCOMPARE(w.stack->currentIndex(), 3);
    w.nextButton->click();
    QCOMPARE(w.currentPage(), w.dnlPage);
    w.manager.disconnect(&w);
    w.downloadButton->click();
    QVERIFY(finished.wait(10000));
    QVERIFY(w.dnlPage->success());
    QCOMPARE(readFile(userTmp("trickle")), slowContent);
    QVERIFY(!w.nextButton->isHidden() && w.nextButton->isEnabled());
    w.nextButton->click();
    QCOMPARE(w.stack->currentIndex(), 5);
    w.confirmClose = 0;
}

void tst_DnlWalk::nothingToDownload()
{
    // The destination holds an installation of the one component, which the user removes.
    QTemporaryDir installed;
    QVERIFY(testfiles::writeFile(installed.filePath("morv-9/restore/restores.xml"), QByteArray()));
    QVERIFY(QDir(installed.path()).mkpath("Extra"));
    QSettings(QStringLiteral("MORV"), QStringLiteral("morvpm"))
        .setValue("directories/destination", installed.path());
    writeTask("-none", item("Extra", "no", "core-"), QString());
    CSetupWindow w(true, QStringLiteral("osx64"), -1, false, QStringLiteral("-none"), nullptr);
    w.setBaseURL(server.url());
    w.show();
    QTRY_COMPARE_WITH_TIMEOUT(w.stack->count(), 6, 10000);
    w.nextButton->click();
    QCOMPARE(w.currentPage(), w.selPage);
    CCompData* extra = w.selPage->components.value(0);
    QVERIFY(extra && extra->fixed);
    extra->listItem->setCheckState(ComponentListWidget::ComponentColumn, Qt::Unchecked);
    w.nextButton->click();
    QCOMPARE(w.currentPage(), w.dirPage);
    w.nextButton->click();
    // Nothing to fetch: Next on the directories page goes past the download page.
    QCOMPARE(w.stack->currentIndex(), 5);
    QCOMPARE(w.dnlPage->components.size(), 0);
    w.confirmClose = 0;
}

// Closing the window mid-transfer and answering Yes ends the program: the partial file goes with
// it, as after Stop download.
void tst_DnlWalk::cancelMidDownload()
{
    QApplication::setQuitOnLastWindowClosed(false);
    // A file that takes far longer than the test, so that it is still in transfer when the window goes.
    const QByteArray listing = readFile(served.filePath("listing.txt"));
    const QString endless = server.url("/special/trickle?size=10000000&chunk=100&delay=50").toString();
    QVERIFY(writeFile(served.filePath("listing.txt"), "0 10000000 " + endless.toUtf8() + "\n"));
    writeTask("-cancel", item("Slow", "must", "http://"), QString());
    QFile::remove(userTmp("trickle"));
    auto w = std::make_unique<CSetupWindow>(
        true, QStringLiteral("osx64"), -1, false, QStringLiteral("-cancel"), nullptr);
    walkToDownloads(*w);
    QVERIFY(writeFile(served.filePath("listing.txt"), listing));
    QCOMPARE(w->currentPage(), w->dnlPage);
    // The run starts on the next turn and cuts every other receiver off the manager first.
    QTRY_VERIFY(!w->stopDownloadButton->isHidden());
    qint64 received = 0;
    connect(&w->manager, &qtx::DownloadManager::progress, w.get(),
        [&received](qtx::DownloadData report) { received = qMax(received, report.bytesReceived); });
    QTRY_VERIFY_WITH_TIMEOUT(received >= 200 && QFile::exists(userTmp("trickle")), 10000);

    ModalScript script({ModalScript::click(QMessageBox::Yes)});
    w->window->close();
    QVERIFY(!w->window->isVisible());
    QCOMPARE(script.seen.size(), 1);
    QVERIFY2(script.seen.first().startsWith("|Cancel Setup|"), qPrintable(script.seen.first()));
    w.reset();
    QVERIFY(!QFile::exists(userTmp("trickle")));
}

// A per-user directory that others can write is refused: the window says so and stays where it
// was; once it is private again, Next goes on.
void tst_DnlWalk::unfitUserDirectory()
{
    writeTask("-unfit", item("Core", "must", "core-"), QStringLiteral("<download>1</download>"));
    const QString directory = userTmp(QString()).chopped(1);
    QVERIFY(QDir().mkpath(directory));
    QVERIFY(QFile::setPermissions(directory, QFileDevice::Permissions(0x7777)));
    CSetupWindow w(true, QStringLiteral("osx64"), -1, false, QStringLiteral("-unfit"), nullptr);
    w.setBaseURL(server.url());
    w.show();
    QTRY_COMPARE_WITH_TIMEOUT(w.stack->count(), 6, 10000);
    ModalScript script({ModalScript::click(QMessageBox::Ok), ModalScript::click(QMessageBox::Ok)});
    w.nextButton->click();
    w.nextButton->click();
    QCOMPARE(w.stack->currentIndex(), 3);
    w.nextButton->click();
    QCOMPARE(w.stack->currentIndex(), 3);
    QCOMPARE(script.seen,
        QStringList {"|Download directory|<p>The directory '" + directory
            + "' cannot hold the setup's files: other users can write to it. Remove it or choose another "
              "cache directory (XDG_CACHE_HOME).</p>"});
    QVERIFY(QFile::setPermissions(
        directory, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    w.nextButton->click();
    QCOMPARE(w.currentPage(), w.dnlPage);
    QCOMPARE(w.dnlPage->tmpDir, userTmp(QString()));
    w.confirmClose = 0;
}

void tst_DnlWalk::linkedUserDirectory_data()
{
    QTest::addColumn<int>("sharedMode"); // of the directory that holds the link
    QTest::addColumn<bool>("refused");
    QTest::newRow("link in a directory open to all without the sticky bit") << 0777 << true;
    QTest::newRow("link in the user's own directory") << 0755 << false;
}

// XDG_CACHE_HOME reached through a link: where another account can replace the link, the window
// refuses the directory as it would the directory that holds the link. Otherwise the pages work
// in the directory the link led to when it was checked, for the whole run, whatever the link
// says later.
void tst_DnlWalk::linkedUserDirectory()
{
    QFETCH(int, sharedMode);
    QFETCH(bool, refused);
    QTemporaryDir base;
    const QString shared = base.filePath("shared");
    const QString own = base.filePath("own");
    const QString other = base.filePath("other");
    QVERIFY(QDir().mkpath(shared) && QDir().mkpath(own) && QDir().mkpath(other));
    QVERIFY(
        QFile::setPermissions(own, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    QVERIFY(QFile::setPermissions(shared, QFileDevice::Permissions(sharedMode == 0777 ? 0x7777 : 0x7755)));
    QVERIFY(QFile::link(own, shared + "/lnk"));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(shared + "/lnk"));
    const auto restore = qScopeGuard([] { qunsetenv("XDG_CACHE_HOME"); });

    writeTask("-linked", item("Core", "must", "core-"), QStringLiteral("<download>1</download>"));
    CSetupWindow w(true, QStringLiteral("osx64"), -1, false, QStringLiteral("-linked"), nullptr);
    w.setBaseURL(server.url());
    w.show();
    QTRY_COMPARE_WITH_TIMEOUT(w.stack->count(), 6, 10000);
    ModalScript script({ModalScript::click(QMessageBox::Ok), ModalScript::click(QMessageBox::Ok)});
    w.nextButton->click();
    w.nextButton->click();
    w.nextButton->click();
    if (refused) {
        QCOMPARE(w.stack->currentIndex(), 3);
        QCOMPARE(script.seen,
            QStringList {"|Download directory|<p>The directory '" + shared
                + "/lnk/MORVSM' cannot hold the setup's files: other users can write to '" + shared
                + "' above it. Remove it or choose another cache directory (XDG_CACHE_HOME).</p>"});
        QVERIFY(!QFileInfo::exists(own + "/MORVSM"));
        w.confirmClose = 0;
        return;
    }
    QCOMPARE(script.seen, QStringList());
    QCOMPARE(w.currentPage(), w.dnlPage);
    QCOMPARE(w.dnlPage->tmpDir, own + "/MORVSM/");
    // The user repoints the link; the run keeps the directory it checked.
    QVERIFY(QFile::remove(shared + "/lnk") && QFile::link(other, shared + "/lnk"));
    w.backButton->click();
    w.nextButton->click();
    QCOMPARE(w.currentPage(), w.dnlPage);
    QCOMPARE(w.dnlPage->tmpDir, own + "/MORVSM/");
    QVERIFY(!QFileInfo::exists(other + "/MORVSM"));
    w.confirmClose = 0;
}

// A package that the server lacks ends the run with the server's answer; its error page is not
// kept under the package's name.
void tst_DnlWalk::packageMissingOnTheServer()
{
    writeTask("-missing", item("Core", "must", "core-") + item("Extras", "yes", "extras-"),
        "<back>1</back><next>1</next><cancel>1</cancel><download>1</download>");
    QFile::remove(userTmp("core-1.tgz"));
    QFile::remove(userTmp("extras-2.tar.gz"));
    CSetupWindow w(true, QStringLiteral("osx64"), -1, false, QStringLiteral("-missing"), nullptr);
    walkToDownloads(w);
    QCOMPARE(w.currentPage(), w.dnlPage);
    QCOMPARE(w.dnlPage->components.size(), 2);

    QSignalSpy finished(w.dnlPage, &CSetupDnlPage::downloadHasFinished);
    ModalScript script({ModalScript::click(QMessageBox::Ok)});
    w.downloadButton->click();
    QVERIFY(finished.wait(10000));
    QCOMPARE(script.boxes.size(), 1);
    QCOMPARE(script.boxes.first().windowTitle, QStringLiteral("File not found on server"));
    const QString shown = script.boxes.first().text;
    QVERIFY2(shown.contains("Error transferring " + server.url("/extras-2.tar.gz").toString()
                 + " - server replied: File not found"),
        qPrintable(shown));
    QVERIFY2(shown.startsWith("Setup has not found a file on the server:")
            && shown.contains("The file is not on the server") && !shown.contains("intermittent"),
        qPrintable(shown));
    QCOMPARE(w.statusLabel->text(), "Unsuccessful download." + wayOn);
    QVERIFY(!w.dnlPage->success());
    QCOMPARE(readFile(userTmp("core-1.tgz")), coreContent);
    QVERIFY(!QFileInfo::exists(userTmp("extras-2.tar.gz")));
    QVERIFY(!w.backButton->isHidden() && !w.cancelButton->isHidden());
    w.confirmClose = 0;
}

void tst_DnlWalk::failedDownloadSaysHowToGoOn_data()
{
    QTest::addColumn<QString>("address"); // of the file, on the server; empty: core-1.tgz
    QTest::addColumn<bool>("fullCache"); // the cache directory is a disk with no room for the file
    QTest::addColumn<QString>("status");
    QTest::newRow("server dies mid-download")
        << "/special/drop?size=5000&sent=1200" << false << "Unsuccessful download." + wayOn;
    QTest::newRow("full cache directory") << "" << true << "Disk full: make room on it." + wayOn;
}

// After a download that ended before every file was there, the status line says in one line how
// to go on, and the focus is on Back, which Return presses.
void tst_DnlWalk::failedDownloadSaysHowToGoOn()
{
    QFETCH(QString, address);
    QFETCH(bool, fullCache);
    QFETCH(QString, status);
    const QString cache = userTmp(QString()).chopped(1);
    QVERIFY(QDir().mkpath(cache));
    QFile::remove(userTmp("core-1.tgz"));
    std::unique_ptr<SmallDisk> disk;
    if (fullCache) {
        disk = std::make_unique<SmallDisk>(cache, 4096);
        if (!disk->isMounted())
            QSKIP(disk->skipReason());
        // The cache directory is the user's own, as the download page asks.
        QVERIFY(QFile::setPermissions(
            cache, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    }
    const QByteArray listing = readFile(served.filePath("listing.txt"));
    const auto restoreListing = qScopeGuard([&] { writeFile(served.filePath("listing.txt"), listing); });
    const QString name = address.isEmpty() ? QStringLiteral("core-1.tgz") : server.url(address).toString();
    QVERIFY(writeFile(served.filePath("listing.txt"),
        QStringLiteral("%1 5000 %2\n").arg(testsums::md5(coreContent), name).toUtf8()));
    writeTask("-fails", item("Core", "must", address.isEmpty() ? "core-" : "http://"),
        "<back>1</back><next>1</next><cancel>1</cancel><download>1</download>");
    CSetupWindow w(true, QStringLiteral("osx64"), -1, false, QStringLiteral("-fails"), nullptr);
    walkToDownloads(w);
    QApplication::setActiveWindow(w.window);
    QVERIFY(QTest::qWaitForWindowActive(w.window));
    QCOMPARE(w.currentPage(), w.dnlPage);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(w.downloadButton));

    QSignalSpy finished(w.dnlPage, &CSetupDnlPage::downloadHasFinished);
    ModalScript script({ModalScript::click(QMessageBox::Ok)});
    QTest::keyClick(w.downloadButton, Qt::Key_Return);
    // While it runs, the focus is on the one button there is: Stop download.
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(w.stopDownloadButton));
    QVERIFY(finished.wait(10000));
    QCOMPARE(script.boxes.size(), 1);
    QCOMPARE(w.statusLabel->text(), status);
    QVERIFY(!w.dnlPage->success());
    // The window's own focus, which it keeps while the box had the screen; active again, as the
    // window manager makes it, Return goes Back.
    QCOMPARE(w.window->focusWidget(), static_cast<QWidget*>(w.backButton));
    QApplication::setActiveWindow(w.window);
    QVERIFY(QTest::qWaitForWindowActive(w.window));
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(w.backButton));
    QTest::keyClick(w.backButton, Qt::Key_Return);
    QCOMPARE(w.stack->currentIndex(), 3);
    w.confirmClose = 0;
}

QTEST_MAIN(tst_DnlWalk)
#include "tst_dnlwalk.moc"
