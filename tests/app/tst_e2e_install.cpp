#include <QtTest>

#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QStackedWidget>
#include <QTextBlock>
#include <QTextEdit>
#include <QTreeWidgetItem>

#include "app/setup_window.h"
#include "common/asnobody.h"
#include "common/childcheck.h"
#include "common/filesums.h"
#include "common/isolatedsettings.h"
#include "common/modalscript.h"
#include "common/processstate.h"
#include "common/programrun.h"
#include "common/testfiles.h"
#include "common/testpaths.h"
#include "common/testpeers.h"
#include "common/urlcatcher.h"
#include "components/setup_compdata.h"
#include "components/setup_componentlistwidget.h"
#include "components/setup_customlineedit.h"
#include "components/setup_dirpage.h"
#include "components/setup_instpage.h"
#include "components/setup_selpage.h"
#include "frame/setup_titlepage.h"
#include "platform/urlopener.h"

#include <cstdio>

#include <sys/stat.h>

// The setup takes its distribution from "sm_data" beside the program, so the test runs a copy of
// itself from a temporary tree that holds the bundled demo distribution; the copy drives the real
// window offscreen through its buttons, as a user would.
namespace {

const char childFlag[] = "--drive-setup";

bool copyTree(const QString& from, const QString& to)
{
    QDir().mkpath(to);
    for (const QFileInfo& entry : QDir(from).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString target = to + "/" + entry.fileName();
        if (entry.isDir() ? !copyTree(entry.filePath(), target) : !QFile::copy(entry.filePath(), target))
            return false;
        QFile::setPermissions(target, entry.permissions());
    }
    return true;
}

using testfiles::readFileOrMissing;

bool waitFor(const std::function<bool()>& condition, int msecs = 30000)
{
    return childcheck::waitFor(condition, msecs);
}

QString boxState(const QCheckBox* box)
{
    return QString::fromLatin1(box->isVisible() ? "shown," : "hidden,")
        + (box->isChecked() ? "ticked" : "unticked");
}

// The names in a directory, a link marked "->".
QStringList entriesOf(const QString& dir)
{
    QStringList names;
    for (const QFileInfo& entry : QDir(dir).entryInfoList(
             QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name))
        names << entry.fileName() + (entry.isSymLink() ? "->" : "");
    return names;
}

// The destination typed into the directories page, as a user replaces what it shows.
void typePath(CSetupWindow& w, const QString& path)
{
    QLineEdit* edit = w.dirPage->pathEdit;
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(edit, path);
}

// The row's buttons that are shown, each with "+" when enabled and "-" when not.
QString visibleButtons(const CSetupWindow& w)
{
    QStringList shown;
    for (const QPushButton* button :
        {w.backButton, w.nextButton, w.installButton, w.cancelButton, w.finishButton}) {
        if (button->isVisible())
            shown << button->text() + (button->isEnabled() ? "+" : "-");
    }
    return shown.join(' ');
}

// The directories that the permission check of the last run listed in the log view.
QStringList checkedDirectories(const QString& log)
{
    const QString heading = QStringLiteral("# Checking permissions for the following directories:\n");
    const int start = log.lastIndexOf(heading);
    if (start < 0)
        return {};
    QStringList listed;
    for (const QString& line : log.mid(start + heading.size()).split(QLatin1Char('\n'))) {
        if (line.isEmpty())
            break;
        listed << line;
    }
    return listed;
}

// The child: "install" walks a fresh installation, "elsewhere <root's folder> <own folder>" is
// refused the rights for the first folder and installs into the second, "failing <folder> <other>"
// fails to unpack into the first and installs into the second, "remove <name>" deselects one
// component of the installation found at the default destination, "server <address> clear|keep|close"
// installs from a distribution server and leaves "clear temporary files" ticked or unticks it at Finish, or
// closes the window instead of pressing Finish.
int driveSetup(const QStringList& args)
{
    // Unbuffered, so that a child that hangs still shows how far it came.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    QApplication::setQuitOnLastWindowClosed(false);
    // The components' web pages open when the program quits; none may reach a real browser.
    UrlCatcher catcher;
    for (const char* scheme : {"http", "https", "mailto"})
        QDesktopServices::setUrlHandler(QLatin1String(scheme), &catcher, "open");
    const bool fromServer = args.value(0) == "server";
    CSetupWindow w(true, QStringLiteral("osx64"), -1, false, QString(), nullptr);
    if (fromServer)
        w.setBaseURL(QUrl(args.value(1)));
    w.show();
    CHILD_CHECK(waitFor([&w] { return w.stack->count() == 6; }));
    CHILD_CHECK(w.lastError.isEmpty());
    CHILD_CHECK(w.localDataDir.isEmpty() == fromServer);

    // Return presses the page's default button, as a user at the keyboard would.
    // The key goes where the focus is, so a focus left on Cancel would cancel.
    w.window->activateWindow();
    CHILD_CHECK(QTest::qWaitForWindowActive(w.window));
    const auto enter = [&w] {
        QWidget* focused = QApplication::focusWidget();
        QTest::keyClick(focused ? focused : w.window, Qt::Key_Return);
    };
    std::printf("title=%s\n", qPrintable(w.titlePage->leftLabel->text()));
    enter(); // title -> composition
    std::printf("at=composition\n");
    CHILD_CHECK(w.stack->currentIndex() == 2);
    if (args.value(0) == "remove") {
        // Before the directories page, the selection already shows the installation found at the
        // destination there: everything installed, so nothing to change and no Next yet.
        CHILD_CHECK(!w.nextButton->isEnabled());
        for (CCompData* c : w.selPage->components) {
            CHILD_CHECK(c->fixed && c->select != 0);
            if (c->name == args.value(1))
                c->listItem->setCheckState(ComponentListWidget::ComponentColumn, Qt::Unchecked);
        }
        for (CCompData* c : w.selPage->components)
            CHILD_CHECK(c->listItem->text(ComponentListWidget::ActionColumn)
                == (c->name == args.value(1) ? "Remove" : ""));
        CHILD_CHECK(w.nextButton->isEnabled());
    }
    enter(); // composition -> directories
    std::printf("at=directories\n");
    CHILD_CHECK(w.stack->currentIndex() == 3);
    const bool elsewhere = args.value(0) == "elsewhere" || args.value(0) == "failing";
    if (elsewhere)
        typePath(w, args.value(1));
    enter(); // directories -> downloads, which finds the packages in sm_data and moves on
    CHILD_CHECK(waitFor([&w] { return w.stack->currentIndex() == 5; }));
    CHILD_CHECK(w.installButton->isVisible() && w.installButton->isEnabled());
    std::printf("button=%s\n", qPrintable(w.installButton->text()));
    QTextEdit* logView = w.instPage->frame->findChild<QTextEdit*>();
    std::printf("log=%s\n", qPrintable(logView->toPlainText()));
    std::printf("dirsbox=%s\n", qPrintable(boxState(w.showDirsBox)));

    if (elsewhere) {
        // A folder of root's: the run asks for administrator rights, which cannot be had; or one
        // where the unpack script fails.
        QTest::mouseClick(w.installButton, Qt::LeftButton);
        CHILD_CHECK(waitFor([&w] {
            return w.statusLabel->text().startsWith("(Un)installation interrupted.")
                || w.statusLabel->text().contains("(Un)installation was unsuccessful");
        }));
        std::printf("refusedstatus=%s\n", qPrintable(w.statusLabel->text()));
        std::printf("refused=%s\n", qPrintable(visibleButtons(w)));
        std::printf("refusedlog=%s\n", qPrintable(logView->toPlainText()));
        // The advice is the log's last line: it stays in sight when the longer status takes height.
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
        const bool lastLineInView = waitFor([logView] {
            return logView->textCursor().block() == logView->document()->lastBlock()
                && logView->viewport()->rect().contains(logView->cursorRect());
        });
        std::printf("lastlineinview=%d\n", int(lastLineInView));
        // Back to the directories page, a folder of one's own, and on.
        QTest::mouseClick(w.backButton, Qt::LeftButton);
        std::printf("back=%d\n", w.stack->currentIndex());
        CHILD_CHECK(w.currentPage() == w.dirPage);
        typePath(w, args.value(2));
        QTest::mouseClick(w.nextButton, Qt::LeftButton);
        CHILD_CHECK(waitFor([&w] { return w.stack->currentIndex() == 5; }));
        QTest::mouseClick(w.installButton, Qt::LeftButton);
        CHILD_CHECK(waitFor([&w] { return w.finishButton->isVisible() || w.cancelButton->isEnabled(); }));
        std::printf("status=%s\n", qPrintable(w.statusLabel->text()));
        QTest::mouseClick(w.finishButton, Qt::LeftButton);
        CHILD_CHECK(!w.window->isVisible());
        return 0;
    }

    if (args.value(0) == "cancel") {
        enter(); // Install: the slow script starts
        const QString data = w.localDataDir;
        CHILD_CHECK(waitFor([&data] { return QFile::exists(data + "/grandchild.pid"); }));
        // Closing the window mid-run asks first; Yes ends the setup, and the run with it.
        ModalScript script({ModalScript::click(QMessageBox::Yes)});
        w.window->close();
        std::printf("dialogs=%s\n", qPrintable(script.seen.join(",")));
        CHILD_CHECK(!w.window->isVisible());
        return 0;
    }

    // Return in the deletion dialog is Continue.
    ModalScript script({[](QWidget* dialog) { QTest::keyClick(dialog, Qt::Key_Return); }});
    enter(); // Install
    CHILD_CHECK(waitFor([&w] { return w.finishButton->isVisible() || w.cancelButton->isEnabled(); }));
    std::printf("dialogs=%s\n", qPrintable(script.seen.join(",")));
    std::printf("status=%s\n", qPrintable(w.statusLabel->text()));
    std::printf("checked=%s\n", qPrintable(checkedDirectories(logView->toPlainText()).join('|')));
    CHILD_CHECK(w.finishButton->isVisible() && w.finishButton->isEnabled());
    std::printf("tempbox=%s\n", qPrintable(boxState(w.clearTempBox)));
    std::printf("workfiles=%s\n", qPrintable(entriesOf(w.instPage->tmpDir).join(' ')));
    if (args.value(2) == "keep")
        w.clearTempBox->click();
    if (args.value(2) == "close") {
        // The window's close button after the installation: Finish, without a question.
        ModalScript closing({ModalScript::click(QMessageBox::No)});
        w.window->close();
        std::printf("closing=%s\n", qPrintable(closing.seen.join(",")));
    } else {
        enter(); // Finish
    }
    CHILD_CHECK(!w.window->isVisible());
    // The program's event loop ends after Finish, and its end is when the web pages open.
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    QApplication::exec();
    QStringList opened;
    for (const QUrl& url : catcher.opened)
        opened << url.toString();
    std::printf("opened=%s\n", qPrintable(opened.join(' ')));
    std::fflush(stdout);
    return 0;
}

// The value of the first "key=value" line of a child's output; "<missing>" without one.
QString childValue(const QString& output, const QString& key)
{
    for (const QString& line : output.split(QLatin1Char('\n'))) {
        if (line.startsWith(key + QLatin1Char('=')))
            return line.mid(key.size() + 1);
    }
    return QStringLiteral("<missing>");
}

}

