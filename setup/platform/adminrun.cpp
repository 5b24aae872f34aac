#include "platform/adminrun.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include <sys/stat.h>
#include <unistd.h>

#ifndef Q_OS_MACOS
// A static library's resources are registered only when asked for, from outside any namespace.
static void initAdminRunResources()
{
    Q_INIT_RESOURCE(adminrun);
}
#endif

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
// The elevated shell and the stand-in that starts it through the rights program (see their
// comments), kept as scripts of their own so that shellcheck reads them.
QString shellResource(const QString& name)
{
    QFile file(QStringLiteral(":/platform/") + name);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

const QString& elevatedShell()
{
    static const QString text = shellResource(QStringLiteral("elevated.sh"));
    return text;
}

const QString& standIn()
{
    static const QString text = shellResource(QStringLiteral("standin.sh"));
    return text;
}

// Fails with the text "$1" on standard error, running nothing.
const char refusal[] = "printf '%s\\n' \"$1\" >&2; exit 1";

// A file's name, the SHA-256 that its copy must have and the number of bytes to copy: the sum it was
// checked with, else one read now, so that the elevated shell copies exactly the bytes that the sum
// names.
QStringList checkedFile(const QString& dir, const QString& name, const QMap<QString, CFileSum>& sums)
{
    const CFileSum sum = sums.contains(name) ? sums.value(name) : fileSumOf(QDir(dir).filePath(name));
    return {name, sum.isValid() ? sum.sha256 : QString(), QString::number(qMax<qint64>(sum.size, 0))};
}

const char runDirectoryLead[] = "morv-elevate: run directory ";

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

void start(QProcess* process, const QString& text, const Files& files)
{
#ifdef Q_OS_MACOS
    Q_UNUSED(files);
    process->start(QStringLiteral("osascript"), {QStringLiteral("-e"), text}, QIODevice::ReadWrite);
#else
    initAdminRunResources();
    const QString command = shellCommand(text);
    const QString sh = QStringLiteral("/bin/sh");
    const QString c = QStringLiteral("-c");
    const QString name = QStringLiteral("morv-elevate");
    if (elevatedShell().isEmpty() || standIn().isEmpty()) {
        // An empty script would run nothing and succeed.
        process->start(sh, {c, QLatin1String(refusal), name, QStringLiteral("the elevated shell is missing")},
            QIODevice::ReadWrite);
        return;
    }
    if (command.isEmpty()) {
        // Like osascript on a script it cannot compile: it runs nothing and fails.
        process->start(sh,
            {c, QLatin1String(refusal), name, QStringLiteral("syntax error: not a shell script command")},
            QIODevice::ReadWrite);
        return;
    }
    // pkexec starts elsewhere, so the elevated shell changes into the directory itself.
    const QString dir = QDir(process->workingDirectory()).absolutePath();
    const auto shellArguments = [&](bool viaStandIn) {
        QStringList arguments {elevatedShell(), name, dir, command,
            viaStandIn ? QStringLiteral("1") : QStringLiteral("0"),
            files.log.isEmpty() ? QStringLiteral("run.log") : files.log};
        // Counts, not separators: a file may be named "--".
        arguments << QString::number(files.checked.size());
        for (const QString& file : files.checked)
            arguments << checkedFile(dir, file, files.sums);
        arguments << QString::number(files.packages.size());
        for (const QString& file : files.packages)
            arguments << checkedFile(dir, file, files.sums);
        return arguments << files.filled;
    };
    if (hasAdministratorRights()) {
        process->start(sh, QStringList {c} + shellArguments(false), QIODevice::ReadWrite);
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
    process->start(sh, QStringList {c, standIn(), name, program, declinedText()} + shellArguments(true),
        QIODevice::ReadWrite);
#endif
}

QString runDirectoryToken()
{
    return QStringLiteral("@MORV_RUN_DIRECTORY@");
}

QString takeRunDirectory(QString& standardError)
{
    const QString lead = QLatin1String(runDirectoryLead);
    const int from = standardError.indexOf(lead);
    if (from < 0 || (from > 0 && standardError.at(from - 1) != QLatin1Char('\n')))
        return QString();
    const int end = standardError.indexOf(QLatin1Char('\n'), from);
    if (end < 0)
        return QString();
    const QString directory = standardError.mid(from + lead.size(), end - from - lead.size());
    standardError.remove(from, end - from + 1);
    return directory;
}

bool isRunDirectory(const QString& path)
{
    struct stat entry;
    return QDir::isAbsolutePath(path) && ::lstat(QFile::encodeName(path).constData(), &entry) == 0
        && S_ISDIR(entry.st_mode) && entry.st_uid == 0 && (entry.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

void confirmRunDirectory(QProcess* process)
{
    process->write("\n");
}

bool rightsWithheld(const QString& standardError)
{
    return standardError.contains(declinedText()) || standardError.contains(QLatin1String(unavailableLead));
}

bool rightsCannotBeAsked(const QString& standardError)
{
    return standardError.contains(QLatin1String(unavailableLead));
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

bool refusedBeforeRunning(const QString& standardError)
{
    return standardError.contains(QLatin1String(": nothing was run"));
}

bool canAskForRights()
{
#ifdef Q_OS_MACOS
    return true;
#else
    return hasAdministratorRights() || !elevationProgramPath().isEmpty();
#endif
}

} // namespace adminrun
