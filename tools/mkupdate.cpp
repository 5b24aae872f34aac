// mkupdate OUT_DIR ID TREE [--date D] [--description TEXT] [--message TEXT] [--remove PATH]...
// Packs every file and link below TREE, under its path relative to TREE, into OUT_DIR/ID.pck
// and adds or replaces its record in OUT_DIR/updates.xml. Files keep their modes, links their
// texts, and directories whose mode differs from 0755 get it by permission entries; what
// cannot travel in a package (empty directories, sockets, pipes, devices) is named on
// standard error. A name or link target that the package could not carry (a colon, a line end, a
// NUL, bytes that are not text in the file names' encoding) and an entry that does not lie below
// the installation directory "morv-9" end the run before anything is written.

#include "engine/setup_fileops.h"
#include "engine/setup_packageformat.h"
#include "engine/setup_packagepermissions.h"
#include "engine/setup_restoredir.h"
#include "engine/setup_updatedata.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The mode a directory is taken to have; one with another mode gets a permission entry.
const unsigned usualDirectoryMode = 0755;

int usage()
{
    fprintf(stderr,
        "usage: mkupdate OUT_DIR ID TREE [--date D] [--description TEXT] "
        "[--message TEXT] [--remove PATH]...\n");
    return 2;
}

int fail(const QString& text)
{
    fprintf(stderr, "mkupdate: %s\n", text.toLocal8Bit().constData());
    return 1;
}

void skipped(const QString& path, const char* why)
{
    fprintf(stderr, "mkupdate: skipped '%s': %s\n", path.toLocal8Bit().constData(), why);
}

// Why a text of the catalogue record cannot be carried: XML has no way to write the control
// characters other than tab and line ends, so the catalogue would not be read back.
QString uncarriableText(const char* what, const QString& text)
{
    for (const QChar character : text) {
        const ushort code = character.unicode();
        if (code < 0x20 && code != '\t' && code != '\n' && code != '\r')
            return QStringLiteral(
                "the %1 cannot be carried in a catalogue: it holds the control character U+%2")
                .arg(QLatin1String(what))
                .arg(code, 4, 16, QLatin1Char('0'));
    }
    return QString();
}

// The lists of a package that carries the tree as it is.
struct TreeLists {
    QStringList dests;
    QStringList sources;
    QStringList links;
    QStringList targets;
    QStringList permissions;
    // Why the first path that the package would have to name cannot be carried; empty when all can.
    QString refused;
};

// Why a path cannot be named in a package: the format ends a path at its first colon (a word
// follows it), and a line end or a NUL would not be the same name in a report or a catalogue.
QString uncarriable(const QString& path)
{
    const struct {
        QChar character;
        const char* name;
    } forbidden[] = {{QLatin1Char(':'), "a colon"}, {QLatin1Char('\n'), "a line end"}, {QChar(0), "a NUL"}};
    for (const auto& one : forbidden) {
        if (path.contains(one.character)) {
            QString shown = path;
            shown.replace(QLatin1Char('\n'), QStringLiteral("\\n")).replace(QChar(0), QStringLiteral("\\0"));
            return QStringLiteral("'%1' cannot be carried in a package: its name holds %2")
                .arg(shown, QLatin1String(one.name));
        }
    }
    return QString();
}

// A name as the file system holds it, with every byte that is not part of valid UTF-8 shown
// as \xNN, so that the name on standard error says which bytes are meant.
QString shownBytes(const QByteArray& raw)
{
    QString shown;
    int at = 0;
    while (at < raw.size()) {
        const uchar lead = uchar(raw.at(at));
        const int length = lead < 0x80 ? 1
            : (lead >> 5) == 0x6       ? 2
            : (lead >> 4) == 0xe       ? 3
            : (lead >> 3) == 0x1e      ? 4
                                       : 0;
        const QByteArray sequence = raw.mid(at, qMax(length, 1));
        const QString decoded = QString::fromUtf8(sequence);
        if (length > 0 && sequence.size() == length && decoded.toUtf8() == sequence) {
            shown += decoded;
            at += length;
        } else {
            shown += QStringLiteral("\\x%1").arg(lead, 2, 16, QLatin1Char('0'));
            ++at;
        }
    }
    return shown;
}

