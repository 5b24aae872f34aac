#include "setup_updatepage.h"

#include "engine/setup_addedlist.h"
#include "engine/setup_fileops.h"
#include "engine/setup_restoredir.h"
#include "engine/setup_updatedata.h"
#include "engine/setup_updateitem.h"
#include "engine/setup_updatemark.h"
#include "engine/setup_wholefile.h"
#include "frame/setup_utils.h"
#include "qtx/consoletext.h"
#include "qtx/plaintextlog.h"
#include "qtx/xmlhelpers.h"
#include "updates/setup_handoff.h"
#include "updates/setup_msgdialog.h"

#include <QColor>
#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QDomElement>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPalette>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextEdit>
#include <QTime>
#include <QTimer>
#include <QVBoxLayout>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// The delay before a prepared run starts, in milliseconds.
const int startDelay = 10;

const char stoppedText[] = "Update stopped: not every change was applied";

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

} // namespace

CSetupUpdatePage::CSetupUpdatePage(int* runMode, QObject* parent)
    : CSetupPage(runMode, parent)
{
}

CSetupUpdatePage::~CSetupUpdatePage()
{
    if (!logWritten && frame && displayGuard && !displayGuard->toPlainText().isEmpty())
        appendLogFile();
}

int CSetupUpdatePage::pageID()
{
    return PAGE_UPDATE;
}

bool CSetupUpdatePage::isRunning() const
{
    return running;
}

bool CSetupUpdatePage::handOffTaken() const
{
    return running && downloadOnly && frame && separateApplier && separateApplier->applierHasStarted();
}

bool CSetupUpdatePage::leaveHandOff()
{
    if (!running || !downloadOnly || !frame || !separateApplier)
        return false;
    const bool withdrawn = separateApplier->withdraw();
    appendPlainParagraph(withdrawn
            ? QStringLiteral("The changes were withdrawn before the update applier took them: nothing was "
                             "applied.")
            : QStringLiteral("The update applier is asked to stop after its current update. It finishes "
                             "that update\nwithout this window; its report is in ")
                + restoreDir + restoredir::logName);
    stoppedShort = true;
    finishUpdate();
    return withdrawn;
}

void CSetupUpdatePage::setupPage()
{
    CSetupPage::setupPage();
    statusLabel = nullptr;
    if (frame) {
        titleLabel = new QLabel;
        display = new QTextEdit;
        displayGuard = display;
        display->setReadOnly(true);
        display->setLineWrapMode(QTextEdit::NoWrap);
        qtx::keepCursorInSightOnResize(display);
        display->setHtml(QStringLiteral("<p><i>Ready to make changes</i></p>"));
        appendPlainParagraph(QStringLiteral(" \n"));
        display->setPalette(logViewPalette(frame->palette()));
        layout = new QVBoxLayout;
        layout->addWidget(titleLabel);
        layout->addWidget(display, 100);
        frame->setLayout(layout);
    }
    logWritten = true;
}

bool CSetupUpdatePage::readSetupTask(const QDomElement& page)
{
    readTaskButtons(page);
    bool ok = true;
    if (frame) {
        const QString title
            = qtx::readXMLString(page, QStringLiteral("title"), QStringLiteral("Start download"), ok)
                  .trimmed();
        titleLabel->setText(ok ? qtx::getHTMLString(title) : QStringLiteral("XML error"));
        activateNextButton(false);
    }
    bool messageOk = true;
    taskMessage = qtx::readXMLString(page, QStringLiteral("message"), QString(), messageOk).trimmed();
    logWritten = true;
    return ok && messageOk;
}

void CSetupUpdatePage::setTmpDirectory(const QString& dir)
{
    tmpDir = withSlash(dir);
}

void CSetupUpdatePage::setRestoreDirectory(const QString& dir)
{
    restoreDir = withSlash(dir);
}

void CSetupUpdatePage::setSetupDirectory(const QString& dir)
{
    setupDir = withSlash(dir);
}

QString CSetupUpdatePage::restoreCataloguePath() const
{
    return restoreDir + restoredir::catalogueName;
}

void CSetupUpdatePage::startUpdate(QLabel* status)
{
    // Apply while a stopped run still finishes its current update would nest a second run.
    if (running)
        return;
    running = true;
    if (*runMode != RUN_AUTO && frame) {
        activateStopInstButton(true);
        activateStartUpdateButton(false);
        activateBackButton(false);
        activateCancelButton(false);
        activateFinishButton(false);
    }
    if (!taskMessage.isEmpty())
        message(frame, MSG_INFORMATION, QStringLiteral("Information"), qtx::getHTMLString(taskMessage),
            QMessageBox::Ok);
    stopRequested = false;
    statusLabel = status;
    logWritten = false;
    runErrors = false;
    QCoreApplication::processEvents();
    QTimer::singleShot(startDelay, this, qOverload<>(&CSetupUpdatePage::startUpdate));
}