class tst_E2eInstall : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void installThenRemoveOne();
    void cancelEndsTheUnpackScript();
    void finishClearsTemporaryFiles_data();
    void finishClearsTemporaryFiles();
    void refusedRightsThenElsewhere_data();
    void refusedRightsThenElsewhere();
    void failedUnpackThenElsewhere();
    void readOnlyDistributionAsNobody();

private:
    // Where a child runs: the program's directory and the home, settings and cache it is given.
    struct ChildTree {
        QString app;
        QString home;
        QString config;
        QString cache;
    };
    static ChildTree childTree(const QString& root);
    static bool makeAppDir(const QString& app, bool withLocalData);
    static int runChild(const ChildTree& where, const QStringList& args, QString* output);
    bool makeNobodyTree(const QString& root, bool writable, ChildTree& where);
    static int runChildAsNobody(
        const ChildTree& where, const QStringList& args, QString* output, const QString& path);

    QTemporaryDir tree;
    ChildTree shared;
    testpeers::HttpServer server;
};

tst_E2eInstall::ChildTree tst_E2eInstall::childTree(const QString& root)
{
    return {root + "/app", root + "/home", root + "/config", root + "/cache"};
}

// The program's directory: a copy of this test, the title page's data and, unless the setup is
// to come from a server, the demo distribution as "sm_data".
bool tst_E2eInstall::makeAppDir(const QString& app, bool withLocalData)
{
    const QString self = app + "/tst_e2e_install";
    return QDir().mkpath(app)
        && (!withLocalData || copyTree(testpaths::buildDir() + "/sm_data", app + "/sm_data"))
        && copyTree(testpaths::buildDir() + "/data", app + "/data")
        && QFile::copy(QCoreApplication::applicationFilePath(), self)
        && QFile::setPermissions(self, QFile::permissions(QCoreApplication::applicationFilePath()));
}

