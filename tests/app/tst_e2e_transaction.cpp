#include "common/engine/packagetestutil.h"
#include "common/engine/transactiontest.h"
#include "common/installtree.h"
#include "common/smalldisk.h"
#include "common/testfiles.h"
#include "common/testpaths.h"
#include "common/testpeers.h"
#include "common/updatetask.h"

#include "engine/setup_updatedata.h"
#include "engine/setup_updateitem.h"

#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

// The automatic update as one transaction, seen from outside: the built program in an
// installation tree against a local HTTP server, killed at chosen moments, run on a full disk,
// run twice at once, and given packages that are damaged but match their sums. Whatever
// happens, a run that ends with 0 leaves the tree that an uninterrupted run leaves.
class tst_E2eTransaction : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void killedRunIsRolledBackByTheNext_data();
    void killedRunIsRolledBackByTheNext();
    void killedRunIsRecoveredWhateverTheServerOffers_data();
    void killedRunIsRecoveredWhateverTheServerOffers();
    void replacedUpdateIsNotInstalledPastTheOldOne();
    void fullDiskWhileApplying();
    void fileSizeLimitFailsTheWrite();
    void secondRunAtOnceIsRefused();
    void activeCheckBehindHeldLock();
    void staleLockIsTakenOver();
    void lockThatNoProcessHoldsIsTakenOver_data();
    void lockThatNoProcessHoldsIsTakenOver();
    void twoRunsStartedTogether();
    void truncatedPackageWithMatchingSum_data();
    void truncatedPackageWithMatchingSum();
    void rollbackLeavesWhatTheUpdateNeverChanged_data();
    void rollbackLeavesWhatTheUpdateNeverChanged();
    void failingRollbackRestoresWhatItCan();

private:
    QString copyOfInstallation();
    QString silentCheck(const QString& root, const QString& distribution);
    bool killAt(const QString& root, const QString& point, const QString& distribution);

    QTemporaryDir work;
    QString templateRoot;
    QString killDist;
    QString killDistServer;
    testpeers::HttpServer server;
    QMap<QString, QString> uninterrupted;
    // What an uninterrupted run leaves that installs 001 alone.
    QMap<QString, QString> firstOnly;
    int copies = 0;
};

namespace {

using namespace transactiontest;

const int bigFiles = 600;

// A catalogue in server-restore mode: every record names a restore package on the server.
bool withServerRestores(const QString& from, const QString& to)
{
    if (!copyTree(from, to))
        return false;
    CUpdateData catalogue;
    if (!catalogue.readUpdates(to + "/updates.xml").isEmpty())
        return false;
    for (CUpdateItem* item : catalogue.items) {
        item->rchecksum = item->checksum;
        item->rsize = item->size;
        item->rfullsize = item->fullsize;
    }
    return catalogue.writeUpdates(to + "/updates.xml").isEmpty();
}

// Whether the process has a file open that it is writing into the directory and that has no
// name there yet (QSaveFile writes into an unnamed file and links it in when complete).
bool writesUnnamedFileIn(qint64 pid, const QString& directory)
{
    const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
    for (const QString& fd : QDir(fds).entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
        const QString target = QFile::symLinkTarget(fds + '/' + fd);
        if (target.startsWith(directory + "/#") && target.endsWith(" (deleted)"))
            return true;
    }
    return false;
}

// The console text with its wrapping undone.
QString flat(const QByteArray& out)
{
    return QString::fromLatin1(out).simplified();
}

} // namespace

QString tst_E2eTransaction::silentCheck(const QString& root, const QString& distribution)
{
    return transactiontest::silentCheck(server, root, distribution, root + "/result.txt");
}

QString tst_E2eTransaction::copyOfInstallation()
{
    return copyOfTemplate(templateRoot, work.filePath(QStringLiteral("run%1").arg(++copies)));
}

