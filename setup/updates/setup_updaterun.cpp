#include "setup_updaterun.h"

#include "engine/setup_addedlist.h"
#include "engine/setup_fileops.h"
#include "engine/setup_restoredir.h"
#include "engine/setup_updatedata.h"
#include "engine/setup_updateitem.h"
#include "engine/setup_updatemark.h"
#include "engine/setup_wholefile.h"
#include "platform/systemerror.h"
#include "qtx/consoletext.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTime>

namespace {

using restoredir::withSlash;

// Moves a downloaded restore package into the restore directory. A package left there by an
// interrupted earlier run gives way to the newly fetched one.
QString movePackage(const QString& from, const QString& to)
{
    if (QFileInfo::exists(from) && QFileInfo::exists(to))
        QFile::remove(to);
    if (!QFile::rename(from, to))
        return QStringLiteral("cannot rename ") + from + QStringLiteral(" to ") + to;
    return QString();
}

bool isSumMismatch(const QString& error)
{
    return error.startsWith(QLatin1String("MD5 sum mismatch"));
}

} // namespace

CUpdateRun::CUpdateRun(CUpdateData* serverCatalogue_, CUpdateData* restoreCatalogue_,
    const QString& setupDir_, const QString& restoreDir_, const QString& tmpDir_, bool verbose_, Sink& sink_)
    : serverCatalogue(serverCatalogue_)
    , restoreCatalogue(restoreCatalogue_)
    , setupDir(setupDir_)
    , restoreDir(restoreDir_)
    , tmpDir(tmpDir_)
    , verbose(verbose_)
    , localRestore(serverCatalogue_ && serverCatalogue_->haveNoR())
    , sink(sink_)
{
}

QString CUpdateRun::restoreCataloguePath() const
{
    return restoreDir + restoredir::catalogueName;
}

// Without an existing installation directory there is no base, and the file system root must
// not stand in.
QString CUpdateRun::findBaseDir()
{
    const QString canonical = QFileInfo(setupDir).canonicalFilePath();
    if (setupDir.isEmpty() || canonical.isEmpty())
        return QStringLiteral("Cannot find installation directory '") + setupDir + QLatin1Char('\'');
    baseDir = withSlash(QDir::cleanPath(canonical + QStringLiteral("/..")));
    return QString();
}

QString CUpdateRun::recoverInterrupted()
{
    CUpdateMark mark(restoreDir);
    if (!mark.read()) {
        dropFinishedDownloads(QString());
        return QString();
    }
    restoreCatalogue->fileName = restoredir::catalogueName;
    QString error = findBaseDir();
    if (error.isEmpty())
        error = rollBackInterrupted();
    if (!error.isEmpty()) {
        showError(error);
        return error;
    }
    dropFinishedDownloads(mark.id);
    const QString kept = takeKeptDirectoriesLine();
    if (!kept.isEmpty() && verbose && !sink.hasWindow())
        qtx::writeConsole(kept);
    if (!kept.isEmpty())
        sink.logText(kept);
    if (sink.hasWindow()) {
        sink.tell(MSG_INFORMATION, QStringLiteral("Interrupted update"),
            QStringLiteral(
                "Update %1 was interrupted. Its restore package has been applied: the installation "
                "is as it was before update %1.")
                .arg(mark.id.toHtmlEscaped()));
    } else {
        sink.logText(QStringLiteral(" --- Update ") + mark.id
            + QStringLiteral(" was interrupted and has been rolled back\n"));
    }
    return QString();
}

// A run killed once an update was recorded leaves its downloaded package behind.
void CUpdateRun::dropFinishedDownloads(const QString& interruptedId)
{
    restoreCatalogue->dropFinishedDownloads(
        restoredir::joined(restoreDir, restoredir::tmpDirName), restoredir::updateExt, interruptedId);
}

