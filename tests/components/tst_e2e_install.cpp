#include <QtTest>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QStackedWidget>
#include <QTextEdit>
#include <QTreeWidgetItem>

#include "common/processstate.h"
#include "common/childcheck.h"
#include "common/isolatedsettings.h"
#include "common/modalscript.h"
#include "common/testfiles.h"
#include "common/testpaths.h"
#include "components/setup_compdata.h"
#include "components/setup_componentlistwidget.h"
#include "components/setup_dirpage.h"
#include "components/setup_instpage.h"
#include "components/setup_selpage.h"
#include "app/setup_window.h"
#include "platform/urlopener.h"

#include <cstdio>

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

QByteArray readFile(const QString& path)
{
    return testfiles::readFileOrMissing(path);
}

bool waitFor(const std::function<bool()>& condition, int msecs = 30000)
{
    return childcheck::waitFor(condition, msecs);
}

// The child: "install" walks a fresh installation, "remove <name>" deselects one component of
// the installation found at the default destination.
int driveSetup(const QStringList& args)
{
    // Unbuffered, so that a child that hangs still shows how far it came.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    QApplication::setQuitOnLastWindowClosed(false);
    CSetupWindow w(true, QStringLiteral("osx64"), -1, false, QString(), nullptr);
    w.show();
    CHILD_CHECK(waitFor([&w] { return w.stack->count() == 6; }));
    CHILD_CHECK(w.lastError.isEmpty());
    CHILD_CHECK(!w.localDataDir.isEmpty());

    // Return presses the page's default button, as a user at the keyboard would.
    // The key goes where the focus is, so a focus left on Cancel would cancel.
    w.window->activateWindow();
    CHILD_CHECK(QTest::qWaitForWindowActive(w.window));
    const auto enter = [&w] {
        QWidget* focused = QApplication::focusWidget();
        QTest::keyClick(focused ? focused : w.window, Qt::Key_Return);
    };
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
            CHILD_CHECK(c->listItem->text(ComponentListWidget::ActionColumn) == (c->name == args.value(1) ? "Remove" : ""));
        CHILD_CHECK(w.nextButton->isEnabled());
    }
    enter(); // composition -> directories
    std::printf("at=directories\n");
    CHILD_CHECK(w.stack->currentIndex() == 3);
    enter(); // directories -> downloads, which finds the packages in sm_data and moves on
    CHILD_CHECK(waitFor([&w] { return w.stack->currentIndex() == 5; }));
    CHILD_CHECK(w.installButton->isVisible() && w.installButton->isEnabled());
    std::printf("button=%s\n", qPrintable(w.installButton->text()));
    std::printf("log=%s\n", qPrintable(w.instPage->frame->findChild<QTextEdit*>()->toPlainText()));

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
    CHILD_CHECK(w.finishButton->isVisible() && w.finishButton->isEnabled());
    CHILD_CHECK(!w.clearTempBox->isVisible());
    enter(); // Finish
    CHILD_CHECK(!w.window->isVisible());
    std::fflush(stdout);
    return 0;
}

}

class tst_E2eInstall : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void installThenRemoveOne();
    void cancelEndsTheUnpackScript();

private:
    int runChild(const QStringList& args, QString* output);

    QTemporaryDir tree;
    QString app;
    QString home;
    QString config;
};

void tst_E2eInstall::initTestCase()
{
    QVERIFY(tree.isValid());
    app = tree.filePath("app");
    home = tree.filePath("home");
    config = tree.filePath("config");
    QVERIFY(QDir().mkpath(app) && QDir().mkpath(home));
    QVERIFY(QFileInfo(testpaths::buildDir() + "/sm_data/sm_task.xml").isFile());
    QVERIFY(copyTree(testpaths::buildDir() + "/sm_data", app + "/sm_data"));
    QVERIFY(copyTree(testpaths::buildDir() + "/data", app + "/data"));
    QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), app + "/tst_e2e_install"));
    QVERIFY(QFile::setPermissions(app + "/tst_e2e_install", QFile::permissions(QCoreApplication::applicationFilePath())));
}

