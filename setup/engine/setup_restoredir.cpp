#include "engine/setup_restoredir.h"

#include "engine/setup_packagepaths.h"
#include "engine/setup_updatedata.h"
#include "engine/setup_wholefile.h"
#include "platform/systemerror.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <cerrno>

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
        reason = platform::systemReason(code);
    else if (file.write(bytes) != bytes.size())
        reason = file.reason();
    if (!reason.isEmpty()) {
        file.cancelWriting();
        return reason;
    }
    return file.finish();
}

} // namespace restoredir

// What a killed run leaves in a restore directory is told by the names above and by the catalogue
// that records the packages there.

QStringList CUpdateData::unrecordedPackages(const QString& directory) const
{
    QStringList names;
    if (ext.isEmpty())
        return names;
    const QStringList files = QDir(directory).entryList(
        {QLatin1Char('*') + ext}, QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString& name : files) {
        if (!findUpdate(name.left(name.size() - ext.size())))
            names.append(name);
    }
    return names;
}

QString CUpdateData::killedRunLeftover(const QString& directory) const
{
    // A killed run leaves at most one package that the catalogue does not record: the one of
    // the update that it was about to install (written before its record) or had just removed
    // (its record dropped before the file). Either comes after every recorded update.
    const QStringList names = unrecordedPackages(directory);
    if (names.size() != 1)
        return QString();
    const QString id = names.first().left(names.first().size() - ext.size());
    return engine::isValidUpdateId(id) && id > getHighestID() ? names.first() : QString();
}

void CUpdateData::cleanRestoreDir(const QString& directory)
{
    // Left by a run that was killed: a package written but never recorded, and the
    // temporary files of an unfinished save. Other unrecorded packages are no leftovers but
    // a damaged record, and may be the only way back: they stay.
    const QDir dir(directory);
    const QRegularExpression unfinished(QRegularExpression::anchoredPattern(
        QStringLiteral("(%1|.+%2)\\.[A-Za-z0-9]{6}")
            .arg(QRegularExpression::escape(fileName), QRegularExpression::escape(ext))));
    const QString leftover = killedRunLeftover(directory);
    const QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        if ((!leftover.isEmpty() && name == leftover) || unfinished.match(name).hasMatch())
            QFile::remove(dir.filePath(name));
    }
}
