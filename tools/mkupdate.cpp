// mkupdate OUT_DIR ID TREE [--date D] [--description TEXT] [--message TEXT] [--remove PATH]...
// Packs every file and link below TREE, under its path relative to TREE, into OUT_DIR/ID.pck
// and adds or replaces its record in OUT_DIR/updates.xml. Files keep their modes, links their
// texts, and directories whose mode differs from 0755 get it by permission entries; what
// cannot travel in a package (empty directories, sockets, pipes, devices) is named on
// standard error. A name that the package could not carry (a colon, a line end, a NUL) ends the
// run before anything is written.

#include "engine/setup_fileops.h"
#include "engine/setup_packageformat.h"
#include "engine/setup_packagepermissions.h"
#include "engine/setup_updatedata.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <sys/stat.h>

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

struct Entry {
    QString path;
    unsigned mode;
};

// Every file, directory and link below root, sorted, so that a directory comes before what lies
// below it and packages repeat; carrying gets the directories with a file or link somewhere
// below.
QList<Entry> readTree(const QString& root, QSet<QString>& carrying)
{
    QStringList paths;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext())
        paths.append(it.next().mid(root.size() + 1));
    std::sort(paths.begin(), paths.end());

    QList<Entry> entries;
    for (const QString& path : paths) {
        struct stat st;
        if (::lstat(QFile::encodeName(root + QLatin1Char('/') + path).constData(), &st) != 0) {
            skipped(path, "cannot be read");
            continue;
        }
        const unsigned mode = unsigned(st.st_mode);
        if (!S_ISLNK(mode) && !S_ISREG(mode) && !S_ISDIR(mode)) {
            skipped(path, "not a file, directory or link");
            continue;
        }
        entries.append({path, mode});
        if (!S_ISDIR(mode)) {
            for (int slash = path.indexOf('/'); slash > 0; slash = path.indexOf('/', slash + 1))
                carrying.insert(path.left(slash));
        }
    }
    return entries;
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
    for (const Entry& entry : entries) {
        const QString& path = entry.path;
        // A directory that travels only by the files below it is named by them.
        if (lists.refused.isEmpty() && (!S_ISDIR(entry.mode) || carrying.contains(path)))
            lists.refused = uncarriable(path);
        const QString full = root + QLatin1Char('/') + path;
        const QString word = catalogue.permissions_line(permissionsFromMode(entry.mode));
        if (S_ISLNK(entry.mode)) {
            lists.links.append(path + QLatin1Char(':') + exactLinkWord);
            lists.targets.append(linkText(full));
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