void tst_E2eTransaction::initTestCase()
{
    QVERIFY(work.isValid());
    QVERIFY2(QFileInfo(testpaths::mkupdate()).isExecutable(), qPrintable(testpaths::mkupdate()));
    QRandomGenerator random(16);

    // The installation: many files that the second update replaces, one that it removes.
    templateRoot = work.filePath("template");
    QVERIFY(transactiontest::makeTemplate(templateRoot, random, bigFiles, bigFileSize, 4));
    // A library link that the second update points at the library's new version.
    QVERIFY(writeFile(installtree::installDir(templateRoot) + "/lib/libx.so.1", "x 1\n"));
    QVERIFY(packagetest::makeLink("libx.so.1", installtree::installDir(templateRoot) + "/lib/libx.so"));

    killDist = work.filePath("served/kill");
    QVERIFY(writeFile(killDist + "/sm_task.xml", updatetask::threePages));
    const QString src = work.filePath("src");
    QVERIFY(writeFile(src + "/001/morv-9/lib/solver.txt", "solver 1.1\n"));
    QVERIFY(mkupdate(killDist, "001", src + "/001", {"--description", "Solver"}));
    for (int i = 0; i < bigFiles; ++i)
        QVERIFY(writeFile(src + QStringLiteral("/002/morv-9/share/big/f%1").arg(i, 4, 10, QLatin1Char('0')),
            noise(random, bigFileSize)));
    for (int i = 0; i < 50; ++i)
        QVERIFY(writeFile(src + QStringLiteral("/002/morv-9/share/new/n%1").arg(i), "new\n"));
    QVERIFY(writeFile(src + "/002/morv-9/bin/tool", "tool v2\n"));
    QVERIFY(writeFile(src + "/002/morv-9/lib/libx.so.2", "x 2\n"));
    QVERIFY(packagetest::makeLink("libx.so.2", src + "/002/morv-9/lib/libx.so"));
    QVERIFY(mkupdate(
        killDist, "002", src + "/002", {"--description", "Data", "--remove", "morv-9/share/old.txt"}));
    killDistServer = work.filePath("served/kill-server");
    QVERIFY(withServerRestores(killDist, killDistServer));
    // The same server after it withdrew 002, and after it lost 002's package.
    QVERIFY(copyTree(killDist, work.filePath("served/kill-withdrawn")));
    QVERIFY(QFile::remove(work.filePath("served/kill-withdrawn/002.pck")));
    CUpdateData withdrawn;
    QVERIFY(withdrawn.readUpdates(work.filePath("served/kill-withdrawn/updates.xml")).isEmpty());
    delete withdrawn.items.takeLast();
    QVERIFY(withdrawn.writeUpdates(work.filePath("served/kill-withdrawn/updates.xml")).isEmpty());
    QVERIFY(copyTree(killDist, work.filePath("served/kill-missing")));
    QVERIFY(QFile::remove(work.filePath("served/kill-missing/002.pck")));

    QVERIFY2(server.start(work.filePath("served")), qPrintable(server.errorString()));

    // What an uninterrupted run leaves.
    const QString reference = copyOfInstallation();
    const installtree::Run run = installtree::run(reference, autoArgs(server, "kill"));
    QVERIFY2(run.finished && run.exitCode == 0, run.out.constData());
    QCOMPARE(recordedIds(reference), QStringList({"001", "002"}));
    uninterrupted = suite(reference);
    QVERIFY(uninterrupted != suite(templateRoot));
    const QString first = copyOfInstallation();
    QCOMPARE(installtree::run(first, autoArgs(server, "kill-withdrawn")).exitCode, 0);
    firstOnly = suite(first);
    QVERIFY(firstOnly != suite(templateRoot) && firstOnly != uninterrupted);
}

void tst_E2eTransaction::cleanupTestCase()
{
    server.stop();
}

void tst_E2eTransaction::killedRunIsRolledBackByTheNext_data()
{
    QTest::addColumn<QString>("moment");
    QTest::addColumn<bool>("serverMode");
    QTest::addColumn<QString>("countedBefore"); // the silent check's result after the kill
    QTest::addColumn<bool>("interrupted"); // the next run reports a rollback

    QTest::newRow("while downloading") << "download" << false << "2 2" << false;
    QTest::newRow("while the restore package is written") << "restore package" << false << "1 2" << true;
    QTest::newRow("between restore point and first change") << "first-change" << false << "1 2" << true;
    QTest::newRow("in the middle of the changes") << "changes" << false << "1 2" << true;
    QTest::newRow("while recording") << "recording" << false << "1 2" << true;
    QTest::newRow("server restore: between restore point and first change")
        << "first-change" << true << "1 2" << true;
    QTest::newRow("server restore: in the middle of the changes") << "changes" << true << "1 2" << true;
    QTest::newRow("server restore: while recording") << "recording" << true << "1 2" << true;
}

