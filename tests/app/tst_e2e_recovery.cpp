#include "common/asnobody.h"
#include "common/engine/transactiontest.h"
#include "common/installtree.h"
#include "common/testfiles.h"
#include "common/testpaths.h"
#include "common/testpeers.h"
#include "common/updatetask.h"

#include "engine/setup_updatedata.h"
#include "engine/setup_updateitem.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

// What the next run does after a killed one, seen from outside: the built program in an
// installation tree against a local HTTP server that offers what the rows need (nothing at all, a
// broken catalogue, a catalogue out of order), with the restore data as the killed run left it or
// damaged since, and the litter that kills at chosen moments leave.
class tst_E2eRecovery : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void recoveryComesBeforeTheServer_data();
    void recoveryComesBeforeTheServer();
    void unusableRestorePackage_data();
    void unusableRestorePackage();
    void unwritableRestoreDirectory_data();
    void unwritableRestoreDirectory();
    void catalogueOutOfOrder_data();
    void catalogueOutOfOrder();
    void longIdRefusesItsRecordOnly();
    void litterOfKilledRuns_data();
    void litterOfKilledRuns();
    void fifoAsTheLock();

private:
    QString copyOfInstallation();
    QStringList autoArgs(const QString& distribution) const;
    // Starts an automatic update that stops itself at the point and kills it there.
    bool killAt(
        const QString& root, const QString& point, const QString& distribution, qint64* pid = nullptr);

    QTemporaryDir work;
    QString templateRoot;
    testpeers::HttpServer server;
    transactiontest::Tree before;
    transactiontest::Tree afterFirst;
    transactiontest::Tree afterBoth;
    int copies = 0;
};

