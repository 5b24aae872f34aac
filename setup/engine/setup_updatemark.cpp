/*
 * Keeps the in-progress mark of a restore directory as a small file of up to three lines: the
 * update id, its package directory, and a line saying that a rollback has begun. read() parses it.
 * set() and setRollbackStarted() rewrite it whole through write(), which syncs the directory after
 * the file, and clear() removes it. rollBack() applies the marked update's restore package through
 * a CUpdateData, removes the update's traces from the catalogue and the restore directory, and
 * clears the mark last. It records in rollbackOutcome how far it came, and unfinishedRollback()
 * turns that outcome into the words a user reads.
 */
#include "engine/setup_updatemark.h"

#include "engine/setup_addedlist.h"
#include "engine/setup_fileops.h"
#include "engine/setup_packagepaths.h"
#include "engine/setup_restoredir.h"
#include "engine/setup_updatedata.h"
#include "engine/setup_updateitem.h"
#include "engine/setup_wholefile.h"
#include "platform/systemerror.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>

using restoredir::catalogueName;
using restoredir::restoreExt;

namespace {

// The third line of a mark whose rollback has begun.
const QByteArray rollbackStartedLine("rollback started");

}

// Stored with a trailing slash, so that every path below is made by plain concatenation.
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
    // A packageDir of "x" under "/r/" gives "/r/x/"; an empty one gives "/r/" itself.
    return packageDir.isEmpty() ? restoreDir : restoreDir + packageDir + QLatin1Char('/');
}

bool CUpdateMark::read()
{
    // Cleared first, so that a mark that is gone or unreadable leaves no id from an earlier read.
    id.clear();
    packageDir.clear();
    rollbackStarted = false;
    QFile file(markPath());
    if (!file.open(QIODevice::ReadOnly))
        return QFileInfo::exists(markPath());
    // value() gives an empty array for a missing line, so a mark of one line reads with no package
    // directory and no rollback begun.
    const QList<QByteArray> lines = file.readAll().split('\n');
    id = QString::fromUtf8(lines.value(0));
    packageDir = QString::fromUtf8(lines.value(1));
    // Only an exact match counts: a third line with trailing spaces means no rollback has begun.
    rollbackStarted = lines.value(2) == rollbackStartedLine;
    // Only the two places that this program uses; anything else would lead a rollback astray.
    if (packageDir != restoredir::undoDirName)
        packageDir.clear();
    return true;
}

bool CUpdateMark::isValid() const
{
    return engine::isValidUpdateId(id);
}

QString CUpdateMark::set(const QString& updateId, const QString& updatePackageDir)
{
    id = updateId;
    packageDir = updatePackageDir;
    // A new mark never inherits the flag of the one it replaces.
    rollbackStarted = false;
    return write();
}

QString CUpdateMark::setRollbackStarted()
{
    rollbackStarted = true;
    return write();
}

QString CUpdateMark::write()
{
    engine::dropLink(markPath());
    // For id "A" with no package directory and no rollback begun, the bytes are "A\n\n".
    QByteArray bytes = id.toUtf8() + '\n' + packageDir.toUtf8() + '\n';
    if (rollbackStarted)
        bytes += rollbackStartedLine + '\n';
    // The file is on disk before it is renamed into place; the directory follows.
    QString reason = restoredir::writeRestoreFile(markPath(), bytes);
    if (reason.isEmpty()) {
        // Only runs once the file itself is written; a failure to sync turns its errno into the
        // reason.
        const int cause = engine::syncDirectoryEntries(restoreDir);
        if (cause != 0)
            reason = platform::systemReason(cause);
    }
    if (!reason.isEmpty())
        return QStringLiteral("Cannot write file '") + markPath() + QStringLiteral("': ") + reason;
    return QString();
}

