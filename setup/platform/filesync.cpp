/*
 * Syncs a whole file system through syncfs on Linux and reports failure as an errno; elsewhere it
 * answers ENOSYS.
 */
#include "platform/filesync.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace platform {

bool hasFileSystemSync()
{
#ifdef Q_OS_LINUX
    return true;
#else
    return false;
#endif
}

int syncFileSystem(const QString& path)
{
#ifdef Q_OS_LINUX
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    // errno is taken before close can change it.
    const int result = ::syncfs(fd) == 0 ? 0 : errno;
    ::close(fd);
    return result;
#else
    Q_UNUSED(path);
    return ENOSYS;
#endif
}

}
