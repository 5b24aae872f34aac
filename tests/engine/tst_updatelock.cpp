/*
 * Tests CUpdateLock, which guards a restore directory with a lock file. Many test rows put the
 * lock's name into some prior state, then check acquire's result, isLocked, errorText and what is
 * left in the directory. The same executable runs as three programs. It is the test runner, or a
 * holder that acquires the lock, prints a line and keeps the lock until its standard input closes,
 * or a child reached through asnobody's arguments that prints one line of results. init gives
 * every test row a fresh temporary directory, and cleanup kills any helper still running and
 * closes a descriptor kept in emptyHolder.
 */
#include "common/asnobody.h"
#include "common/smalldisk.h"
#include "common/testfiles.h"

#include "engine/setup_restoredir.h"
#include "engine/setup_updatelock.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <memory>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// Argument that switches main into holder mode; startHolder passes it followed by the restore
// path.
const char holdFlag[] = "--hold-lock";
// The holder prints this only after acquire succeeded; startHolder treats any other text, or none,
// as failure.
const char heldLine[] = "locked\n";

// The lock's file as another process writes it: its process id, program and machine.
QByteArray lockText(qint64 pid, const QByteArray& program, const QByteArray& host)
{
    // Example: pid 4242, program "morvsm", host "h" gives "4242\nmorvsm\nh\n"; the tests read back
    // only the first line to compare ids.
    return QByteArray::number(pid) + '\n' + program + '\n' + host + '\n';
}

// A process id that no process has any more.
qint64 deadPid()
{
    // Runs "true" to its end, so the id it had belonged to a process already reaped; -1 if it
    // cannot start or finish, or if the id is not positive.
    QProcess gone;
    gone.start(QStringLiteral("true"), QStringList());
    if (!gone.waitForStarted())
        return -1;
    const qint64 pid = gone.processId();
    return gone.waitForFinished() && pid > 0 ? pid : -1;
}

} // namespace

class tst_UpdateLock : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void acquire_data();
    void acquire();
    void releasedWhenDestroyed();
    void readOnlyRestoreDirectory();
    void lockNameNotAPlainFile_data();
    void lockNameNotAPlainFile();
    void ownNamesLeftBehind();
    void fullRestoreDirectory_data();
    void fullRestoreDirectory();

private:
    // This program again, holding the lock of the restore directory until its input closes.
    bool startHolder();
    // The lock's file inside the current row's restore directory.
    QString lockPath() const { return QDir(restore).filePath(restoredir::lockName); }

    // Recreated by init for each row, so no row sees another's files.
    std::unique_ptr<QTemporaryDir> scratch;
    QString restore;
    // The holder subprocess from startHolder; killed in cleanup if still running.
    std::unique_ptr<QProcess> holder;
    // An unrelated long-running process whose id is written into the lock file.
    std::unique_ptr<QProcess> other;
    // Descriptor on which this process itself holds a flock, or -1; cleanup closes it, which
    // releases that lock.
    int emptyHolder = -1;
};

void tst_UpdateLock::init()
{
    // QtTest calls init before every data row, so each row starts from an empty restore directory.
    scratch.reset(new QTemporaryDir);
    QVERIFY(scratch->isValid());
    restore = scratch->filePath(restoredir::restoreDirName);
    QVERIFY(QDir().mkpath(restore));
}

void tst_UpdateLock::cleanup()
{
    // Kills any helper still running so that none outlives its row, such as the "sleep 600"
    // started for the "reused" case, then deletes it.
    for (std::unique_ptr<QProcess>* process : {&holder, &other}) {
        if (*process && (*process)->state() != QProcess::NotRunning) {
            (*process)->kill();
            (*process)->waitForFinished();
        }
        process->reset();
    }
    if (emptyHolder >= 0)
        ::close(emptyHolder);
    emptyHolder = -1;
}

bool tst_UpdateLock::startHolder()
{
    holder.reset(new QProcess);
    // Relaunches this same binary; main sees holdFlag and the path, and enters holder mode.
    holder->start(QCoreApplication::applicationFilePath(), {QLatin1String(holdFlag), restore});
    if (!holder->waitForStarted())
        return false;
    QByteArray said;
    // Each wait allows up to 30 s. The loop stops at a newline or when no more output comes; a
    // holder that failed exits with status 1 and prints nothing, so said stays empty.
    while (!said.endsWith('\n') && holder->waitForReadyRead(30000))
        said += holder->readAll();
    return said == heldLine;
}