QString CUpdateMark::clear()
{
    QFile file(markPath());
    // A mark that is already gone is no failure; the directory is synced in either case.
    if ((!file.remove() && QFileInfo::exists(markPath())) || engine::syncDirectoryEntries(restoreDir) != 0)
        return QStringLiteral("Cannot remove file '") + markPath() + QStringLiteral("': ")
            + file.errorString();
    return QString();
}

QString CUpdateMark::packagePath() const
{
    return packageDirectory() + id + restoreExt;
}

QString CUpdateMark::rollBack(
    CUpdateData* restoreCatalogue, const QString& baseDir, bool verbose, bool applyPackage, bool* applied)
{
    // Every output is reset first, so that what the caller reads afterwards always belongs to this
    // call.
    if (applied)
        *applied = false;
    rollbackOutcome = NothingRestored;
    blockedByOthers = false;
    const QString package = packagePath();
    if (applyPackage) {
        // The catalogue beside the package knows its sum, and records it once it is complete:
        // before that the update changed nothing, after it the package is the only way back.
        CUpdateData packages;
        packages.fileName = catalogueName;
        packages.ext = restoreExt;
        // Fails with rollbackOutcome still NothingRestored: no file has been touched.
        const QString error = packages.readUpdates(packageDirectory() + catalogueName);
        if (!error.isEmpty())
            return error + QStringLiteral(" in '") + packageDirectory() + catalogueName + QLatin1Char('\'');
        // A link whose target is gone counts as present, so it reaches applyUpdate instead of
        // being taken for missing.
        const bool exists = QFileInfo::exists(package) || QFileInfo(package).isSymLink();
        // A missing package that the catalogue does not record falls through. In that case the
        // update changed nothing, so only its traces are removed.
        if (!exists && packages.findUpdate(id)) {
            rollbackOutcome = PackageUnusable;
            return QStringLiteral("Restore package '") + package + QStringLiteral("' is missing");
        }
        if (exists) {
            packages.setDisplay(restoreCatalogue ? restoreCatalogue->display : nullptr);
            packages.absencesExpected = true;
            // The third line is written only once, before the first change; a rollback begun by an
            // earlier run writes nothing here.
            packages.beforeChanges = [this] { return rollbackStarted ? QString() : setRollbackStarted(); };
            const QString applyError = packages.applyUpdate(
                id, QString(), packageDirectory(), baseDir, nullptr, QString(), verbose, true);
            if (!applyError.isEmpty()) {
                // changesStarted decides the outcome: an error before any change leaves the
                // installation as it was.
                rollbackOutcome = packages.changesStarted ? PartlyRestored : PackageUnusable;
                // For 3 unrestored files, all 3 kept by others, this is true; with 2 of 3 it is
                // false, and with none it is false.
                blockedByOthers = packages.unrestoredFiles > 0
                    && packages.unrestoredForOthers == packages.unrestoredFiles;
                return applyError;
            }
            if (applied)
                *applied = true;
        }
    }

    // Set before the catalogue steps, so that a failure from here on reports the files as
    // restored.
    rollbackOutcome = FilesRestored;
    CUpdateData installed;
    installed.fileName = catalogueName;
    installed.ext = restoreExt;
    const QString cataloguePath = restoreDir + catalogueName;
    QString error = installed.readUpdates(cataloguePath);
    if (!error.isEmpty())
        return error + QStringLiteral(" in '") + cataloguePath + QLatin1Char('\'');
    // When no record is found, the file is left unwritten and the rollback goes on.
    if (CUpdateItem* record = installed.findUpdate(id)) {
        installed.dropRecord(record);
        error = installed.writeUpdates(cataloguePath);
        if (!error.isEmpty())
            return error;
    }
    if (restoreCatalogue) {
        // The catalogue in memory is kept in step with the file just written.
        if (CUpdateItem* record = restoreCatalogue->findUpdate(id))
            restoreCatalogue->dropRecord(record);
    }

    for (const QString& kept : {restoreDir + id + restoreExt, addedlist::pathOf(restoreDir, id)}) {
        // A file that is already gone is no failure, so a repeated rollback passes this step.
        if (!QFile::remove(kept) && QFileInfo::exists(kept))
            return QStringLiteral("Cannot remove file '") + kept + QLatin1Char('\'');
    }
    const QString undo = restoreDir + restoredir::undoDirName;
    if (!engine::removeTree(undo))
        return QStringLiteral("Cannot remove directory '") + undo + QLatin1Char('\'');
    // The mark goes last: a run killed before this still finds it, and repeats the steps above,
    // which each tolerate work already done.
    return clear();
}

