/*
 * Carries out the update plan that the list page prepared, in the window's log view or on the
 * console. startUpdate(QLabel*) sets the state and the buttons, then a timer calls startUpdate(),
 * which builds a fresh CUpdateRun. That run rolls back an interrupted run, then does every planned
 * removal and every planned installation, or hands the plan to a separate applier. Both ways end
 * in finishUpdate, which writes the log, sets the status and buttons, clears running and emits
 * updateHasFinished. The flags running, stopRequested, runErrors, stoppedShort and logWritten, and
 * pendingError with pendingErrorShown, carry the run's state between these steps and the stop and
 * recovery entry points.
 */
#include "setup_updatepage.h"

#include "engine/setup_restoredir.h"
#include "engine/setup_updatedata.h"
#include "engine/setup_updateitem.h"
#include "engine/setup_updatemark.h"
#include "frame/setup_utils.h"
#include "qtx/consoletext.h"
#include "qtx/plaintextlog.h"
#include "qtx/xmlhelpers.h"
#include "updates/setup_handoff.h"
#include "updates/setup_msgdialog.h"
#include "updates/setup_updaterun.h"
#include "updates/setup_updateview.h"

#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QDomElement>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPalette>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>

namespace {

// The delay before a prepared run starts, in milliseconds.
const int startDelay = 10;

// The status text that finishUpdate shows when a run ended without errors but with part of the
// plan left out.
const char stoppedText[] = "Update stopped: not every change was applied";

using restoredir::withSlash;

} // namespace

CSetupUpdatePage::CSetupUpdatePage(int* runMode, QObject* parent)
    : CSetupPage(runMode, parent)
{
}

// Appends the log view's text to the log file if it holds text that no run's end has written yet;
// frame and displayGuard are tested before the view is read.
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

// True only while a hand-off run is under way and the separate applier has started on the plan.
bool CSetupUpdatePage::handOffTaken() const
{
    return running && downloadOnly && frame && separateApplier && separateApplier->applierHasStarted();
}

// Ends a hand-off run for the page. The applier either gives up a plan it has not taken yet or is
// asked to stop after its current update. Returns whether the plan was withdrawn; returns false
// and does nothing when no hand-off run is active.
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
    // Set so that finishUpdate shows the stopped text rather than success.
    stoppedShort = true;
    finishUpdate();
    return withdrawn;
}

void CSetupUpdatePage::setupPage()
{
    CSetupPage::setupPage();
    // Each run supplies its own status label through startUpdate.
    statusLabel = nullptr;
    if (frame) {
        titleLabel = new QLabel;
        display = updateview::makeLogView();
        displayGuard = display;
        qtx::keepCursorInSightOnResize(display);
        display->setPalette(logViewPalette(frame->palette()));
        layout = new QVBoxLayout;
        layout->addWidget(titleLabel);
        layout->addWidget(display, 100);
        frame->setLayout(layout);
    }
    // Before any run there is nothing for the destructor to append.
    logWritten = true;
}

// Reads the title and the optional message of the task. The result is false if either could not be
// read, and the title then reads "XML error".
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

// Each directory is kept with a trailing slash because later code appends file names to it
// directly, as in restoreDir + restoredir::logName.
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

void CSetupUpdatePage::startUpdate(QLabel* status)
{
    // Apply while a stopped run still finishes its current update would nest a second run.
    if (running)
        return;
    // Set before events are processed further down, so that a second call made meanwhile returns
    // at once.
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
    // Lets the button changes show before the work starts. The timer then runs the work after
    // control has returned to the event loop.
    QCoreApplication::processEvents();
    QTimer::singleShot(startDelay, this, qOverload<>(&CSetupUpdatePage::startUpdate));
}

