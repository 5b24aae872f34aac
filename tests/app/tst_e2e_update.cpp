#include "common/engine/packagetestutil.h"

#include "common/childcheck.h"
#include "common/modalscript.h"
#include "common/programrun.h"
#include "common/testpaths.h"
#include "common/testpeers.h"

#include "app/setup_main.h"
#include "app/setup_window.h"
#include "engine/setup_updatedata.h"
#include "engine/setup_updateitem.h"
#include "updates/setup_ulistpage.h"
#include "updates/setup_updatepage.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidgetItem>
#include <QTextEdit>
#include <QtTest>

#include "qtx/table.h"

#include <cstdio>
#include <functional>
#include <sys/stat.h>

using namespace packagetest;

// A graphical update run as a user makes it: a copy of this test program, placed in the "bin"
// directory of an installation tree, drives the real window offscreen against a local HTTP
// server that serves a catalogue and packages made by mkupdate.
namespace {

const char childFlag[] = "--drive-update";
const char scenarioFlag[] = "--drive-scenario";
const char asUserFlag[] = "--as-user";

bool waitFor(const std::function<bool()>& condition, int msecs = 60000)
{
    return childcheck::waitFor(condition, msecs);
}

// The close question that the window asks now, answered No.
QString closeQuestion(CSetupWindow& w)
{
    ModalScript script({ModalScript::click(QMessageBox::No)});
    w.window->close();
    return script.boxes.isEmpty() ? QString("none") : script.boxes.first().informativeText;
}

// The child: "+ID" ticks an update, "-ID" unticks one, then the changes are applied.
int driveUpdate(const QString& server, const QString& tick)
{
    QApplication::setQuitOnLastWindowClosed(false);
    CSetupWindow w(true, QStringLiteral("osx64"), RUN_CHECK_ACTIVE, false, QString(), nullptr);
    w.setBaseURL(QUrl(server));
    CHILD_CHECK(waitFor([&w] { return w.stack->count() == 5 && w.window->isVisible(); }));
    CHILD_CHECK(w.lastError.isEmpty());
    w.nextButton->click();
    CHILD_CHECK(w.currentPage() == w.uListPage);
    CHILD_CHECK(!w.nextButton->isVisible());
    std::printf("question before=%s\n", qPrintable(closeQuestion(w)));

    CSetupUListPage* list = w.uListPage;
    int row = -1;
    for (int r = 0; r < list->table->rowCount(); ++r) {
        if (list->table->item(r, 0)->text() == tick.mid(1))
            row = r;
    }
    CHILD_CHECK(row >= 0);
    list->table->item(row, 0)->setCheckState(tick.startsWith('+') ? Qt::Checked : Qt::Unchecked);
    CHILD_CHECK(w.nextButton->isVisible() && w.nextButton->text() == "Apply");
    std::printf("question ticked=%s\n", qPrintable(closeQuestion(w)));

    w.nextButton->click();
    std::printf("after next=%d\n", w.currentPage()->pageID());
    // Packages to fetch: the download page is current until its run has ended and a second passed.
    if (w.currentPage()->pageID() == PAGE_DNL)
        std::printf("question download=%s\n", qPrintable(closeQuestion(w)));
    CHILD_CHECK(waitFor([&w] { return w.finishButton->isVisible(); }));
    CHILD_CHECK(w.currentPage() == w.updatePage);
    std::printf("status=%s\n", qPrintable(w.statusLabel->text()));
    std::printf("display=%s\n", qPrintable(w.updatePage->display->toPlainText().replace('\n', '|')));
    w.finishButton->click();
    std::fflush(stdout);
    return 0;
}

int tableRow(const CSetupUListPage* list, const QString& id)
{
    for (int r = 0; r < list->table->rowCount(); ++r) {
        if (list->table->item(r, 0)->text() == id)
            return r;
    }
    return -1;
}

void printBoxes(const ModalScript& script)
{
    for (const BoxSeen& box : script.boxes)
        std::printf("box=%s: %s\n", qPrintable(box.text), qPrintable(box.informativeText));
}

// The child of the scenarios that the plain walk cannot make:
// "withdrawn": the server lists 001 and 003b while 001 and 002 are installed; 003b ticked is refused,
// then 002 is unticked and removed;
// "stop": three updates to install; during the first, Stop and then Cancel, answered Yes;
// "handoff": download-only, three updates to install and no applier that answers; Stop, then
// Cancel, answered Yes; "handoff-close": the same closed by the title bar without Stop.
int driveScenario(const QString& server, const QString& scenario)
{
    QApplication::setQuitOnLastWindowClosed(false);
    const bool handOff = scenario.startsWith("handoff");
    const bool closing = scenario == "stop" || handOff;
    ModalScript script({ModalScript::click(closing ? QMessageBox::Yes : QMessageBox::Ok)});
    CSetupWindow w(true, QStringLiteral("osx64"), RUN_CHECK_ACTIVE, handOff, QString(), nullptr);
    w.setBaseURL(QUrl(server));
    CHILD_CHECK(waitFor([&w] { return w.stack->count() == 5 && w.window->isVisible(); }));
    CHILD_CHECK(w.lastError.isEmpty());
    w.nextButton->click();
    CHILD_CHECK(w.currentPage() == w.uListPage);
    CSetupUListPage* list = w.uListPage;
    if (scenario == "withdrawn") {
        CHILD_CHECK(tableRow(list, "002") >= 0 && tableRow(list, "003b") >= 0);
        list->table->item(tableRow(list, "003b"), 0)->setCheckState(Qt::Checked);
        w.nextButton->click();
        std::printf("stayed=%d\n", int(w.currentPage() == w.uListPage));
        printBoxes(script);
        list->table->item(tableRow(list, "002"), 0)->setCheckState(Qt::Unchecked);
        w.nextButton->click();
        CHILD_CHECK(waitFor([&w] { return w.finishButton->isVisible(); }));
        std::printf("status=%s\n", qPrintable(w.statusLabel->text()));
        w.finishButton->click();
        return 0;
    }
    if (handOff) {
        list->table->item(tableRow(list, "003"), 0)->setCheckState(Qt::Checked);
        w.nextButton->click();
        CHILD_CHECK(waitFor([&w] {
            return w.currentPage() == w.updatePage
                && w.statusLabel->text() == QLatin1String("Waiting for the update applier ...");
        }));
        if (scenario == "handoff") {
            w.stopInstallButton->click();
            CHILD_CHECK(waitFor([&w] {
                return w.statusLabel->text()
                    == QLatin1String("Stop passed on: the update applier has not started yet");
            }));
            std::printf("cancel shown=%d\n", int(w.cancelButton->isVisible()));
            w.cancelButton->click();
        } else {
            w.window->close();
        }
        std::printf("open after the answer=%d\n", int(w.window->isVisible()));
        printBoxes(script);
        std::fflush(stdout);
        return 0;
    }
    CHILD_CHECK(scenario == "stop");
    list->table->item(tableRow(list, "003"), 0)->setCheckState(Qt::Checked);
    bool asked = false;
    QObject::connect(w.updatePage->display, &QTextEdit::textChanged, [&] {
        if (asked || !w.updatePage->display->toPlainText().contains(" --- applying update 001"))
            return;
        asked = true;
        w.stopInstallButton->click();
        w.cancelButton->click();
        std::printf("open after the answer=%d\n", int(w.window->isVisible()));
    });
    w.nextButton->click();
    CHILD_CHECK(waitFor([&w] { return !w.window->isVisible(); }));
    printBoxes(script);
    std::fflush(stdout);
    return 0;
}

// The program's own entry as a user starts it, "-uri" the server "-check-active", with nothing
// changed in the application: its boxes are answered Ok, Next leads past the title page, and once
// the update list shows, its rows are printed and Finish is clicked.
int runAsUser(int argc, char** argv, const QString& server)
{
    qAddPreRoutine([] {
        QTimer::singleShot(0, [] {
            auto* script = new ModalScript({ModalScript::click(QMessageBox::Ok)});
            auto* poll = new QTimer(qApp);
            QObject::connect(poll, &QTimer::timeout, [script, poll] {
                for (QWidget* top : QApplication::topLevelWidgets()) {
                    if (!top->isVisible() || QApplication::activeModalWidget())
                        continue;
                    auto* table = top->findChild<QTableWidget*>();
                    if (!table || !table->isVisible() || table->rowCount() == 0) {
                        // The title page comes first: Next leads to the list.
                        for (QPushButton* button : top->findChildren<QPushButton*>()) {
                            if (button->isVisible() && button->isEnabled()
                                && button->text() == QLatin1String("Next"))
                                button->click();
                        }
                        continue;
                    }
                    poll->stop();
                    printBoxes(*script);
                    for (int r = 0; r < table->rowCount(); ++r)
                        std::printf("row=%s ticked=%d\n", qPrintable(table->item(r, 0)->text()),
                            int(table->item(r, 0)->checkState() == Qt::Checked));
                    std::fflush(stdout);
                    for (QPushButton* button : top->findChildren<QPushButton*>()) {
                        if (button->isVisible() && button->text() == QLatin1String("Finish"))
                            button->click();
                    }
                    return;
                }
            });
            poll->start(50);
        });
    });
    QByteArray check("-check-active");
    QByteArray uriFlag("-uri");
    QByteArray uri = server.toLocal8Bit();
    char* arguments[] = {argv[0], uriFlag.data(), uri.data(), check.data(), nullptr};
    Q_UNUSED(argc);
    return setupMain(4, arguments);
}

// What the installation holds, without its restore directory.
QMap<QString, QString> installed(const QString& m)
{
    QMap<QString, QString> tree = snapshot(m);
    for (auto it = tree.begin(); it != tree.end();)
        it = it.key() == "restore" || it.key().startsWith("restore/") ? tree.erase(it) : it + 1;
    return tree;
}

// The tree after an update: its files, links and directories over the old ones, its removals gone.
QMap<QString, QString> overlay(
    QMap<QString, QString> tree, const QString& updateTree, const QStringList& removed)
{
    const QMap<QString, QString> update = snapshot(updateTree + "/morv-9");
    for (auto it = update.begin(); it != update.end(); ++it)
        tree.insert(it.key(), it.value());
    for (const QString& path : removed)
        tree.remove(path);
    return tree;
}

QStringList restoreIds(const QString& restoreDir)
{
    CUpdateData catalogue;
    catalogue.readUpdates(restoreDir + "/restores.xml");
    QStringList out;
    for (const CUpdateItem* item : catalogue.items)
        out << item->id;
    return out;
}

} // namespace