namespace {

using testfiles::readFile;
using testfiles::writeFile;
using transactiontest::copyOfTemplate;
using transactiontest::copyTree;
using transactiontest::killAtPoint;
using transactiontest::mkupdate;
using transactiontest::recordedIds;
using transactiontest::suite;
using transactiontest::Tree;

const int bigFiles = 20;
const int bigFileSize = 4000;
const QString rolledBack = " --- Update 002 was interrupted and has been rolled back\n";

// The records of a served catalogue rearranged: each entry of order is the index of a record.
bool rearranged(const QString& from, const QString& to, const QList<int>& order)
{
    if (!copyTree(from, to))
        return false;
    CUpdateData catalogue;
    if (!catalogue.readUpdates(to + "/updates.xml").isEmpty())
        return false;
    CUpdateData result;
    for (int index : order) {
        auto* item = new CUpdateItem;
        item->Copy(catalogue.items.at(index));
        result.items.append(item);
    }
    return result.writeUpdates(to + "/updates.xml").isEmpty();
}

QString flat(const QByteArray& out)
{
    return QString::fromLatin1(out).simplified();
}

QStringList restoreNames(const QString& root, const QString& below = QString())
{
    QStringList names = QDir(installtree::restoreDir(root) + below)
                            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

} // namespace

QStringList tst_E2eRecovery::autoArgs(const QString& distribution) const
{
    if (distribution == "server down")
        return {"-uri", QStringLiteral("http://127.0.0.1:%1/").arg(testpeers::freePort()), "-auto"};
    return {"-uri", server.url("/" + distribution + "/").toString(), "-auto"};
}

QString tst_E2eRecovery::copyOfInstallation()
{
    return copyOfTemplate(templateRoot, work.filePath(QStringLiteral("run%1").arg(++copies)));
}

bool tst_E2eRecovery::killAt(
    const QString& root, const QString& point, const QString& distribution, qint64* pid)
{
    return killAtPoint(root, point, autoArgs(distribution), pid);
}

void tst_E2eRecovery::initTestCase()
{
    QVERIFY(work.isValid());
    QVERIFY2(QFileInfo(testpaths::mkupdate()).isExecutable(), qPrintable(testpaths::mkupdate()));
    QRandomGenerator random(34);
    templateRoot = work.filePath("template");
    QVERIFY(transactiontest::makeTemplate(templateRoot, random, bigFiles, bigFileSize, 2));

    const QString served = work.filePath("served");
    const QString src = work.filePath("src");
    QVERIFY(writeFile(src + "/001/morv-9/lib/solver.txt", "solver 1.1\n"));
    for (int i = 0; i < bigFiles; ++i)
        QVERIFY(writeFile(src + QStringLiteral("/002/morv-9/share/big/f%1").arg(i, 2, 10, QLatin1Char('0')),
            transactiontest::noise(random, bigFileSize)));
    QVERIFY(writeFile(src + "/002/morv-9/bin/tool", "tool v2\n"));
    for (const QString dist : {"both", "first"}) {
        QVERIFY(writeFile(served + "/" + dist + "/sm_task.xml", updatetask::threePages));
        QVERIFY(mkupdate(served + "/" + dist, "001", src + "/001", {"--description", "Solver"}));
        if (dist == QLatin1String("both"))
            QVERIFY(mkupdate(served + "/both", "002", src + "/002",
                {"--description", "Data", "--remove", "morv-9/share/old.txt"}));
    }
    // A task file whose catalogue is missing, one that is not XML, one with an id that names
    // another directory.
    QVERIFY(writeFile(served + "/nocatalogue/sm_task.xml", updatetask::threePages));
    QVERIFY(writeFile(served + "/broken/sm_task.xml", updatetask::threePages));
    QVERIFY(writeFile(served + "/broken/updates.xml", "<updates><update><id>001</id>"));
    QVERIFY(copyTree(served + "/both", served + "/badid"));
    QByteArray catalogue = readFile(served + "/badid/updates.xml");
    catalogue.replace("<id>002</id>", "<id>../002</id>");
    QVERIFY(writeFile(served + "/badid/updates.xml", catalogue));
    // Catalogues out of order: the records of "both" rearranged.
    QVERIFY(rearranged(served + "/both", served + "/reversed", {1, 0}));
    QVERIFY(rearranged(served + "/both", served + "/twice", {0, 1, 1}));
    QVERIFY(rearranged(served + "/both", served + "/first twice", {0, 0}));
    // A record whose id is one byte too long to name a package, after one that installs.
    QVERIFY(copyTree(served + "/first", served + "/long"));
    catalogue = readFile(served + "/long/updates.xml");
    const QByteArray longRecord = "<update><id>" + QByteArray(245, 'x')
        + "</id><date>2026-01-02</date><description>Long</description><size>1</size>"
          "<fullsize>1</fullsize></update></updates>";
    catalogue.replace("</updates>", longRecord);
    QVERIFY(writeFile(served + "/long/updates.xml", catalogue));
    QVERIFY2(server.start(served), qPrintable(server.errorString()));

    before = suite(templateRoot);
    for (const QString dist : {"both", "first"}) {
        const QString reference = work.filePath("reference-" + dist);
        QVERIFY(copyTree(templateRoot, reference));
        const installtree::Run run = installtree::run(reference, autoArgs(dist));
        QVERIFY2(run.finished && run.exitCode == 0, run.out.constData());
        (dist == QLatin1String("both") ? afterBoth : afterFirst) = suite(reference);
    }
    QVERIFY(afterBoth != afterFirst && afterFirst != before);
}

void tst_E2eRecovery::cleanupTestCase()
{
    server.stop();
}

void tst_E2eRecovery::recoveryComesBeforeTheServer_data()
{
    QTest::addColumn<QString>("distribution");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("says"); // after the rollback

    QTest::newRow("server down") << "server down" << 255 << "Connection refused";
    QTest::newRow("task file answering 404") << "missing" << 255 << "File not found";
    QTest::newRow("catalogue answering 404") << "nocatalogue" << 255 << "File not found";
    QTest::newRow("catalogue not well-formed") << "broken" << 255 << "Wrong XML format";
    QTest::newRow("catalogue with an invalid id") << "badid" << 255 << "Invalid update ID '../002'";
    QTest::newRow("the server as before: the update goes in again") << "both" << 0 << "DONE.";
    QTest::newRow("the server no longer lists the update: its download goes")
        << "first" << 0 << "No new updates detected";
}

// Killed inside 002, the next run rolls it back before it fetches anything: whatever the server
// does, the tree is the one after 001, and what went wrong with the server is said after that.
void tst_E2eRecovery::recoveryComesBeforeTheServer()
{
    QFETCH(QString, distribution);
    QFETCH(int, exitCode);
    QFETCH(QString, says);
    const QString root = copyOfInstallation();
    QVERIFY(!root.isEmpty());
    const QString restore = installtree::restoreDir(root);
    QVERIFY(killAt(root, "recording:002", "both"));
    QVERIFY(QFileInfo::exists(restore + "/update.inprogress"));
    QCOMPARE(suite(root), afterBoth);

    const installtree::Run run = installtree::run(root, autoArgs(distribution));
    QVERIFY(run.finished);
    const QString out = QString::fromLatin1(run.out);
    const int rollback = out.indexOf(rolledBack);
    QVERIFY2(rollback >= 0, qPrintable(out));
    QVERIFY2(flat(run.out).indexOf(says) > flat(run.out.left(rollback)).size(), qPrintable(out));
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY(!QFileInfo::exists(restore + "/update.inprogress"));
    QVERIFY(readFile(restore + "/update.log").contains(rolledBack.toLatin1()));
    // The package of 002 stays for a later run while the server may list 002, and goes once
    // it does not: nothing would use it.
    QCOMPARE(QFileInfo::exists(restore + "/tmp/002.pck"), exitCode != 0);
    if (distribution == "first") {
        QCOMPARE(suite(root), afterFirst);
        QCOMPARE(recordedIds(root), QStringList({"001"}));
    } else if (exitCode == 0) {
        QCOMPARE(suite(root), afterBoth);
        QCOMPARE(recordedIds(root), QStringList({"001", "002"}));
    } else {
        QCOMPARE(suite(root), afterFirst);
        QCOMPARE(recordedIds(root), QStringList({"001"}));
        QVERIFY(!QFileInfo::exists(restore + "/002.rst"));
    }
}

void tst_E2eRecovery::unusableRestorePackage_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("distribution");
    QTest::addColumn<QString>("cause"); // %1 stands for the restore package's path
    QTest::addColumn<bool>("rollbackKilled"); // a recovery was killed after it had put a file back