void tst_E2eTransaction::killedRunIsRolledBackByTheNext()
{
    QFETCH(QString, moment);
    QFETCH(bool, serverMode);
    QFETCH(QString, countedBefore);
    QFETCH(bool, interrupted);
    const QString root = copyOfInstallation();
    QVERIFY(!root.isEmpty());
    const QString restore = installtree::restoreDir(root);
    const QString m = installtree::installDir(root);
    const QString dist = serverMode ? "kill-server" : "kill";

    QProcess child;
    QProcessEnvironment env = installtree::environment(root);
    const bool stopsItself = moment == "first-change" || moment == "recording";
    if (stopsItself)
        env.insert("MORVSM_TEST_STOP_AT", moment + ":002");
    child.setProcessEnvironment(env);
    child.setWorkingDirectory(root);
    child.setStandardOutputFile(root + "/killed.out");
    child.setStandardErrorFile(root + "/killed.err");
    // At the lowest priority, so that the polls below see each moment while it lasts, also on a
    // busy machine; nice runs the program in its own process.
    child.start("nice", QStringList {"-n", "19", installtree::program(root)} + autoArgs(server, dist));
    QVERIFY(child.waitForStarted());
    const qint64 pid = child.processId();
    const qint64 serverPid = server.processId();

    bool stoppedServer = false;
    if (moment == "download") {
        QVERIFY(pollUntil([&] { return QFileInfo::exists(restore + "/tmp/002.pck"); }));
        // Whatever the server has not sent yet stays unsent.
        ::kill(pid_t(serverPid), SIGSTOP);
        stoppedServer = true;
    } else if (moment == "restore package") {
        QVERIFY(pollUntil([&] {
            return testfiles::readFile(restore + "/update.inprogress").startsWith("002\n")
                && writesUnnamedFileIn(pid, restore);
        }));
    } else if (moment == "changes") {
        // Removing the old file is the update's first change; 600 files follow.
        QVERIFY(pollUntil([&] { return !QFileInfo::exists(m + "/share/old.txt"); }));
    } else {
        QVERIFY(pollUntil([&] { return processState(pid) == 'T'; }));
    }
    ::kill(pid_t(pid), SIGKILL);
    QVERIFY(child.waitForFinished(60000));
    if (stoppedServer)
        ::kill(pid_t(serverPid), SIGCONT);
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);

    // The kill came where the row says.
    if (moment == "download") {
        QVERIFY(QFileInfo(restore + "/tmp/002.pck").size()
            < QFileInfo(work.filePath("served/kill/002.pck")).size());
        QCOMPARE(recordedIds(root), QStringList());
    } else if (moment == "restore package") {
        QVERIFY(!QFileInfo::exists(restore + "/002.rst"));
        QVERIFY(QFileInfo::exists(m + "/share/old.txt"));
    } else if (moment == "first-change") {
        QVERIFY(QFileInfo::exists(m + "/share/old.txt"));
        QVERIFY(QFileInfo::exists(serverMode ? restore + "/undo/002.rst" : restore + "/002.rst"));
    } else if (moment == "changes") {
        QVERIFY(suite(root) != uninterrupted);
    } else {
        QCOMPARE(suite(root), uninterrupted);
    }
    if (interrupted)
        QVERIFY(QFileInfo::exists(restore + "/update.inprogress"));

    // The check counts the interrupted update as not installed, and changes nothing.
    const Tree killed = suite(root);
    QCOMPARE(silentCheck(root, dist), countedBefore);
    QCOMPARE(suite(root), killed);

    const installtree::Run again = installtree::run(root, autoArgs(server, dist));
    QVERIFY(again.finished);
    const QString out = QString::fromLatin1(again.out);
    QCOMPARE(out.contains(" --- Update 002 was interrupted and has been rolled back\n"), interrupted);
    QVERIFY2(out.endsWith("\n --- DONE.\n\n ... Finished\n"), qPrintable(out));
    QCOMPARE(again.exitCode, 0);
    QCOMPARE(suite(root), uninterrupted);
    QCOMPARE(recordedIds(root), QStringList({"001", "002"}));
    QVERIFY(!QFileInfo::exists(restore + "/update.inprogress"));
    QVERIFY(!QFileInfo::exists(restore + "/undo"));
    QCOMPARE(QFileInfo::exists(restore + "/002.rst"), !serverMode);
}

// Starts an automatic update that stops itself at the point ("first-change:002") and kills it there.
bool tst_E2eTransaction::killAt(const QString& root, const QString& point, const QString& distribution)
{
    return killAtPoint(root, point, autoArgs(server, distribution));
}

void tst_E2eTransaction::killedRunIsRecoveredWhateverTheServerOffers_data()
{
    QTest::addColumn<QString>("point");
    QTest::addColumn<QString>("distribution");
    QTest::addColumn<QString>("countedBefore");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("says");
    QTest::addColumn<QString>("linkAtKill"); // the text of the link that 002 replaces

    const QString nothingNew = "No new updates detected. Your system is up-to-date.";
    QTest::newRow("killed before the first change, the server withdrew the update")
        << "first-change:002"
        << "kill-withdrawn"
        << "0 1" << 0 << nothingNew << "libx.so.1";
    QTest::newRow("killed after the last change, the server withdrew the update")
        << "recording:002"
        << "kill-withdrawn"
        << "0 1" << 0 << nothingNew << "libx.so.2";
    QTest::newRow("killed before the first change, its package missing on the server")
        << "first-change:002"
        << "kill-missing"
        << "1 2" << 1 << "Unsuccessful download"
        << "libx.so.1";
    QTest::newRow("killed after the last change, its package missing on the server")
        << "recording:002"
        << "kill-missing"
        << "1 2" << 1 << "Unsuccessful download"
        << "libx.so.2";
    QTest::newRow("killed between the two steps of a link's replacement, the server withdrew the update")
        << "link-made-beside:002"
        << "kill-withdrawn"
        << "0 1" << 0 << nothingNew << "libx.so.1";
}

