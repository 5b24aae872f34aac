#include "engine/setup_restoredir.h"

#include "engine/setup_wholefile.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

namespace restoredir {

const QLatin1String installationDirName("morv-9");
const QLatin1String restoreDirName("restore");

const QLatin1String catalogueName("restores.xml");
const QLatin1String markName("update.inprogress");
const QLatin1String lockName("update.lock");
const QLatin1String logName("update.log");
const QLatin1String taskBeanName("task.bean");
const QLatin1String tmpDirName("tmp");
const QLatin1String undoDirName("undo");

const QLatin1String updateExt(".pck");
const QLatin1String restoreExt(".rst");
const QLatin1String addedListExt(".added");

const QLatin1String applierStopName("A_TERM");
const QLatin1String userStopName("U_TERM");
const QLatin1String doneName("U_DONE");

QString withSlash(const QString& dir)
{
    return dir.endsWith(QLatin1Char('/')) ? dir : dir + QLatin1Char('/');
}

QString joined(const QString& dir, const QString& name)
{
    return withSlash(dir) + name;
}

QString restoreDirOf(const QString& installDir)
{
    return withSlash(joined(installDir, restoreDirName));
}

QString cataloguePath(const QString& restoreDir)
{
    return joined(restoreDir, catalogueName);
}

const mode_t othersWrite = S_IWGRP | S_IWOTH;

int closeToOthers(int fd)
{
    struct stat entry;
    if (fd < 0)
        return EBADF;
    if (::fstat(fd, &entry) != 0)
        return errno;
    if ((entry.st_mode & othersWrite) == 0 || ::fchmod(fd, entry.st_mode & 07777 & ~othersWrite) == 0)
        return 0;
    return errno;
}

int closeToOthers(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat entry;
    if (::lstat(name.constData(), &entry) != 0)
        return errno;
    if (S_ISLNK(entry.st_mode))
        return ELOOP;
    if ((entry.st_mode & othersWrite) == 0
        || ::chmod(name.constData(), entry.st_mode & 07777 & ~othersWrite) == 0)
        return 0;
    return errno;
}

QString writeRestoreFile(const QString& path, const QByteArray& bytes)
{
    CWholeFile file(path);
    if (!file.open())
        return file.reason();
    QString reason;
    if (const int code = closeToOthers(file.handle()))
        reason = QString::fromLocal8Bit(std::strerror(code));
    else if (file.write(bytes) != bytes.size())
        reason = file.reason();
    if (!reason.isEmpty()) {
        file.cancelWriting();
        return reason;
    }
    return file.finish();
}

} // namespace restoredir