void tst_E2eInstall::initTestCase()
{
    QVERIFY(tree.isValid());
    shared = childTree(tree.path());
    QVERIFY(QDir().mkpath(shared.home));
    QVERIFY(QFileInfo(testpaths::buildDir() + "/sm_data/sm_task.xml").isFile());
    QVERIFY(makeAppDir(shared.app, true));
    QVERIFY2(server.start(testpaths::buildDir() + "/sm_data"), qPrintable(server.errorString()));
}

void tst_E2eInstall::cleanupTestCase()
{
    server.stop();
}

int tst_E2eInstall::runChild(const ChildTree& where, const QStringList& args, QString* output)
{
    programrun::Options options;
    options.environment.insert("HOME", where.home);
    options.environment.insert("QT_QPA_PLATFORM", "offscreen");
    options.environment.insert("XDG_CONFIG_HOME", where.config);
    options.environment.insert("XDG_CACHE_HOME", where.cache);
    options.channels = QProcess::MergedChannels;
    const programrun::Run run
        = programrun::run(where.app + "/tst_e2e_install", QStringList {childFlag} + args, options);
    *output = QString::fromLocal8Bit(run.out);
    return run.normalExitCode();
}

void tst_E2eInstall::installThenRemoveOne()
{
    const QString& app = shared.app;
    const QString dest = shared.home + "/MORV-demo";
    QString output;
    QCOMPARE(runChild(shared, {"install"}, &output), 0);
    QVERIFY2(output.contains("button=Install\n"), qPrintable(output));
    QVERIFY2(output.contains("status=(Un)installation finished successfully\n"), qPrintable(output));
    QCOMPARE(readFileOrMissing(dest + "/morv-9/bin/morv-hello"),
        readFileOrMissing(testpaths::sourceDir() + "/demo/packages/core/bin/morv-hello"));
    QVERIFY(QFileInfo(dest + "/morv-9/bin/morv-hello").isExecutable());
    QVERIFY(QFile::exists(dest + "/morv-9/restore/restores.xml"));
    QVERIFY(QFile::exists(dest + "/morv-9/docs/index.html"));
    QVERIFY(QFile::exists(dest + "/morv-9/examples/example1.txt"));
    // The log that the script wrote is the one the page followed, in sm_data.
    const QByteArray installLog = readFileOrMissing(app + "/sm_data/install.log");
    QVERIFY(installLog.endsWith("# Done.\n"));
    // A fresh installation has nothing inside the destination to check.
    QCOMPARE(childValue(output, "checked"), dest);
    // "show installed dirs" is offered and ticked: the script is asked for the unpacked files.
    QCOMPARE(childValue(output, "dirsbox"), QStringLiteral("shown,ticked"));
    QVERIFY(readFileOrMissing(app + "/sm_data/sm_parameters.sh").contains("\nverbose='yes'\n"));
    QVERIFY2(installLog.contains("\n./bin/morv-hello\n"), installLog.constData());
    // A setup from local data opens no web pages, and its packages are not copied into the cache.
    QCOMPARE(childValue(output, "opened"), QString());
    QCOMPARE(QDir(shared.cache + "/MORVSM").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
        QStringList());

    QVERIFY2(runChild(shared, {"remove", "Examples"}, &output) == 0, qPrintable(output));
    QVERIFY2(output.contains("button=Uninstall\n"), qPrintable(output));
    QVERIFY2(output.contains("dialogs=Delete Directories and Files\n"), qPrintable(output));
    QVERIFY2(output.contains("status=(Un)installation finished successfully\n"), qPrintable(output));
    QVERIFY(!QFile::exists(dest + "/morv-9/examples"));
    QVERIFY(QFile::exists(dest + "/morv-9/docs/index.html"));
    QVERIFY(QFile::exists(dest + "/morv-9/bin/morv-hello"));
    // The installation found on the directories page is checked with everything directly in it
    // and the suite's script directories, besides the destination and what is deleted.
    const QString core = dest + "/morv-9";
    const QStringList checked = {dest, core + "/examples", core, core + "/bin", core + "/docs",
        core + "/examples", core + "/restore", core + "/share", core + "/share/morvi",
        core + "/share/morvi/scripts", core + "/share/morvi/tasks", core + "/share/morvi/templates"};
    QCOMPARE(childValue(output, "checked"), checked.join('|'));
    // A removal shows no "show installed dirs", so its tick is not passed on.
    QCOMPARE(childValue(output, "dirsbox"), QStringLiteral("hidden,ticked"));
    QVERIFY(readFileOrMissing(app + "/sm_data/sm_parameters.sh").contains("\nverbose='no'\n"));
}