void tst_UpdateLock::acquire_data()
{
    QTest::addColumn<QString>("held"); // by whom the lock is held before
    QTest::addColumn<bool>("acquired");
    QTest::addColumn<bool>("locked");
    QTest::addColumn<QString>("error"); // "%1" stands for the holder's process id

    // "%1" is filled with the holder's id in acquire, e.g. "(process 4242)".
    const QString inProgress = QStringLiteral("Another update run is in progress (process %1)");
    QTest::newRow("nobody holds it") << "none" << true << true << "";
    QTest::newRow("a second lock in this process") << "self" << false << false << inProgress;
    QTest::newRow("another live process") << "live" << false << false << inProgress;
    QTest::newRow("a live process, however old its lock") << "live old" << false << false << inProgress;
    QTest::newRow("released by a process that ended") << "ended" << true << true << "";
    QTest::newRow("left by a process that was killed") << "killed" << true << true << "";
    QTest::newRow("left by a process id that is gone") << "gone" << true << true << "";
    QTest::newRow("its process id now runs another program") << "reused" << true << true << "";
    // Whoever named himself in the file, only a held lock keeps a run out.
    QTest::newRow("naming another machine, held by nobody") << "other machine" << true << true << "";
    QTest::newRow("empty, as a run killed before its first write leaves it") << "empty" << true << true << "";
    QTest::newRow("text that names no process") << "garbage" << true << true << "";
    QTest::newRow("held, with an empty file")
        << "held empty" << false << false << "Another update run is in progress";
    // The expected result here is success with no lock held and no error.
    QTest::newRow("no restore directory: no lock") << "no directory" << true << false << "";
}

void tst_UpdateLock::acquire()
{
    QFETCH(QString, held);
    QFETCH(bool, acquired);
    QFETCH(bool, locked);
    QFETCH(QString, error);

    const QByteArray host = QSysInfo::machineHostName().toUtf8();
    std::unique_ptr<CUpdateLock> first;
    qint64 pid = 0;
    // Each branch builds the state that the row named in "held" describes, and sets pid to the
    // process the file names.
    if (held == QLatin1String("self")) {
        first.reset(new CUpdateLock(restore));
        QVERIFY(first->acquire());
        // A second lock in the same process must be refused, and the error names this process.
        pid = QCoreApplication::applicationPid();
    } else if (held == QLatin1String("live") || held == QLatin1String("ended")
        || held == QLatin1String("killed") || held == QLatin1String("live old")) {
        QVERIFY(startHolder());
        pid = holder->processId();
        // Backdating the file by a year must not free it: the row still expects refusal while the
        // holder lives.
        if (held == QLatin1String("live old")) {
            QFile file(lockPath());
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(
                QDateTime::currentDateTime().addYears(-1), QFileDevice::FileModificationTime));
        } else if (held == QLatin1String("ended")) {
            // Closing the holder's input makes its fgetc loop reach EOF. main then returns and the
            // lock's destructor removes the file, which the next line checks.
            holder->closeWriteChannel();
            QVERIFY(holder->waitForFinished());
            QCOMPARE(holder->exitCode(), 0);
            QVERIFY(!QFile::exists(lockPath()));
        } else if (held == QLatin1String("killed")) {
            // A killed holder never runs its destructor, so the file stays; the row expects the
            // next run to take it anyway.
            holder->kill();
            QVERIFY(holder->waitForFinished());
            QVERIFY(QFile::exists(lockPath()));
        }
    } else if (held == QLatin1String("gone")) {
        // The file names this host and a reaped pid, in the format lockText produces.
        pid = deadPid();
        QVERIFY(pid > 0);
        QVERIFY(testfiles::writeFile(lockPath(), lockText(pid, "morvsm", host)));
    } else if (held == QLatin1String("reused")) {
        // A live "sleep" now owns the id, while the file claims program "morvsm"; the row expects
        // the lock to be taken.
        other.reset(new QProcess);
        other->start(QStringLiteral("sleep"), {QStringLiteral("600")});
        QVERIFY(other->waitForStarted());
        pid = other->processId();
        // Written as the program that had its id before.
        QVERIFY(testfiles::writeFile(lockPath(), lockText(pid, "morvsm", host)));
    } else if (held == QLatin1String("empty") || held == QLatin1String("garbage")) {
        // Both texts give no process id to parse.
        QVERIFY(testfiles::writeFile(lockPath(), held == QLatin1String("empty") ? "" : "\x01\xff no id\n"));
    } else if (held == QLatin1String("held empty")) {
        // A holder that has not written its id (another program's lock, say): the lock counts.
        QVERIFY(testfiles::writeFile(lockPath(), ""));
        // The flock is exclusive and non-blocking; O_CLOEXEC keeps the descriptor out of any child
        // this process starts. With no id in the file, the expected error carries no "(process …)"
        // part.
        emptyHolder = ::open(QFile::encodeName(lockPath()).constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(emptyHolder >= 0);
        QCOMPARE(::flock(emptyHolder, LOCK_EX | LOCK_NB), 0);
    } else if (held == QLatin1String("other machine")) {
        // A foreign host name together with a reaped pid; acquisition is expected to succeed.
        pid = deadPid();
        QVERIFY(pid > 0);
        QVERIFY(testfiles::writeFile(lockPath(), lockText(pid, "morvsm", "elsewhere.example.org")));
    } else if (held == QLatin1String("no directory")) {
        // Removing the directory makes acquire succeed without creating any lock.
        QVERIFY(QDir(restore).removeRecursively());
    }

    CUpdateLock lock(restore);
    QCOMPARE(lock.acquire(), acquired);
    QCOMPARE(lock.isLocked(), locked);
    // Only templates containing "%1" take pid. For "held empty", pid stays 0 and the message has
    // no placeholder.
    QCOMPARE(lock.errorText(), error.contains(QLatin1String("%1")) ? error.arg(pid) : error);
    if (locked) {
        // The lock now names this run, so that the next one is refused.
        QCOMPARE(testfiles::readFile(lockPath()).split('\n').value(0),
            QByteArray::number(QCoreApplication::applicationPid()));
        // A second CUpdateLock in this process is refused while the first one still lives.
        CUpdateLock next(restore);
        QVERIFY(!next.acquire());
    } else if (held == QLatin1String("held empty")) {
        // A refused run must not overwrite a holder's file, even an empty one.
        QCOMPARE(testfiles::readFile(lockPath()), QByteArray(""));
    } else if (held != QLatin1String("no directory")) {
        // The refused run left the holder's id as the file's first line.
        QCOMPARE(testfiles::readFile(lockPath()).split('\n').value(0), QByteArray::number(pid));
    }
}

