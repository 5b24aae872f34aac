#include "engine/setup_nofollowtree.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

// A handle that only serves to reach what lies below, where the system has one: it needs no
// read right on the directory.
#ifdef O_PATH
const int searchFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#else
const int searchFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#endif

// Directories made on the way get every right the umask leaves.
const mode_t newDirectoryMode = 0777;

// The file that createNew writes: a prefix and part of the digest of the name it stands for.
const char newNamePrefix[] = ".morvsm-new-";
const int newNameDigestDigits = 16;

// Most link texts fit at once; a longer one is read again into a larger buffer.
const int linkTextStartSize = 256;

bool isPlainName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

} // namespace

CNoFollowTree::CNoFollowTree(const QString& root)
    : rootPath(root)
{
    openRoot();
}

void CNoFollowTree::openRoot()
{
    // The root itself may be a link: only what lies below it is walked without following.
    rootFd = ::open(QFile::encodeName(rootPath).constData(), searchFlags & ~O_NOFOLLOW);
}

CNoFollowTree::~CNoFollowTree()
{
    dropChainFrom(0);
    if (rootFd >= 0)
        ::close(rootFd);
}

void CNoFollowTree::dropChainFrom(int depth)
{
    while (int(chainFds.size()) > depth) {
        ::close(chainFds.back());
        chainFds.pop_back();
        chainNames.removeLast();
    }
}

int CNoFollowTree::openDirectory(const QString& path, bool create)
{
    // The root is the caller's own: a missing one is made like any directory.
    if (rootFd < 0 && create && QDir().mkpath(rootPath))
        openRoot();
    if (rootFd < 0) {
        errno = ENOENT;
        return -1;
    }
    if (path.isEmpty())
        return rootFd;
    const QStringList names = path.split(QLatin1Char('/'));
    for (const QString& name : names) {
        if (!isPlainName(name)) {
            errno = EINVAL;
            return -1;
        }
    }
    int depth = 0;
    while (depth < chainNames.size() && depth < names.size() && chainNames.at(depth) == names.at(depth))
        ++depth;
    dropChainFrom(depth);
    int fd = depth > 0 ? chainFds.back() : rootFd;
    for (; depth < names.size(); ++depth) {
        const QByteArray native = QFile::encodeName(names.at(depth));
        int next = ::openat(fd, native.constData(), searchFlags);
        if (next < 0 && errno == ENOENT && create) {
            if (::mkdirat(fd, native.constData(), newDirectoryMode) != 0 && errno != EEXIST)
                return -1;
            next = ::openat(fd, native.constData(), searchFlags);
        }
        if (next < 0)
            return -1;
        chainNames.append(names.at(depth));
        chainFds.push_back(next);
        fd = next;
    }
    return fd;
}

int CNoFollowTree::openParent(const QString& path, bool create, QByteArray& name)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    const QString last = path.mid(slash + 1);
    if (!isPlainName(last)) {
        errno = EINVAL;
        return -1;
    }
    name = QFile::encodeName(last);
    return openDirectory(slash < 0 ? QString() : path.left(slash), create);
}

CNoFollowTree::Kind CNoFollowTree::kindOf(const QString& path)
{
    struct stat st;
    if (!statOf(path, st, false))
        return errno == ENOENT ? Missing : Unreachable;
    if (S_ISLNK(st.st_mode))
        return Link;
    if (S_ISDIR(st.st_mode))
        return Directory;
    return S_ISREG(st.st_mode) ? File : Other;
}

QString CNoFollowTree::linkOnTheWay(const QString& path)
{
    const QStringList names = path.split(QLatin1Char('/'));
    for (int i = 1; i < names.size(); ++i) {
        const QString parent = QStringList(names.mid(0, i)).join(QLatin1Char('/'));
        struct stat st;
        if (!statOf(parent, st, false) || (!S_ISLNK(st.st_mode) && !S_ISDIR(st.st_mode)))
            return QString();
        if (S_ISLNK(st.st_mode))
            return parent;
    }
    return QString();
}

QString CNoFollowTree::linkText(const QString& path)
{
    QByteArray name;
    const int parent = openParent(path, false, name);
    if (parent < 0)
        return QString();
    QByteArray buffer(linkTextStartSize, Qt::Uninitialized);
    for (;;) {
        const ssize_t length = ::readlinkat(parent, name.constData(), buffer.data(), size_t(buffer.size()));
        if (length < 0)
            return QString();
        if (length < buffer.size())
            return QFile::decodeName(buffer.left(int(length)));
        buffer.resize(buffer.size() * 4);
    }
}

bool CNoFollowTree::statOf(const QString& path, struct stat& st, bool followLink)
{
    if (path.isEmpty())
        return rootFd >= 0 && ::fstat(rootFd, &st) == 0;
    QByteArray name;
    const int parent = openParent(path, false, name);
    return parent >= 0 && ::fstatat(parent, name.constData(), &st, followLink ? 0 : AT_SYMLINK_NOFOLLOW) == 0;
}

