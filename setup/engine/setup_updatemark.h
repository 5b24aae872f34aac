#pragma once

#include <QLatin1String>
#include <QString>

class CUpdateData;

// The in-progress mark of the restore directory: it names the update whose changes to the
// installation have begun and not yet ended, installing or removing it. While it stands the
// update counts as not installed, and the next run that changes the installation rolls it back
// by its restore package before anything else, so that a killed run never leaves half an update.
class CUpdateMark {
public:
    // How far the last rollBack came with the files of the installation.
    enum RollbackOutcome {
        NothingRestored, // stopped before its restore package was read
        PackageUnusable, // its restore package is missing or refused; nothing changed
        PartlyRestored, // stopped after it had changed files
        FilesRestored // the files are as before the update (or were never changed)
    };

    explicit CUpdateMark(const QString& restoreDir);

    // True when a mark stands; its id, package directory and whether a rollback has begun are
    // then read.
    bool read();
    // Written aside, renamed into place and synced with its directory: it is on disk before the
    // first change. packageDir is empty for a restore package kept with the others, else
    // restoredir::undoDirName.
    QString set(const QString& id, const QString& packageDir);
    // The mark says from now on that a rollback of its update has begun to change files, before
    // the first change: the words of a later rollback that cannot finish follow it. A third
    // line, which earlier versions pass over.
    QString setRollbackStarted();
    QString clear();

    // Takes the marked update back out: applies its restore package when asked and the package
    // is recorded in the catalogue beside it (from the first change on it is; a missing one is
    // then an error), then drops the update's record from "restores.xml" and from the catalogue
    // in memory, deletes its restore packages and clears the mark, in this order, so that a
    // rollback that is itself killed can be repeated. The mark stays when a step fails;
    // rollbackOutcome then tells how far it came.
    QString rollBack(CUpdateData* restoreCatalogue, const QString& baseDir, bool verbose, bool applyPackage,
        bool* applied);

    // A mark whose id this program could have written.
    bool isValid() const;

    // The words for a rollback of the marked update that could not finish, with why and what
    // helps; the mark and the restore package stay, so that a later run finishes it once the
    // cause is mended. Read after rollBack: its words follow what the rollback changed.
    QString unfinishedRollback(const QString& reason) const;

    QString restoreDir;
    QString id;
    QString packageDir;
    // A rollback of the marked update has begun to change files, in this run or an earlier one.
    bool rollbackStarted = false;
    RollbackOutcome rollbackOutcome = NothingRestored;
    // Every file that the last rollBack could not restore is kept from it by a directory of the
    // update that holds what others put there.
    bool blockedByOthers = false;

private:
    QString write();
    QString recordedState() const;
    QString markPath() const;
    QString packageDirectory() const;
    QString packagePath() const;
};

// Test support, off unless the environment variable MORVSM_TEST_STOP_AT names the point and the
// update as "point:id": the process then stops itself (SIGSTOP) there, so that a test can kill
// it at a moment that no file on disk shows. Points: "first-change" (restore point made,
// nothing changed yet), "file-restored" (a restore package has put one file back) and
// "recording" (every change made, the update not yet recorded).
void stopAtTestPoint(const char* point, const QString& id);