// The restore package is local: the next run that may change the installation rolls the
// interrupted update back first, whatever the server offers now, and says so; the silent
// check counts it as not installed and changes nothing.
void tst_E2eTransaction::killedRunIsRecoveredWhateverTheServerOffers()
{
    QFETCH(QString, point);
    QFETCH(QString, distribution);
    QFETCH(QString, countedBefore);
    QFETCH(int, exitCode);
    QFETCH(QString, says);
    QFETCH(QString, linkAtKill);
    const QString root = copyOfInstallation();
    QVERIFY(!root.isEmpty());
    const QString restore = installtree::restoreDir(root);
    QVERIFY(killAt(root, point, "kill"));
    QVERIFY(QFileInfo::exists(restore + "/update.inprogress"));
    // A link being replaced keeps its name all along: the old link stands until the new one
    // takes its place.
    QCOMPARE(QFileInfo(QFile::symLinkTarget(installtree::installDir(root) + "/lib/libx.so")).fileName(),
        linkAtKill);
    // Its package fetched by the killed run is gone as well: only the restore package is local.
    QFile::remove(restore + "/tmp/002.pck");

    const Tree killed = suite(root);
    QCOMPARE(silentCheck(root, distribution), countedBefore);
    QCOMPARE(suite(root), killed);

    const installtree::Run run = installtree::run(root, autoArgs(server, distribution));
    QVERIFY(run.finished);
    const QString out = QString::fromLatin1(run.out);
    const int rolledBack = out.indexOf(" --- Update 002 was interrupted and has been rolled back\n");
    QVERIFY2(rolledBack > out.indexOf("Checking for updates") && rolledBack >= 0, qPrintable(out));
    QVERIFY2(flat(run.out).contains(says), qPrintable(out));
    // Files that the killed run never wrote are no failures of the rollback.
    QVERIFY2(!out.contains("!!!"), qPrintable(out));
    QCOMPARE(run.exitCode, exitCode);
    QCOMPARE(suite(root), firstOnly);
    QCOMPARE(recordedIds(root), QStringList({"001"}));
    QVERIFY(!QFileInfo::exists(restore + "/update.inprogress"));
    QVERIFY(!QFileInfo::exists(restore + "/002.rst"));
    QVERIFY(testfiles::readFile(restore + "/update.log")
                .contains(" --- Update 002 was interrupted and has been rolled back\n"));
}

// With 001 and 002 installed, the server now lists 001 and 003: 003 is new, and it is not
// installed over 002, which the server no longer lists; nothing is changed or blamed on the
// restore data.
void tst_E2eTransaction::replacedUpdateIsNotInstalledPastTheOldOne()
{
    const QString dist = work.filePath("served/replaced");
    QVERIFY(copyTree(killDist, dist));
    QVERIFY(QFile::remove(dist + "/002.pck"));
    CUpdateData catalogue;
    QVERIFY(catalogue.readUpdates(dist + "/updates.xml").isEmpty());
    delete catalogue.items.takeLast();
    QVERIFY(catalogue.writeUpdates(dist + "/updates.xml").isEmpty());
    const QString src = work.filePath("src-replaced/003");
    QVERIFY(writeFile(src + "/morv-9/lib/solver.txt", "solver 3.0\n"));
    QVERIFY(mkupdate(dist, "003", src, {"--description", "Solver again"}));

    const QString root = copyOfInstallation();
    QVERIFY(!root.isEmpty());
    QCOMPARE(installtree::run(root, autoArgs(server, "kill")).exitCode, 0);
    const Tree installed = suite(root);
    QCOMPARE(silentCheck(root, "replaced"), QString("1 3"));

    const installtree::Run run = installtree::run(root, autoArgs(server, "replaced"));
    QVERIFY(run.finished);
    QVERIFY2(
        flat(run.out).contains("+++ The server no longer lists installed update(s) 002. They stay installed; "
                               "the update window can remove them with their restore packages."),
        run.out.constData());
    QVERIFY2(flat(run.out).contains("1 new update(s) detected: 003:"), run.out.constData());
    QVERIFY2(
        flat(run.out).contains("*** Update 003 cannot be installed: the server no longer lists installed "
                               "update 002, after which it would be installed. Remove update 002 first; the "
                               "updates after it can be installed then."),
        run.out.constData());
    QVERIFY(!run.out.contains("Corrupt") && !run.out.contains("Downloading"));
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(suite(root), installed);
    QCOMPARE(recordedIds(root), QStringList({"001", "002"}));
}