// True when the bytes read back from their text are the same bytes: the package holds names and
// link targets as text, and a client writes them back in the file names' encoding.
bool isText(const QByteArray& raw)
{
    return QFile::encodeName(QFile::decodeName(raw)) == raw;
}

// Why an entry of the tree, or a removal relative to the base, does not lie below the
// installation directory, which alone a client lets a package change; empty when it does.
QString outsideInstallation(const QString& path, bool mayBeTopDirectory)
{
    const QString clean = QDir::cleanPath(path);
    const QString top = restoredir::installationDirName;
    if (clean.startsWith(top + QLatin1Char('/')) || (mayBeTopDirectory && clean == top))
        return QString();
    return QStringLiteral("'%1' lies outside the installation: a package carries only what lies below %2/")
        .arg(path, top);
}

struct Entry {
    QString path;
    QByteArray native;
    unsigned mode;
};

// Every entry below root as the file system names it, read by the directory itself: a name that
// the file names' encoding cannot decode is seen too, where a directory iterator passes over it.
void collectTree(const QByteArray& root, const QByteArray& relative, QList<Entry>& entries)
{
    const QByteArray directory = relative.isEmpty() ? root : root + '/' + relative;
    DIR* handle = ::opendir(directory.constData());
    if (!handle) {
        if (!relative.isEmpty())
            skipped(shownBytes(relative), "cannot be read");
        return;
    }
    while (const dirent* one = ::readdir(handle)) {
        const QByteArray name(one->d_name);
        if (name == "." || name == "..")
            continue;
        const QByteArray path = relative.isEmpty() ? name : relative + '/' + name;
        struct stat st;
        if (::lstat((root + '/' + path).constData(), &st) != 0) {
            skipped(shownBytes(path), "cannot be read");
            continue;
        }
        entries.append({QFile::decodeName(path), path, unsigned(st.st_mode)});
        if (S_ISDIR(st.st_mode))
            collectTree(root, path, entries);
    }
    ::closedir(handle);
}

// Every file, directory and link below root, sorted, so that a directory comes before what lies
// below it and packages repeat; carrying gets the directories with a file or link somewhere
// below.
QList<Entry> readTree(const QString& root, QSet<QString>& carrying)
{
    QList<Entry> found;
    collectTree(QFile::encodeName(root), QByteArray(), found);
    std::sort(found.begin(), found.end(), [](const Entry& a, const Entry& b) { return a.path < b.path; });

    QList<Entry> entries;
    for (const Entry& entry : found) {
        if (!S_ISLNK(entry.mode) && !S_ISREG(entry.mode) && !S_ISDIR(entry.mode)) {
            skipped(entry.path, "not a file, directory or link");
            continue;
        }
        entries.append(entry);
        if (!S_ISDIR(entry.mode)) {
            for (int slash = entry.path.indexOf('/'); slash > 0; slash = entry.path.indexOf('/', slash + 1))
                carrying.insert(entry.path.left(slash));
        }
    }
    return entries;
}

// The target of a link as the file system holds it.
QByteArray rawLinkTarget(const QByteArray& native)
{
    QByteArray buffer(256, Qt::Uninitialized);
    for (;;) {
        const ssize_t n = ::readlink(native.constData(), buffer.data(), size_t(buffer.size()));
        if (n < 0)
            return QByteArray();
        if (n < buffer.size())
            return buffer.left(int(n));
        buffer.resize(buffer.size() * 4);
    }
}

// Why an entry of the tree cannot travel as it is; empty when it can.
QString uncarriableEntry(const QByteArray& root, const Entry& entry)
{
    if (!isText(entry.native))
        return QStringLiteral("'%1' cannot be carried in a package: its name is not valid text in the file "
                              "names' encoding (UTF-8)")
            .arg(shownBytes(entry.native));
    QString refused = outsideInstallation(entry.path, S_ISDIR(entry.mode));
    if (refused.isEmpty())
        refused = uncarriable(entry.path);
    if (refused.isEmpty() && S_ISLNK(entry.mode)) {
        const QByteArray target = rawLinkTarget(root + '/' + entry.native);
        if (!isText(target))
            refused = QStringLiteral("'%1' cannot be carried in a package: its link target '%2' is not valid "
                                     "text in the file names' encoding (UTF-8)")
                          .arg(entry.path, shownBytes(target));
    }
    return refused;
}

