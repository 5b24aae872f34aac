#pragma once

#include "frame/setup_message.h"

#include <QString>

class CUpdateData;
class CUpdateItem;
class CUpdateMark;

// The steps of an update run on the installation: one update installed or removed as a whole,
// the restore packages that are no longer needed dropped, and an update that a killed run left
// half done finished or undone. It works on catalogues that it does not own and knows no widget:
// the report lines go where the catalogues' display points, everything else to its sink.
class CUpdateRun {
    Q_DISABLE_COPY(CUpdateRun)

public:
    // Where the run's messages go: boxes and a log view with a window, the console and the run's
    // block of "update.log" without one.
    class Sink {
    public:
        virtual ~Sink() = default;
        // A box, or console lines without a window, as the message functions show them.
        virtual void tell(MSG_TYPE kind, const QString& title, const QString& text) = 0;
        // A line for the log view; without one it goes into the run's block of "update.log" only,
        // since the console has it from the report already.
        virtual void logText(const QString& text) = 0;
        virtual bool hasWindow() const = 0;
    };

    // Directories end in "/"; with verbose the report lines go to standard output as well.
    CUpdateRun(CUpdateData* serverCatalogue, CUpdateData* restoreCatalogue, const QString& setupDir,
        const QString& restoreDir, const QString& tmpDir, bool verbose, Sink& sink);

    // Package paths are relative to the directory that holds the installation. Empty, or why
    // there is none.
    QString findBaseDir();
    // Finishes or undoes, by its restore package, the update that a killed run left half done, and
    // says so; the downloads of recorded updates go. Empty when that worked or nothing was
    // interrupted; else the cause, which has been shown.
    QString recoverInterrupted();
    // The rollback of an interrupted update alone: empty when there was none or it worked.
    QString rollBackInterrupted();
    QString removeOne(CUpdateItem* record);
    QString installOne(CUpdateItem* record);
    // Drops the kept restore packages of updates that the server has made public since; a
    // failure is shown as a warning and stops nothing.
    void releaseRestorePackages();
    void dropFinishedDownloads(const QString& interruptedId);
    // The "Errors" box, with the cause in the log view and "update.log" above the advice.
    void showError(const QString& error);
    // Appends a run's block, text under its time stamp, to "update.log" in restoreDir; false,
    // with the reason shown, when it cannot be written.
    static bool appendLog(const QString& restoreDir, const QString& text, Sink& sink);

    CUpdateData* const serverCatalogue;
    CUpdateData* const restoreCatalogue;
    const QString setupDir;
    const QString restoreDir;
    const QString tmpDir;
    const bool verbose;
    // In server-restore mode the server provides the restore packages.
    const bool localRestore;

private:
    QString prepareRestorePoint(const QString& id, const QString& undoDir);
    QString completeInstallation(CUpdateMark& mark, const QString& undoDir, const QString& package);
    QString rollBackInstallation(
        CUpdateMark& mark, const QString& id, const QString& package, const QString& error, bool changed);
    QString recordInstalled(CUpdateItem* record);
    QString restoreCataloguePath() const;

    Sink& sink;
    QString baseDir;
};