// The update's large file does not fit: the run takes the update back out, says why, and
// records nothing; with room again, the next run installs it.
void tst_E2eTransaction::fullDiskWhileApplying()
{
    const QString dist = work.filePath("served/full");
    QVERIFY(writeFile(dist + "/sm_task.xml", updatetask::threePages));
    const QString src = work.filePath("src-full/f01/morv-9");
    QVERIFY(writeFile(src + "/share/small.txt", "small v2\n"));
    // Zeros: the package stays small, the file does not.
    QVERIFY(writeFile(src + "/share/huge", QByteArray(8 << 20, '\0')));
    QVERIFY(mkupdate(dist, "f01", work.filePath("src-full/f01"), {"--remove", "morv-9/share/old.txt"}));

    const QString root = work.filePath("full-disk");
    QVERIFY(QDir().mkpath(root));
    // A small file system of its own where the test may mount one, else a file-size limit.
    SmallDisk disk(root, 64 * 1024 * 1024);
    const bool mounted = disk.isMounted();
    const QString m = root + "/morv-9";
    QVERIFY(installtree::make(root, true));
    QVERIFY(writeFile(m + "/share/small.txt", "small v1\n"));
    QVERIFY(writeFile(m + "/share/old.txt", "obsolete\n"));
    QVERIFY(writeFile(installtree::restoreDir(root) + "/restores.xml",
        "<?xml version=\"1.0\"?>\n<updates version=\"v1.02\"/>\n"));
    const Tree before = suite(root);

    QProcess child;
    child.setProcessEnvironment(installtree::environment(root));
    child.setWorkingDirectory(root);
    const QString ballast = root + "/ballast";
    const QString huge = QFileInfo(m).canonicalFilePath() + "/share/huge";
    if (mounted) {
        // Room for the package and the restore point, not for the large file.
        packagetest::fillUp(ballast);
        QFile file(ballast);
        QVERIFY(file.resize(file.size() - (2 << 20)));
        child.start(installtree::program(root), autoArgs(server, "full"));
    } else {
        // Ignored, a file that grows past the limit fails its write with EFBIG.
        child.start("bash",
            QStringList {"-c", "trap '' XFSZ; ulimit -f 4096; exec \"$0\" \"$@\"", installtree::program(root)}
                + autoArgs(server, "full"));
    }
    QVERIFY(child.waitForFinished(120000));
    const QString out = QString::fromLatin1(child.readAllStandardOutput());
    if (mounted)
        QFile::remove(ballast);
    const Tree after = suite(root);
    const QStringList ids = recordedIds(root);
    const bool markLeft = QFileInfo::exists(installtree::restoreDir(root) + "/update.inprogress");
    const installtree::Run again = installtree::run(root, autoArgs(server, "full"));
    const Tree installed = suite(root);
    disk.unmount();

    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 1);
    const QString reason = mounted ? "No space left on device" : "File too large";
    QVERIFY2(flat(out.toLatin1()).contains("Cannot write file '" + huge + "': " + reason), qPrintable(out));
    QVERIFY2(out.contains(" --- update f01 rolled back: the installation is as it was before it\n"),
        qPrintable(out));
    QCOMPARE(after, before);
    QCOMPARE(ids, QStringList());
    QVERIFY(!markLeft);
    QVERIFY(again.finished);
    QCOMPARE(again.exitCode, 0);
    QVERIFY(installed.value("share/huge").startsWith("file "));
    QVERIFY(!installed.contains("share/old.txt"));
}

// Past a file-size limit the write fails with its reason; the process is not ended silently.
void tst_E2eTransaction::fileSizeLimitFailsTheWrite()
{
    const QString root = copyOfInstallation();
    QVERIFY(!root.isEmpty());
    const Tree before = suite(root);
    QProcess child;
    child.setProcessEnvironment(installtree::environment(root));
    child.setWorkingDirectory(root);
    // 1 MiB: the second package is larger.
    child.start("bash",
        QStringList {"-c", "ulimit -f 1024; exec \"$0\" \"$@\"", installtree::program(root)}
            + autoArgs(server, "kill"));
    QVERIFY(child.waitForFinished(120000));
    const QByteArray out = child.readAllStandardOutput();
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QVERIFY2(flat(out).contains("/002.pck: File too large"), out.constData());
    QCOMPARE(child.exitCode(), 2);
    QCOMPARE(suite(root), before);
}