class tst_E2eUpdate : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void installTwoThenRemoveNewest();
    void withdrawnUpdateInTheWindow();
    void interruptedUpdateInTheWindow();
    void stopThenCancelDuringApply();
    void cancelHandOffWithoutApplier_data();
    void cancelHandOffWithoutApplier();

private:
    bool mkupdate(const QString& id, const QStringList& extra, const QString& to = QString());
    int runChild(const QString& tick, QString* output, const QStringList& flag = {});

    QTemporaryDir dir;
    QString m;
    QString served;
    testpeers::HttpServer server;
    // The same server after it replaced 002 by 003b.
    QString replaced;
    testpeers::HttpServer replacedServer;
};

bool tst_E2eUpdate::mkupdate(const QString& id, const QStringList& extra, const QString& to)
{
    QProcess tool;
    tool.start(testpaths::mkupdate(),
        QStringList {to.isEmpty() ? served : to, id, dir.filePath("src/" + id)} + extra);
    if (!tool.waitForFinished(60000) || tool.exitCode() != 0) {
        qWarning("%s", tool.readAllStandardError().constData());
        return false;
    }
    return true;
}

void tst_E2eUpdate::initTestCase()
{
    QVERIFY(dir.isValid());
    m = dir.filePath("base/morv-9");
    served = dir.filePath("served");
    QVERIFY(QDir().mkpath(served));
    QVERIFY(QDir().mkpath(m + "/restore"));
    QVERIFY(writeFile(m + "/bin/tool", "tool v1\n", 0755));
    QVERIFY(writeFile(m + "/share/doc.txt", "documentation v1\n", 0644));
    QVERIFY(writeFile(m + "/share/old.txt", "obsolete\n", 0600));
    QVERIFY(writeFile(m + "/lib/libx.so.1", "x1", 0644));
    QVERIFY(makeLink("libx.so.1", m + "/lib/libx.so"));
    QVERIFY(makeLink("nowhere", m + "/lib/dangling"));
    const QString program = m + "/bin/tst_e2e_update";
    QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), program));
    QVERIFY(QFile::setPermissions(program, QFile::permissions(QCoreApplication::applicationFilePath())));

    const QString src = dir.filePath("src/");
    QVERIFY(writeFile(src + "001/morv-9/share/doc.txt", "documentation v2\n", 0644));
    QVERIFY(writeFile(src + "001/morv-9/share/new/added.txt", "added by 001\n", 0664));
    QVERIFY(writeFile(src + "001/morv-9/lib/libx.so.2", "x2", 0755));
    QVERIFY(makeLink("libx.so.2", src + "001/morv-9/lib/libx.so"));
    QVERIFY(writeFile(src + "002/morv-9/bin/tool", "tool v2\n", 0750));
    QVERIFY(writeFile(src + "002/morv-9/share/doc.txt", "documentation v3\n", 0640));
    QVERIFY(writeFile(src + "003/morv-9/share/three.txt", "three\n", 0644));
    QVERIFY(mkupdate("001", {"--description", "First {b}update{/b}"}));
    QVERIFY(mkupdate("002", {"--description", "Second", "--remove", "morv-9/share/old.txt"}));
    QVERIFY(mkupdate("003", {"--description", "Third"}));
    QVERIFY(QFile::copy(testpaths::fixturesDir() + "/updates/sm_task-update.xml", served + "/sm_task.xml"));
    QVERIFY2(server.start(served), qPrintable(server.errorString()));

    // 001 as before, then 003b in the place of 002.
    replaced = dir.filePath("replaced");
    QVERIFY(QDir().mkpath(replaced));
    QVERIFY(QFile::copy(served + "/sm_task.xml", replaced + "/sm_task.xml"));
    QVERIFY(QFile::copy(served + "/001.pck", replaced + "/001.pck"));
    CUpdateData catalogue;
    QVERIFY(catalogue.readUpdates(served + "/updates.xml").isEmpty());
    while (catalogue.n_updates() > 1)
        delete catalogue.items.takeLast();
    QVERIFY(catalogue.writeUpdates(replaced + "/updates.xml").isEmpty());
    QVERIFY(writeFile(src + "003b/morv-9/share/three.txt", "three, in the place of two\n", 0644));
    QVERIFY(mkupdate("003b", {"--description", "Replaces the second"}, replaced));
    QVERIFY2(replacedServer.start(replaced), qPrintable(replacedServer.errorString()));
}

