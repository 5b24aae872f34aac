/*
 * Carries out the engine's file changes with POSIX *at calls on directory handles, reaching each
 * path one component at a time with O_NOFOLLOW so that no link below the root is followed.
 * openDirectory keeps the handles of the last directory chain it walked and reuses the prefix a
 * new path shares with it. openParent splits a path into such a handle and a last name, and the
 * other methods go through it. Handles it returns belong to the tree and last only until a later
 * walk drops them. A new entry is made at its free name, or beside it under a fixed-length hidden
 * name and renamed over it by replaceWithNew.
 */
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
// Without O_PATH, each directory walked must also grant the read right for the open to succeed.
const int searchFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#endif

// Directories made on the way get every right the umask leaves.
const mode_t newDirectoryMode = 0777;

// The name that createNew writes under: a prefix and part of the digest of the name it stands for.
const char newNamePrefix[] = ".morvsm-new-";
// Sixteen hex digits: with the prefix, every hidden name has the same length, whatever the name it
// stands for.
const int newNameDigestDigits = 16;

// Most link texts fit at once; a longer one is read again into a larger buffer.
const int linkTextStartSize = 256;

// One component that an *at call takes as a name in its directory; a NUL would cut the C string
// short.
bool isPlainName(QStringView name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

// The end of the component of path that begins at start.
int componentEnd(const QString& path, int start)
{
    const int slash = path.indexOf(QLatin1Char('/'), start);
    return slash < 0 ? path.size() : slash;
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
    // Walked by index, as most paths share their directories with the one before.
    for (int start = 0; start <= path.size(); start = componentEnd(path, start) + 1) {
        if (!isPlainName(QStringView(path).mid(start, componentEnd(path, start) - start))) {
            errno = EINVAL;
            return -1;
        }
    }
    int depth = 0;
    int start = 0;
    // Counts the components shared with the chain: after a/b/c, a call for a/b/d keeps a and a/b,
    // closes c and opens only d.
    while (depth < chainNames.size() && start <= path.size()) {
        const int end = componentEnd(path, start);
        if (QStringView(path).mid(start, end - start) != chainNames.at(depth))
            break;
        ++depth;
        start = end + 1;
    }
    dropChainFrom(depth);
    int fd = depth > 0 ? chainFds.back() : rootFd;
    for (; start <= path.size(); start = componentEnd(path, start) + 1) {
        const QString name = path.mid(start, componentEnd(path, start) - start);
        const QByteArray native = QFile::encodeName(name);
        // O_NOFOLLOW with O_DIRECTORY makes a link or a non-directory at the name fail instead of
        // being entered.
        int next = ::openat(fd, native.constData(), searchFlags);
        if (next < 0 && errno == ENOENT && create) {
            // A directory made meanwhile by someone else is accepted (EEXIST); the openat after it
            // still refuses anything but a directory.
            if (::mkdirat(fd, native.constData(), newDirectoryMode) != 0 && errno != EEXIST)
                return -1;
            next = ::openat(fd, native.constData(), searchFlags);
        }
        if (next < 0)
            return -1;
        chainNames.append(name);
        chainFds.push_back(next);
        fd = next;
    }
    // The handle stays in the chain and is closed by the tree when a later walk leaves this
    // directory; callers never close it.
    return fd;
}

int CNoFollowTree::openParent(const QString& path, bool create, QByteArray& name)
{
    // For a/b/f, the parent a/b is opened and f returned; a bare name has the root as parent.
    // openDirectory checks only the parent's components, so the last one is checked here.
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
    // Only the proper prefixes are looked at, a then a/b for a/b/c; one that is missing or a file
    // ends the search, as nothing lies below it.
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
        // readlinkat adds no NUL and cuts a longer text at the buffer's size, so a result that
        // fills the buffer is read again four times as large: 256 bytes, then 1024.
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

namespace {

QByteArray newNameOfNative(const QByteArray& name)
{
    // The hidden name depends on the name alone, so a later run computes the same one and finds a
    // leftover.
    const QByteArray digest = QCryptographicHash::hash(name, QCryptographicHash::Md5);
    return QByteArray(newNamePrefix) + digest.toHex().left(newNameDigestDigits);
}

// A file at the name, or a link: the only entries that a write of this program leaves.
bool isLeftoverKind(int parent, const QByteArray& name)
{
    struct stat st;
    return ::fstatat(parent, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0
        && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode));
}

} // namespace

QString CNoFollowTree::newNameOf(const QString& name)
{
    return QFile::decodeName(newNameOfNative(QFile::encodeName(name)));
}

QString CNoFollowTree::newPathOf(const QString& path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return path.left(slash + 1) + newNameOf(path.mid(slash + 1));
}

bool CNoFollowTree::createNew(const QString& path, unsigned mode, int flags, NewEntry& entry)
{
    entry = NewEntry();
    entry.path = path;
    const int parent = openParent(path, true, entry.name);
    if (parent < 0)
        return false;
    // With O_CREAT and O_EXCL nothing that exists is opened, a link at the name included; the mode
    // given here still loses the umask's bits.
    const int createFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    if (flags & InPlaceWhenFree) {
        entry.fd = ::openat(parent, entry.name.constData(), createFlags, mode_t(mode));
        if (entry.fd >= 0 || errno != EEXIST)
            return entry.fd >= 0;
    }
    entry.hiddenName = newNameOfNative(entry.name);
    entry.fd = ::openat(parent, entry.hiddenName.constData(), createFlags, mode_t(mode));
    // A taken hidden name is reclaimed only with TakeOverLeftover and only for a file or link;
    // otherwise the call fails, with entry.hiddenName naming it.
    if (entry.fd >= 0 || errno != EEXIST || !(flags & TakeOverLeftover)
        || !isLeftoverKind(parent, entry.hiddenName))
        return entry.fd >= 0;
    // ENOENT means the leftover went meanwhile; the O_EXCL open below still refuses anything put
    // there since.
    if (::unlinkat(parent, entry.hiddenName.constData(), 0) != 0 && errno != ENOENT)
        return false;
    entry.fd = ::openat(parent, entry.hiddenName.constData(), createFlags, mode_t(mode));
    return entry.fd >= 0;
}

bool CNoFollowTree::createNewLink(const QString& path, const QString& target, int flags, NewEntry& entry)
{
    entry = NewEntry();
    entry.path = path;
    if (target.contains(QChar(0))) {
        errno = EINVAL;
        return false;
    }
    const int parent = openParent(path, true, entry.name);
    if (parent < 0)
        return false;
    const QByteArray text = QFile::encodeName(target);
    // A link appears whole: one made where nothing is needs no second step.
    if ((flags & InPlaceWhenFree) && ::symlinkat(text.constData(), parent, entry.name.constData()) == 0)
        return true;
    // This is reached only after a failed symlinkat with InPlaceWhenFree set, so errno is still
    // that call's.
    if ((flags & InPlaceWhenFree) && errno != EEXIST)
        return false;
    entry.hiddenName = newNameOfNative(entry.name);
    if (::symlinkat(text.constData(), parent, entry.hiddenName.constData()) == 0)
        return true;
    if (errno != EEXIST || !(flags & TakeOverLeftover) || !isLeftoverKind(parent, entry.hiddenName))
        return false;
    if (::unlinkat(parent, entry.hiddenName.constData(), 0) != 0 && errno != ENOENT)
        return false;
    return ::symlinkat(text.constData(), parent, entry.hiddenName.constData()) == 0;
}

bool CNoFollowTree::replaceWithNew(const NewEntry& entry)
{
    if (entry.isInPlace())
        return true;
    QByteArray name;
    // The rename stays within one parent handle, so the name changes in a single step; the parent
    // is reached through the tree's handles, never through a link.
    const int parent = openParent(entry.path, false, name);
    if (parent < 0)
        return false;
    // A directory there stays: rename takes no file or link over one (EISDIR).
    return ::renameat(parent, entry.hiddenName.constData(), parent, name.constData()) == 0;
}

bool CNoFollowTree::removeNew(const NewEntry& entry)
{
    QByteArray name;
    const int parent = openParent(entry.path, false, name);
    if (parent < 0)
        return errno == ENOENT;
    const QByteArray& made = entry.isInPlace() ? name : entry.hiddenName;
    return ::unlinkat(parent, made.constData(), 0) == 0 || errno == ENOENT;
}

bool CNoFollowTree::removeLeftover(const QString& path)
{
    QByteArray name;
    const int parent = openParent(path, false, name);
    if (parent < 0)
        return errno == ENOENT;
    const QByteArray hidden = newNameOfNative(name);
    // A directory or other entry under the hidden name is someone else's and stays; that counts as
    // success.
    if (!isLeftoverKind(parent, hidden))
        return true;
    return ::unlinkat(parent, hidden.constData(), 0) == 0 || errno == ENOENT;
}

bool CNoFollowTree::makeLink(const QString& path, const QString& target, int flags)
{
    NewEntry entry;
    if (!createNewLink(path, target, flags, entry))
        return false;
    if (replaceWithNew(entry))
        return true;
    const int cause = errno;
    removeNew(entry);
    errno = cause;
    return false;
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
    // closedir closes the descriptor given to fdopendir, and the tree's own handle may be an
    // O_PATH one, so a second, readable handle of the directory is opened from it.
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
        // O_NONBLOCK and O_NOCTTY keep the open from hanging on, or taking over, something of
        // another kind put at the name since the stat; the inode check then refuses it.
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
    // This is reached for an entry that cannot be opened for reading, and for other kinds such as
    // a FIFO or a device, whose mode is changed by name.
    return ::fchmodat(parent, name.constData(), mode_t(mode), 0) == 0;
}

int CNoFollowTree::openForReading(const QString& path)
{
    QByteArray name;
    const int parent = openParent(path, false, name);
    if (parent < 0)
        return -1;
    // O_NOFOLLOW refuses a link at the name; O_NONBLOCK keeps a FIFO there from blocking the open.
    return ::openat(parent, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}
