#include "common/engine/transactiontest.h"
#include "common/installtree.h"
#include "common/loopimages.h"
#include "common/testfiles.h"
#include "common/testpaths.h"
#include "common/testpeers.h"
#include "common/updatetask.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

// An update whose contents hold the updater's own program, seen from outside: the built program
// updates its copy in an installation tree and is killed, or the power is cut (on a small ext4
// image, as a copy of the image taken while it is mounted), at the moments around the program's
// replacement. Whatever the moment, the name of the program holds a whole program, the old or the
// new, and the next run, started from that program, finishes the update.
class tst_E2eSelfUpdate : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void programReplacedByItsUpdate_data();
    void programReplacedByItsUpdate();

private:
    QString plainInstallation(const QString& name);
    QStringList autoArgs() const;

    QTemporaryDir work;
    QString imageSkipReason;
    QString templateRoot;
    testpeers::HttpServer server;
    QByteArray oldProgram;
    QByteArray newProgram;
    std::unique_ptr<LoopImages> images;
};

namespace {

using transactiontest::mkupdate;
using transactiontest::recordedIds;
using transactiontest::startStoppedAt;

const qint64 imageSize = 160 << 20;

QString md5(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

QString programState(const QByteArray& bytes, const QByteArray& oldProgram, const QByteArray& newProgram)
{
    if (bytes == oldProgram)
        return QStringLiteral("old");
    if (bytes == newProgram)
        return QStringLiteral("new");
    return QStringLiteral("%1 bytes, md5 %2").arg(bytes.size()).arg(md5(bytes));
}

// A small file on the file system, synced by itself: on ext4 that commits the journal with every
// change of names made so far, and without the data of files that nobody synced.
bool commitJournal(const QString& root)
{
    const QByteArray path = QFile::encodeName(root + "/journal-commit");
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool synced = ::write(fd, "x", 1) == 1 && ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

} // namespace

QStringList tst_E2eSelfUpdate::autoArgs() const
{
    return {"-uri", server.url("/self/").toString(), "-auto"};
}

QString tst_E2eSelfUpdate::plainInstallation(const QString& name)
{
    const QString root = work.filePath(name);
    if (!QDir().mkpath(root)
        || LoopImages::runTool("cp", {"-a", templateRoot + "/morv-9", root + "/morv-9"}) != 0)
        return QString();
    return root;
}

void tst_E2eSelfUpdate::initTestCase()
{
    QVERIFY(work.isValid());
    QVERIFY2(QFileInfo(testpaths::mkupdate()).isExecutable(), qPrintable(testpaths::mkupdate()));
    // Without the rename heuristic, as file systems have it that do not flush a file's data
    // when it is renamed over another: the program's own sync has to do it.
    images = std::make_unique<LoopImages>(work.path(), imageSize, QStringLiteral("noauto_da_alloc"));
    imageSkipReason = images->unavailableReason();

    templateRoot = work.filePath("template");
    QVERIFY(installtree::make(templateRoot, true));
    const QString m = installtree::installDir(templateRoot);
    QVERIFY(testfiles::writeFile(m + "/share/data.txt", "data 1\n"));
    QVERIFY(testfiles::writeFile(installtree::restoreDir(templateRoot) + "/restores.xml",
        "<?xml version=\"1.0\"?>\n<updates version=\"v1.02\"/>\n"));
    oldProgram = testfiles::readFile(installtree::program(templateRoot));
    QVERIFY(!oldProgram.isEmpty());
    // The new program is the old one with bytes after its end, which it never reads: another
    // file that runs as well.
    newProgram = oldProgram + QByteArray("\nnew build of the updater\n").repeated(64);

    const QString served = work.filePath("served");
    const QString src = work.filePath("src/001");
    QVERIFY(testfiles::writeFile(src + "/morv-9/bin/morvsm", newProgram, 0775));
    QVERIFY(testfiles::writeFile(src + "/morv-9/share/data.txt", "data 2\n"));
    QVERIFY(testfiles::writeFile(served + "/self/sm_task.xml", updatetask::threePages));
    QVERIFY(mkupdate(served + "/self", "001", src, {"--description", "New updater"}));
    QVERIFY2(server.start(served), qPrintable(server.errorString()));
}

void tst_E2eSelfUpdate::cleanupTestCase()
{
    server.stop();
    images.reset();
}

void tst_E2eSelfUpdate::programReplacedByItsUpdate_data()
{
    QTest::addColumn<QString>("moment");
    QTest::addColumn<bool>("powerCut"); // else the run is killed
    QTest::addColumn<QString>("program"); // what stands at the program's name afterwards

    QTest::newRow("killed: the new program written beside the old one")
        << "own-file-written:001" << false << "old";
    QTest::newRow("killed: the new program in place") << "own-file-replaced:001" << false << "new";
    QTest::newRow("power cut: the new program written beside the old one")
        << "own-file-written:001" << true << "old";
    QTest::newRow("power cut: the new program in place, its name committed")
        << "own-file-replaced:001" << true << "new";
}

void tst_E2eSelfUpdate::programReplacedByItsUpdate()
{
    QFETCH(QString, moment);
    QFETCH(bool, powerCut);
    QFETCH(QString, program);
    if (powerCut && !imageSkipReason.isEmpty())
        QSKIP(qPrintable(imageSkipReason));
    const QString name = QString(moment).replace(':', '-') + (powerCut ? "-cut" : "-kill");
    QString image;
    const QString root
        = powerCut ? images->mountedInstallation(name, templateRoot, &image) : plainInstallation(name);
    QVERIFY(!root.isEmpty());

    QProcess child;
    QVERIFY(startStoppedAt(
        child, root, moment, autoArgs(), work.filePath(name + ".out"), work.filePath(name + ".err")));
    const qint64 pid = child.processId();
    QString left = root;
    if (powerCut) {
        QVERIFY(commitJournal(root));
        left = images->cutCopy(image, name);
    }
    ::kill(pid_t(pid), SIGKILL);
    QVERIFY(child.waitForFinished(60000));
    if (powerCut) {
        images->unmount(root);
        QVERIFY(!left.isEmpty());
    }

    const QString restore = installtree::restoreDir(left);
    QCOMPARE(programState(testfiles::readFile(installtree::program(left)), oldProgram, newProgram), program);
    QVERIFY(testfiles::readFile(restore + "/update.inprogress").startsWith("001\n"));

    // The next run, from the program that the moment left, takes the half update back out and
    // installs it whole.
    const installtree::Run again = installtree::run(left, autoArgs());
    QVERIFY(again.finished);
    QVERIFY2(again.exitCode == 0, again.out.constData());
    QCOMPARE(programState(testfiles::readFile(installtree::program(left)), oldProgram, newProgram),
        QString("new"));
    QCOMPARE(testfiles::readFile(installtree::installDir(left) + "/share/data.txt"), QByteArray("data 2\n"));
    QCOMPARE(recordedIds(left), QStringList {"001"});
    QVERIFY(!QFileInfo::exists(restore + "/update.inprogress"));
    // Nothing of a write that never took its place stays beside the program.
    QCOMPARE(QDir(installtree::installDir(left) + "/bin")
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList {"morvsm"});

    const installtree::Run version = installtree::run(left, {"-version"});
    QVERIFY(version.finished);
    QCOMPARE(version.status, QProcess::NormalExit);
    QVERIFY2(version.out.startsWith("MORV 9 Package Manager 324"), version.out.constData());
    if (powerCut)
        images->unmount(left);
}

QTEST_GUILESS_MAIN(tst_E2eSelfUpdate)
#include "tst_e2e_selfupdate.moc"