QString CUpdateRun::rollBackInterrupted()
{
    CUpdateMark mark(restoreDir);
    if (!mark.read())
        return QString();
    QString error;
    if (!mark.isValid()) {
        error = QStringLiteral("Corrupt file '") + restoreDir + restoredir::markName + QLatin1Char('\'');
    } else {
        error = mark.rollBack(restoreCatalogue, baseDir, verbose, true, nullptr);
        if (!error.isEmpty())
            error = mark.unfinishedRollback(error);
    }
    if (!error.isEmpty())
        return error;
    restoreCatalogue->printMessage(QStringLiteral(" --- Update ") + mark.id
            + QStringLiteral(" was interrupted and has been rolled back"),
        verbose);
    return QString();
}

QString CUpdateRun::removeOne(CUpdateItem* record)
{
    const QString id = record->id;
    const QString package = id + restoreCatalogue->ext;
    QString error;
    if (!localRestore && !record->onhold)
        error = movePackage(tmpDir + package, restoreDir + package);
    CUpdateMark mark(restoreDir);
    if (error.isEmpty())
        error = mark.set(id, QString());
    if (!error.isEmpty())
        return error;
    // From its first change on, the mark says that a rollback is under way.
    restoreCatalogue->beforeChanges = [&mark] { return mark.setRollbackStarted(); };
    error = restoreCatalogue->applyUpdate(id, localRestore ? QString() : record->rchecksum, restoreDir,
        baseDir, nullptr, QString(), verbose, true);
    restoreCatalogue->beforeChanges = nullptr;
    if (error.isEmpty()) {
        stopAtTestPoint("recording", id);
        // A removal ends as a rollback does: record, package and mark go, in that order.
        error = mark.rollBack(restoreCatalogue, baseDir, verbose, false, nullptr);
        if (error.isEmpty())
            restoreCatalogue->printMessage(
                QStringLiteral(" --- update ") + id + QStringLiteral(" removed"), verbose);
        return error;
    }
    if (!restoreCatalogue->changesStarted) {
        // Nothing changed: the update is still installed, as its record says.
        mark.clear();
        return error;
    }
    // Half removed: the mark stays, so the update counts as not installed and the next run
    // applies its restore package again; that helps only once what kept this one from it is gone.
    const bool blockedByOthers = restoreCatalogue->unrestoredFiles > 0
        && restoreCatalogue->unrestoredForOthers == restoreCatalogue->unrestoredFiles;
    return error + QStringLiteral("; update ") + id
        + (blockedByOthers
                ? QStringLiteral(" is partly removed. Once what the directories named hold is moved "
                                 "elsewhere, the next update run completes its removal")
                : QStringLiteral(" is partly removed. Once the cause is mended, the next update run "
                                 "completes its removal"));
}

void CUpdateRun::releaseRestorePackages()
{
    QList<CUpdateItem*> released;
    const int n = qMin(serverCatalogue->n_updates(), restoreCatalogue->n_updates());
    for (int i = 0; i < n; ++i) {
        CUpdateItem* record = restoreCatalogue->items.at(i);
        if (!serverCatalogue->items.at(i)->onhold && record->onhold) {
            record->onhold = false;
            released.append(record);
        }
    }
    if (released.isEmpty())
        return;
    // The catalogue goes first: a kept package must never go while the file still says that
    // it is the only way back.
    QString error = restoreCatalogue->writeUpdates(restoreCataloguePath());
    if (!error.isEmpty()) {
        for (CUpdateItem* record : released)
            record->onhold = true;
    } else {
        for (const CUpdateItem* record : released) {
            const QString path = restoreDir + record->id + restoreCatalogue->ext;
            if (!QFile::remove(path) && QFileInfo::exists(path))
                error = QStringLiteral("cannot remove ") + path;
        }
    }
    // Every update is in place either way: a package that stays behind costs only space.
    if (!error.isEmpty()) {
        restoreCatalogue->printMessage(QStringLiteral("   !!! ") + error, verbose);
        sink.tell(MSG_WARNING, QStringLiteral("Warning"),
            QStringLiteral("An old restore package cannot be deleted:<br><br><i>") + error.toHtmlEscaped()
                + QStringLiteral(
                    "</i><br><br>The updates are not affected; the package may be deleted by hand."));
        QCoreApplication::processEvents();
    }
}

