#include "engine/setup_updatemark.h"

#include "engine/setup_fileops.h"
#include "engine/setup_packagepaths.h"
#include "engine/setup_restoredir.h"
#include "engine/setup_updatedata.h"
#include "engine/setup_updateitem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <csignal>

using restoredir::catalogueName;
using restoredir::restoreExt;

CUpdateMark::CUpdateMark(const QString& restoreDir)
    : restoreDir(restoredir::withSlash(restoreDir))
{
}

QString CUpdateMark::markPath() const
{
    return restoreDir + restoredir::markName;
}

QString CUpdateMark::packageDirectory() const
{
    return packageDir.isEmpty() ? restoreDir : restoreDir + packageDir + QLatin1Char('/');
}

bool CUpdateMark::read()
{
    id.clear();
    packageDir.clear();
    QFile file(markPath());
    if (!file.open(QIODevice::ReadOnly))
        return QFileInfo::exists(markPath());
    const QList<QByteArray> lines = file.readAll().split('\n');
    id = QString::fromUtf8(lines.value(0));
    packageDir = QString::fromUtf8(lines.value(1));
    // Only the two places that this program uses; anything else would lead a rollback astray.
    if (packageDir != restoredir::undoDirName)
        packageDir.clear();
    return true;
}

bool CUpdateMark::isValid() const
{
    return isValidUpdateId(id);
}

QString CUpdateMark::set(const QString& updateId, const QString& updatePackageDir)
{
    id = updateId;
    packageDir = updatePackageDir;
    dropLink(markPath());
    QSaveFile file(markPath());
    const QByteArray bytes = id.toUtf8() + '\n' + packageDir.toUtf8() + '\n';
    // QSaveFile syncs the file before it renames it into place; the directory follows.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush()
        || !file.commit() || syncDirectoryEntries(restoreDir) != 0)
        return QStringLiteral("Cannot write file '") + markPath() + QStringLiteral("': ")
            + file.errorString();
    return QString();
}

QString CUpdateMark::clear()
{
    QFile file(markPath());
    if ((!file.remove() && QFileInfo::exists(markPath())) || syncDirectoryEntries(restoreDir) != 0)
        return QStringLiteral("Cannot remove file '") + markPath() + QStringLiteral("': ")
            + file.errorString();
    return QString();
}

QString CUpdateMark::rollBack(
    CUpdateData* restoreCatalogue, const QString& baseDir, bool verbose, bool applyPackage, bool* applied)
{
    if (applied)
        *applied = false;
    const QString package = packageDirectory() + id + restoreExt;
    if (applyPackage && QFileInfo::exists(package)) {
        // The catalogue beside the package knows its sum, when the package was recorded.
        CUpdateData packages;
        packages.fileName = catalogueName;
        packages.ext = restoreExt;
        const QString error = packages.readUpdates(packageDirectory() + catalogueName);
        if (!error.isEmpty())
            return error + QStringLiteral(" in '") + packageDirectory() + catalogueName + QLatin1Char('\'');
        packages.setDisplay(restoreCatalogue ? restoreCatalogue->display : nullptr);
        packages.absencesExpected = true;
        const QString applyError = packages.applyUpdate(
            id, QString(), packageDirectory(), baseDir, nullptr, QString(), verbose, true);
        if (!applyError.isEmpty())
            return applyError;
        if (applied)
            *applied = true;
    }

    CUpdateData installed;
    installed.fileName = catalogueName;
    installed.ext = restoreExt;
    const QString cataloguePath = restoreDir + catalogueName;
    QString error = installed.readUpdates(cataloguePath);
    if (!error.isEmpty())
        return error + QStringLiteral(" in '") + cataloguePath + QLatin1Char('\'');
    if (CUpdateItem* record = installed.findUpdate(id)) {
        installed.items.removeOne(record);
        delete record;
        error = installed.writeUpdates(cataloguePath);
        if (!error.isEmpty())
            return error;
    }
    if (restoreCatalogue) {
        if (CUpdateItem* record = restoreCatalogue->findUpdate(id)) {
            restoreCatalogue->items.removeOne(record);
            delete record;
        }
    }

    const QString kept = restoreDir + id + restoreExt;
    if (!QFile::remove(kept) && QFileInfo::exists(kept))
        return QStringLiteral("Cannot remove file '") + kept + QLatin1Char('\'');
    const QString undo = restoreDir + restoredir::undoDirName;
    if (!removeTree(undo))
        return QStringLiteral("Cannot remove directory '") + undo + QLatin1Char('\'');
    return clear();
}

QString CUpdateMark::unfinishedRollback(const QString& id, const QString& reason)
{
    return QStringLiteral("Update ") + id + QStringLiteral(" is not completely rolled back: ") + reason
        + QStringLiteral(". Everything else that it changed is as it was before it. Once the files named "
                         "above can be written (an immutable file, a directory without write permission or "
                         "a full disk keeps them from it), run the update again: it finishes the rollback "
                         "first.");
}

void stopAtTestPoint(const char* point, const QString& id)
{
    static const QByteArray wanted = qgetenv("MORVSM_TEST_STOP_AT");
    if (!wanted.isEmpty() && wanted == QByteArray(point) + ':' + id.toUtf8())
        std::raise(SIGSTOP);
}