    const QString missing = "Restore package '%1' is missing";
    const QString mismatch = "MD5 sum mismatch for restore package '%1'";
    QTest::newRow("missing, the server listing 001 alone") << "delete"
                                                           << "first" << missing << false;
    QTest::newRow("missing, the server listing both") << "delete"
                                                      << "both" << missing << false;
    QTest::newRow("bits flipped") << "flip"
                                  << "both" << mismatch << false;
    QTest::newRow("bits flipped after a killed rollback had put a file back") << "flip"
                                                                              << "both" << mismatch << true;
    QTest::newRow("truncated") << "truncate"
                               << "first" << mismatch << false;
}

// A restore package that is needed and cannot serve: nothing is rolled back, the words say so and
// what helps, the mark stays and the run fails, also when the server has nothing new to offer.
void tst_E2eRecovery::unusableRestorePackage()
{
    QFETCH(QString, damage);
    QFETCH(QString, distribution);
    QFETCH(QString, cause);
    QFETCH(bool, rollbackKilled);
    const QString root = copyOfInstallation();
    QVERIFY(!root.isEmpty());
    const QString restore = installtree::restoreDir(root);
    QVERIFY(killAt(root, "recording:002", "both"));
    if (rollbackKilled) {
        QVERIFY(killAt(root, "file-restored:002", "both"));
        QCOMPARE(readFile(restore + "/update.inprogress"), QByteArray("002\n\nrollback started\n"));
    }
    const QString state = rollbackKilled
        ? "A rollback of it was stopped after it had begun to change files: some of the files that it "
          "changed may be as they were before it, the others as the update left them"
        : "Nothing has been rolled back: the installation is as the interrupted update left it";
    const QString package = restore + "/002.rst";
    const QByteArray bytes = readFile(package);
    QVERIFY(!bytes.isEmpty());
    if (damage == "delete") {
        QVERIFY(QFile::remove(package));
    } else if (damage == "flip") {
        QByteArray flipped = bytes;
        for (int i = 100; i < flipped.size(); i += 997)
            flipped[i] = char(flipped.at(i) ^ 0x10);
        QVERIFY(writeFile(package, flipped));
    } else {
        QVERIFY(writeFile(package, bytes.left(bytes.size() - 300)));
    }
    const Tree left = suite(root);

    for (int attempt = 0; attempt < 2; ++attempt) {
        const installtree::Run run = installtree::run(root, autoArgs(distribution));
        QVERIFY(run.finished);
        const QString out = flat(run.out);
        QVERIFY2(out.contains("Update 002 cannot be rolled back: " + cause.arg(package) + ". " + state),
            qPrintable(out));
        QVERIFY2(
            out.contains("Put an intact copy of its restore package at '" + package + "'"), qPrintable(out));
        QVERIFY2(!out.contains("can be written") && !out.contains("up-to-date")
                && !out.contains(rolledBack.simplified()),
            qPrintable(out));
        QVERIFY(run.exitCode != 0);
        QCOMPARE(suite(root), left);
        QVERIFY(readFile(restore + "/update.inprogress").startsWith("002\n"));
        QCOMPARE(recordedIds(root), QStringList({"001", "002"}));
    }
}