void tst_E2eUpdate::cleanupTestCase()
{
    server.stop();
    replacedServer.stop();
}

int tst_E2eUpdate::runChild(const QString& tick, QString* output, const QStringList& flag)
{
    programrun::Options options;
    options.environment.insert("QT_QPA_PLATFORM", "offscreen");
    options.environment.insert("XDG_CONFIG_HOME", dir.filePath("config"));
    options.environment.insert("HOME", dir.filePath("home"));
    options.channels = QProcess::MergedChannels;
    options.timeoutMs = 180000;
    const programrun::Run run = programrun::run(m + "/bin/tst_e2e_update",
        flag.isEmpty() ? QStringList {childFlag, server.url().toString(), tick} : flag, options);
    *output = QString::fromLocal8Bit(run.out);
    return run.normalExitCode();
}

void tst_E2eUpdate::installTwoThenRemoveNewest()
{
    const auto original = installed(m);
    const auto afterFirst = overlay(original, dir.filePath("src/001"), {});
    const auto afterSecond = overlay(afterFirst, dir.filePath("src/002"), {"share/old.txt"});
    QString output;

    QCOMPARE(runChild("+002", &output), 0);
    QVERIFY2(output.contains("status=Update finished successfully\n"), qPrintable(output));
    QVERIFY2(output.contains("after next=8\n"), qPrintable(output));
    QVERIFY2(output.contains(
                 "question before=The Update is about to be aborted. If you say yes, no updates will be "
                 "installed or removed. Cancel Update?\n"),
        qPrintable(output));
    QVERIFY(
        output.contains("question ticked=The Update is about to be aborted. If you say yes, selected updates "
                        "will not be installed. Cancel Update?\n"));
    QVERIFY2(output.contains("question download=The Update is about to be aborted. If you say yes, selected "
                             "updates will not be installed. Cancel Update?\n"),
        qPrintable(output));
    QVERIFY(output.contains("| --- applying update 001|"));
    QVERIFY(output.contains("| --- DONE.|"));
    QCOMPARE(installed(m), afterSecond);
    QCOMPARE(restoreIds(m + "/restore"), QStringList({"001", "002"}));
    QVERIFY(!QFileInfo::exists(m + "/restore/tmp"));
    QVERIFY(readFile(m + "/restore/update.log").contains(" --- applying update 002\n"));

    QCOMPARE(runChild("-002", &output), 0);
    QVERIFY2(output.contains("status=Update finished successfully\n"), qPrintable(output));
    // A removal with the restore package at hand fetches nothing: no empty download page.
    QVERIFY2(output.contains("after next=11\n"), qPrintable(output));
    QVERIFY(output.contains(
        "question ticked=The Update is about to be aborted. If you say yes, unselected updates "
        "will not be rolled back. Cancel Update?\n"));
    QCOMPARE(installed(m), afterFirst);
    QCOMPARE(restoreIds(m + "/restore"), QStringList({"001"}));
    QVERIFY(!QFileInfo::exists(m + "/restore/002.rst"));

    QCOMPARE(runChild("-001", &output), 0);
    QCOMPARE(installed(m), original);
    QCOMPARE(restoreIds(m + "/restore"), QStringList());
}

