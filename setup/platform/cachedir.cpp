#include "platform/cachedir.h"
#include "platform/systemerror.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <climits>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

QString userCacheDirectory()
{
#ifdef Q_OS_MACOS
    return QDir::homePath() + QStringLiteral("/Library/Caches/MORVSM");
#else
    // A relative value is ignored, as the XDG rules say: it would name a directory below
    // wherever the program happens to be started.
    const QString named = qEnvironmentVariable("XDG_CACHE_HOME");
    const QString base = QDir::isAbsolutePath(named) ? named : QDir::homePath() + QStringLiteral("/.cache");
    return QDir::cleanPath(base) + QStringLiteral("/MORVSM");
#endif
}

namespace {

// Mode of the directories made for the setup's own use: the owner's alone.
const mode_t privateMode = 0700;
// How many links a walk follows before it gives up, as the kernel does.
const int maxLinks = 40;

// Whether the group has exactly one member, owner, counting both the accounts whose primary
// group it is and its listed members: a user private group, as user groups are made by default
// on many systems. An empty group is not one: such groups serve setgid programs.
bool isPrivateGroupOf(gid_t group, uid_t owner)
{
    const struct group* entry = ::getgrgid(group);
    const struct passwd* account = ::getpwuid(owner);
    if (!entry || !account)
        return false;
    const QByteArray ownerName(account->pw_name);
    const bool listedAlone = entry->gr_mem[0] && ownerName == entry->gr_mem[0] && !entry->gr_mem[1];
    if (entry->gr_mem[0] && !listedAlone)
        return false;
    bool primaryOfOwner = false;
    bool primaryOfOther = false;
    ::setpwent();
    while (const struct passwd* user = ::getpwent()) {
        if (user->pw_gid != group)
            continue;
        if (user->pw_uid == owner)
            primaryOfOwner = true;
        else
            primaryOfOther = true;
    }
    ::endpwent();
    return !primaryOfOther && (primaryOfOwner || listedAlone);
}

// Whether an account other than the entry's owner may write to it through its mode bits.
bool othersMayWrite(const struct stat& entry)
{
    if (entry.st_mode & S_IWOTH)
        return true;
    return (entry.st_mode & S_IWGRP) && !isPrivateGroupOf(entry.st_gid, entry.st_uid);
}

bool isOwnedByUs(const struct stat& entry)
{
    return entry.st_uid == 0 || entry.st_uid == ::geteuid();
}

QString joined(const QString& directory, const QString& name)
{
    return directory == QLatin1String("/") ? directory + name : directory + QLatin1Char('/') + name;
}

QString parentOf(const QString& directory)
{
    return directory == QLatin1String("/") ? directory : QFileInfo(directory).path();
}

// What in a directory that holds an entry on the way lets another account swap that entry between
// a check and a use: an owner other than root and this user, or write permission for others
// without the sticky bit. Empty when nothing does.
QString unsafeHolder(const QString& directory)
{
    struct stat entry;
    if (::lstat(QFile::encodeName(directory).constData(), &entry) != 0)
        return QStringLiteral("'%1' above it cannot be read (%2)")
            .arg(directory, platform::systemReason(errno));
    if (!isOwnedByUs(entry))
        return QStringLiteral("'%1' above it belongs to another user").arg(directory);
    if (othersMayWrite(entry) && !(entry.st_mode & S_ISVTX))
        return QStringLiteral("other users can write to '%1' above it").arg(directory);
    return QString();
}

// Walks the directory path as the kernel resolves it, one entry at a time: every entry on the
// way, a link too, must belong to root or this user and lie in a safe directory, and a link's
// target is walked in the same way. So a link in a directory that others can write is refused
// like that directory, and so is every directory that a link leads through. Empty when nothing
// on the way is unsafe; resolved then takes the directory reached.
QString unsafeWay(const QString& directory, QString& resolved)
{
    QStringList pending = directory.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString current = QStringLiteral("/");
    int linksFollowed = 0;
    while (!pending.isEmpty()) {
        const QString name = pending.takeFirst();
        if (name == QLatin1String("."))
            continue;
        if (name == QLatin1String("..")) {
            current = parentOf(current);
            continue;
        }
        const QString reason = unsafeHolder(current);
        if (!reason.isEmpty())
            return reason;
        const QString next = joined(current, name);
        const QByteArray encoded = QFile::encodeName(next);
        struct stat entry;
        if (::lstat(encoded.constData(), &entry) != 0)
            return QStringLiteral("'%1' above it cannot be read (%2)")
                .arg(next, platform::systemReason(errno));
        if (!isOwnedByUs(entry))
            return QStringLiteral("'%1' above it belongs to another user").arg(next);
        if (S_ISLNK(entry.st_mode)) {
            char target[PATH_MAX];
            const ssize_t length = ::readlink(encoded.constData(), target, sizeof target);
            if (length <= 0 || size_t(length) >= sizeof target || ++linksFollowed > maxLinks)
                return QStringLiteral("the link '%1' above it cannot be followed").arg(next);
            const QString to = QFile::decodeName(QByteArray(target, int(length)));
            if (to.startsWith(QLatin1Char('/')))
                current = QStringLiteral("/");
            pending = to.split(QLatin1Char('/'), Qt::SkipEmptyParts) + pending;
            continue;
        }
        if (!S_ISDIR(entry.st_mode))
            return QStringLiteral("'%1' above it is not a directory").arg(next);
        current = next;
    }
    const QString reason = unsafeHolder(current);
    if (reason.isEmpty())
        resolved = current;
    return reason;
}

// Makes every missing step of the absolute path, each for the owner alone: directories made for
// the setup's own use are private whatever the umask, as the XDG rules ask of a new cache
// directory. Steps that exist are left as they are.
void makePrivatePath(const QString& path)
{
    QString step;
    for (const QString& name : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        step += QLatin1Char('/') + name;
        const QByteArray encoded = QFile::encodeName(step);
        struct stat entry;
        if (::lstat(encoded.constData(), &entry) != 0 && errno == ENOENT
            && ::mkdir(encoded.constData(), privateMode) == 0)
            ::chmod(encoded.constData(), privateMode);
    }
}

QString refusalText(const QString& path, const QString& reason)
{
    return QStringLiteral("The directory '%1' cannot hold the setup's files: %2. Remove it or choose another "
                          "cache directory (XDG_CACHE_HOME).")
        .arg(path, reason);
}

} // namespace