void tst_E2eRecovery::unwritableRestoreDirectory_data()
{
    QTest::addColumn<bool>("asNobody"); // else as root, with the restore directory made immutable
    QTest::addColumn<QString>("reason");
    QTest::newRow("immutable") << false << "Operation not permitted";
    QTest::newRow("without write permission, in a user's installation") << true << "Permission denied";
}

// A killed run's mark stands, and the restore directory cannot be written, so no lock can be
// taken: two runs started together both stop before any change and say why; once the directory
// can be written, the next run rolls the update back.
void tst_E2eRecovery::unwritableRestoreDirectory()
{
    QFETCH(bool, asNobody);
    QFETCH(QString, reason);
    if (asNobody && !asnobody::unavailable().isEmpty())
        QSKIP(qPrintable(asnobody::unavailable()));
    const QString root = copyOfInstallation();
    QVERIFY(!root.isEmpty());
    const QString restore = installtree::restoreDir(root);
    QVERIFY(killAt(root, "recording:002", "both"));
    const Tree left = suite(root);
    const QByteArray mark = readFile(restore + "/update.inprogress");
    QVERIFY(!mark.isEmpty());
    QStringList prefix;
    if (asNobody) {
        prefix << "setpriv"
               << "--reuid=nobody"
               << "--regid=nogroup"
               << "--clear-groups"
               << "--";
        QVERIFY(packagetest::run("chown", {"-R", "nobody:nogroup", root}));
        QVERIFY(packagetest::run("chmod", {"o+x", work.path()}));
    }
    auto writable = qScopeGuard([&] {
        if (asNobody)
            packagetest::run("chmod", {"755", restore});
        else
            packagetest::run("chattr", {"-i", restore});
    });
    if (asNobody)
        QVERIFY(packagetest::run("chmod", {"555", restore}));
    else if (!packagetest::run("chattr", {"+i", restore}))
        QSKIP("chattr +i does not work on this file system: no directory can be made immutable");

    auto startRun = [&](QProcess& child, const QString& out) {
        child.setProcessEnvironment(installtree::environment(root));
        child.setWorkingDirectory(root);
        child.setStandardOutputFile(out);
        const QStringList command = prefix + QStringList {installtree::program(root)} + autoArgs("both");
        child.start(command.first(), command.mid(1));
        return child.waitForStarted();
    };
    QProcess first;
    QProcess second;
    const QString firstOut = work.filePath(QStringLiteral("first%1.out").arg(copies));
    const QString secondOut = work.filePath(QStringLiteral("second%1.out").arg(copies));
    QVERIFY(startRun(first, firstOut));
    QVERIFY(startRun(second, secondOut));
    QVERIFY(first.waitForFinished(120000) && second.waitForFinished(120000));
    for (const QString& out : {firstOut, secondOut}) {
        const QString said = flat(readFile(out));
        QVERIFY2(said.contains("/update.lock': " + reason
                     + ". No run changes the installation without this lock: nothing has been changed. Once "
                       "the restore directory can be written, run the update again."),
            qPrintable(said));
        QVERIFY2(!said.contains("rolled back"), qPrintable(said));
    }
    QCOMPARE(first.exitCode(), 255);
    QCOMPARE(second.exitCode(), 255);
    QCOMPARE(suite(root), left);
    QCOMPARE(readFile(restore + "/update.inprogress"), mark);
    QCOMPARE(recordedIds(root), QStringList({"001", "002"}));

    writable.dismiss();
    QVERIFY(packagetest::run(asNobody ? "chmod" : "chattr", {asNobody ? "755" : "-i", restore}));
    QProcess again;
    QVERIFY(startRun(again, work.filePath(QStringLiteral("again%1.out").arg(copies))));
    QVERIFY(again.waitForFinished(120000));
    QCOMPARE(again.exitCode(), 0);
    QCOMPARE(suite(root), afterBoth);
    QCOMPARE(recordedIds(root), QStringList({"001", "002"}));
}