// The server replaced 002 by 003b: the window shows 002 as installed, refuses 003b past it, and
// removes 002 when it is unticked.
void tst_E2eUpdate::withdrawnUpdateInTheWindow()
{
    const auto original = installed(m);
    const auto afterFirst = overlay(original, dir.filePath("src/001"), {});
    QString output;
    QCOMPARE(runChild("+002", &output), 0);
    QCOMPARE(restoreIds(m + "/restore"), QStringList({"001", "002"}));

    const int code
        = runChild(QString(), &output, {scenarioFlag, replacedServer.url().toString(), "withdrawn"});
    QVERIFY2(code == 0, qPrintable(output));
    QVERIFY2(output.contains("stayed=1\n"), qPrintable(output));
    QVERIFY2(
        output.contains("box=Cannot install: Update 003b cannot be installed: the server no longer lists "
                        "installed update 002, after which it would be installed. Remove update 002 first; "
                        "the updates after it can be installed then.\n"),
        qPrintable(output));
    QVERIFY2(output.contains("status=Update finished successfully\n"), qPrintable(output));
    QCOMPARE(installed(m), afterFirst);
    QCOMPARE(restoreIds(m + "/restore"), QStringList({"001"}));

    QCOMPARE(runChild("-001", &output), 0);
    QCOMPARE(installed(m), original);
}

