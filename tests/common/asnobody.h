#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// Rows that need an unprivileged user run this test program again as "nobody" with an argument
// that names what the child does; the child's main looks for it before Qt Test starts.
namespace asnobody {

const char childFlag[] = "--as-nobody-child";

// Empty when the program can be run as nobody; otherwise why not (for QSKIP).
QString unavailable();

// Runs this program as nobody with childFlag followed by args, in the given environment additions;
// waits for it and returns its exit code (-1 when it could not run or crashed). Its standard output
// and error go to output.
int runSelf(const QStringList& args, QString* output, const QStringList& environment = {});

// Runs a program as nobody in the same way, from the working directory; output takes its
// standard output and error.
int runProgram(const QString& program, const QStringList& args, QString* output,
    const QStringList& environment = {}, const QString& workingDirectory = QStringLiteral("/tmp"));

// In main: the child's arguments after childFlag, or an empty list in the parent.
QStringList childArguments(int argc, char** argv);

}