void tst_E2eRecovery::catalogueOutOfOrder_data()
{
    QTest::addColumn<QString>("distribution");
    QTest::addColumn<QString>("error");
    QTest::newRow("002 listed before 001")
        << "reversed"
        << "Update 001 is listed after update 002, out of the order of the updates";
    QTest::newRow("002 listed twice") << "twice"
                                      << "Update 002 is listed more than once";
    QTest::newRow("001 listed twice, nothing after it") << "first twice"
                                                        << "Update 001 is listed more than once";
}

// The whole catalogue is checked before the first change: one out of order or with a repeated id
// is refused with the ids named, and the installation stays as it was.
void tst_E2eRecovery::catalogueOutOfOrder()
{
    QFETCH(QString, distribution);
    QFETCH(QString, error);
    const QString root = copyOfInstallation();
    QVERIFY(!root.isEmpty());
    for (int attempt = 0; attempt < 2; ++attempt) {
        const installtree::Run run = installtree::run(root, autoArgs(distribution));
        QVERIFY(run.finished);
        QVERIFY2(flat(run.out).contains(error), run.out.constData());
        QCOMPARE(run.exitCode, 255);
        QCOMPARE(suite(root), before);
        QCOMPARE(recordedIds(root), QStringList());
        QCOMPARE(restoreNames(root), QStringList({"restores.xml"}));
    }
}

// One record whose id cannot name a package: refused with its id, and the update before it goes in.
void tst_E2eRecovery::longIdRefusesItsRecordOnly()
{
    const QString root = copyOfInstallation();
    QVERIFY(!root.isEmpty());
    const installtree::Run run = installtree::run(root, autoArgs("long"));
    QVERIFY(run.finished);
    const QString out = flat(run.out);
    QVERIFY2(out.contains("Update ID '" + QString(245, 'x')
                 + "' is too long: 245 bytes, where a package file name leaves room for 244"),
        qPrintable(out));
    QVERIFY2(!out.contains("corrupt"), qPrintable(out));
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(suite(root), afterFirst);
    QCOMPARE(recordedIds(root), QStringList({"001"}));
}

void tst_E2eRecovery::litterOfKilledRuns_data()
{
    QTest::addColumn<QString>("point");
    QTest::addColumn<QStringList>("restoreAfter");
    // The next run installs 001 and logs it.
    QTest::newRow("killed while taking the lock")
        << "lock-link:" << QStringList({"001.rst", "restores.xml", "update.log"});
    // The next run finds nothing new to install.
    QTest::newRow("killed just after the mark of 001 is cleared")
        << "mark-cleared:001" << QStringList({"001.rst", "restores.xml", "tmp"});
}

// Whatever a killed run left, the next run leaves the restore directory as an uninterrupted run
// leaves it: the catalogue, the packages of installed updates, the log.
void tst_E2eRecovery::litterOfKilledRuns()
{
    QFETCH(QString, point);
    QFETCH(QStringList, restoreAfter);
    const QString root = copyOfInstallation();
    QVERIFY(!root.isEmpty());
    qint64 pid = 0;
    QVERIFY(killAt(root, point, "first", &pid));
    if (point.startsWith("lock"))
        QVERIFY(restoreNames(root).contains("update.lock." + QString::number(pid)));
    else
        QCOMPARE(restoreNames(root, "/tmp"), QStringList {"001.pck"});

    const installtree::Run run = installtree::run(root, autoArgs("first"));
    QVERIFY(run.finished);
    QVERIFY2(run.exitCode == 0, run.out.constData());
    QCOMPARE(suite(root), afterFirst);
    QCOMPARE(restoreNames(root), restoreAfter);
    QCOMPARE(restoreNames(root, "/tmp"), QStringList());
}

// A FIFO where the lock goes is no lock of a live run: the run neither waits on it nor gives up.
void tst_E2eRecovery::fifoAsTheLock()
{
    const QString root = copyOfInstallation();
    QVERIFY(!root.isEmpty());
    const QString lock = installtree::restoreDir(root) + "/update.lock";
    QCOMPARE(::mkfifo(QFile::encodeName(lock).constData(), 0644), 0);
    const installtree::Run run = installtree::run(root, autoArgs("first"));
    QVERIFY2(run.finished, "the run waits on the FIFO");
    QVERIFY2(run.exitCode == 0, run.out.constData());
    QCOMPARE(suite(root), afterFirst);
    QCOMPARE(restoreNames(root), QStringList({"001.rst", "restores.xml", "update.log"}));
}

QTEST_GUILESS_MAIN(tst_E2eRecovery)
#include "tst_e2e_recovery.moc"