// 002 was interrupted (its mark stands), and the window is opened again as a user opens it: the
// program rolls 002 back before it shows the list, says so in a box that is the only window yet,
// and after Ok goes on to the list, which offers 002 as new.
void tst_E2eUpdate::interruptedUpdateInTheWindow()
{
    const auto original = installed(m);
    const auto afterFirst = overlay(original, dir.filePath("src/001"), {});
    QString output;
    QCOMPARE(runChild("+002", &output), 0);
    QVERIFY(writeFile(m + "/restore/update.inprogress", "002\n\n"));

    const int code = runChild(QString(), &output, {asUserFlag, server.url().toString()});
    // The check's exit code counts the new updates: 002 again, and 003.
    QVERIFY2(code == 2, qPrintable(output));
    QVERIFY2(
        output.contains("box=Interrupted update: Update 002 was interrupted. Its restore package has been "
                        "applied: the installation is as it was before update 002.\n"),
        qPrintable(output));
    QVERIFY2(output.contains("row=003 ticked=0\nrow=002 ticked=0\nrow=001 ticked=1\n"), qPrintable(output));
    QCOMPARE(installed(m), afterFirst);
    QCOMPARE(restoreIds(m + "/restore"), QStringList({"001"}));
    QVERIFY(!QFileInfo::exists(m + "/restore/update.inprogress"));
    QVERIFY(readFile(m + "/restore/update.log")
                .contains(" --- Update 002 was interrupted and has been rolled back\n"));

    QCOMPARE(runChild("-001", &output), 0);
    QCOMPARE(installed(m), original);
}