bool CNoFollowTree::makeDirectories(const QString& path)
{
    return openDirectory(path, true) >= 0;
}

QString CNoFollowTree::newNameOf(const QString& name)
{
    const QByteArray digest = QCryptographicHash::hash(QFile::encodeName(name), QCryptographicHash::Md5);
    return QLatin1String(newNamePrefix) + QString::fromLatin1(digest.toHex().left(newNameDigestDigits));
}

int CNoFollowTree::createNew(const QString& path, unsigned mode)
{
    QByteArray name;
    const int parent = openParent(path, true, name);
    if (parent < 0)
        return -1;
    const QByteArray newName = QFile::encodeName(newNameOf(QFile::decodeName(name)));
    for (int attempt = 0;; ++attempt) {
        const int fd = ::openat(
            parent, newName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode_t(mode));
        if (fd >= 0 || errno != EEXIST || attempt > 0)
            return fd;
        // A write that a killed run left behind.
        if (::unlinkat(parent, newName.constData(), 0) != 0 && errno != ENOENT)
            return -1;
    }
}

bool CNoFollowTree::replaceWithNew(const QString& path)
{
    QByteArray name;
    const int parent = openParent(path, false, name);
    if (parent < 0)
        return false;
    const QByteArray newName = QFile::encodeName(newNameOf(QFile::decodeName(name)));
    // A directory there stays: rename takes no file over one (EISDIR).
    return ::renameat(parent, newName.constData(), parent, name.constData()) == 0;
}

bool CNoFollowTree::removeNew(const QString& path)
{
    QByteArray name;
    const int parent = openParent(path, false, name);
    if (parent < 0)
        return errno == ENOENT;
    const QByteArray newName = QFile::encodeName(newNameOf(QFile::decodeName(name)));
    return ::unlinkat(parent, newName.constData(), 0) == 0 || errno == ENOENT;
}

bool CNoFollowTree::makeLink(const QString& path, const QString& target)
{
    if (target.contains(QChar(0))) {
        errno = EINVAL;
        return false;
    }
    QByteArray name;
    const int parent = openParent(path, true, name);
    if (parent < 0)
        return false;
    ::unlinkat(parent, name.constData(), 0);
    return ::symlinkat(QFile::encodeName(target).constData(), parent, name.constData()) == 0;
}

bool CNoFollowTree::removeEntry(const QString& path, bool isDirectory)
{
    QByteArray name;
    const int parent = openParent(path, false, name);
    return parent >= 0 && ::unlinkat(parent, name.constData(), isDirectory ? AT_REMOVEDIR : 0) == 0;
}

bool CNoFollowTree::removeTree(const QString& path)
{
    const Kind kind = kindOf(path);
    if (kind == Missing)
        return true;
    if (kind != Directory)
        return removeEntry(path, false);
    bool emptied = true;
    for (const QString& name : entries(path))
        emptied = removeTree(path.isEmpty() ? name : path + QLatin1Char('/') + name) && emptied;
    return emptied && removeEntry(path, true);
}

QStringList CNoFollowTree::entries(const QString& directory)
{
    QStringList names;
    const int handle = openDirectory(directory, false);
    if (handle < 0)
        return names;
    const int fd = ::openat(handle, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return names;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (name != QLatin1String(".") && name != QLatin1String(".."))
            names.append(name);
    }
    ::closedir(dir);
    return names;
}

bool CNoFollowTree::setMode(const QString& path, unsigned mode)
{
    QByteArray name(".");
    const int parent = path.isEmpty() ? rootFd : openParent(path, false, name);
    struct stat st;
    if (parent < 0 || ::fstatat(parent, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    if (S_ISLNK(st.st_mode)) {
        errno = ELOOP;
        return false;
    }
    if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {
        // Changed through a handle of the very entry looked at, so that nothing swapped in
        // between receives the mode.
        const int fd = ::openat(parent, name.constData(),
            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC
                | (S_ISDIR(st.st_mode) ? O_DIRECTORY : 0));
        if (fd >= 0) {
            struct stat opened;
            const bool same
                = ::fstat(fd, &opened) == 0 && opened.st_dev == st.st_dev && opened.st_ino == st.st_ino;
            const bool changed = same && ::fchmod(fd, mode_t(mode)) == 0;
            ::close(fd);
            return changed;
        }
        // An owner may change the mode of a file that it cannot read.
        if (errno != EACCES)
            return false;
    }
    return ::fchmodat(parent, name.constData(), mode_t(mode), 0) == 0;
}

int CNoFollowTree::openForReading(const QString& path)
{
    QByteArray name;
    const int parent = openParent(path, false, name);
    if (parent < 0)
        return -1;
    return ::openat(parent, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}