using processstate::isRunning;

void tst_E2eInstall::cancelEndsTheUnpackScript()
{
    // A fresh tree whose unpack script takes its time, with a grandchild, before it finishes.
    // A home and settings of its own: a fresh installation, whatever the other walks installed.
    QTemporaryDir fresh;
    const ChildTree where = childTree(fresh.path());
    const QString data = where.app + "/sm_data";
    QVERIFY(copyTree(shared.app, where.app));
    QVERIFY(QFile::remove(data + "/sm_unpack.sh"));
    QVERIFY(testfiles::writeFile(data + "/sm_unpack.sh",
        "#!/bin/sh\n"
        "echo $$ > script.pid\n"
        "sh -c 'sleep 600 & echo $! > grandchild.tmp && mv grandchild.tmp grandchild.pid; wait' &\n"
        "wait\n"
        "echo '# Finished.' >> install.log\n"));
    QVERIFY(QFile::setPermissions(
        data + "/sm_unpack.sh", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    QVERIFY(QDir().mkpath(where.home));
    QString output;
    const int code = runChild(where, {"cancel"}, &output);
    QVERIFY2(code == 0, qPrintable(output));
    QVERIFY2(output.contains("dialogs=|Cancel Setup|"), qPrintable(output));
    // The question says what stays: what the script unpacked before it was ended.
    QVERIFY2(output.contains("|The installation is under way. If you say yes, it is stopped: the components "
                             "unpacked so far stay in "
                 + where.home + "/MORV-demo, and the others will not be installed. Cancel Setup?"),
        qPrintable(output));
    const qint64 script = readFileOrMissing(data + "/script.pid").trimmed().toLongLong();
    const qint64 grandchild = readFileOrMissing(data + "/grandchild.pid").trimmed().toLongLong();
    QVERIFY(script > 0 && grandchild > 0);
    QTRY_VERIFY(!isRunning(script));
    QTRY_VERIFY(!isRunning(grandchild));
    const QByteArray log = readFileOrMissing(data + "/install.log");
    QVERIFY2(
        log.endsWith("\n# Setup was cancelled: the installation script and what it started were ended.\n"),
        log.constData());
    QVERIFY(!log.contains("# Finished."));
}

void tst_E2eInstall::finishClearsTemporaryFiles_data()
{
    QTest::addColumn<QString>("choice");
    QTest::addColumn<QStringList>("left");
    QTest::newRow("ticked box removes the setup's files and their directory") << "clear" << QStringList();
    QTest::newRow("closing the window after success is Finish: the ticked box removes them")
        << "close" << QStringList();
    QTest::newRow("unticked box keeps them")
        << "keep"
        << QStringList {"install.log", "morv9-core-1.tar.gz", "morv9-docs-1.tar.gz",
               "morv9-examples-1.tar.gz", "sm_parameters.sh", "sm_unpack.sh", "sm_untar"};
}

// Without "sm_data" beside the program the setup comes from the server, and what it fetched and
// wrote lies in the per-user cache until Finish.
void tst_E2eInstall::finishClearsTemporaryFiles()
{
    QFETCH(QString, choice);
    QFETCH(QStringList, left);
    QTemporaryDir fresh;
    const ChildTree where = childTree(fresh.path());
    QVERIFY(makeAppDir(where.app, false));
    QVERIFY(QDir().mkpath(where.home));
    QString output;
    QVERIFY2(runChild(where, {"server", server.url().toString(), choice}, &output) == 0, qPrintable(output));
    QCOMPARE(childValue(output, "status"), QStringLiteral("(Un)installation finished successfully"));
    QVERIFY(QFile::exists(where.home + "/MORV-demo/morv-9/docs/index.html"));
    QCOMPARE(childValue(output, "tempbox"), QStringLiteral("shown,ticked"));
    // The title page read over HTTP says nothing of a local directory.
    QVERIFY2(childValue(output, "title").contains("Demo distribution of the suite."), qPrintable(output));
    QVERIFY(!childValue(output, "title").contains("sm_data"));
    QCOMPARE(childValue(output, "closing"), choice == "close" ? QString() : QStringLiteral("<missing>"));
    const QDir tmp(where.cache + "/MORVSM");
    QCOMPARE(tmp.exists(), !left.isEmpty());
    QCOMPARE(tmp.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name), left);
    // The chosen documentation's web page, once, when the program quits.
    QCOMPARE(childValue(output, "opened"), QStringLiteral("https://www.morv.example.org/demo/docs/"));
}

// A tree whose program, home, settings and cache a child run as "nobody" can use; root owns the
// tree itself. The distribution "sm_data" is given to nobody when writable is true.
bool tst_E2eInstall::makeNobodyTree(const QString& root, bool writable, ChildTree& where)
{
    where = childTree(root);
    if (!copyTree(shared.app, where.app) || !QDir().mkpath(where.home) || !QDir().mkpath(where.config)
        || !QDir().mkpath(where.cache))
        return false;
    QStringList owned {where.home, where.config, where.cache};
    if (writable)
        owned << where.app + "/sm_data";
    QProcess chown;
    chown.start("chown", QStringList {"-R", "nobody:nogroup"} + owned);
    return chown.waitForFinished(30000) && chown.exitCode() == 0
        && ::chmod(QFile::encodeName(root).constData(), 0755) == 0;
}

int tst_E2eInstall::runChildAsNobody(
    const ChildTree& where, const QStringList& args, QString* output, const QString& path)
{
    return asnobody::runProgram(where.app + "/tst_e2e_install", QStringList {childFlag} + args, output,
        {"HOME=" + where.home, "XDG_CONFIG_HOME=" + where.config, "XDG_CACHE_HOME=" + where.cache,
            "PATH=" + path});
}

void tst_E2eInstall::refusedRightsThenElsewhere_data()
{
    QTest::addColumn<QByteArray>("pkexec"); // the stand-in on PATH; empty for none at all
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("hint"); // the status line's way on, after "(Un)installation interrupted."
    QTest::addColumn<QString>("logHint");
    QTest::newRow("no pkexec on PATH")
        << QByteArray() << "administrator rights cannot be requested here: pkexec is not installed"
        << " Go Back and choose a folder you can write."
        << "# Administrator rights cannot be asked for here: nothing was installed or deleted.\n"
           "# Go Back and choose a folder that you can write.";
    QTest::newRow("a pkexec that refuses")
        << QByteArray("#!/bin/sh\nexit 127\n") << "execution error: User canceled. (-128)"
        << " Press Install to ask again, or Back."
        << "# Press Install to ask again, or go Back and choose a folder that you can write.";
}

// A destination that needs administrator rights which cannot be had: the run is interrupted, not
// failed, and the user goes back, chooses a folder of their own and installs there.
void tst_E2eInstall::refusedRightsThenElsewhere()
{
    QFETCH(QByteArray, pkexec);
    QFETCH(QString, reason);
    QFETCH(QString, hint);
    QFETCH(QString, logHint);
    const QString why = asnobody::unavailable();
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    QTemporaryDir fresh;
    ChildTree where;
    QVERIFY(makeNobodyTree(fresh.path(), true, where));
    const QString rootFolder = fresh.path() + "/opt";
    QVERIFY(QDir().mkpath(rootFolder));
    const QString bin = fresh.path() + "/bin";
    QVERIFY(QDir().mkpath(bin));
    QString path = bin;
    if (!pkexec.isEmpty()) {
        QVERIFY(testfiles::writeFile(bin + "/pkexec", pkexec));
        QVERIFY(QFile::setPermissions(bin + "/pkexec",
            QFile::permissions(bin + "/pkexec") | QFileDevice::ExeOwner | QFileDevice::ExeGroup
                | QFileDevice::ExeOther));
        path += ":/usr/bin:/bin";
    }
    const QString own = where.home + "/apps";
    QString output;
    QVERIFY2(runChildAsNobody(where, {"elsewhere", rootFolder, own}, &output, path) == 0, qPrintable(output));
    // Interrupted: Install, Back and Cancel offered, with the cause and the way on in the log.
    QCOMPARE(childValue(output, "refused"), QStringLiteral("Back+ Install+ Cancel+"));
    QCOMPARE(childValue(output, "lastlineinview"), QStringLiteral("1"));
    QVERIFY2(output.contains(reason), qPrintable(output));
    QCOMPARE(childValue(output, "refusedstatus"), "(Un)installation interrupted." + hint);
    QVERIFY2(output.contains(logHint), qPrintable(output));
    QCOMPARE(childValue(output, "back"), QStringLiteral("3"));
    QCOMPARE(childValue(output, "status"), QStringLiteral("(Un)installation finished successfully"));
    QVERIFY(QFile::exists(own + "/morv-9/bin/morv-hello"));
    QCOMPARE(
        QDir(rootFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

// The unpack script fails in the first folder (a file stands where the suite's directory goes):
// the run ends unsuccessful but no dead end, and the user goes back and installs elsewhere.
void tst_E2eInstall::failedUnpackThenElsewhere()
{
    QTemporaryDir fresh;
    const ChildTree where = childTree(fresh.path());
    QVERIFY(makeAppDir(where.app, true));
    const QString blocked = fresh.path() + "/blocked";
    QVERIFY(testfiles::writeFile(blocked + "/morv-9", "not a directory"));
    const QString other = fresh.path() + "/other";
    QString output;
    QVERIFY2(runChild(where, {"failing", blocked, other}, &output) == 0, qPrintable(output));
    QCOMPARE(childValue(output, "refused"), QStringLiteral("Back+ Install+ Cancel+"));
    QCOMPARE(childValue(output, "refusedstatus"),
        QStringLiteral("<font color=\"red\"><b>(Un)installation was unsuccessful</b></font> Press Install to "
                       "try again, or Back."));
    QVERIFY2(output.contains("\n# The installation did not complete."), qPrintable(output));
    QCOMPARE(childValue(output, "lastlineinview"), QStringLiteral("1"));
    QCOMPARE(childValue(output, "back"), QStringLiteral("3"));
    QCOMPARE(childValue(output, "status"), QStringLiteral("(Un)installation finished successfully"));
    QVERIFY(QFile::exists(other + "/morv-9/bin/morv-hello"));
    QCOMPARE(testfiles::readFileOrMissing(blocked + "/morv-9"), QByteArray("not a directory"));
}

// A distribution on media that nobody may write (root's "sm_data"): the packages are read there,
// and what the setup writes goes into the per-user directory, which Finish clears.
void tst_E2eInstall::readOnlyDistributionAsNobody()
{
    const QString why = asnobody::unavailable();
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    QTemporaryDir fresh;
    ChildTree where;
    QVERIFY(makeNobodyTree(fresh.path(), false, where));
    const QString data = where.app + "/sm_data";
    QStringList before;
    for (const QString& name : QDir(data).entryList(QDir::Files, QDir::Name))
        before << name + " " + testsums::md5File(data + "/" + name);

    QString output;
    QVERIFY2(runChildAsNobody(where, {"install"}, &output, "/usr/bin:/bin") == 0, qPrintable(output));
    QCOMPARE(childValue(output, "status"), QStringLiteral("(Un)installation finished successfully"));
    QVERIFY(QFile::exists(where.home + "/MORV-demo/morv-9/bin/morv-hello"));
    QVERIFY(QFile::exists(where.home + "/MORV-demo/morv-9/docs/index.html"));
    // Before Finish: the parameters script, the log and the unpack files of its own, and links to
    // the packages, which stay on the media.
    QCOMPARE(childValue(output, "workfiles"),
        QStringLiteral("install.log morv9-core-1.tar.gz-> morv9-docs-1.tar.gz-> morv9-examples-1.tar.gz-> "
                       "sm_parameters.sh sm_unpack.sh sm_untar"));
    QCOMPARE(childValue(output, "tempbox"), QStringLiteral("shown,ticked"));
    QVERIFY(!QFileInfo::exists(where.cache + "/MORVSM"));
    QStringList after;
    for (const QString& name : QDir(data).entryList(QDir::Files, QDir::Name))
        after << name + " " + testsums::md5File(data + "/" + name);
    QCOMPARE(after, before);
    // A setup from local data opens no web pages.
    QCOMPARE(childValue(output, "opened"), QString());
}

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (QLatin1String(argv[i]) == QLatin1String(childFlag)) {
            QApplication app(argc, argv);
            QStringList args;
            for (int j = i + 1; j < argc; ++j)
                args << QString::fromLocal8Bit(argv[j]);
            return driveSetup(args);
        }
    }
    QApplication app(argc, argv);
    tst_E2eInstall test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_e2e_install.moc"
