/*
 * Keeps an exclusive, non-blocking flock on a directory through a descriptor held open in the
 * object; closing it in unlock or the destructor releases the lock.
 */
#include "platform/directorylock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

CDirectoryLock::~CDirectoryLock()
{
    unlock();
}

CDirectoryLock::Outcome CDirectoryLock::tryLock(const QString& directory)
{
    unlock();
    QString existing = QDir::cleanPath(QDir::current().absoluteFilePath(directory));
    // Climbs from a missing path to its nearest existing parent: with only /srv existing, /srv/a/b
    // becomes /srv.
    while (!QFileInfo(existing).isDir() && existing != QLatin1String("/"))
        existing = QFileInfo(existing).path();
    const int fd = ::open(QFile::encodeName(existing).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return CannotLock;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // EWOULDBLOCK means another descriptor holds the lock.
        const bool held = errno == EWOULDBLOCK;
        ::close(fd);
        return held ? HeldElsewhere : CannotLock;
    }
    descriptor = fd;
    return Locked;
}

void CDirectoryLock::unlock()
{
    if (descriptor < 0)
        return;
    ::close(descriptor);
    descriptor = -1;
}
