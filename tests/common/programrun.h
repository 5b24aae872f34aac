#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// A run of a built program as a calling script makes it: its arguments, its environment and its
// working directory, waited for to its end.
namespace programrun {

struct Run {
    bool finished = false;
    QProcess::ExitStatus status = QProcess::CrashExit;
    int exitCode = -1;
    QByteArray out;
    // Empty when the channels are merged into out.
    QByteArray err;

    // The exit code of a run that ended by itself, else -1.
    int normalExitCode() const { return finished && status == QProcess::NormalExit ? exitCode : -1; }
};

struct Options {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Empty: the test's own.
    QString workingDirectory;
    int timeoutMs = 120000;
    QProcess::ProcessChannelMode channels = QProcess::SeparateChannels;
};

// Runs program and waits for its end; one that outlasts the timeout is killed.
Run run(const QString& program, const QStringList& arguments, const Options& options = Options());

}