void CSetupUpdatePage::startUpdate()
{
    verbose = *runMode == RUN_AUTO;
    runErrors = false;
    pendingError.clear();
    pendingErrorShown = false;
    stoppedShort = false;
    consoleLog.clear();
    if (frame && statusLabel)
        statusLabel->setText(QStringLiteral("Applying changes ..."));

    if (!serverCatalogue || !restoreCatalogue) {
        pendingError = QStringLiteral("No update data");
        runErrors = true;
        endRun();
        return;
    }
    localRestore = serverCatalogue->haveNoR();

    if (!findBaseDir()) {
        runErrors = true;
        endRun();
        return;
    }

    QTextEdit* view = *runMode != RUN_AUTO && frame ? display : nullptr;
    restoreCatalogue->setDisplay(view);
    restoreCatalogue->fileName = restoredir::catalogueName;

    if (!rollBackInterrupted()) {
        showError();
        QCoreApplication::processEvents();
        endRun();
        return;
    }

    if (downloadOnly && frame) {
        handOff();
        return;
    }

    removeUpdates();
    if (!pendingError.isEmpty()) {
        showError();
        QCoreApplication::processEvents();
        endRun();
        return;
    }
    releaseRestorePackages();
    serverCatalogue->setDisplay(view);
    installUpdates();
    endRun();
}

// Package paths are relative to the directory that holds the installation; without an existing
// installation directory there is none, and the file system root must not stand in.
bool CSetupUpdatePage::findBaseDir()
{
    const QString canonical = QFileInfo(setupDir).canonicalFilePath();
    if (setupDir.isEmpty() || canonical.isEmpty()) {
        pendingError = QStringLiteral("Cannot find installation directory '") + setupDir + QLatin1Char('\'');
        return false;
    }
    baseDir = withSlash(QDir::cleanPath(canonical + QStringLiteral("/..")));
    return true;
}

QString CSetupUpdatePage::recoverInterrupted()
{
    CUpdateMark mark(restoreDir);
    if (!restoreCatalogue || running)
        return QString();
    if (!mark.read()) {
        dropFinishedDownloads(QString());
        return QString();
    }
    verbose = *runMode == RUN_AUTO;
    runErrors = false;
    pendingError.clear();
    pendingErrorShown = false;
    consoleLog.clear();
    restoreCatalogue->setDisplay(*runMode != RUN_AUTO && frame ? display : nullptr);
    restoreCatalogue->fileName = restoredir::catalogueName;
    const bool recovered = findBaseDir() && rollBackInterrupted();
    const QString error = recovered ? QString() : pendingError;
    if (recovered)
        dropFinishedDownloads(mark.id);
    if (!recovered) {
        runErrors = true;
        showError();
    } else if (frame) {
        message(frame, MSG_INFORMATION, QStringLiteral("Interrupted update"),
            QStringLiteral(
                "Update %1 was interrupted. Its restore package has been applied: the installation "
                "is as it was before update %1.")
                .arg(mark.id.toHtmlEscaped()),
            QMessageBox::Ok);
    } else {
        consoleLog += QStringLiteral(" --- Update ") + mark.id
            + QStringLiteral(" was interrupted and has been rolled back\n");
    }
    pendingError.clear();
    // With a window the log view holds the recovery: the run's block or the page's end logs it.
    if (frame && display)
        logWritten = false;
    else
        appendLogFile();
    return error;
}

// A run killed once an update was recorded leaves its downloaded package behind.
void CSetupUpdatePage::dropFinishedDownloads(const QString& interruptedId)
{
    restoreCatalogue->dropFinishedDownloads(
        restoredir::joined(restoreDir, restoredir::tmpDirName), restoredir::updateExt, interruptedId);
}

bool CSetupUpdatePage::rollBackInterrupted()
{
    CUpdateMark mark(restoreDir);
    if (!mark.read())
        return true;
    QString error;
    if (!mark.isValid()) {
        error = QStringLiteral("Corrupt file '") + restoreDir + restoredir::markName + QLatin1Char('\'');
    } else {
        error = mark.rollBack(restoreCatalogue, baseDir, verbose, true, nullptr);
        if (!error.isEmpty())
            error = mark.unfinishedRollback(error);
    }
    if (!error.isEmpty()) {
        pendingError = error;
        runErrors = true;
        return false;
    }
    restoreCatalogue->printMessage(QStringLiteral(" --- Update ") + mark.id
            + QStringLiteral(" was interrupted and has been rolled back"),
        verbose);
    return true;
}