QString ensurePrivateDirectory(const QString& path, QString* resolved, bool* cannotBeMade)
{
    if (cannotBeMade)
        *cannotBeMade = false;
    const QString absolute = QDir::cleanPath(QDir::current().absoluteFilePath(path));
    const QByteArray name = QFile::encodeName(absolute);
    struct stat entry;
    if (::lstat(name.constData(), &entry) != 0 && errno == ENOENT) {
        // Nothing is made through a way that another account could have laid.
        QString existing = QFileInfo(absolute).path();
        while (
            existing != QLatin1String("/") && ::lstat(QFile::encodeName(existing).constData(), &entry) != 0)
            existing = QFileInfo(existing).path();
        QString reached;
        const QString reason = unsafeWay(existing, reached);
        if (!reason.isEmpty())
            return refusalText(path, reason);
        makePrivatePath(absolute);
    }
    QString reason;
    QString parent;
    const bool found = ::lstat(name.constData(), &entry) == 0;
    const int cause = errno;
    if (!found) {
        reason = QStringLiteral("it cannot be made (%1)").arg(platform::systemReason(cause));
        if (cannotBeMade)
            *cannotBeMade = true;
    } else if (S_ISLNK(entry.st_mode))
        reason = QStringLiteral("it is a symbolic link");
    else if (!S_ISDIR(entry.st_mode))
        reason = QStringLiteral("it is not a directory");
    else if (entry.st_uid != ::geteuid())
        reason = QStringLiteral("it belongs to another user");
    else if (othersMayWrite(entry))
        reason = QStringLiteral("other users can write to it");
    else
        reason = unsafeWay(QFileInfo(absolute).path(), parent);
    if (reason.isEmpty()) {
        if (resolved)
            *resolved = joined(parent, QFileInfo(absolute).fileName());
        return QString();
    }
    return refusalText(path, reason);
}