// A live run holds the lock: the second ends at once, names it, changes nothing.
void tst_E2eTransaction::secondRunAtOnceIsRefused()
{
    const QString root = copyOfInstallation();
    QVERIFY(!root.isEmpty());
    const Tree before = suite(root);
    QLockFile held(installtree::restoreDir(root) + "/update.lock");
    QVERIFY(held.tryLock(0));

    const installtree::Run run = installtree::run(root, autoArgs(server, "kill"));
    QVERIFY(run.finished);
    const QString out = QString::fromLatin1(run.out);
    QVERIFY2(out.contains(QStringLiteral("Another update run is in progress (process %1)").arg(::getpid())),
        qPrintable(out));
    QVERIFY(!out.contains("Downloading"));
    QVERIFY(run.exitCode != 0);
    QCOMPARE(suite(root), before);
    QVERIFY(!QFileInfo::exists(installtree::restoreDir(root) + "/tmp/001.pck"));
    // The silent check only reads, and is never refused.
    QCOMPARE(silentCheck(root, "kill"), QString("2 2"));
}

// The active check never waits on a box behind another run: it ends without a window and says
// why on the console.
void tst_E2eTransaction::activeCheckBehindHeldLock()
{
    const QString root = copyOfInstallation();
    QVERIFY(!root.isEmpty());
    QLockFile held(installtree::restoreDir(root) + "/update.lock");
    QVERIFY(held.tryLock(0));
    const installtree::Run run = installtree::run(
        root, {"-uri", server.url("/kill/").toString(), "-check-active", "-timeout", "3000"}, 60000);
    QVERIFY(run.finished);
    QVERIFY2(flat(run.out).contains(
                 QStringLiteral("*** Another update run is in progress (process %1)").arg(::getpid())),
        run.out.constData());
    QCOMPARE(run.exitCode, 255);
}

void tst_E2eTransaction::staleLockIsTakenOver()
{
    const QString root = copyOfInstallation();
    QVERIFY(!root.isEmpty());
    // The lock of a process that has ended.
    QProcess gone;
    gone.start("true", QStringList());
    QVERIFY(gone.waitForStarted());
    const qint64 deadPid = gone.processId();
    QVERIFY(gone.waitForFinished());
    QVERIFY(deadPid > 0);
    QVERIFY(writeFile(installtree::restoreDir(root) + "/update.lock",
        QByteArray::number(deadPid) + "\nmorvsm\n" + QSysInfo::machineHostName().toUtf8() + "\n"));
    const installtree::Run run = installtree::run(root, autoArgs(server, "kill"));
    QVERIFY(run.finished);
    QVERIFY2(QString::fromLatin1(run.out).endsWith("\n --- DONE.\n\n ... Finished\n"), run.out.constData());
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(suite(root), uninterrupted);
    QVERIFY(!QFileInfo::exists(installtree::restoreDir(root) + "/update.lock"));
}

void tst_E2eTransaction::lockThatNoProcessHoldsIsTakenOver_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("mode");
    QTest::newRow("empty, as a run killed before its first write leaves it") << QByteArray() << 0644;
    QTest::newRow("text that names no process") << QByteArray("\x01\xff no id\n") << 0644;
    QTest::newRow("the id of a live process that holds nothing")
        << QByteArray::number(QCoreApplication::applicationPid()) + "\nmorvsm\n"
            + QSysInfo::machineHostName().toUtf8() + "\n"
        << 0644;
    QTest::newRow("unreadable to its owner") << QByteArray("1\nmorvsm\n") << 0000;
}

// Whatever a lock file says, one that no live process holds is taken over.
void tst_E2eTransaction::lockThatNoProcessHoldsIsTakenOver()
{
    QFETCH(QByteArray, content);
    QFETCH(int, mode);
    const QString root = copyOfInstallation();
    QVERIFY(!root.isEmpty());
    const QString lock = installtree::restoreDir(root) + "/update.lock";
    QVERIFY(writeFile(lock, content));
    QCOMPARE(::chmod(QFile::encodeName(lock).constData(), mode_t(mode)), 0);
    const installtree::Run run = installtree::run(root, autoArgs(server, "kill"));
    QVERIFY(run.finished);
    QVERIFY2(QString::fromLatin1(run.out).endsWith("\n --- DONE.\n\n ... Finished\n"), run.out.constData());
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(suite(root), uninterrupted);
    QVERIFY(!QFileInfo::exists(lock));
}

