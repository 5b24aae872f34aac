#pragma once

#include "common/programrun.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// An installation tree as a user has it, with a copy of the built program inside, and runs of
// that copy as a calling script makes them.
namespace installtree {

// root/morv-9/bin/morvsm, a copy of the built program, and with restore root/morv-9/restore.
bool make(const QString& root, bool restore);
QString program(const QString& root);
QString installDir(const QString& root);
QString restoreDir(const QString& root);

// HOME and the settings inside root, the offscreen platform, no session bus.
QProcessEnvironment environment(const QString& root);

using Run = programrun::Run;

// Runs the copied program in root with the arguments and waits for its end.
Run run(const QString& root, const QStringList& arguments, int timeoutMs = 120000);

}
