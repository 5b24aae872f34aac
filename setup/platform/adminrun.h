#pragma once

#include <QString>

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

// Starts process on the text in its working directory, as osascript -e text would.
void start(QProcess* process, const QString& appleScriptText);

// What the process writes to its standard error when the user declined the request.
QString declinedText();

// Whether what a process of start() wrote to its standard error says that the rights were not
// had: the user declined, or nobody can be asked for them here. Only then is nothing run.
bool rightsWithheld(const QString& standardError);

// Whether this program already runs with administrator rights.
bool hasAdministratorRights();

// The program that obtains the rights on systems without osascript ("pkexec" unless set);
// it is started with the command and its arguments. Tests put a stand-in here.
QString elevationProgram();
void setElevationProgram(const QString& program);

} // namespace adminrun
