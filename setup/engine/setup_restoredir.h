#pragma once

#include <QByteArray>
#include <QLatin1String>
#include <QString>

// The names inside an installation and its restore directory, in one place: the update
// catalogue, the restore packages, the in-progress mark, the lock, the run log and the signal
// files of the download-only hand-off. Every layer that builds one of these paths calls this.
namespace restoredir {

// The installation directory inside the base directory, which holds everything a package may
// change, and the restore directory inside it, which no package may change.
extern const QLatin1String installationDirName;
extern const QLatin1String restoreDirName;

// Files of the restore directory.
extern const QLatin1String catalogueName; // "restores.xml"
extern const QLatin1String markName; // "update.inprogress"
extern const QLatin1String lockName; // "update.lock"
extern const QLatin1String logName; // "update.log"
extern const QLatin1String taskBeanName; // "task.bean"
extern const QLatin1String tmpDirName; // "tmp", where packages are downloaded
extern const QLatin1String undoDirName; // "undo", restore packages made for one run only

// Extensions of update and restore packages.
extern const QLatin1String updateExt; // ".pck"
extern const QLatin1String restoreExt; // ".rst"
// Beside the record of an update whose restore package its publisher made: what it added.
extern const QLatin1String addedListExt; // ".added"

// Signal files of the download-only hand-off, in "tmp".
extern const QLatin1String applierStopName; // "A_TERM": the applier stopped
extern const QLatin1String userStopName; // "U_TERM": the user asked to stop
extern const QLatin1String doneName; // "U_DONE": the applier finished

// The plan of an update record.
enum Action {
    ActionNone = 0,
    ActionInstall = 1,
    ActionInstallKeepRestore = 2,
    ActionRemoveLocal = -1,
    ActionRemoveFetched = -2
};
inline bool isInstallAction(int action)
{
    return action > ActionNone;
}
inline bool isRemoveAction(int action)
{
    return action < ActionNone;
}

// Files and directories of the restore directory say what a later run, perhaps root's, undoes:
// group and others never get write permission on them, whatever the umask of the run that makes
// them. Both take write permission away from group and others: 0, or the errno.
int closeToOthers(int fd);
int closeToOthers(const QString& path);
// Writes bytes as the whole new content of a file of the restore directory, as writeWholeFile does,
// closed to others' writes before anything is in it: empty on success, else the reason.
QString writeRestoreFile(const QString& path, const QByteArray& bytes);

// dir with a trailing "/" added when it has none.
QString withSlash(const QString& dir);
// "<dir>/<name>" with one slash between.
QString joined(const QString& dir, const QString& name);
// The restore directory of an installation directory ("…/morv-9" → "…/morv-9/restore/").
QString restoreDirOf(const QString& installDir);
// "restores.xml" inside the restore directory.
QString cataloguePath(const QString& restoreDir);

} // namespace restoredir