void CSetupUpdatePage::removeUpdates()
{
    QList<CUpdateItem*>& restores = restoreCatalogue->items;
    for (int i = restores.size() - 1; i >= 0; --i) {
        if (stopRequested)
            break;
        if (i >= restores.size())
            continue;
        CUpdateItem* record = restores.at(i);
        if (!restoredir::isRemoveAction(record->action))
            continue;
        const QString error = removeOne(record);
        if (!error.isEmpty()) {
            pendingError = error;
            runErrors = true;
            stopRequested = true;
        }
    }
}

QString CSetupUpdatePage::removeOne(CUpdateItem* record)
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

void CSetupUpdatePage::releaseRestorePackages()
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
        message(frame, MSG_WARNING, QStringLiteral("Warning"),
            QStringLiteral("An old restore package cannot be deleted:<br><br><i>") + error.toHtmlEscaped()
                + QStringLiteral(
                    "</i><br><br>The updates are not affected; the package may be deleted by hand."),
            QMessageBox::Ok);
        QCoreApplication::processEvents();
    }
}

namespace {

bool isSumMismatch(const QString& error)
{
    return error.startsWith(QLatin1String("MD5 sum mismatch"));
}

}

void CSetupUpdatePage::installUpdates()
{
    for (int i = 0; i < serverCatalogue->n_updates(); ++i) {
        if (stopRequested)
            break;
        CUpdateItem* record = serverCatalogue->items.at(i);
        if (!restoredir::isInstallAction(record->action))
            continue;
        const QString id = record->id;
        const QString noticeText = record->message;
        const QString error = installOne(record);
        pendingError = error;
        pendingErrorShown = false;
        if (!error.isEmpty()) {
            runErrors = true;
            stopRequested = true;
        }
        // A notice says what to do now that the update is in; one that failed is not in.
        if (!noticeText.isEmpty() && frame && error.isEmpty())
            showNotice(id, noticeText);
    }
}

