#include "engine/setup_updatelock.h"

#include "engine/setup_restoredir.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>

#include <cerrno>
#include <cstring>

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

bool writeContents(int fd)
{
    const QByteArray bytes = lockContents();
    return ::ftruncate(fd, 0) == 0
        && ::pwrite(fd, bytes.constData(), size_t(bytes.size()), 0) == bytes.size();
}

QString fileError(const char* action, const QString& path, int cause)
{
    return QStringLiteral("Cannot ") + QLatin1String(action) + QStringLiteral(" file '") + path
        + QStringLiteral("': ") + QString::fromLocal8Bit(std::strerror(cause));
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
    const int other = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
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
    if (lockNow(created) == 0 && isAtName(created, name) && writeContents(created))
        return 0;
    ::close(created);
    created = -1;
    return EAGAIN;
}

bool CUpdateLock::acquire()
{
    error.clear();
    if (fd >= 0)
        return true;
    const QByteArray name = QFile::encodeName(path);
    // The id is in the file before the file has its name, so that a run that finds the name
    // finds the id: it is written under a name of this process's own and then linked.
    const QByteArray ownName = name + '.' + QByteArray::number(QCoreApplication::applicationPid());
    ::unlink(ownName.constData());
    const int own
        = ::open(ownName.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, lockFileMode);
    if (own < 0)
        return true;
    if (!writeContents(own) || lockNow(own) != 0) {
        ::close(own);
        ::unlink(ownName.constData());
        return true;
    }
    bool canLink = true;
    for (int attempt = 0; attempt < maxAttempts && error.isEmpty(); ++attempt) {
        if (canLink) {
            if (::link(ownName.constData(), name.constData()) == 0) {
                ::unlink(ownName.constData());
                fd = own;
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
            return true;
        }
    }
    ::close(own);
    ::unlink(ownName.constData());
    if (error.isEmpty())
        error = heldBy(0);
    return false;
}
