#include "platform/ownnamefile.h"

#include "platform/systemerror.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using platform::systemReason;

const int maxTemporaryNames = 100;

// Closes a descriptor when it goes.
class Descriptor {
public:
    explicit Descriptor(int fd_ = -1)
        : fd(fd_)
    {
    }
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int fd;
};

QString writeAll(int fd, const QByteArray& bytes)
{
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return systemReason(n < 0 ? errno : EIO);
        done += n;
    }
    return QString();
}

// The descriptor that path names when it is one of the process's own ("/dev/fd/N",
// "/proc/self/fd/N"): its directory is the process's descriptor directory. -1 otherwise.
int ownDescriptor(const QString& path)
{
    const QFileInfo info(path);
    bool isNumber = false;
    const int fd = info.fileName().toInt(&isNumber);
    if (!isNumber || fd < 0)
        return -1;
    const QString directory = QFileInfo(info.absolutePath()).canonicalFilePath();
    return directory == QStringLiteral("/proc/%1/fd").arg(::getpid()) ? fd : -1;
}

// Whether someone other than this process's user can change the entries of the directory.
bool othersCanWrite(const struct stat& directory)
{
    return directory.st_uid != ::geteuid() || (directory.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// Writes into what lies at name (a pipe, a device, or a plain file whose directory takes no new
// file), after checking that the open reached the very entry that was looked at.
QString writeInPlace(int directory, const QByteArray& name, const struct stat& seen, const QByteArray& bytes)
{
    const bool regular = S_ISREG(seen.st_mode);
    Descriptor file(::openat(directory, name.constData(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
    if (file.fd < 0)
        return systemReason(errno);
    struct stat opened;
    if (::fstat(file.fd, &opened) != 0)
        return systemReason(errno);
    if (opened.st_dev != seen.st_dev || opened.st_ino != seen.st_ino)
        return QStringLiteral("the file was replaced while it was written");
    if (regular && ::ftruncate(file.fd, 0) != 0)
        return systemReason(errno);
    const QString reason = writeAll(file.fd, bytes);
    if (!reason.isEmpty())
        return reason;
    if (regular && ::fsync(file.fd) != 0)
        return systemReason(errno);
    return QString();
}

// Writes the bytes into a new file beside name and renames it to name: over the plain file that
// was looked at, taking its mode (replaced), or only where nothing has the name yet, with the mode
// of a new file.
QString writeAside(int directory, const QByteArray& name, const struct stat* replaced,
    const QByteArray& bytes, bool* cannotCreate)
{
    const bool replace = replaced != nullptr;
    QByteArray temporary;
    Descriptor file;
    for (int attempt = 0; attempt < maxTemporaryNames && file.fd < 0; ++attempt) {
        temporary = '.' + name + '.' + QByteArray::number(QRandomGenerator::global()->generate(), 36);
        file.fd
            = ::openat(directory, temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                replace ? S_IRUSR | S_IWUSR : S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH);
        if (file.fd < 0 && errno != EEXIST) {
            *cannotCreate = errno == EACCES || errno == EPERM || errno == EROFS;
            return systemReason(errno);
        }
    }
    if (file.fd < 0)
        return systemReason(EEXIST);
    QString reason = writeAll(file.fd, bytes);
    if (reason.isEmpty() && replace && ::fchmod(file.fd, replaced->st_mode & 07777) != 0)
        reason = systemReason(errno);
    if (reason.isEmpty() && ::fsync(file.fd) != 0)
        reason = systemReason(errno);
    if (reason.isEmpty()) {
        const int closed = ::close(file.fd);
        file.fd = -1;
        if (closed != 0)
            reason = systemReason(errno);
    }
    if (reason.isEmpty()) {
        // A rename never follows a link at its target; without replace, a name that appeared
        // meanwhile (another's file, a link) stays as it is.
        const int renamed = replace
            ? ::renameat(directory, temporary.constData(), directory, name.constData())
            : ::linkat(directory, temporary.constData(), directory, name.constData(), 0);
        if (renamed != 0)
            reason = systemReason(errno);
        else if (!replace)
            ::unlinkat(directory, temporary.constData(), 0);
    }
    if (!reason.isEmpty()) {
        ::unlinkat(directory, temporary.constData(), 0);
        return reason;
    }
    if (::fsync(directory) != 0 && errno != EINVAL && errno != EBADF)
        return systemReason(errno);
    return QString();
}

} // namespace

QString writeAtOwnName(const QString& path, const QByteArray& bytes)
{
    const int own = ownDescriptor(path);
    if (own >= 0) {
        const int flags = ::fcntl(own, F_GETFL);
        if (flags < 0)
            return systemReason(errno);
        if ((flags & O_ACCMODE) == O_RDONLY)
            return systemReason(EBADF);
        return writeAll(own, bytes);
    }
    const QFileInfo info(path);
    const QByteArray name = QFile::encodeName(info.fileName());
    if (path.endsWith(QLatin1Char('/')) || name.isEmpty() || name == "." || name == "..")
        return systemReason(EISDIR);
    // The directories on the way are the caller's; only the last step is judged here.
    Descriptor directory(
        ::open(QFile::encodeName(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.fd < 0)
        return systemReason(errno);
    struct stat dir;
    if (::fstat(directory.fd, &dir) != 0)
        return systemReason(errno);
    struct stat entry;
    if (::fstatat(directory.fd, name.constData(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT)
            return systemReason(errno);
        bool cannotCreate = false;
        return writeAside(directory.fd, name, nullptr, bytes, &cannotCreate);
    }
    if (S_ISLNK(entry.st_mode))
        return QStringLiteral("it is a symbolic link, which is not followed");
    if (S_ISDIR(entry.st_mode))
        return systemReason(EISDIR);
    if (entry.st_uid != ::geteuid() && othersCanWrite(dir))
        return QStringLiteral("it belongs to another account, in a directory that others can write");
    if (!S_ISREG(entry.st_mode))
        return writeInPlace(directory.fd, name, entry, bytes);
    bool cannotCreate = false;
    const QString reason = writeAside(directory.fd, name, &entry, bytes, &cannotCreate);
    // A caller may name a file in a directory where no temporary copy can be made.
    if (!reason.isEmpty() && cannotCreate)
        return writeInPlace(directory.fd, name, entry, bytes);
    return reason;
}