// One update as a whole or not at all: the mark stands from before its restore point until it
// is recorded, and a failure after the first change rolls it back at once.
QString CUpdateRun::installOne(CUpdateItem* record)
{
    const QString id = record->id;
    const QString package = tmpDir + id + serverCatalogue->ext;
    // Its restore package would be made over the one that takes it back out.
    if (restoreCatalogue->findUpdate(id))
        return QStringLiteral("Update ") + id + QStringLiteral(" is already installed");

    // In server-restore mode the server's restore package is fetched only when the update is
    // removed; one made here undoes a failed or interrupted installation.
    const QString undoDir = withSlash(restoreDir + restoredir::undoDirName);
    CUpdateData undo;
    undo.fileName = restoredir::catalogueName;
    undo.ext = restoreCatalogue->ext;
    undo.setDisplay(restoreCatalogue->display);
    CUpdateMark mark(restoreDir);
    QString error = prepareRestorePoint(id, undoDir);
    if (error.isEmpty())
        error = mark.set(id, localRestore ? QString() : QString(restoredir::undoDirName));
    if (!error.isEmpty()) {
        if (!localRestore)
            engine::removeTree(undoDir);
        return error;
    }

    error = serverCatalogue->applyUpdate(id, record->checksum, tmpDir, baseDir,
        localRestore ? restoreCatalogue : &undo, localRestore ? restoreDir : undoDir, verbose, false);
    const bool changed = serverCatalogue->changesStarted;
    QCoreApplication::processEvents();
    if (error.isEmpty()) {
        stopAtTestPoint("recording", id);
        error = recordInstalled(record, undoDir);
    }
    if (error.isEmpty())
        return completeInstallation(mark, undoDir, package);
    return rollBackInstallation(mark, id, package, error, changed);
}

// Where the restore point of one installation goes: a fresh undo directory, or in
// local-restore mode a restore package that can be written.
QString CUpdateRun::prepareRestorePoint(const QString& id, const QString& undoDir)
{
    if (!localRestore) {
        engine::removeTree(undoDir);
        if (!QDir().mkpath(undoDir) || restoredir::closeToOthers(undoDir))
            return QStringLiteral("Cannot create directory '") + undoDir + QLatin1Char('\'');
        return QString();
    }
    // A restore package that cannot be written is the cause to name, not the mark beside it.
    const QString restorePackage = restoreDir + id + restoreCatalogue->ext;
    CWholeFile probe(restorePackage);
    QString error;
    if (!probe.open())
        error = QStringLiteral("Cannot open file '") + restorePackage + QStringLiteral("' for writing: ")
            + probe.reason();
    probe.cancelWriting();
    return error;
}

QString CUpdateRun::completeInstallation(CUpdateMark& mark, const QString& undoDir, const QString& package)
{
    QString error = mark.clear();
    stopAtTestPoint("mark-cleared", mark.id);
    if (!localRestore)
        engine::removeTree(undoDir);
    if (error.isEmpty() && !QFile::remove(package) && QFileInfo::exists(package) && !localRestore)
        error = QStringLiteral("cannot remove ") + package;
    return error;
}

QString CUpdateRun::rollBackInstallation(
    CUpdateMark& mark, const QString& id, const QString& package, const QString& error, bool changed)
{
    // A package that fails its sum changed nothing; kept, it would pass the size rule of
    // every later download and fail again.
    if (isSumMismatch(error))
        QFile::remove(package);
    bool rolledBack = false;
    const QString rollBackError = mark.rollBack(restoreCatalogue, baseDir, verbose, changed, &rolledBack);
    if (!rollBackError.isEmpty())
        return error + QStringLiteral(". ") + mark.unfinishedRollback(rollBackError);
    if (rolledBack)
        restoreCatalogue->printMessage(QStringLiteral(" --- update ") + id
                + QStringLiteral(" rolled back: the installation is as it was before it"),
            verbose);
    return error;
}

