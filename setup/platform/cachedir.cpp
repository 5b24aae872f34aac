#include "platform/cachedir.h"
#include "platform/systemerror.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

QString userCacheDirectory()
{
#ifdef Q_OS_MACOS
    return QDir::homePath() + QStringLiteral("/Library/Caches/MORVSM");
#else
    // The generic location, so that the name does not follow the program's file name.
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (base.isEmpty())
        return QString();
    return QDir::cleanPath(base) + QStringLiteral("/MORVSM");
#endif
}

namespace {

// What in the directories above path lets another account move path aside and put its own
// directory there between a check and a use: write permission for group or others without the
// sticky bit, or an owner other than root and this user. Checked on the resolved path, as ssh
// checks the directories above a key. Empty when nothing does.
QString unsafeParent(const QString& path)
{
    QString directory = QFileInfo(QFileInfo(path).absolutePath()).canonicalFilePath();
    while (!directory.isEmpty()) {
        struct stat entry;
        if (::lstat(QFile::encodeName(directory).constData(), &entry) != 0)
            return QStringLiteral("'%1' above it cannot be read (%2)")
                .arg(directory, platform::systemReason(errno));
        if (entry.st_uid != 0 && entry.st_uid != ::geteuid())
            return QStringLiteral("'%1' above it belongs to another user").arg(directory);
        if ((entry.st_mode & (S_IWGRP | S_IWOTH)) && !(entry.st_mode & S_ISVTX))
            return QStringLiteral("other users can write to '%1' above it").arg(directory);
        if (directory == QLatin1String("/"))
            break;
        directory = QFileInfo(directory).path();
    }
    return QString();
}

} // namespace

QString ensurePrivateDirectory(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat entry;
    if (::lstat(name.constData(), &entry) != 0 && errno == ENOENT) {
        // Only the last step is ours to make private; its parents are the platform's.
        QDir().mkpath(QFileInfo(path).absolutePath());
        ::mkdir(name.constData(), 0700);
    }
    QString reason;
    const bool found = ::lstat(name.constData(), &entry) == 0;
    const int cause = errno;
    if (!found)
        reason = QStringLiteral("it cannot be made (%1)").arg(platform::systemReason(cause));
    else if (S_ISLNK(entry.st_mode))
        reason = QStringLiteral("it is a symbolic link");
    else if (!S_ISDIR(entry.st_mode))
        reason = QStringLiteral("it is not a directory");
    else if (entry.st_uid != ::geteuid())
        reason = QStringLiteral("it belongs to another user");
    else if (entry.st_mode & (S_IWGRP | S_IWOTH))
        reason = QStringLiteral("other users can write to it");
    else
        reason = unsafeParent(path);
    if (reason.isEmpty())
        return QString();
    return QStringLiteral("The directory '%1' cannot hold the setup's files: %2. Remove it or choose another "
                          "cache directory (XDG_CACHE_HOME).")
        .arg(path, reason);
}