void CSetupUpdatePage::startUpdate()
{
    // Each run gets a new CUpdateRun over the current catalogues and directories.
    makeRun();
    runErrors = false;
    pendingError.clear();
    pendingErrorShown = false;
    stoppedShort = false;
    consoleLog.clear();
    if (frame && statusLabel)
        statusLabel->setText(QStringLiteral("Applying changes ..."));

    // Without both catalogues there is no plan; endRun reports the error and ends the run.
    if (!serverCatalogue || !restoreCatalogue) {
        pendingError = QStringLiteral("No update data");
        runErrors = true;
        endRun();
        return;
    }
    pendingError = updateRun->findBaseDir();
    if (!pendingError.isEmpty()) {
        runErrors = true;
        endRun();
        return;
    }

    // The view is null in auto mode or without a window, so the catalogue's output stays off the
    // window.
    QTextEdit* view = *runMode != RUN_AUTO && frame ? display : nullptr;
    restoreCatalogue->setDisplay(view);
    restoreCatalogue->fileName = restoredir::catalogueName;

    // An earlier interrupted run is rolled back before this plan touches anything; if that fails,
    // no step of the plan is tried.
    pendingError = updateRun->rollBackInterrupted();
    if (!pendingError.isEmpty()) {
        runErrors = true;
        showError();
        // Lets the error show before endRun writes the closing lines.
        QCoreApplication::processEvents();
        endRun();
        return;
    }

    // With a window, a download-only plan goes to the separate applier; endHandOff, not endRun,
    // ends that run.
    if (downloadOnly && frame) {
        handOff();
        return;
    }

    // Removals come before installations; a removal error ends the run here, so no installation is
    // tried.
    removeUpdates();
    if (!pendingError.isEmpty()) {
        showError();
        QCoreApplication::processEvents();
        endRun();
        return;
    }
    updateRun->releaseRestorePackages();
    serverCatalogue->setDisplay(view);
    installUpdates();
    endRun();
}

// Clears the kept-directory reasons so that takeKeptDirectoriesLine reports only this run's
// directories, then replaces any earlier run object.
void CSetupUpdatePage::makeRun()
{
    // Directories kept before this run are not this run's to count.
    for (CUpdateData* catalogue : {serverCatalogue, restoreCatalogue}) {
        if (catalogue)
            catalogue->keptReasons.clear();
    }
    updateRun.reset(new CUpdateRun(
        serverCatalogue, restoreCatalogue, setupDir, restoreDir, tmpDir, *runMode == RUN_AUTO, *this));
}

// Returns an empty text at once without a restore catalogue or while a run is active. Without a
// standing mark it only returns the recovery's error and leaves the log alone. With a mark it
// resets the error state, shows the recovery's output, and records whether it failed.
QString CSetupUpdatePage::recoverInterrupted()
{
    if (!restoreCatalogue || running)
        return QString();
    const bool interrupted = CUpdateMark(restoreDir).read();
    if (interrupted) {
        runErrors = false;
        pendingError.clear();
        pendingErrorShown = false;
        consoleLog.clear();
        restoreCatalogue->setDisplay(*runMode != RUN_AUTO && frame ? display : nullptr);
    }
    makeRun();
    const QString error = updateRun->recoverInterrupted();
    if (!interrupted)
        return error;
    runErrors = !error.isEmpty();
    // With a window the log view holds the recovery: the run's block or the page's end logs it.
    if (frame && display)
        logWritten = false;
    else
        appendLogFile();
    return error;
}

// Walks the restore records newest first and removes each one marked for removal. The first error
// becomes pendingError and stops the loop.
void CSetupUpdatePage::removeUpdates()
{
    QList<CUpdateItem*>& restores = restoreCatalogue->items;
    for (int i = restores.size() - 1; i >= 0; --i) {
        if (stopRequested)
            break;
        // A removal can shorten the list, so an index past its end is skipped.
        if (i >= restores.size())
            continue;
        CUpdateItem* record = restores.at(i);
        if (!restoredir::isRemoveAction(record->action))
            continue;
        const QString error = updateRun->removeOne(record);
        if (!error.isEmpty()) {
            pendingError = error;
            runErrors = true;
            stopRequested = true;
        }
    }
}

