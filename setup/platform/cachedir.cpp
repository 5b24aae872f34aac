#include "platform/cachedir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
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
        reason = QStringLiteral("it cannot be made (%1)").arg(QString::fromLocal8Bit(std::strerror(cause)));
    else if (S_ISLNK(entry.st_mode))
        reason = QStringLiteral("it is a symbolic link");
    else if (!S_ISDIR(entry.st_mode))
        reason = QStringLiteral("it is not a directory");
    else if (entry.st_uid != ::geteuid())
        reason = QStringLiteral("it belongs to another user");
    else if (entry.st_mode & (S_IWGRP | S_IWOTH))
        reason = QStringLiteral("other users can write to it");
    if (reason.isEmpty())
        return QString();
    return QStringLiteral("The directory '%1' cannot hold the setup's files: %2. Remove it or choose another "
                          "cache directory (XDG_CACHE_HOME).")
        .arg(path, reason);
}