void tst_UpdateLock::releasedWhenDestroyed()
{
    {
        // The inner block ends the lock's lifetime so that the destructor's effect can be checked.
        CUpdateLock lock(restore);
        QVERIFY(lock.acquire());
        QVERIFY(QFile::exists(lockPath()));
    }
    // Destruction removed the file, so a new lock succeeds with an empty errorText.
    QVERIFY(!QFile::exists(lockPath()));
    CUpdateLock again(restore);
    QVERIFY(again.acquire());
    QVERIFY(again.isLocked());
    QCOMPARE(again.errorText(), QString());
}

void tst_UpdateLock::readOnlyRestoreDirectory()
{
    // A non-empty reason means running as nobody is not possible here, so the test is skipped.
    const QString why = asnobody::unavailable();
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    // Root's directory, readable by all: nobody can look but not write.
    QVERIFY(QFile::setPermissions(scratch->path(),
        QFile::permissions(scratch->path()) | QFileDevice::ReadOther | QFileDevice::ExeOther));
    // Owner rwx, others r-x: nobody can list the restore directory but cannot create the lock's
    // file in it.
    QVERIFY(QFile::setPermissions(restore,
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadOther
            | QFileDevice::ExeOther));
    QString output;
    // Runs this binary's child mode as nobody. Exit code 0 only shows the child ran; the printed
    // line carries the results, including unwritable=1.
    QCOMPARE(asnobody::runSelf({QStringLiteral("acquire"), restore}, &output), 0);
    // No lock, so no run that may change the installation goes on.
    QCOMPARE(output,
        QStringLiteral("acquired=0 locked=0 unwritable=1 error=Cannot create file '") + lockPath()
            + QStringLiteral(
                "': Permission denied. No run changes the installation without this lock: nothing "
                "has been changed. Once the restore directory can be written, run the update "
                "again.\n"));
    // The failed attempt created nothing.
    QVERIFY(!QFile::exists(lockPath()));
}

