#include "engine/setup_updatelock.h"

#include "engine/setup_restoredir.h"
#include "engine/setup_updatemark.h"
#include "platform/systemerror.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Each time the lock file changes under a run that looks at it, another run has just begun or
// ended; the run looks again, a bounded number of times.
const int maxAttempts = 100;
const mode_t lockFileMode = 0644;

// EWOULDBLOCK when another open file holds it.
int lockNow(int fd)
{
    int result;
    do
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);
    return result == 0 ? 0 : errno;
}

// Whether fd is still the file at name: a run that ends removes the name before it lets go.
bool isAtName(int fd, const QByteArray& name)
{
    struct stat opened;
    struct stat named;
    return ::fstat(fd, &opened) == 0 && ::lstat(name.constData(), &named) == 0
        && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// The holder's process id from the first line, in the layout that QLockFile writes too; 0 when
// the file holds none.
qint64 holderPid(int fd)
{
    char buffer[64];
    const ssize_t got = ::pread(fd, buffer, sizeof buffer - 1, 0);
    if (got <= 0)
        return 0;
    bool ok = false;
    const qint64 pid = QByteArray(buffer, int(got)).split('\n').value(0).trimmed().toLongLong(&ok);
    return ok && pid > 0 ? pid : 0;
}

QByteArray lockContents()
{
    return QByteArray::number(QCoreApplication::applicationPid()) + '\n'
        + QFileInfo(QCoreApplication::applicationFilePath()).fileName().toUtf8() + '\n'
        + QSysInfo::machineHostName().toUtf8() + '\n';
}

// 0, or the system's reason why the id cannot be written (a full disk, a quota).
int writeContents(int fd)
{
    const QByteArray bytes = lockContents();
    if (::ftruncate(fd, 0) != 0)
        return errno;
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t written
            = ::pwrite(fd, bytes.constData() + done, size_t(bytes.size() - done), off_t(done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return written < 0 ? errno : EIO;
        done += written;
    }
    return 0;
}

// A restore directory that this run cannot write at all (read-only, not the user's, immutable).
bool cannotWriteAtAll(int cause)
{
    return cause == EACCES || cause == EPERM || cause == EROFS;
}

// No restore directory: there is nothing to lock, and nothing that a killed run left.
bool isMissing(int cause)
{
    return cause == ENOENT || cause == ENOTDIR;
}

QString fileError(const char* action, const QString& path, int cause)
{
    return QStringLiteral("Cannot ") + QLatin1String(action) + QStringLiteral(" file '") + path
        + QStringLiteral("': ") + platform::systemReason(cause);
}

QString heldBy(qint64 pid)
{
    return pid > 0 ? QStringLiteral("Another update run is in progress (process %1)").arg(pid)
                   : QStringLiteral("Another update run is in progress");
}

} // namespace

CUpdateLock::CUpdateLock(const QString& restoreDir)
    : path(restoredir::joined(restoreDir, restoredir::lockName))
{
}

CUpdateLock::~CUpdateLock()
{
    release();
}

bool CUpdateLock::isLocked() const
{
    return fd >= 0;
}

void CUpdateLock::release()
{
    if (fd < 0)
        return;
    // The name goes while the lock is still held: a run waiting on this file then sees that it
    // is no longer the lock file, and looks again.
    const QByteArray name = QFile::encodeName(path);
    if (isAtName(fd, name))
        ::unlink(name.constData());
    ::close(fd);
    fd = -1;
}

CUpdateLock::Outcome CUpdateLock::takeOverExisting(const QByteArray& ownName, const QByteArray& name)
{
    // No run makes anything but a plain file there, so nothing else there is a run's lock: a
    // link, a FIFO or a device is set aside unopened; a directory, which cannot be, is named.
    struct stat found;
    if (::lstat(name.constData(), &found) != 0) {
        const int cause = errno;
        if (cause == ENOENT)
            return TryAgain;
        error = fileError("open", path, cause);
        return Held;
    }
    if (S_ISDIR(found.st_mode)) {
        error = QStringLiteral("Cannot lock update runs: '") + path
            + QStringLiteral("' is a directory, not a plain file. Remove it, then run the update again.");
        return Held;
    }
    if (!S_ISREG(found.st_mode)) {
        if (::rename(ownName.constData(), name.constData()) == 0)
            return Replaced;
        const int cause = errno;
        error = fileError("replace", path, cause);
        return Held;
    }
    // Without waiting: a FIFO put there after the look above has no writer.
    const int other = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (other < 0) {
        const int cause = errno;
        if (cause == ENOENT)
            return TryAgain;
        error = fileError("open", path, cause);
        return Held;
    }
    Outcome outcome = TryAgain;
    const int locked = lockNow(other);
    if (!isAtName(other, name)) {
        outcome = TryAgain;
    } else if (locked != 0) {
        error = heldBy(holderPid(other));
        heldElsewhere = true;
        outcome = Held;
    } else if (::rename(ownName.constData(), name.constData()) == 0) {
        // No live process holds it: left by a run that ended without removing it, or by one
        // killed before it wrote anything. Ours takes its place while it is held, so that no
        // third run takes it meanwhile.
        outcome = Replaced;
    } else {
        const int cause = errno;
        error = fileError("replace", path, cause);
        outcome = Held;
    }
    ::close(other);
    return outcome;
}

// Where the file system has no hard links, the lock file is made under its name; until the
// lock is taken and the id written, another run may find it empty, hold it and replace it.
int CUpdateLock::createInPlace(const QByteArray& name, int& created)
{
    created = ::open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, lockFileMode);
    if (created < 0)
        return errno;
    int cause = lockNow(created) == 0 && isAtName(created, name) ? writeContents(created) : EAGAIN;
    if (cause == 0)
        return 0;
    // A lock file that cannot hold the id is no lock: its name goes while it is still held.
    if (cause != EAGAIN)
        ::unlink(name.constData());
    ::close(created);
    created = -1;
    return cause;
}

