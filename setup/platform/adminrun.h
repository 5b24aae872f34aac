#pragma once

#include "platform/filesum.h"

#include <QMap>
#include <QString>
#include <QStringList>

class QProcess;

// Running a shell command with administrator rights. The command travels as the AppleScript
// text "do shell script ... with administrator privileges without altering line endings": on
// macOS "osascript" runs it; elsewhere a stand-in of our own reads the same text and obtains the
// rights through pkexec, or runs the command directly when it already has them. Either way the
// process fails with declinedText() on its standard error when the user declines the request,
// and only then: the command's own exit codes pass through unchanged.
namespace adminrun {

// The AppleScript text that runs command (a shell command line) with administrator rights.
QString appleScript(const QString& command);

// The shell command inside such a text; empty when the text is not of that form.
QString shellCommand(const QString& appleScriptText);

// The files of an elevated run, by their names in the process's working directory. The elevated
// shell makes the run's own directory (mktemp, so that no one else chooses its name or can make it
// first) with the log in it, names it on standard error and waits until confirmRunDirectory; it
// then copies every file there, readable by root alone, and checks each copy against the SHA-256
// that the file had when it passed its check (sums), else when the request was made, so that what
// runs is what was checked, and runs the command on the copies. Checked files must be plain files; packages
// may be links to where the downloads lie. In the copies of the filled files runDirectoryToken() names the
// run's directory. The directory goes at every ending. Without files the command runs in the working one.
struct Files {
    QStringList checked;
    QStringList packages;
    QStringList filled;
    QString log;
    // By name, the sums that files had when they were checked (a package when its MD5 sum passed,
    // the unpack files when they were fetched, the parameters when they were written).
    QMap<QString, CFileSum> sums;
};

// What stands for the run's own directory in the filled files.
QString runDirectoryToken();

// Starts process on the text, as osascript -e text would, with the rights, with the files as said
// above.
void start(QProcess* process, const QString& appleScriptText, const Files& files = Files());

// The run's own directory as the elevated shell names it on its standard error: the line is taken
// out of the text; empty while the text does not hold it.
QString takeRunDirectory(QString& standardError);

// Whether a directory can be one of those: root's own, not a link, and not writable by others, so
// that no other account wrote what it holds.
bool isRunDirectory(const QString& path);

// Tells the elevated shell that its log is open, so that it goes on.
void confirmRunDirectory(QProcess* process);

// What the process writes to its standard error when the user declined the request.
QString declinedText();

// Whether what a process of start() wrote to its standard error says that the rights were not
// had: the user declined, or nobody can be asked for them here. Only then is nothing run.
bool rightsWithheld(const QString& standardError);

// Of those, whether nobody can be asked for the rights here (the program that asks is missing).
bool rightsCannotBeAsked(const QString& standardError);

// Whether this program already runs with administrator rights.
bool hasAdministratorRights();

// Whether what a process of start() wrote to its standard error says that the rights were had
// but the checks before the command refused it (a file changed while they were asked, for one).
bool refusedBeforeRunning(const QString& standardError);

// Whether start() can ask someone for the rights here, or needs none: the program that asks is
// there.
bool canAskForRights();

// The program that obtains the rights on systems without osascript ("pkexec" unless set);
// it is started with the command and its arguments. Tests put a stand-in here.
QString elevationProgram();
void setElevationProgram(const QString& program);

} // namespace adminrun