int tst_E2eInstall::runChild(const QStringList& args, QString* output)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_CONFIG_HOME", config);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(app + "/tst_e2e_install", QStringList{childFlag} + args);
    const bool finished = child.waitForFinished(120000);
    *output = QString::fromLocal8Bit(child.readAll());
    return finished && child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
}

void tst_E2eInstall::installThenRemoveOne()
{
    const QString dest = home + "/MORV-demo";
    QString output;
    QCOMPARE(runChild({"install"}, &output), 0);
    QVERIFY2(output.contains("button=Install\n"), qPrintable(output));
    QVERIFY2(output.contains("status=(Un)installation finished successfully\n"), qPrintable(output));
    QCOMPARE(readFile(dest + "/morv-9/bin/morv-hello"), readFile(testpaths::sourceDir() + "/demo/packages/core/bin/morv-hello"));
    QVERIFY(QFileInfo(dest + "/morv-9/bin/morv-hello").isExecutable());
    QVERIFY(QFile::exists(dest + "/morv-9/restore/restores.xml"));
    QVERIFY(QFile::exists(dest + "/morv-9/docs/index.html"));
    QVERIFY(QFile::exists(dest + "/morv-9/examples/example1.txt"));
    // The log that the script wrote is the one the page followed, in sm_data.
    QVERIFY(readFile(app + "/sm_data/install.log").endsWith("# Done.\n"));

    QVERIFY2(runChild({"remove", "Examples"}, &output) == 0, qPrintable(output));
    QVERIFY2(output.contains("button=Uninstall\n"), qPrintable(output));
    QVERIFY2(output.contains("dialogs=Delete Directories and Files\n"), qPrintable(output));
    QVERIFY2(output.contains("status=(Un)installation finished successfully\n"), qPrintable(output));
    QVERIFY(!QFile::exists(dest + "/morv-9/examples"));
    QVERIFY(QFile::exists(dest + "/morv-9/docs/index.html"));
    QVERIFY(QFile::exists(dest + "/morv-9/bin/morv-hello"));
}

using processstate::isRunning;

void tst_E2eInstall::cancelEndsTheUnpackScript()
{
    // A fresh tree whose unpack script takes its time, with a grandchild, before it finishes.
    QTemporaryDir fresh;
    const QString data = fresh.filePath("app/sm_data");
    QVERIFY(copyTree(app, fresh.filePath("app")));
    QVERIFY(QFile::remove(data + "/sm_unpack.sh"));
    QVERIFY(testfiles::writeFileMakingParents(data + "/sm_unpack.sh",
        "#!/bin/sh\n"
        "echo $$ > script.pid\n"
        "sh -c 'sleep 600 & echo $! > grandchild.tmp && mv grandchild.tmp grandchild.pid; wait' &\n"
        "wait\n"
        "echo '# Finished.' >> install.log\n"));
    QVERIFY(QFile::setPermissions(data + "/sm_unpack.sh", QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                           | QFileDevice::ExeOwner));
    // A home and settings of its own: a fresh installation, whatever the other walks installed.
    const QString oldApp = app;
    const QString oldHome = home;
    const QString oldConfig = config;
    app = fresh.filePath("app");
    home = fresh.filePath("home");
    config = fresh.filePath("config");
    QVERIFY(QDir().mkpath(home));
    QString output;
    const int code = runChild({"cancel"}, &output);
    app = oldApp;
    home = oldHome;
    config = oldConfig;
    QVERIFY2(code == 0, qPrintable(output));
    QVERIFY2(output.contains("dialogs=|Cancel Setup|"), qPrintable(output));
    const qint64 script = readFile(data + "/script.pid").trimmed().toLongLong();
    const qint64 grandchild = readFile(data + "/grandchild.pid").trimmed().toLongLong();
    QVERIFY(script > 0 && grandchild > 0);
    QTRY_VERIFY(!isRunning(script));
    QTRY_VERIFY(!isRunning(grandchild));
    const QByteArray log = readFile(data + "/install.log");
    QVERIFY2(log.endsWith("\n# Setup was cancelled: the installation script and what it started were ended.\n"),
             log.constData());
    QVERIFY(!log.contains("# Finished."));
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