// Names of the form that acquire uses for its own file ("update.lock." and a process id) that no
// live run holds: left by runs killed before they took the lock's name.
void CUpdateLock::removeAbandonedNames(const QByteArray& ownName)
{
    const QFileInfo lock(path);
    const QString prefix = lock.fileName() + QLatin1Char('.');
    const QDir directory = lock.dir();
    const QStringList names
        = directory.entryList({prefix + QLatin1Char('*')}, QDir::Files | QDir::System | QDir::Hidden);
    for (const QString& entry : names) {
        const QString pid = entry.mid(prefix.size());
        if (pid.isEmpty() || !std::all_of(pid.begin(), pid.end(), [](QChar c) {
                return c >= QLatin1Char('0') && c <= QLatin1Char('9');
            }))
            continue;
        const QByteArray name = QFile::encodeName(directory.filePath(entry));
        if (name == ownName)
            continue;
        const int other = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (other < 0)
            continue;
        struct stat st;
        // Removed while held here, so that no run that is just opening it can take it meanwhile.
        if (::fstat(other, &st) == 0 && S_ISREG(st.st_mode) && lockNow(other) == 0 && isAtName(other, name))
            ::unlink(name.constData());
        ::close(other);
    }
}

bool CUpdateLock::acquire()
{
    error.clear();
    heldElsewhere = false;
    unwritable = false;
    if (fd >= 0)
        return true;
    const QByteArray name = QFile::encodeName(path);
    // The id is in the file before the file has its name, so that a run that finds the name
    // finds the id: it is written under a name of this process's own and then linked.
    const QByteArray ownName = name + '.' + QByteArray::number(QCoreApplication::applicationPid());
    ::unlink(ownName.constData());
    const int own
        = ::open(ownName.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, lockFileMode);
    if (own < 0) {
        const int cause = errno;
        if (isMissing(cause))
            return true;
        unwritable = cannotWriteAtAll(cause);
        error = fileError("create", path, cause);
        if (unwritable)
            error += QStringLiteral(
                ". No run changes the installation without this lock: nothing has been "
                "changed. Once the restore directory can be written, run the update again.");
        return false;
    }
    // Held from the start, so that no other run takes it for abandoned. Any other failure (a full
    // disk, a quota) ends the run before it changes anything: without the lock two runs could
    // change one installation.
    int cause = lockNow(own);
    if (cause != 0) {
        error = fileError("lock", path, cause);
    } else {
        cause = writeContents(own);
        if (cause != 0)
            error = fileError("write", path, cause);
    }
    if (cause != 0) {
        ::close(own);
        ::unlink(ownName.constData());
        return false;
    }
    bool canLink = true;
    for (int attempt = 0; attempt < maxAttempts && error.isEmpty(); ++attempt) {
        if (canLink) {
            stopAtTestPoint("lock-link", QString());
            if (::link(ownName.constData(), name.constData()) == 0) {
                ::unlink(ownName.constData());
                fd = own;
                removeAbandonedNames(ownName);
                return true;
            }
            canLink = errno == EEXIST;
            if (!canLink)
                continue;
        } else {
            int created = -1;
            const int cause = createInPlace(name, created);
            if (cause == 0) {
                ::close(own);
                ::unlink(ownName.constData());
                fd = created;
                removeAbandonedNames(ownName);
                return true;
            }
            if (cause == EAGAIN)
                continue;
            if (cause != EEXIST) {
                error = fileError("create", path, cause);
                break;
            }
        }
        if (takeOverExisting(ownName, name) == Replaced) {
            fd = own;
            removeAbandonedNames(ownName);
            return true;
        }
    }
    ::close(own);
    ::unlink(ownName.constData());
    if (error.isEmpty()) {
        error = heldBy(0);
        heldElsewhere = true;
    }
    return false;
}