void tst_UpdateLock::lockNameNotAPlainFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("acquired");
    // Rows with an empty error take arg without a placeholder, and the comparison expects the
    // empty string.
    QTest::addColumn<QString>("error"); // "%1" stands for the lock's path

    // No run makes anything but a plain file there, so no run can hold any other kind.
    QTest::newRow("a FIFO: opened without waiting for a writer, set aside") << "fifo" << true << "";
    QTest::newRow("a dangling link: set aside, nothing made at its target") << "dangling" << true << "";
    QTest::newRow("a link to a file elsewhere: set aside, the file untouched") << "link" << true << "";
    QTest::newRow("a directory: named, with what to remove")
        << "directory" << false
        << "Cannot lock update runs: '%1' is a directory, not a plain file. Remove it, then run the update "
           "again.";
    QTest::newRow("the nearest plain case: a plain file nobody holds") << "file" << true << "";
}

void tst_UpdateLock::lockNameNotAPlainFile()
{
    QFETCH(QString, kind);
    QFETCH(bool, acquired);
    QFETCH(QString, error);
    // mkfifo needs the path in the file system's encoding.
    const QByteArray name = QFile::encodeName(lockPath());
    const QString elsewhere = scratch->filePath("elsewhere");
    // A file outside the restore directory, used to show that links to it are not written through.
    QVERIFY(testfiles::writeFile(elsewhere, "not the lock\n"));
    if (kind == "fifo")
        QCOMPARE(::mkfifo(name.constData(), 0644), 0);
    else if (kind == "dangling")
        QVERIFY(QFile::link(scratch->filePath("nowhere"), lockPath()));
    else if (kind == "link")
        QVERIFY(QFile::link(elsewhere, lockPath()));
    else if (kind == "directory")
        QVERIFY(QDir().mkpath(lockPath() + "/inside"));
    else
        QVERIFY(testfiles::writeFile(lockPath(), "1\nmorvsm\n"));

    CUpdateLock lock(restore);
    QCOMPARE(lock.acquire(), acquired);
    QCOMPARE(lock.isLocked(), acquired);
    QCOMPARE(lock.errorText(), error.arg(lockPath()));
    // Links were not followed: the linked file is unchanged and nothing appeared at the dangling
    // target.
    QCOMPARE(testfiles::readFile(elsewhere), QByteArray("not the lock\n"));
    QVERIFY(!QFileInfo::exists(scratch->filePath("nowhere")));
    if (acquired) {
        const QFileInfo info(lockPath());
        // On success the name is now a plain file, not a link, and names this run.
        QVERIFY(info.isFile() && !info.isSymLink());
        QCOMPARE(testfiles::readFile(lockPath()).split('\n').value(0),
            QByteArray::number(QCoreApplication::applicationPid()));
    } else {
        // A refused directory keeps its contents.
        QVERIFY(QFileInfo(lockPath() + "/inside").isDir());
    }
    // No name of this run's own is left beside it, taken or not.
    QCOMPARE(QDir(restore).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot),
        QStringList {QString(restoredir::lockName)});
}

