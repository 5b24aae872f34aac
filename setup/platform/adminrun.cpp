#include "platform/adminrun.h"

#include <QDir>
#include <QProcess>
#include <QStringList>

namespace {

const char scriptHead[] = "do shell script \"";
const char scriptTail[] = "\" with administrator privileges without altering line endings";

QString& elevationProgramName()
{
    static QString name = QStringLiteral("pkexec");
    return name;
}

#ifndef Q_OS_MACOS
// Runs "$2" in the directory "$1", as root: directly when already root, else through the
// program "$3". pkexec starts in the target user's home and answers 126 for a dismissed and 127
// for a refused request; either is reported as osascript reports a declined one.
const char standIn[] =
    "dir=$1 cmd=$2 elevate=$3\n"
    "if [ \"$(id -u)\" = 0 ]; then cd \"$dir\" && exec /bin/sh -c \"$cmd\"; exit 1; fi\n"
    "\"$elevate\" /bin/sh -c 'cd \"$1\" && exec /bin/sh -c \"$2\"' sh \"$dir\" \"$cmd\"\n"
    "rc=$?\n"
    "case $rc in 126|127) echo 'execution error: User canceled. (-128)' >&2; exit 1;; esac\n"
    "exit $rc\n";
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
    // pkexec starts elsewhere, so the elevated shell changes into the directory itself.
    const QString dir = QDir(process->workingDirectory()).absolutePath();
    if (command.isEmpty()) {
        // Like osascript on a script it cannot compile: it runs nothing and fails.
        process->start(QStringLiteral("/bin/sh"),
                       {QStringLiteral("-c"), QStringLiteral("echo 'syntax error: not a shell script command' >&2; exit 1")},
                       QIODevice::ReadWrite);
        return;
    }
    process->start(QStringLiteral("/bin/sh"),
                   {QStringLiteral("-c"), QLatin1String(standIn), QStringLiteral("morv-elevate"), dir,
                    command, elevationProgram()},
                   QIODevice::ReadWrite);
#endif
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