// What "restores.xml" says of the marked update, as a user who reads the file finds it.
QString CUpdateMark::recordedState() const
{
    CUpdateData installed;
    const QString path = restoreDir + restoredir::catalogueName;
    const bool read = installed.readUpdates(path).isEmpty();
    // A catalogue that cannot be read gets the second message, as if it still recorded the update.
    if (read && !installed.findUpdate(id))
        return QStringLiteral("'") + path + QStringLiteral("' no longer records it");
    return QStringLiteral("'") + path
        + QStringLiteral(
            "' still records it, but while the rollback is unfinished no update run counts it as "
            "installed");
}

QString CUpdateMark::unfinishedRollback(const QString& reason) const
{
    const QString update = QStringLiteral("Update ") + id;
    const QString again = QStringLiteral("run the update again: it finishes the rollback first.");
    // What the installation is like when this run changed nothing.
    const QString unchanged = rollbackStarted
        ? QStringLiteral(
            "A rollback of it was stopped after it had begun to change files: some of the files "
            "that it changed may be as they were before it, the others as the update left them; ")
        : QStringLiteral("Nothing has been rolled back: the installation is as the interrupted update left "
                         "it; ");
    // Each outcome gets its own advice; NothingRestored leaves the switch for the generic words
    // below.
    switch (rollbackOutcome) {
    case PartlyRestored:
        if (blockedByOthers)
            return update + QStringLiteral(" is not completely rolled back: ") + reason
                + QStringLiteral(". Everything else that it changed is as it was before it. Once what the "
                                 "directories named above hold is moved elsewhere, ")
                + again;
        return update + QStringLiteral(" is not completely rolled back: ") + reason
            + QStringLiteral(". Everything else that it changed is as it was before it. Once the files named "
                             "above can be written (an immutable file, a directory without write permission "
                             "or a full disk keeps them from it), ")
            + again;
    case FilesRestored:
        return update + QStringLiteral(" is not completely rolled back: ") + reason
            + QStringLiteral(". Its files are as they were before it; ") + recordedState()
            + QStringLiteral(". Once the cause is mended, ") + again;
    case PackageUnusable:
        return update + QStringLiteral(" cannot be rolled back: ") + reason + QStringLiteral(". ") + unchanged
            + recordedState() + QStringLiteral(". Put an intact copy of its restore package at '")
            + packagePath()
            + QStringLiteral("' (where the server offers restore packages, it offers this one as '") + id
            + restoreExt + QStringLiteral("') and ") + again
            + QStringLiteral(" Without one, the files that update ") + id
            + QStringLiteral(" writes, removes or links differ from the installation before it: reinstall "
                             "MORV 9 into a new directory to have them as they were.");
    case NothingRestored:
        break;
    }
    return update + QStringLiteral(" cannot be rolled back: ") + reason + QStringLiteral(". ") + unchanged
        + recordedState() + QStringLiteral(". Once the cause is mended, ") + again;
}

void stopAtTestPoint(const char* point, const QString& id)
{
    // Read once per process, so a later change to the environment has no effect.
    static const QByteArray wanted = qgetenv("MORVSM_TEST_STOP_AT");
    // The lock's acquire() passes an empty id, so its point is named as "lock-link:".
    if (!wanted.isEmpty() && wanted == QByteArray(point) + ':' + id.toUtf8())
        std::raise(SIGSTOP);
}
