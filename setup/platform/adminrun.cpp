#include "platform/adminrun.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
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
// The shell that runs with the rights, with the arguments: the working directory, the command, the
// run's own directory, pairs of a file name and its SHA-256, "--", names to link. It makes the run's
// directory itself (only it can write there), leaves its mark, copies each file there and runs
// nothing unless every copy is what the request named; the command then runs there, beside links
// to the other files it reads, and what was put there goes again afterwards, the mark too unless the
// command's own code could be read as a declined request (the directory stays while the command's
// log is in it). Without files it runs in the working directory.
const char elevatedShell[]
    = "dir=$1 cmd=$2 run=$3\n"
      "shift 3\n"
      "if ! mkdir -m 755 -- \"$run\" 2>/dev/null; then\n"
      "  printf '%s\\n' \"$run cannot be made as the run's own directory: nothing was run\" >&2; exit 1\n"
      "fi\n"
      ": > \"$run/granted\" || exit 1\n"
      "where=$dir\n"
      "plain() { case $1 in ''|.|..|placed|granted|*/*|*\"\n\"*) printf '%s\\n' \"'$1' is no file name: "
      "nothing was run\" >&2; exit "
      "1;; esac; }\n"
      "while [ $# -ge 2 ] && [ \"$1\" != -- ]; do\n"
      "  plain \"$1\"\n"
      "  where=$run\n"
      "  if [ -L \"$dir/$1\" ] || [ ! -f \"$dir/$1\" ]; then\n"
      "    printf '%s\\n' \"$1 is not a plain file: nothing was run\" >&2; exit 1\n"
      "  fi\n"
      "  printf '%s\\n' \"$1\" >> \"$run/placed\"\n"
      "  cp -- \"$dir/$1\" \"$run/$1\" || exit 1\n"
      "  sum=$(sha256sum < \"$run/$1\") || exit 1\n"
      "  if [ \"${sum%% *}\" != \"$2\" ]; then\n"
      "    rm -f -- \"$run/$1\"\n"
      "    printf '%s\\n' \"$1 changed while administrator rights were asked: nothing was run\" >&2; exit 1\n"
      "  fi\n"
      "  shift 2\n"
      "done\n"
      "[ \"$1\" = -- ] && shift\n"
      "for name do\n"
      "  plain \"$name\"\n"
      "  [ -e \"$run/$name\" ] || [ -L \"$run/$name\" ] || { printf '%s\\n' \"$name\" >> \"$run/placed\"; ln "
      "-s -- \"$dir/$name\" \"$run/$name\"; } || exit 1\n"
      "done\n"
      "cd \"$where\" || exit 1\n"
      "/bin/sh -c \"$cmd\"\n"
      "rc=$?\n"
      "if [ -f \"$run/placed\" ]; then\n"
      "  while IFS= read -r name; do rm -f -- \"$run/$name\"; done < \"$run/placed\"\n"
      "  rm -f -- \"$run/placed\"\n"
      "fi\n"
      "case $rc in 126|127) ;; *) rm -f -- \"$run/granted\"; rmdir -- \"$run\" 2>/dev/null;; esac\n"
      "exit $rc\n";

// Starts the elevated shell "$3" through the program "$1" as pkexec does (in another directory),
// with the rest as its arguments, the run's directory fourth among them; "$2" is the text of a
// declined request. pkexec answers 126 for a
// dismissed and 127 for a refused request, but so may the command itself: only a run that never
// reached the elevated shell (which leaves its mark in the run's directory) was declined.
const char standIn[] = "elevate=$1 declined=$2 run=$7\n"
                       "shift 2\n"
                       "\"$elevate\" /bin/sh -c \"$@\"\n"
                       "rc=$?\n"
                       "if [ ! -e \"$run/granted\" ]; then\n"
                       "  case $rc in 126|127) printf '%s\\n' \"$declined\" >&2; rc=1;; esac\n"
                       "fi\n"
                       "exit $rc\n";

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

void start(QProcess* process, const QString& text, const QString& runDirectory, const Files& files)
{
#ifdef Q_OS_MACOS
    Q_UNUSED(runDirectory);
    Q_UNUSED(files);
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
    QStringList shellArguments {QLatin1String(elevatedShell), name, dir, command,
        runDirectory.isEmpty() ? newRunDirectory() : runDirectory};
    for (const QString& file : files.checked)
        shellArguments << file << fileDigest(QDir(dir).filePath(file));
    shellArguments << QStringLiteral("--") << files.linked;
    if (hasAdministratorRights()) {
        process->start(sh, QStringList {c} + shellArguments, QIODevice::ReadWrite);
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
    process->start(sh,
        QStringList {c, QLatin1String(standIn), name, program, declinedText()} + shellArguments,
        QIODevice::ReadWrite);
#endif
}

QString newRunDirectory()
{
    return QStringLiteral("/tmp/morv-elevated-%1")
        .arg(QString::number(QRandomGenerator::system()->generate64(), 16)
                 .rightJustified(16, QLatin1Char('0')));
}

QString fileDigest(const QString& path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return QString();
    return QString::fromLatin1(hash.result().toHex());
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
