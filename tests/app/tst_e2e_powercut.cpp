#include "common/engine/packagetestutil.h"
#include "common/engine/transactiontest.h"
#include "common/installtree.h"
#include "common/loopimages.h"
#include "common/testfiles.h"
#include "common/testpaths.h"
#include "common/testpeers.h"
#include "common/updatetask.h"

#include "engine/setup_updatedata.h"
#include "engine/setup_updateitem.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>
#include <unistd.h>

// A power cut, seen from outside: the installation lies on a small ext4 image of its own, the
// built program updates it against a local HTTP server, and a copy of the image taken while it
// is mounted holds only what reached the disk. Mounted, the copy must show the installation as
// it was before the update or after it, never with files the update emptied.
class tst_E2ePowerCut : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cutAfterARun_data();
    void cutAfterARun();
    void cutInsideARun_data();
    void cutInsideARun();

private:
    QString silentCheck(const QString& root, const QString& distribution);

    QTemporaryDir work;
    QString skipReason;
    QString templateRoot;
    testpeers::HttpServer server;
    QMap<QString, QString> uninterrupted;
    QMap<QString, QString> after001;
    QMap<QString, QString> before;
    std::unique_ptr<LoopImages> images;
};

namespace {

using namespace transactiontest;

const int bigFiles = 100;
const qint64 imageSize = 64 << 20;

QString recordedSum(const QString& root, const QString& id)
{
    CUpdateData catalogue;
    catalogue.readUpdates(installtree::restoreDir(root) + "/restores.xml");
    const CUpdateItem* item = catalogue.findUpdate(id);
    return item ? item->checksum : QString();
}

QString md5Of(const QString& path)
{
    return testsums::md5(testfiles::readFile(path));
}

} // namespace

QString tst_E2ePowerCut::silentCheck(const QString& root, const QString& distribution)
{
    return transactiontest::silentCheck(server, root, distribution, work.filePath("result.txt"));
}

void tst_E2ePowerCut::initTestCase()
{
    QVERIFY(work.isValid());
    QVERIFY2(QFileInfo(testpaths::mkupdate()).isExecutable(), qPrintable(testpaths::mkupdate()));
    // Mounting an image needs the administrator and a loop device; each row says why it skips.
    images = std::make_unique<LoopImages>(work.path(), imageSize);
    skipReason = images->unavailableReason();
    if (!skipReason.isEmpty())
        return;
    QRandomGenerator random(24);

    // The installation: many files that the second update replaces, one that it removes.
    templateRoot = work.filePath("template");
    QVERIFY(transactiontest::makeTemplate(templateRoot, random, bigFiles, bigFileSize, 3));

    // "both": 001 and 002; "first": 001 alone; "failing": 001, and 002 cut short with a sum that
    // matches, so that it fails on its last content and is rolled back.
    const QString served = work.filePath("served");
    const QString src = work.filePath("src");
    QVERIFY(writeFile(src + "/001/morv-9/lib/solver.txt", "solver 1.1\n"));
    for (int i = 0; i < bigFiles; ++i)
        QVERIFY(writeFile(src + QStringLiteral("/002/morv-9/share/big/f%1").arg(i, 3, 10, QLatin1Char('0')),
            noise(random, bigFileSize)));
    for (int i = 0; i < 50; ++i)
        QVERIFY(writeFile(src + QStringLiteral("/002/morv-9/share/new/n%1").arg(i), "new\n"));
    QVERIFY(writeFile(src + "/002/morv-9/bin/tool", "tool v2\n"));
    for (const QString dist : {"both", "first", "failing"}) {
        QVERIFY(writeFile(served + "/" + dist + "/sm_task.xml", updatetask::threePages));
        QVERIFY(mkupdate(served + "/" + dist, "001", src + "/001", {"--description", "Solver"}));
        if (dist != QLatin1String("first"))
            QVERIFY(mkupdate(served + "/" + dist, "002", src + "/002",
                {"--description", "Data", "--remove", "morv-9/share/old.txt"}));
    }
    QVERIFY(cutShortWithMatchingSum(served + "/failing", "002", 50));
    QVERIFY2(server.start(served), qPrintable(server.errorString()));

    // What runs without a cut leave, on a plain directory.
    before = suite(templateRoot);
    for (const QString dist : {"both", "first"}) {
        const QString reference = work.filePath("reference-" + dist);
        QVERIFY(LoopImages::runTool("cp", {"-a", templateRoot, reference}) == 0);
        const installtree::Run run = installtree::run(reference, autoArgs(server, dist));
        QVERIFY2(run.finished && run.exitCode == 0, run.out.constData());
        (dist == QLatin1String("both") ? uninterrupted : after001) = suite(reference);
    }
    QVERIFY(uninterrupted != after001 && after001 != before);
}

