#pragma once

#include <QString>

#include <memory>

class CSetupBase;
class CUpdateLock;

// The guard of the run's updates: one run at a time changes the installation (it holds the
// restore directory's lock from the update list on until it ends), an update that a killed run
// left half done is finished or undone before anything else, and the window does not close
// under an update being applied. It reads the run's mode, directories and pages from the window.
class CSetupUpdateGuard {
    Q_DISABLE_COPY(CSetupUpdateGuard)

public:
    explicit CSetupUpdateGuard(CSetupBase& run);
    ~CSetupUpdateGuard();

    // Takes the lock of the restore directory for a run that may change the installation; false,
    // with the cause reported and its text in error, when another run holds it or it cannot be
    // made (a restore directory that cannot be written, a full disk): no run changes the
    // installation without it.
    bool lockUpdates(QString& error);
    // Finishes or undoes the update that a killed run left half done, whatever the server offers
    // now; false, with the cause in error, when that failed and the run must end.
    bool recoverInterruptedUpdate(QString& error);
    // Whether an update that a killed run left half done waits in a run that may change the
    // installation: it is then recovered before anything is fetched (recoverBeforeFetch).
    bool recoversBeforeFetch() const;
    // Takes the lock and recovers from the restore directory alone, before the task file and the
    // catalogue are read, so that a server that cannot be reached or sends damaged data keeps
    // no half update in place; false, with the cause in error, when the run must end.
    bool recoverBeforeFetch(QString& error);
    // Once the update list holds the server's catalogue: the download of an update that the
    // recovery before fetch rolled back goes when the server no longer lists that update, as
    // nothing would ever use or remove it.
    void dropUnlistedRecoveredDownload();
    bool updateIsRunning() const;
    // The run stops after the update under way, and the window closes once the run has ended
    // (and written its log). A download-only run ends at once, since the window only watches
    // the separate applier: true when the window may close now.
    bool closeAfterUpdate();

private:
    CSetupBase& run;
    // Held from the update list on until the run ends.
    std::unique_ptr<CUpdateLock> updateLock;
    // The update that recoverBeforeFetch rolled back.
    QString recoveredId;
};