// Started together, one run does the work and the other is refused, or the second finds
// nothing left to do; either way the tree is the one run's.
void tst_E2eTransaction::twoRunsStartedTogether()
{
    const QString root = copyOfInstallation();
    QVERIFY(!root.isEmpty());
    QProcess first;
    QProcess second;
    for (QProcess* run : {&first, &second}) {
        run->setProcessEnvironment(installtree::environment(root));
        run->setWorkingDirectory(root);
    }
    first.start(installtree::program(root), autoArgs(server, "kill"));
    second.start(installtree::program(root), autoArgs(server, "kill"));
    QVERIFY(first.waitForFinished(120000));
    QVERIFY(second.waitForFinished(120000));
    int succeeded = 0;
    for (QProcess* run : {&first, &second}) {
        const QString out = QString::fromLatin1(run->readAllStandardOutput());
        QCOMPARE(run->exitStatus(), QProcess::NormalExit);
        if (run->exitCode() == 0)
            ++succeeded;
        else
            QVERIFY2(out.contains("Another update run is in progress (process "), qPrintable(out));
        QVERIFY2(
            !out.contains("MD5 sum mismatch") && !out.contains("Cannot open source file"), qPrintable(out));
    }
    QVERIFY(succeeded >= 1);
    QCOMPARE(suite(root), uninterrupted);
    QCOMPARE(recordedIds(root), QStringList({"001", "002"}));
    QVERIFY(QFileInfo::exists(installtree::restoreDir(root) + "/001.rst"));
    QVERIFY(QFileInfo::exists(installtree::restoreDir(root) + "/002.rst"));
}

void tst_E2eTransaction::truncatedPackageWithMatchingSum_data()
{
    QTest::addColumn<bool>("serverMode");
    QTest::newRow("local restore") << false;
    QTest::newRow("server restore") << true;
}

// The catalogue's sum is that of the truncated file, so the package passes its check and fails
// inside its contents: nothing stays changed, nothing is recorded, the update is offered again.
void tst_E2eTransaction::truncatedPackageWithMatchingSum()
{
    QFETCH(bool, serverMode);
    const QString name = serverMode ? "truncated-server" : "truncated";
    const QString dist = work.filePath("served/" + name);
    QVERIFY(writeFile(dist + "/sm_task.xml", updatetask::threePages));
    QRandomGenerator random(7);
    const QString src = work.filePath("src-" + name + "/t01/morv-9");
    QVERIFY(writeFile(src + "/lib/solver.txt", "solver 2.0\n"));
    QVERIFY(writeFile(src + "/share/zdata", noise(random, 200000)));
    QVERIFY(
        mkupdate(dist, "t01", work.filePath("src-" + name + "/t01"), {"--remove", "morv-9/share/old.txt"}));
    QVERIFY(cutShortWithMatchingSum(dist, "t01", 50000, serverMode));

    const QString root = copyOfInstallation();
    QVERIFY(!root.isEmpty());
    const Tree before = suite(root);
    const installtree::Run run = installtree::run(root, autoArgs(server, name));
    QVERIFY(run.finished);
    const QString out = QString::fromLatin1(run.out);
    QVERIFY2(flat(run.out).contains("Corrupt content of file '"), qPrintable(out));
    QVERIFY2(out.contains(" --- update t01 rolled back: the installation is as it was before it\n"),
        qPrintable(out));
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(suite(root), before);
    QCOMPARE(recordedIds(root), QStringList());
    QCOMPARE(silentCheck(root, name), QString("1 1"));
    // Offered again, and refused again the same way: never recorded as installed.
    const installtree::Run again = installtree::run(root, autoArgs(server, name));
    QCOMPARE(again.exitCode, 1);
    QVERIFY(QString::fromLatin1(again.out).contains(" 1 new update(s) detected:"));
    QCOMPARE(suite(root), before);
}

void tst_E2eTransaction::rollbackLeavesWhatTheUpdateNeverChanged_data()
{
    QTest::addColumn<QString>("distribution");
    QTest::addColumn<QString>("immutable"); // below the installation directory
    QTest::addColumn<QString>("cause"); // %1 stands for the installation directory
    QTest::newRow("share/big immutable: 002 fails on a file there, the rollback leaves what it never reached")
        << "kill"
        << "share/big"
        << "Cannot open file '%1/share/big/f";
    QTest::newRow("share/old.txt immutable, 002 failing on its last content: the file was never changed")
        << "failing"
        << "share/old.txt"
        << "Corrupt content of file '";
}

