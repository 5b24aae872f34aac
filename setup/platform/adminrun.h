#pragma once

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

// The files of an elevated run, by their names in the process's working directory: each checked file
// is copied into the run's own directory and checked there against its SHA-256 as it is when the
// request is made, so that the request names what will run; the linked ones are read through links
// from there. With checked files the command runs in the run's directory, else in the working one.
struct Files {
    QStringList checked;
    QStringList linked;
};

// A fresh name for a run's own directory (below /tmp); the elevated shell makes it, mode 755, and
// fails when anything has that name already.
QString newRunDirectory();

// SHA-256 of the file in lower-case hexadecimal; empty when it cannot be read.
QString fileDigest(const QString& path);

// Starts process on the text, as osascript -e text would, with the rights: in runDirectory (a new
// one when empty), where the mark of a granted request is left, with the files as said above.
void start(QProcess* process, const QString& appleScriptText, const QString& runDirectory = QString(),
    const Files& files = Files());

// What the process writes to its standard error when the user declined the request.
QString declinedText();

// Whether what a process of start() wrote to its standard error says that the rights were not
// had: the user declined, or nobody can be asked for them here. Only then is nothing run.
bool rightsWithheld(const QString& standardError);

// Of those, whether nobody can be asked for the rights here (the program that asks is missing).
bool rightsCannotBeAsked(const QString& standardError);

// Whether this program already runs with administrator rights.
bool hasAdministratorRights();

// The program that obtains the rights on systems without osascript ("pkexec" unless set);
// it is started with the command and its arguments. Tests put a stand-in here.
QString elevationProgram();
void setElevationProgram(const QString& program);

} // namespace adminrun
