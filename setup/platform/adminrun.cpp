#include "platform/adminrun.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include <unistd.h>

namespace {

const char scriptHead[] = "do shell script \"";
const char scriptTail[] = "\" with administrator privileges without altering line endings";
// How a refusal begins when nobody can be asked for the rights here.
const char unavailableLead[] = "administrator rights cannot be requested here: ";

QString& elevationProgramName()
{
    static QString name = QStringLiteral("pkexec");
    return name;
}

#ifndef Q_OS_MACOS
// Runs "$2" in the directory "$1" through the program "$3", which starts the elevated shell with
// its arguments as pkexec does; pkexec starts in the target user's home. pkexec answers 126 for a
// dismissed and 127 for a refused request, but so may the command itself: only a run that never
// reached the elevated shell (which leaves its mark in a directory of ours) was declined.
const char standIn[] = "dir=$1 cmd=$2 elevate=$3\n"
                       "mark=$(mktemp -d) || exit 1\n"
                       "\"$elevate\" /bin/sh -c ': > \"$3/granted\"; cd \"$1\" && exec /bin/sh -c \"$2\"' sh "
                       "\"$dir\" \"$cmd\" \"$mark\"\n"
                       "rc=$?\n"
                       "if [ ! -e \"$mark/granted\" ]; then\n"
                       "  case $rc in 126|127) printf '%s\\n' \"$4\" >&2; rc=1;; esac\n"
                       "fi\n"
                       "rm -rf \"$mark\"\n"
                       "exit $rc\n";

// Runs "$2" in the directory "$1" as the user that we are.
const char directRun[] = "cd \"$1\" && exec /bin/sh -c \"$2\"";

// Fails with the text "$1" on standard error, running nothing.
const char refusal[] = "printf '%s\\n' \"$1\" >&2; exit 1";

// The program that obtains the rights as an absolute path; empty when it is not installed.
QString elevationProgramPath()
{
    const QString name = adminrun::elevationProgram();
    if (QFileInfo(name).isAbsolute())
        return QFileInfo(name).isExecutable() ? name : QString();
    return QStandardPaths::findExecutable(name);
}
#endif

} // namespace

namespace adminrun {

QString appleScript(const QString& command)
{
    QString quoted = command;
    quoted.replace(QLatin1String("\\"), QLatin1String("\\\\"));
    quoted.replace(QLatin1String("\""), QLatin1String("\\\""));
    return QLatin1String(scriptHead) + quoted + QLatin1String(scriptTail);
}

QString shellCommand(const QString& text)
{
    const QString head = QLatin1String(scriptHead);
    const QString tail = QLatin1String(scriptTail);
    if (!text.startsWith(head) || !text.endsWith(tail) || text.size() < head.size() + tail.size())
        return QString();
    const QString body = text.mid(head.size(), text.size() - head.size() - tail.size());
    QString command;
    for (int i = 0; i < body.size(); ++i) {
        QChar c = body.at(i);
        if (c == QLatin1Char('"'))
            return QString(); // an unescaped quote ends the string early: not our form
        if (c == QLatin1Char('\\')) {
            if (++i == body.size())
                return QString();
            c = body.at(i);
            if (c == QLatin1Char('n'))
                c = QLatin1Char('\n');
            else if (c == QLatin1Char('t'))
                c = QLatin1Char('\t');
            else if (c == QLatin1Char('r'))
                c = QLatin1Char('\r');
        }
        command += c;
    }
    return command;
}

void start(QProcess* process, const QString& text)
{
#ifdef Q_OS_MACOS
    process->start(QStringLiteral("osascript"), {QStringLiteral("-e"), text}, QIODevice::ReadWrite);
#else
    const QString command = shellCommand(text);
    const QString sh = QStringLiteral("/bin/sh");
    const QString c = QStringLiteral("-c");
    const QString name = QStringLiteral("morv-elevate");
    if (command.isEmpty()) {
        // Like osascript on a script it cannot compile: it runs nothing and fails.
        process->start(sh,
            {c, QLatin1String(refusal), name, QStringLiteral("syntax error: not a shell script command")},
            QIODevice::ReadWrite);
        return;
    }
    // pkexec starts elsewhere, so the elevated shell changes into the directory itself.
    const QString dir = QDir(process->workingDirectory()).absolutePath();
    if (hasAdministratorRights()) {
        process->start(sh, {c, QLatin1String(directRun), name, dir, command}, QIODevice::ReadWrite);
        return;
    }
    const QString program = elevationProgramPath();
    if (program.isEmpty()) {
        process->start(sh,
            {c, QLatin1String(refusal), name,
                QLatin1String(unavailableLead)
                    + QStringLiteral("%1 is not installed").arg(QFileInfo(elevationProgram()).fileName())},
            QIODevice::ReadWrite);
        return;
    }
    process->start(
        sh, {c, QLatin1String(standIn), name, dir, command, program, declinedText()}, QIODevice::ReadWrite);
#endif
}

bool rightsWithheld(const QString& standardError)
{
    return standardError.contains(declinedText()) || standardError.contains(QLatin1String(unavailableLead));
}

QString declinedText()
{
    return QStringLiteral("execution error: User canceled. (-128)");
}

bool hasAdministratorRights()
{
    return ::geteuid() == 0;
}

QString elevationProgram()
{
    return elevationProgramName();
}

void setElevationProgram(const QString& program)
{
    elevationProgramName() = program;
}

} // namespace adminrun