// Stop, then Cancel during the first of three installations: the question says that the update
// under way is completed; the window closes once it is, and nothing after it goes in.
void tst_E2eUpdate::stopThenCancelDuringApply()
{
    const auto original = installed(m);
    const auto afterFirst = overlay(original, dir.filePath("src/001"), {});
    QString output;
    const int code = runChild(QString(), &output, {scenarioFlag, server.url().toString(), "stop"});
    QVERIFY2(code == 0, qPrintable(output));
    QVERIFY2(output.contains(
                 "box=Cancel Update: The Update is about to be aborted. If you say yes, the update being "
                 "applied now is completed and recorded first; no further changes are applied. Cancel "
                 "Update?\n"),
        qPrintable(output));
    QVERIFY2(output.contains("open after the answer=1\n"), qPrintable(output));
    QCOMPARE(installed(m), afterFirst);
    QCOMPARE(restoreIds(m + "/restore"), QStringList({"001"}));
    QVERIFY(readFile(m + "/restore/update.log").contains(" --- applying update 001\n"));

    QCOMPARE(runChild("-001", &output), 0);
    QCOMPARE(installed(m), original);
}

// Download-only with no applier that ever answers: Cancel asks whether to withdraw the changes,
// Yes closes the window, and the hand-off's signal files are gone, so that an applier started
// later applies nothing.
void tst_E2eUpdate::cancelHandOffWithoutApplier_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::newRow("Stop, then Cancel") << "handoff";
    QTest::newRow("the title bar's close while waiting") << "handoff-close";
}

void tst_E2eUpdate::cancelHandOffWithoutApplier()
{
    QFETCH(QString, scenario);
    const auto before = installed(m);
    const QStringList recorded = restoreIds(m + "/restore");
    QString output;
    const int code = runChild(QString(), &output, {scenarioFlag, server.url().toString(), scenario});
    QVERIFY2(code == 0, qPrintable(output));
    if (scenario == "handoff")
        QVERIFY2(output.contains("cancel shown=1\n"), qPrintable(output));
    QVERIFY2(
        output.contains("box=Cancel Update: The Update is about to be aborted. If you say yes, the changes "
                        "handed over to the separate update applier are withdrawn: nothing is applied. "
                        "Cancel Update?\n"),
        qPrintable(output));
    QVERIFY2(output.contains("open after the answer=0\n"), qPrintable(output));
    for (const char* name : {"U_DONE", "restores.xml", "U_TERM", "A_TERM"})
        QVERIFY2(!QFileInfo::exists(m + "/restore/tmp/" + name), name);
    // The downloads stay for the next run.
    QVERIFY(QFileInfo::exists(m + "/restore/tmp/003.pck"));
    QCOMPARE(installed(m), before);
    QCOMPARE(restoreIds(m + "/restore"), recorded);
    QVERIFY(QDir(m + "/restore/tmp").removeRecursively());
}

int main(int argc, char** argv)
{
    // Directories that the applier makes get the mode that mkupdate's trees have.
    ::umask(022);
    for (int i = 1; i < argc; ++i) {
        if (QLatin1String(argv[i]) == QLatin1String(childFlag) && i + 2 < argc) {
            QApplication app(argc, argv);
            return driveUpdate(QString::fromLocal8Bit(argv[i + 1]), QString::fromLocal8Bit(argv[i + 2]));
        }
        if (QLatin1String(argv[i]) == QLatin1String(asUserFlag) && i + 1 < argc)
            return runAsUser(argc, argv, QString::fromLocal8Bit(argv[i + 1]));
        if (QLatin1String(argv[i]) == QLatin1String(scenarioFlag) && i + 2 < argc) {
            QApplication app(argc, argv);
            return driveScenario(QString::fromLocal8Bit(argv[i + 1]), QString::fromLocal8Bit(argv[i + 2]));
        }
    }
    QApplication app(argc, argv);
    tst_E2eUpdate test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_e2e_update.moc"