TreeLists listTree(const QString& tree, const CUpdateData& catalogue)
{
    const QString root = QDir(tree).absolutePath();
    QSet<QString> carrying;
    const QList<Entry> entries = readTree(root, carrying);
    TreeLists lists;
    QSet<QString> setDirs; // directories given a mode, whose setting reaches everything below
    auto belowSetDir = [&setDirs](const QString& path) {
        for (int slash = path.lastIndexOf('/'); slash > 0; slash = path.lastIndexOf('/', slash - 1)) {
            if (setDirs.contains(path.left(slash)))
                return true;
        }
        return false;
    };
    const QByteArray nativeRoot = QFile::encodeName(root);
    for (const Entry& entry : entries) {
        const QString& path = entry.path;
        // A directory that travels only by the files below it is named by them.
        if (lists.refused.isEmpty() && (!S_ISDIR(entry.mode) || carrying.contains(path)))
            lists.refused = uncarriableEntry(nativeRoot, entry);
        const QString full = root + QLatin1Char('/') + path;
        const QString word = catalogue.permissions_line(permissionsFromMode(entry.mode));
        if (S_ISLNK(entry.mode)) {
            lists.links.append(path + QLatin1Char(':') + exactLinkWord);
            lists.targets.append(engine::linkText(full));
        } else if (S_ISREG(entry.mode)) {
            lists.dests.append(path + word);
            lists.sources.append(full);
            if (belowSetDir(path))
                lists.permissions.append(path + word);
        } else if (!carrying.contains(path)) {
            skipped(path, "a directory without files or links cannot travel in a package");
        } else if ((entry.mode & modePermissionBits) != usualDirectoryMode || belowSetDir(path)) {
            setDirs.insert(path);
            lists.permissions.append(path + word);
        }
    }
    return lists;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    QStringList positional;
    QString date = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
    QString description;
    QString message;
    QStringList removeList;
    for (int i = 0; i < args.size(); ++i) {
        const QString& arg = args.at(i);
        const bool hasValue = i + 1 < args.size();
        if (arg == QLatin1String("--date") && hasValue)
            date = args.at(++i);
        else if (arg == QLatin1String("--description") && hasValue)
            description = args.at(++i);
        else if (arg == QLatin1String("--message") && hasValue)
            message = args.at(++i);
        else if (arg == QLatin1String("--remove") && hasValue)
            removeList.append(args.at(++i));
        else if (arg.startsWith(QLatin1String("--")))
            return usage();
        else
            positional.append(arg);
    }
    if (positional.size() != 3)
        return usage();
    const QString outDir = positional.at(0);
    const QString id = positional.at(1);
    const QString tree = positional.at(2);
    if (!QFileInfo(tree).isDir())
        return fail(QStringLiteral("'%1' is not a directory").arg(tree));

    // Every name is looked at before anything is written.
    CUpdateData catalogue;
    const TreeLists lists = listTree(tree, catalogue);
    QString error = lists.refused;
    for (const QString& removal : removeList) {
        if (error.isEmpty())
            error = uncarriable(removal);
        // An absolute removal names a path of the client's machine, which only the client can place.
        if (error.isEmpty() && !QDir::isAbsolutePath(removal))
            error = outsideInstallation(removal, false);
    }
    if (error.isEmpty())
        error = uncarriableText("description", description);
    if (error.isEmpty())
        error = uncarriableText("message", message);
    if (!error.isEmpty())
        return fail(error);
    if (!QDir().mkpath(outDir))
        return fail(QStringLiteral("Cannot create directory '%1'").arg(outDir));
    error = catalogue.readUpdates(QDir(outDir).filePath(catalogue.fileName));
    if (!error.isEmpty())
        return fail(error);
    error
        = catalogue.makeUpdateBundle(outDir, id, false, false, date, description, lists.dests, lists.sources,
            {}, {}, removeList, {}, lists.permissions, lists.links, lists.targets, {}, message, false);
    if (!error.isEmpty())
        return fail(error);
    return 0;
}