// A run killed between writing its id under a name of its own and linking that to the lock's
// name leaves the name behind; the next run removes every such name that no live run holds.
void tst_UpdateLock::ownNamesLeftBehind()
{
    // Candidates are "update.lock." followed by something; only names whose suffix is all digits
    // and that no live run holds are expected to go.
    const QString prefix = lockPath() + '.';
    const qint64 gone = deadPid();
    QVERIFY(gone > 0);
    QVERIFY(testfiles::writeFile(prefix + QString::number(gone), lockText(gone, "morvsm", "host")));
    // An empty name file with a numeric suffix that nobody holds; expected to be removed.
    QVERIFY(testfiles::writeFile(prefix + "1", ""));
    // One that a live run holds, about to link it.
    QVERIFY(testfiles::writeFile(prefix + "2", lockText(2, "morvsm", "host")));
    // The flock on "update.lock.2" stands for a live run, so this name must survive.
    emptyHolder = ::open(QFile::encodeName(prefix + "2").constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(emptyHolder >= 0);
    QCOMPARE(::flock(emptyHolder, LOCK_EX | LOCK_NB), 0);
    // Names that only look alike are not this program's.
    QVERIFY(testfiles::writeFile(prefix + "12abc", "user's"));
    QVERIFY(testfiles::writeFile(prefix + "bak", "user's"));
    // A directory with a numeric suffix is also expected to survive.
    QVERIFY(QDir().mkpath(prefix + "3"));

    {
        CUpdateLock lock(restore);
        QVERIFY(lock.acquire());
        // While the lock is held, the reaped pid's name and "update.lock.1" are already gone.
        QStringList names = QDir(restore).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
        names.sort();
        QCOMPARE(names,
            QStringList(
                {"update.lock", "update.lock.12abc", "update.lock.2", "update.lock.3", "update.lock.bak"}));
    }
    QStringList names = QDir(restore).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    names.sort();
    // After destruction only the lock's own file has gone; the other names stay.
    QCOMPARE(names, QStringList({"update.lock.12abc", "update.lock.2", "update.lock.3", "update.lock.bak"}));
}

void tst_UpdateLock::fullRestoreDirectory_data()
{
    QTest::addColumn<bool>("full");
    QTest::addColumn<bool>("acquired");
    QTest::newRow("no room for the lock's file: the run ends with the reason") << true << false;
    QTest::newRow("nearly full, room for the lock's file") << false << true;
}

// No run goes without the lock: on a full disk two runs would otherwise change one installation.
void tst_UpdateLock::fullRestoreDirectory()
{
    QFETCH(bool, full);
    QFETCH(bool, acquired);
    // Mounts a 64 KiB file system at restore, or skips the test when that is not possible.
    const SmallDisk disk(restore, 64 * 1024);
    if (!disk.isMounted())
        QSKIP(disk.skipReason());
    {
        QFile filler(QDir(restore).filePath(QStringLiteral("filler")));
        // Unbuffered makes each write reach the disk at once, so a short write shows that the disk
        // is full.
        QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray block(4096, 'f');
        // Whole 4096-byte blocks first, then single bytes until even one byte fails: nothing is
        // left free.
        while (filler.write(block) == block.size()) { }
        while (filler.write("f", 1) == 1) { }
        if (!full)
            QVERIFY(filler.resize(filler.size() - 4096));
    }
    CUpdateLock lock(restore);
    QCOMPARE(lock.acquire(), acquired);
    QCOMPARE(lock.isLocked(), acquired);
    // With no room, the error is the failed write, not a failed create.
    QCOMPARE(lock.errorText(),
        acquired ? QString()
                 : QStringLiteral("Cannot write file '") + lockPath()
                + QStringLiteral("': No space left on device"));
    // Nothing of the failed attempt is left behind.
    if (!acquired)
        QCOMPARE(QDir(restore).entryList(QDir::Files | QDir::Hidden), QStringList {"filler"});
}

int main(int argc, char* argv[])
{
    // asnobody::childArguments reads the raw arguments before QCoreApplication is built.
    const QStringList child = asnobody::childArguments(argc, argv);
    QCoreApplication app(argc, argv);
    // Child mode used by runSelf: one result line, and exit code 0 whatever the outcome.
    if (child.size() == 2 && child.first() == QLatin1String("acquire")) {
        CUpdateLock lock(child.at(1));
        const bool acquired = lock.acquire();
        std::printf("acquired=%d locked=%d unwritable=%d error=%s\n", int(acquired), int(lock.isLocked()),
            int(lock.isUnwritable()), qPrintable(lock.errorText()));
        return 0;
    }
    // Holder mode: the lock is kept until the parent closes this program's input.
    if (argc == 3 && qstrcmp(argv[1], holdFlag) == 0) {
        // Holder mode: exits 1 without printing if the lock is refused, which startHolder reads as
        // failure.
        CUpdateLock lock(QString::fromLocal8Bit(argv[2]));
        if (!lock.acquire())
            return 1;
        std::fputs(heldLine, stdout);
        // Standard output to a pipe is buffered, so without the flush the parent would wait for
        // the line until its 30 s timeout.
        std::fflush(stdout);
        // Blocks until the parent closes its write channel or dies; returning then destroys the
        // lock and removes its file.
        while (std::fgetc(stdin) != EOF) { }
        return 0;
    }
    // With neither mode's arguments, runs the tests as usual.
    tst_UpdateLock test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_updatelock.moc"
