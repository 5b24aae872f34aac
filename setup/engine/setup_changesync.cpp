/*
 * Collects what must reach the disk after changes are applied and flushes it in commit. With whole
 * file system sync, it records one path per distinct device, starting with the root's, and
 * fileWritten and directoryChanged only add devices. Otherwise fileWritten syncs each file at once
 * and directoryChanged queues the directory. commit syncs file systems first, then directories,
 * returns at the first failure, and clears both lists only after every sync succeeded.
 */
#include "engine/setup_changesync.h"

#include "platform/filesync.h"
#include "platform/systemerror.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString failure(const QString& path, int code)
{
    return QStringLiteral("Cannot write the changes in '") + path + QStringLiteral("' to disk: ")
        + platform::systemReason(code);
}

} // namespace

CChangeSync::CChangeSync(const QString& root)
    : wholeFileSystems(platform::hasFileSystemSync())
{
    struct stat st;
    // A root that cannot be stat'ed adds no device; files and directories noted later still add
    // theirs.
    if (wholeFileSystems && ::stat(QFile::encodeName(root).constData(), &st) == 0)
        noteFileSystem(st.st_dev, root);
}

void CChangeSync::noteFileSystem(dev_t device, const QString& path)
{
    // Only the first path seen for a device is kept; that path is what syncFileSystem is given in
    // commit.
    for (const auto& known : fileSystems) {
        if (known.first == device)
            return;
    }
    fileSystems.append({device, path});
}

int CChangeSync::fileWritten(int fd, const QString& path)
{
    if (!wholeFileSystems)
        return ::fsync(fd) == 0 ? 0 : errno;
    struct stat st;
    // No fsync on this path: the device is only noted for the whole file system sync in commit.
    if (::fstat(fd, &st) != 0)
        return errno;
    noteFileSystem(st.st_dev, path);
    return 0;
}

void CChangeSync::directoryChanged(const QString& absolutePath)
{
    if (!wholeFileSystems) {
        directories.insert(absolutePath);
        return;
    }
    // A directory mounted inside the installation has a file system of its own.
    struct stat st;
    if (::stat(QFile::encodeName(absolutePath).constData(), &st) == 0)
        noteFileSystem(st.st_dev, absolutePath);
}

QString CChangeSync::commit()
{
    for (const auto& known : fileSystems) {
        const int result = platform::syncFileSystem(known.second);
        if (result != 0)
            return failure(known.second, result);
    }
    for (const QString& directory : directories) {
        const int fd = ::open(QFile::encodeName(directory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // A directory that has gone since holds nothing to sync; its parent was changed too.
        if (fd < 0)
            continue;
        const int result = ::fsync(fd) == 0 ? 0 : errno;
        ::close(fd);
        if (result != 0)
            return failure(directory, result);
    }
    // Reached only when every sync succeeded; after a failure both lists stay, so a later commit
    // syncs all of them again.
    fileSystems.clear();
    directories.clear();
    return QString();
}