// 002 fails where a file cannot be written: its rollback finds what the update never changed as
// the restore package holds it and leaves it alone, so the rollback completes: nothing of 002
// stays, no mark, and once the cause is gone the next run installs 002.
void tst_E2eTransaction::rollbackLeavesWhatTheUpdateNeverChanged()
{
    QFETCH(QString, distribution);
    QFETCH(QString, immutable);
    QFETCH(QString, cause);
    const QString dist = work.filePath("served/failing");
    if (!QFileInfo::exists(dist)) {
        QVERIFY(copyTree(killDist, dist));
        QVERIFY(cutShortWithMatchingSum(dist, "002", 50));
    }
    const QString root = copyOfInstallation();
    QVERIFY(!root.isEmpty());
    const QString m = installtree::installDir(root);
    const QString restore = installtree::restoreDir(root);
    const QString fixed = m + "/" + immutable;
    if (!packagetest::run("chattr", {"+i", fixed}))
        QSKIP("chattr +i does not work on this file system: nothing can be made immutable");
    auto mutableAgain = qScopeGuard([&fixed] { packagetest::run("chattr", {"-i", fixed}); });

    const installtree::Run run = installtree::run(root, autoArgs(server, distribution));
    QVERIFY(run.finished);
    const QString out = flat(run.out);
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(out.contains(cause.arg(m)), qPrintable(out));
    QVERIFY2(
        out.contains("--- update 002 rolled back: the installation is as it was before it"), qPrintable(out));
    QVERIFY2(!out.contains("cannot be restored") && !out.contains("!!! Cannot"), qPrintable(out));
    QCOMPARE(suite(root), firstOnly);
    QCOMPARE(recordedIds(root), QStringList({"001"}));
    QVERIFY(!QFileInfo::exists(restore + "/update.inprogress"));

    QVERIFY(packagetest::run("chattr", {"-i", fixed}));
    const installtree::Run again = installtree::run(root, autoArgs(server, "kill"));
    QVERIFY(again.finished);
    QCOMPARE(again.exitCode, 0);
    QCOMPARE(suite(root), uninterrupted);
    QCOMPARE(recordedIds(root), QStringList({"001", "002"}));
}

// 002 was killed after every change, and one file that it changed has been made immutable since:
// the rollback restores everything else, names the file with the system's reason, keeps its mark
// and restore package and says what to do; the run does not count 002 as installed. Once the file
// can be written, the next run finishes the rollback and installs 002.
void tst_E2eTransaction::failingRollbackRestoresWhatItCan()
{
    const QString root = copyOfInstallation();
    QVERIFY(!root.isEmpty());
    const QString m = installtree::installDir(root);
    const QString restore = installtree::restoreDir(root);
    QVERIFY(killAt(root, "recording:002", "kill"));
    QCOMPARE(suite(root), uninterrupted);
    const QString kept = m + "/share/big/f0000";
    if (!packagetest::run("chattr", {"+i", kept}))
        QSKIP("chattr +i does not work on this file system: no file can be made immutable");
    auto mutableAgain = qScopeGuard([&kept] { packagetest::run("chattr", {"-i", kept}); });
    Tree expected = firstOnly;
    expected.insert("share/big/f0000", uninterrupted.value("share/big/f0000"));

    const installtree::Run run = installtree::run(root, autoArgs(server, "kill"));
    QVERIFY(run.finished);
    const QString out = flat(run.out);
    QCOMPARE(run.exitCode, 255);
    const QString cause = "Cannot open file '" + kept + "' for writing: Operation not permitted";
    QVERIFY2(out.contains("!!! " + cause), qPrintable(out));
    QVERIFY2(
        out.contains("Update 002 is not completely rolled back: 1 file cannot be restored: " + cause + "."),
        qPrintable(out));
    QVERIFY2(out.contains("run the update again: it finishes the rollback first"), qPrintable(out));
    QCOMPARE(suite(root), expected);
    QVERIFY(testfiles::readFile(restore + "/update.inprogress").startsWith("002\n"));
    QVERIFY(QFileInfo::exists(restore + "/002.rst"));
    QCOMPARE(silentCheck(root, "kill"), QString("1 2"));

    QVERIFY(packagetest::run("chattr", {"-i", kept}));
    const installtree::Run again = installtree::run(root, autoArgs(server, "kill"));
    QVERIFY(again.finished);
    QVERIFY2(
        QString::fromLatin1(again.out).endsWith("\n --- DONE.\n\n ... Finished\n"), again.out.constData());
    QCOMPARE(again.exitCode, 0);
    QCOMPARE(suite(root), uninterrupted);
    QCOMPARE(recordedIds(root), QStringList({"001", "002"}));
    QVERIFY(!QFileInfo::exists(restore + "/update.inprogress"));
}

QTEST_GUILESS_MAIN(tst_E2eTransaction)
#include "tst_e2e_transaction.moc"