// One update as a whole or not at all: the mark stands from before its restore point until it
// is recorded, and a failure after the first change rolls it back at once.
QString CSetupUpdatePage::installOne(CUpdateItem* record)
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
            removeTree(undoDir);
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
QString CSetupUpdatePage::prepareRestorePoint(const QString& id, const QString& undoDir)
{
    if (!localRestore) {
        removeTree(undoDir);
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

QString CSetupUpdatePage::completeInstallation(
    CUpdateMark& mark, const QString& undoDir, const QString& package)
{
    QString error = mark.clear();
    stopAtTestPoint("mark-cleared", mark.id);
    if (!localRestore)
        removeTree(undoDir);
    if (error.isEmpty() && !QFile::remove(package) && QFileInfo::exists(package) && !localRestore)
        error = QStringLiteral("cannot remove ") + package;
    return error;
}

QString CSetupUpdatePage::rollBackInstallation(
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
QString CSetupUpdatePage::recordInstalled(CUpdateItem* record, const QString& undoDir)
{
    if (localRestore)
        return QString();
    QString addedError = addedlist::writeFromRestorePackage(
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
    if (!error.isEmpty()) {
        restoreCatalogue->items.removeOne(copy);
        delete copy;
    }
    return error;
}

void CSetupUpdatePage::showNotice(const QString& id, const QString& text)
{
    if (!noticeDialog)
        noticeDialog = new CSetupMsgDialog(frame);
    // The id is the server's text, not markup: its characters stand for themselves.
    const QString shownId = id.toHtmlEscaped()
                                .replace(QLatin1Char('{'), QStringLiteral("&#123;"))
                                .replace(QLatin1Char('}'), QStringLiteral("&#125;"));
    noticeDialog->addMessage(QStringLiteral("{font size=\"+1\"}{b}Update ") + shownId
        + QStringLiteral(" notice:{/b}{/font}{br}") + text);
    noticeDialog->show();
    QCoreApplication::processEvents();
}

void CSetupUpdatePage::showError()
{
    if (pendingError.isEmpty() || pendingErrorShown)
        return;
    pendingErrorShown = true;
    // The cause stands in the log view and "update.log" as well, above the advice that
    // points there.
    logText(QStringLiteral("\n *** Error: ") + pendingError + QLatin1Char('\n'));
    message(frame, MSG_ERROR, QStringLiteral("Errors"),
        QStringLiteral("Update encountered the following error:<br><br><i>") + pendingError.toHtmlEscaped()
            + QStringLiteral("</i><br><br>and cannot complete normally."),
        QMessageBox::Ok);
}

// The updates of the plan that a stopped run did not get to, as the display names them: removals
// newest first and installations oldest first, in the order the run takes them.
QString CSetupUpdatePage::leftOutText() const
{
    QStringList removals;
    for (int i = restoreCatalogue->n_updates() - 1; i >= 0; --i) {
        const CUpdateItem* record = restoreCatalogue->items.at(i);
        if (restoredir::isRemoveAction(record->action))
            removals.append(record->id);
    }
    QStringList installations;
    for (const CUpdateItem* record : qAsConst(serverCatalogue->items)) {
        if (restoredir::isInstallAction(record->action) && !restoreCatalogue->findUpdate(record->id))
            installations.append(record->id);
    }
    QString text;
    if (!removals.isEmpty())
        text += QStringLiteral("     Not removed: ") + removals.join(QLatin1Char(' ')) + QLatin1Char('\n');
    if (!installations.isEmpty())
        text += QStringLiteral("     Not installed: ") + installations.join(QLatin1Char(' '))
            + QLatin1Char('\n');
    return text;
}

void CSetupUpdatePage::endRun()
{
    showError();
    if (pendingError.isEmpty()) {
        QDir().rmdir(tmpDir);
        QFile::remove(restoreDir + restoredir::taskBeanName);
    }
    pendingError.clear();
    // A stop is no failure, but neither is it success while part of the plan was left out.
    const QString leftOut
        = !runErrors && stopRequested && serverCatalogue && restoreCatalogue ? leftOutText() : QString();
    stoppedShort = !leftOut.isEmpty();
    if (stoppedShort) {
        writeToDisplay(QStringLiteral("\n --- STOPPED before every change was applied.\n") + leftOut);
    } else if (!runErrors) {
        writeToDisplay(QStringLiteral("\n --- DONE.\n"));
    } else {
        // Every failed step changed nothing, was undone at once, or stands under the mark that the
        // next run finishes by itself, as its message says: uninstalling the newest update would
        // take out a good one, or one whose restore package just failed, so that is no advice.
        const QString advice
            = QStringLiteral("\n === THERE WERE ERRORS.\n\n === WHAT TO DO:\n"
                             "  1. Check above messages (they may be found in update log in 'restore'\n"
                             "     directory) and try to eliminate the cause for update failure.\n"
                             "  2. Try to repeat updating; if problem persists, report this to MORV.\n");
        writeToDisplay(advice);
        if (!frame || !display)
            consoleLog += advice;
    }
    if (*runMode == RUN_AUTO) {
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
    finishUpdate();
}

void CSetupUpdatePage::finishUpdate()
{
    appendLogFile();
    if (*runMode != RUN_AUTO) {
        if (statusLabel && frame)
            statusLabel->setText(runErrors ? QStringLiteral("Update failed")
                    : stoppedShort         ? QString(stoppedText)
                                           : QStringLiteral("Update finished successfully"));
        activateStopInstButton(false);
        activateStartUpdateButton(false);
        activateBackButton(false);
        activateCancelButton(false);
        activateFinishButton(true);
        if (downloadOnly && frame)
            enableFinishButton(true);
    }
    running = false;
    emit updateHasFinished();
}

void CSetupUpdatePage::stopUpdate()
{
    stopRequested = true;
    if (separateApplier)
        separateApplier->requestStop();
    if (!frame)
        return;
    if (downloadOnly) {
        // The applier finishes its current update on its own; Cancel leaves the window meanwhile.
        activateStopInstButton(false);
        activateStartUpdateButton(false);
        activateBackButton(false);
        activateCancelButton(true);
        activateFinishButton(false);
        enableStartUpdateButton(false);
        enableBackButton(false);
        enableCancelButton(true);
        enableFinishButton(false);
    } else if (running) {
        // Apply and Back cannot act until the update under way is complete, and the run's end
        // shows what can; Cancel closes the window after that update.
        activateStopInstButton(false);
        activateFinishButton(false);
        activateStartUpdateButton(false);
        activateBackButton(false);
        activateCancelButton(true);
        enableCancelButton(true);
        if (statusLabel)
            statusLabel->setText(QStringLiteral("Update interrupted."));
    }
}

void CSetupUpdatePage::appendLogFile()
{
    if (*runMode == RUN_CHECK_SILENT || (downloadOnly && frame))
        return;
    QFile file(restoreDir + restoredir::logName);
    // Appended to only as a file of its own: a link there goes, what it points to stays.
    dropLink(file.fileName());
    bool written = file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text);
    QString reason = file.errorString();
    if (written) {
        if (const int code = restoredir::closeToOthers(file.handle())) {
            written = false;
            reason = QString::fromLocal8Bit(std::strerror(code));
        }
    }
    if (written) {
        QString block;
        if (file.size() > 10)
            block += QLatin1Char('\n');
        block += QLatin1Char('[') + QDate::currentDate().toString(Qt::TextDate) + QLatin1Char(' ')
            + QTime::currentTime().toString(Qt::TextDate) + QStringLiteral("]\n");
        if (frame && display)
            block += display->toPlainText();
        else
            block += consoleLog;
        block += QLatin1Char('\n');
        // Read with cat like the console: names from packages carry no live terminal controls.
        const QByteArray bytes = qtx::consoleText(block).toLatin1();
        written = file.write(bytes) == bytes.size() && file.flush();
        reason = file.errorString();
        file.close();
    }
    if (!written) {
        // The system's reason tells a read-only directory from a full disk.
        message(frame, MSG_ERROR, QStringLiteral("I/O error"),
            QStringLiteral("Cannot write log file into restore directory\n") + file.fileName()
                + QStringLiteral(": ") + reason,
            QMessageBox::Ok);
        return;
    }
    logWritten = true;
}

// A line for the log view; without one it goes into the run's block of "update.log" only,
// since the console has it from the message already.
void CSetupUpdatePage::logText(const QString& text)
{
    if (frame && display)
        writeToDisplay(text);
    else
        consoleLog += text;
}

void CSetupUpdatePage::writeToDisplay(const QString& text)
{
    if (frame && display) {
        // In a format of its own: the text at the end may be the italic greeting.
        QTextCursor cursor(display->document());
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(text, QTextCharFormat());
        qtx::showLastLineStart(display);
        return;
    }
    qtx::writeConsole(text);
}

void CSetupUpdatePage::appendPlainParagraph(const QString& text)
{
    qtx::appendPlainParagraph(display, text);
}

void CSetupUpdatePage::displayHelpMessage(const QString& text)
{
    const QString program
        = QDir::cleanPath(QDir(restoreDir).absoluteFilePath(QStringLiteral("../bin/morvum")));
    appendPlainParagraph(QStringLiteral("\n\n") + text + QStringLiteral("\n\n")
        + QStringLiteral("Try to apply update from ") + QStringLiteral("Terminal") + QStringLiteral(":\n")
        + program + QStringLiteral(" -m 99\n\n") + QStringLiteral("Please also write to MORV help desk at:\n")
        + QStringLiteral(MORV_HELP_MAIL) + QStringLiteral("\n\n"));
}

void CSetupUpdatePage::handOff()
{
    logWritten = true;
    if (!separateApplier) {
        separateApplier = new CSetupHandOff(this);
        connect(separateApplier, &CSetupHandOff::linesRead, this, &CSetupUpdatePage::appendPlainParagraph);
        connect(separateApplier, &CSetupHandOff::statusChanged, this, [this](const QString& text) {
            if (statusLabel)
                statusLabel->setText(text);
        });
        connect(separateApplier, &CSetupHandOff::finished, this, &CSetupUpdatePage::endHandOff);
    }
    const QString error = separateApplier->start(tmpDir, restoreDir, serverCatalogue, restoreCatalogue);
    if (error.isEmpty()) {
        explainWaiting();
        // A stop asked for while the run was being prepared.
        if (stopRequested)
            separateApplier->requestStop();
        return;
    }
    displayHelpMessage(error);
    runErrors = true;
    finishUpdate();
    if (statusLabel)
        statusLabel->setText(QStringLiteral("Update failed"));
}

// Nothing happens here until the separate applier, which a wrapper script starts, takes the plan:
// the user is told who does the work, so that a silent wait has its reason on screen.
void CSetupUpdatePage::explainWaiting()
{
    // The log view does not wrap: the lines are broken here.
    appendPlainParagraph(QStringLiteral("The changes are handed over to the separate update applier,\n"
                                        "which the update's wrapper script starts. It applies them from\n")
        + tmpDir
        + QStringLiteral("\nand its report appears here as it works. Stop asks it to stop\n"
                         "after its current update."));
    if (statusLabel)
        statusLabel->setText(QStringLiteral("Waiting for the update applier ..."));
}

void CSetupUpdatePage::endHandOff(bool failed)
{
    if (failed) {
        displayHelpMessage(QStringLiteral("Update failed"));
        runErrors = true;
    }
    stoppedShort = !failed && separateApplier->stoppedShort();
    finishUpdate();
}
