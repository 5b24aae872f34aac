#include "common/packagetestutil.h"

#include "common/childcheck.h"
#include "common/modalscript.h"
#include "common/testpaths.h"
#include "common/testpeers.h"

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

private:
    bool mkupdate(const QString& id, const QStringList& extra);
    int runChild(const QString& tick, QString* output);

    QTemporaryDir dir;
    QString m;
    QString served;
    testpeers::HttpServer server;
};

bool tst_E2eUpdate::mkupdate(const QString& id, const QStringList& extra)
{
    QProcess tool;
    tool.start(testpaths::mkupdate(), QStringList {served, id, dir.filePath("src/" + id)} + extra);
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
}

void tst_E2eUpdate::cleanupTestCase()
{
    server.stop();
}

int tst_E2eUpdate::runChild(const QString& tick, QString* output)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
    env.insert("HOME", dir.filePath("home"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(m + "/bin/tst_e2e_update", {childFlag, server.url().toString(), tick});
    const bool finished = child.waitForFinished(180000);
    *output = QString::fromLocal8Bit(child.readAll());
    return finished && child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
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

int main(int argc, char** argv)
{
    // Directories that the applier makes get the mode that mkupdate's trees have.
    ::umask(022);
    for (int i = 1; i < argc; ++i) {
        if (QLatin1String(argv[i]) == QLatin1String(childFlag) && i + 2 < argc) {
            QApplication app(argc, argv);
            return driveUpdate(QString::fromLocal8Bit(argv[i + 1]), QString::fromLocal8Bit(argv[i + 2]));
        }
    }
    QApplication app(argc, argv);
    tst_E2eUpdate test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_e2e_update.moc"