// Installs the server records marked for installation, oldest first. The first error stops the
// loop, so pendingError keeps that error.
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
        const QString error = updateRun->installOne(record);
        pendingError = error;
        // Cleared so that endRun's showError shows this error.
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

// Reuses one dialog, so each notice of a run is added to it.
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
    // Each pending error is shown once, however many ends of the run call this.
    if (pendingError.isEmpty() || pendingErrorShown)
        return;
    pendingErrorShown = true;
    updateRun->showError(pendingError);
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
        // An installation counts as left out only while the restore catalogue has no record of its
        // id, so one done before the stop is not listed.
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
    // The temporary directory and the task file are removed only when the run had no error. rmdir
    // takes the directory out only if it is empty.
    if (pendingError.isEmpty()) {
        QDir().rmdir(tmpDir);
        QFile::remove(restoreDir + restoredir::taskBeanName);
    }
    // Cleared so that later calls to showError show nothing more.
    pendingError.clear();
    // A stop is no failure, but neither is it success while part of the plan was left out.
    if (updateRun) {
        const QString kept = updateRun->takeKeptDirectoriesLine();
        if (!kept.isEmpty()) {
            writeToDisplay(QLatin1Char('\n') + kept);
            // writeToDisplay sends the line to the console only, so the log text needs it too.
            if (!frame || !display)
                consoleLog += QLatin1Char('\n') + kept;
        }
    }
    // Left-out updates count only for a stop without errors. For example, a stop after two of
    // three installations lists the third under "Not installed:", and the status shows
    // stoppedText.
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
    // In auto mode the console output ends with a newline and is flushed.
    if (*runMode == RUN_AUTO) {
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
    finishUpdate();
}

// The common end of endRun, leaveHandOff, endHandOff and a failed hand-off. The status shows
// errors before a short stop, and a short stop before success, and Finish is the only button left
// active.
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
    // Cleared before the signal, so that handlers see the run as ended.
    running = false;
    emit updateHasFinished();
}

// The stop flag is only checked between updates, so the update under way completes first. An
// existing applier is asked to stop as well.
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
    // Nothing is written in silent check mode, or for a hand-off with a window, since the applier
    // writes its own report into the restore directory.
    if (*runMode == RUN_CHECK_SILENT || (downloadOnly && frame))
        return;
    // logWritten is set only when the append succeeds, so the destructor can try again.
    if (CUpdateRun::appendLog(restoreDir, frame && display ? display->toPlainText() : consoleLog, *this))
        logWritten = true;
}

void CSetupUpdatePage::tell(MSG_TYPE kind, const QString& title, const QString& text)
{
    message(frame, kind, title, text, QMessageBox::Ok);
}

bool CSetupUpdatePage::hasWindow() const
{
    return frame;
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

// Without a view the text goes only to the console; callers that need it in the log also add it to
// consoleLog, as endRun does.
void CSetupUpdatePage::writeToDisplay(const QString& text)
{
    if (frame && display) {
        updateview::insertAtEnd(display, text);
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
    // The program path is taken from the bin directory beside restoreDir; cleanPath takes out the
    // "..".
    const QString program
        = QDir::cleanPath(QDir(restoreDir).absoluteFilePath(QStringLiteral("../bin/morvum")));
    appendPlainParagraph(QStringLiteral("\n\n") + text + QStringLiteral("\n\n")
        + QStringLiteral("Try to apply update from ") + QStringLiteral("Terminal") + QStringLiteral(":\n")
        + program + QStringLiteral(" -m 99\n\n") + QStringLiteral("Please also write to MORV help desk at:\n")
        + QStringLiteral(MORV_HELP_MAIL) + QStringLiteral("\n\n"));
}

void CSetupUpdatePage::handOff()
{
    // The applier writes the report of this run, so this page has no log of it to write.
    logWritten = true;
    // The applier and its connections are made once and reused by later runs.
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
    // A short stop is taken from the applier only when the run did not fail.
    stoppedShort = !failed && separateApplier->stoppedShort();
    finishUpdate();
}
