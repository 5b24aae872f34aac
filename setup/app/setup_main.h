#pragma once

#include <QByteArray>
#include <QString>

class CSetupWindow;

// The program's entry: reads the command line, runs the chosen mode, returns the exit code.
int setupMain(int argc, char* argv[]);

// After the event loop of a check or automatic run: writes the result file (when
// resultFile is given) and sets the exit code. Graphical setup keeps the loop's code.
void post_process(CSetupWindow& window, int mode, const QString* resultFile, int& exitCode);

// The pieces of post_process that do not need a window.
QByteArray resultFileBytes(bool failed, bool expired, int newUpdates, int totalUpdates);
int resultExitCode(bool failed, bool expired, int newUpdates);
// Replaces the file as a whole, so that a reader never sees half of it. Empty on success, else
// the system's reason; nothing is left behind then, and an old file stays as it was.
QString writeResultFile(const QString& path, const QByteArray& bytes);