// In local-restore mode the restore point recorded the update already. In server-restore mode
// the list of what the update added, taken from the restore point, is on disk before the record.
QString CUpdateRun::recordInstalled(CUpdateItem* record, const QString& undoDir)
{
    if (localRestore)
        return QString();
    const QString addedError = addedlist::writeFromRestorePackage(
        undoDir + record->id + restoreCatalogue->ext, addedlist::pathOf(restoreDir, record->id));
    if (!addedError.isEmpty())
        return addedError;
    // The kept restore package is in place before the record that says it is kept.
    if (record->onhold) {
        const QString kept = record->id + restoreCatalogue->ext;
        const QString error = movePackage(tmpDir + kept, restoreDir + kept);
        if (!error.isEmpty())
            return error;
    }
    CUpdateItem* copy = new CUpdateItem;
    copy->Copy(record);
    restoreCatalogue->items.append(copy);
    const QString error = restoreCatalogue->writeUpdates(restoreCataloguePath());
    if (!error.isEmpty())
        restoreCatalogue->dropRecord(copy);
    return error;
}

QString CUpdateRun::takeKeptDirectoriesLine()
{
    QStringList reasons;
    for (CUpdateData* catalogue : {restoreCatalogue, serverCatalogue}) {
        if (!catalogue)
            continue;
        reasons += catalogue->keptReasons;
        catalogue->keptReasons.clear();
    }
    if (reasons.isEmpty())
        return QString();
    QStringList counted;
    QStringList seen;
    for (const QString& reason : qAsConst(reasons)) {
        if (seen.contains(reason))
            continue;
        seen.append(reason);
        counted.append(reason + QStringLiteral(" (%1)").arg(reasons.count(reason)));
    }
    return QStringLiteral(" --- %1 %2 kept, each named above: ")
               .arg(reasons.size())
               .arg(reasons.size() == 1 ? QStringLiteral("directory") : QStringLiteral("directories"))
        + counted.join(QStringLiteral("; ")) + QLatin1Char('\n');
}

void CUpdateRun::showError(const QString& error)
{
    // The cause stands in the log view and "update.log" as well, above the advice that
    // points there.
    sink.logText(QStringLiteral("\n *** Error: ") + error + QLatin1Char('\n'));
    sink.tell(MSG_ERROR, QStringLiteral("Errors"),
        QStringLiteral("Update encountered the following error:<br><br><i>") + error.toHtmlEscaped()
            + QStringLiteral("</i><br><br>and cannot complete normally."));
}

bool CUpdateRun::appendLog(const QString& restoreDir, const QString& text, Sink& sink)
{
    QFile file(restoreDir + restoredir::logName);
    // Appended to only as a file of its own: a link there goes, what it points to stays.
    engine::dropLink(file.fileName());
    bool written = file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text);
    QString reason = file.errorString();
    if (written) {
        if (const int code = restoredir::closeToOthers(file.handle())) {
            written = false;
            reason = platform::systemReason(code);
        }
    }
    if (written) {
        QString block;
        if (file.size() > 10)
            block += QLatin1Char('\n');
        block += QLatin1Char('[') + QDate::currentDate().toString(Qt::TextDate) + QLatin1Char(' ')
            + QTime::currentTime().toString(Qt::TextDate) + QStringLiteral("]\n");
        block += text;
        block += QLatin1Char('\n');
        // Read with cat like the console: names from packages carry no live terminal controls.
        // UTF-8 keeps every name and ASCII as it was; its readers take earlier Latin-1 blocks too.
        const QByteArray bytes = qtx::consoleText(block).toUtf8();
        written = file.write(bytes) == bytes.size() && file.flush();
        reason = file.errorString();
        file.close();
    }
    if (!written) {
        // The system's reason tells a read-only directory from a full disk.
        sink.tell(MSG_ERROR, QStringLiteral("I/O error"),
            QStringLiteral("Cannot write log file into restore directory\n") + file.fileName()
                + QStringLiteral(": ") + reason);
    }
    return written;
}
