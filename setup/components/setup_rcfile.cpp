#include "components/setup_rcfile.h"

#include "components/setup_parameters.h"
#include "engine/setup_wholefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegExp>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const char commentLine[] = "# Added by MORV package manager:\n";

// A version of at least two characters: the current "morv-9" never matches.
const char olderSetupPattern[] = "\\s*(:?\\.|source)\\s+\\S+/morv-[0-9][\\.0-9]*[0-9]/bin/morv.setup-c?sh.*";

bool writeWhole(
    const QString& path, const QByteArray& bytes, QFileDevice::Permissions permissions, QString* failure)
{
    const QString reason = writeWholeFile(path, bytes, permissions);
    if (reason.isEmpty())
        return true;
    if (failure)
        *failure = QStringLiteral("Cannot write file '") + path + QStringLiteral("': ") + reason;
    return false;
}

// The first link on the way from path to its file that belongs to another account; empty when
// every link there is the user's own (who may keep dotfiles elsewhere and link them in).
QString foreignLinkOnTheWay(const QString& path)
{
    const int maxLinks = 40;
    QString at = QFileInfo(path).absoluteFilePath();
    for (int i = 0; i < maxLinks; ++i) {
        struct stat entry;
        if (::lstat(QFile::encodeName(at).constData(), &entry) != 0 || !S_ISLNK(entry.st_mode))
            return QString();
        if (entry.st_uid != ::geteuid())
            return at;
        const QFileInfo link(at);
        at = QDir::cleanPath(QDir(link.absolutePath()).absoluteFilePath(link.symLinkTarget()));
    }
    return QString();
}

} // namespace

QString startupLine(const QString& binDir, const QString& command, const QString& kind)
{
    const QString script = QFileInfo(binDir).absoluteFilePath() + QStringLiteral("/morv.setup-") + kind;
    return command + QLatin1Char(' ') + shellQuoted(script) + QLatin1Char('\n');
}

namespace {

struct StartupFile {
    QString target;
    QByteArray bytes;
    QFileDevice::Permissions permissions;
};

bool readStartupFile(const QString& rcPath, StartupFile& file, QString* failure)
{
    // A start-up file that is a link to a kept dotfile is edited where it lies, so the link stays;
    // only through links of the user's own, so that no one else can point the edit elsewhere.
    const QString foreignLink = foreignLinkOnTheWay(rcPath);
    if (!foreignLink.isEmpty()) {
        if (failure)
            *failure = QStringLiteral("Cannot write file '") + rcPath
                + QStringLiteral("': the link '%1' belongs to another account and is not followed")
                      .arg(foreignLink);
        return false;
    }
    file.target = QFileInfo(rcPath).canonicalFilePath();
    if (file.target.isEmpty())
        return false;
    QFile input(file.target);
    if (!input.open(QIODevice::ReadOnly))
        return false;
    file.bytes = input.readAll();
    file.permissions = input.permissions();
    return input.error() == QFileDevice::NoError;
}

// The previous version is kept first; without it the file is not touched.
bool replaceStartupFile(
    const QString& rcPath, const StartupFile& file, const QByteArray& edited, QString* failure)
{
    const QString backup = rcPath + QStringLiteral(".back");
    QFile::remove(backup);
    if (!writeWhole(backup, file.bytes, file.permissions, failure))
        return false;
    return writeWhole(file.target, edited, file.permissions, failure);
}

QList<QByteArray> linesOf(const QByteArray& bytes)
{
    QList<QByteArray> lines;
    int start = 0;
    while (start < bytes.size()) {
        int end = bytes.indexOf('\n', start);
        end = end < 0 ? bytes.size() : end + 1;
        lines << bytes.mid(start, end - start);
        start = end;
    }
    return lines;
}

QByteArray withLineEnd(const QByteArray& line)
{
    return line.endsWith('\n') ? line : line + '\n';
}

} // namespace

bool removeStartupBlock(const QString& rcPath, const QString& binDir, const QString& command,
    const QString& kind, QString* failure)
{
    if (failure)
        failure->clear();
    StartupFile file;
    if (!readStartupFile(rcPath, file, failure))
        return false;
    const QByteArray setupLine = startupLine(binDir, command, kind).toUtf8();
    const QList<QByteArray> lines = linesOf(file.bytes);
    QByteArray edited;
    bool modified = false;
    for (int i = 0; i < lines.size(); ++i) {
        if (lines.at(i) == commentLine && i + 1 < lines.size() && withLineEnd(lines.at(i + 1)) == setupLine) {
            ++i;
            modified = true;
            continue;
        }
        edited += lines.at(i);
    }
    return modified && replaceStartupFile(rcPath, file, edited, failure);
}

bool editStartupFile(const QString& rcPath, const QString& binDir, const QString& command,
    const QString& kind, QString* failure)
{
    if (failure)
        failure->clear();
    StartupFile file;
    if (!readStartupFile(rcPath, file, failure))
        return false;
    const QByteArray& original = file.bytes;

    const QByteArray setupLine = startupLine(binDir, command, kind).toUtf8();
    const QRegExp older(QLatin1String(olderSetupPattern), Qt::CaseSensitive, QRegExp::RegExp2);
    QByteArray edited;
    edited.reserve(original.size() + setupLine.size() + int(sizeof commentLine));
    bool found = false;
    bool modified = false;
    int start = 0;
    while (start < original.size()) {
        int end = original.indexOf('\n', start);
        end = end < 0 ? original.size() : end + 1;
        const QByteArray line = original.mid(start, end - start);
        start = end;
        // The last line may lack its line end and still be the set-up line.
        const QByteArray complete = line.endsWith('\n') ? line : line + '\n';
        if (!found && complete == setupLine) {
            found = true;
        } else if (older.exactMatch(QString::fromLatin1(complete))) {
            edited += '#';
            modified = true;
        }
        edited += line;
    }
    if (!found) {
        if (!edited.isEmpty() && !edited.endsWith('\n'))
            edited += '\n';
        edited += commentLine;
        edited += setupLine;
        modified = true;
    }
    return modified && replaceStartupFile(rcPath, file, edited, failure);
}
