/*
 * Runs a program, or this test program itself, as the user nobody through setpriv, and lets the
 * relaunched child recover its own arguments. unavailable gives the reason this cannot work, for
 * use before any run. runSelf puts childFlag ahead of the arguments and relaunches this executable
 * through runProgram, which waits for it and collects its merged output. In the child,
 * childArguments finds that flag in main.
 */
#include "asnobody.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStandardPaths>

#include <unistd.h>

namespace asnobody {

QString unavailable()
{
    // setpriv can only switch to another user when the effective user is root.
    if (::geteuid() != 0)
        return QStringLiteral("changing to the user nobody needs root, and this run is not root");
    if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        return QStringLiteral("setpriv is not installed");
    return QString();
}

int runSelf(const QStringList& args, QString* output, const QStringList& environment)
{
    // childFlag goes first, so childArguments finds it at argv[1] in the child.
    return runProgram(QCoreApplication::applicationFilePath(), QStringList {QLatin1String(childFlag)} + args,
        output, environment);
}

int runProgram(const QString& program, const QStringList& args, QString* output,
    const QStringList& environment, const QString& workingDirectory)
{
    QProcess child;
    // The child inherits the system environment, but its home becomes /tmp and the parent's
    // XDG_RUNTIME_DIR is dropped.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), QStringLiteral("/tmp"));
    env.insert(QStringLiteral("USER"), QStringLiteral("nobody"));
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Entries are split at the first '=': "A=b=c" sets A to "b=c". They are applied last, so they
    // override the defaults above.
    for (const QString& entry : environment)
        env.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.setWorkingDirectory(workingDirectory);
    child.start(QStringLiteral("setpriv"),
        QStringList {QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
            QStringLiteral("--clear-groups"), QStringLiteral("--"), program}
            + args);
    // The timeout is 120 seconds. Output is still read when it expires.
    const bool finished = child.waitForFinished(120000);
    if (output)
        *output = QString::fromLocal8Bit(child.readAll());
    // Timing out, failing to start and crashing all return -1, so -1 cannot be told apart from a
    // real exit code of -1.
    if (!finished || child.exitStatus() != QProcess::NormalExit)
        return -1;
    return child.exitCode();
}

QStringList childArguments(int argc, char** argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i) {
        if (QLatin1String(argv[i]) == QLatin1String(childFlag)) {
            for (int j = i + 1; j < argc; ++j)
                args << QString::fromLocal8Bit(argv[j]);
            // A child started with the flag but no arguments still gets a non-empty list, which
            // sets it apart from the parent's empty list.
            if (args.isEmpty())
                args << QString();
            break;
        }
    }
    return args;
}

}