void tst_E2ePowerCut::cleanupTestCase()
{
    server.stop();
    images.reset();
}

void tst_E2ePowerCut::cutAfterARun_data()
{
    QTest::addColumn<QString>("distribution");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("recorded");
    QTest::addColumn<bool>("bothInstalled"); // else the tree after 001 alone
    QTest::addColumn<QString>("counted"); // the silent check on the copy

    QTest::newRow("a run that installed 001 and 002")
        << "both" << 0 << QStringList {"001", "002"} << true << "0 2";
    QTest::newRow("a run whose 002 failed and was rolled back")
        << "failing" << 1 << QStringList {"001"} << false << "1 2";
}

// The run has ended: what it reported is on the disk.
void tst_E2ePowerCut::cutAfterARun()
{
    if (!skipReason.isEmpty())
        QSKIP(qPrintable(skipReason));
    QFETCH(QString, distribution);
    QFETCH(int, exitCode);
    QFETCH(QStringList, recorded);
    QFETCH(bool, bothInstalled);
    QFETCH(QString, counted);

    QString image;
    const QString name = "after-" + distribution;
    const QString root = images->mountedInstallation(name, templateRoot, &image);
    QVERIFY(!root.isEmpty());
    const installtree::Run run = installtree::run(root, autoArgs(server, distribution));
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, exitCode);
    const QString cut = images->cutCopy(image, name);
    images->unmount(root);
    QVERIFY(!cut.isEmpty());

    QCOMPARE(recordedIds(cut), recorded);
    QVERIFY(!QFileInfo::exists(installtree::restoreDir(cut) + "/update.inprogress"));
    QCOMPARE(suite(cut), bothInstalled ? uninterrupted : after001);
    QCOMPARE(silentCheck(cut, distribution), counted);
    images->unmount(cut);
}

void tst_E2ePowerCut::cutInsideARun_data()
{
    QTest::addColumn<QString>("moment");
    QTest::newRow("before the first change of 002") << "first-change:002";
    QTest::newRow("before 002 is recorded") << "recording:002";
}

// The run is cut while 002 goes in: 001 is on the disk, and so is the restore package that takes
// 002 back out; the next run rolls it back and installs it again.
void tst_E2ePowerCut::cutInsideARun()
{
    if (!skipReason.isEmpty())
        QSKIP(qPrintable(skipReason));
    QFETCH(QString, moment);
    QString image;
    const QString name = "inside-" + QString(moment).replace(':', '-');
    const QString root = images->mountedInstallation(name, templateRoot, &image);
    QVERIFY(!root.isEmpty());

    QProcess child;
    QVERIFY(startStoppedAt(child, root, moment, autoArgs(server, "both"), work.filePath(name + ".out"),
        work.filePath(name + ".err")));
    const qint64 pid = child.processId();
    const QString cut = images->cutCopy(image, name);
    ::kill(pid_t(pid), SIGKILL);
    QVERIFY(child.waitForFinished(60000));
    images->unmount(root);
    QVERIFY(!cut.isEmpty());

    const QString restore = installtree::restoreDir(cut);
    QCOMPARE(
        testfiles::readFile(installtree::installDir(cut) + "/lib/solver.txt"), QByteArray("solver 1.1\n"));
    QCOMPARE(recordedIds(cut), QStringList({"001", "002"}));
    QVERIFY(testfiles::readFile(restore + "/update.inprogress").startsWith("002\n"));
    QCOMPARE(md5Of(restore + "/002.rst"), recordedSum(cut, "002"));
    QCOMPARE(md5Of(restore + "/001.rst"), recordedSum(cut, "001"));

    const installtree::Run again = installtree::run(cut, autoArgs(server, "both"));
    QVERIFY(again.finished);
    QVERIFY2(again.exitCode == 0, again.out.constData());
    QCOMPARE(suite(cut), uninterrupted);
    QCOMPARE(recordedIds(cut), QStringList({"001", "002"}));
    QVERIFY(!QFileInfo::exists(restore + "/update.inprogress"));
    images->unmount(cut);
}

QTEST_GUILESS_MAIN(tst_E2ePowerCut)
#include "tst_e2e_powercut.moc"
