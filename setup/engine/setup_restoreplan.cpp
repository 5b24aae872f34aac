#include "engine/setup_restoreplan.h"

#include "engine/setup_fileops.h"
#include "engine/setup_packageformat.h"
#include "engine/setup_packagepaths.h"
#include "engine/setup_packagepermissions.h"
#include "engine/setup_restoredir.h"
#include "engine/setup_updatedata.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <sys/stat.h>

namespace {

bool isPresent(const QString& absolute)
{
    struct stat st;
    return ::lstat(QFile::encodeName(absolute).constData(), &st) == 0;
}

// What the restore package of one update saves, each list kept free of repeats.
class RestoreLists {
public:
    RestoreLists(const CUpdateData* catalogue, const QString& baseDir, const QString& outDir,
        const QStringList& removeList)
        : catalogue(catalogue)
        , installation(baseDir)
    {
        for (const QString& entry : removeList) {
            if (!entry.isEmpty())
                removedSet.insert(QDir::cleanPath(absolute(entry)));
        }
        const QString installDir = restoredir::joined(installation.absBase, restoredir::installationDirName);
        for (const QString& dir : {outDir, restoredir::joined(installDir, restoredir::restoreDirName)}) {
            const QString canonical = QFileInfo(dir).canonicalFilePath();
            if (!canonical.isEmpty())
                restoreDirs.insert(canonical);
        }
    }

    QString absolute(const QString& path) const { return absolutePackagePath(installation.absBase, path); }

    // The package path of an absolute path: relative when it lies below the base, so that
    // the restore package takes back the installation it is applied to, also a copied or
    // moved one.
    QString packagePath(const QString& absolutePath) const
    {
        for (const QString& base : {installation.absBase, installation.canonicalBase}) {
            if (!base.isEmpty() && absolutePath.startsWith(base + QLatin1Char('/')))
                return absolutePath.mid(base.size() + 1);
        }
        return absolutePath;
    }

    void savePermission(const QString& absolutePath)
    {
        const int value = permissionsOfFile(absolutePath);
        if (value >= 0)
            permissions.append(packagePath(absolutePath) + catalogue->permissions_line(value));
    }

    // A directory's setting is applied to everything below it, so each entry below also
    // gets its own present value, listed after its parents.
    void savePermissions(const QString& path)
    {
        const QFileInfo info(absolute(path));
        if (info.isSymLink() || !info.exists())
            return;
        savePermission(info.absoluteFilePath());
        if (!info.isDir())
            return;
        // A setting from above never reaches the restore directory, so it saves nothing there.
        visitBelow(
            info.absoluteFilePath(),
            [this](const QFileInfo& below) {
                if (!below.isSymLink())
                    savePermission(below.absoluteFilePath());
            },
            [this](const QFileInfo& below) {
                return below.isDir() && !below.isSymLink() && restoreDirs.contains(below.canonicalFilePath());
            });
    }

    // The link text is kept exactly as it is, relative or absolute.
    void saveLink(const QFileInfo& info)
    {
        const QString link = info.absoluteFilePath();
        if (linkSet.contains(link))
            return;
        linkSet.insert(link);
        links.append(packagePath(link) + QLatin1Char(':') + exactLinkWord);
        targets.append(linkText(link));
    }

    // The source of a saved file is its destination's path below the base, so that only the
    // destination is kept; and most files are saved with the word their entry came with, so the
    // entry's text is kept in place of a copy. A package of many files keeps its lists small so.
    void saveFile(const QString& path, const QFileInfo& info, const QString& entry = QString())
    {
        if (!info.isFile())
            return;
        const int value = permissionsOfFile(info.absoluteFilePath());
        if (value >= 0)
            saveFileWithValue(path, value, entry);
    }

    void saveFileWithValue(const QString& path, int value, const QString& entry)
    {
        QString dest = path + catalogue->permissions_line(value);
        if (dest == entry)
            dest = entry;
        if (savedSet.contains(dest))
            return;
        savedSet.insert(dest);
        dests.append(dest);
    }

    // Files below a saved directory keep their own permissions, links below it stay links,
    // and the directories get their modes back, so that a rollback brings the directory
    // back as it was.
    void save(const QString& entry, const QString& entryText = QString())
    {
        const QString path = packagePath(QDir::cleanPath(absolute(withoutTrailingSlash(entry))));
        const QFileInfo info(absolute(path));
        if (info.isSymLink()) {
            saveLink(info);
        } else if (info.isDir()) {
            savePermissions(path);
            const QString prefix = info.absoluteFilePath() + QLatin1Char('/');
            visitBelow(info.absoluteFilePath(), [&](const QFileInfo& below) {
                const QString relative = below.absoluteFilePath().mid(prefix.size());
                if (below.isSymLink())
                    saveLink(below);
                else
                    saveFile(path + QLatin1Char('/') + relative, below);
            });
        } else {
            saveFile(path, info, entryText);
        }
    }

    void remove(const QString& path)
    {
        if (removalSet.contains(path))
            return;
        removalSet.insert(path);
        removals.append(path);
    }

    // The entry at path, which the update makes where its change begins at origin, and each
    // directory that it makes on the way there. A rollback takes out the entry and then each of
    // those directories only while it is empty, so that what others put there since stays.
    void removeMade(const QString& origin, const QString& entryPathText)
    {
        // Where a link comes back, nothing below it can be named: it goes whole.
        if (linkSet.contains(QDir::cleanPath(absolute(origin)))) {
            remove(origin);
            return;
        }
        const QString path = packagePath(QDir::cleanPath(absolute(withoutTrailingSlash(entryPathText))));
        remove(path);
        if (path == origin || !path.startsWith(origin + QLatin1Char('/')))
            return;
        QString directory = origin;
        const QStringList below = path.mid(origin.size() + 1).split(QLatin1Char('/'));
        for (int i = 0;; ++i) {
            if (!removalSet.contains(directory)) {
                removalSet.insert(directory);
                madeDirectories.append(directory);
            }
            if (i + 1 >= below.size())
                break;
            directory += QLatin1Char('/') + below.at(i);
        }
    }

    // The removals in the order that takes them out: the entries first, then the directories,
    // the deepest first, each of which is then empty unless others put something there. An
    // applier that removes a directory whole so meets it only after everything in it.
    QStringList orderedRemovals() const
    {
        QStringList directories = madeDirectories;
        std::stable_sort(directories.begin(), directories.end(), [](const QString& a, const QString& b) {
            return a.count(QLatin1Char('/')) > b.count(QLatin1Char('/'));
        });
        return removals + directories;
    }

    // Where the update's change at path begins, seen from the installation as it is now:
    // the topmost ancestor (or path itself) that the update removes, that does not exist or
    // that is no directory. A link to a directory is passed through unless it is removed,
    // since the update then writes into the directory it points to.
    enum OriginKind { Removed, Missing, InTheWay, Itself };
    enum EntryKind { KindMissing, KindDir, KindLink, KindFile, KindOther };
    struct Origin {
        OriginKind kind;
        QString path;
        // For Itself, what lstat found there.
        EntryKind entryKind = KindMissing;
        unsigned mode = 0;
    };

    Origin changeOrigin(const QString& entryPathText)
    {
        const QString full = QDir::cleanPath(absolute(withoutTrailingSlash(entryPathText)));
        int from
            = full.startsWith(installation.absBase + QLatin1Char('/')) ? installation.absBase.size() + 1 : 1;
        for (;;) {
            const int slash = full.indexOf(QLatin1Char('/'), from);
            const QString prefix = slash < 0 ? full : full.left(slash);
            const bool isLast = slash < 0;
            if (removedSet.contains(prefix))
                return {Removed, packagePath(prefix)};
            unsigned mode = 0;
            const EntryKind kind = kindOf(prefix, !isLast, mode);
            if (kind == KindMissing)
                return {Missing, packagePath(prefix)};
            if (isLast)
                return {Itself, packagePath(prefix), kind, mode};
            if (kind == KindFile || kind == KindOther || (kind == KindLink && !QFileInfo(prefix).isDir()))
                return {InTheWay, packagePath(prefix)};
            from = slash + 1;
        }
    }

    // For an entry that the update creates or replaces: removes on rollback what the update
    // puts there and saves what was there.
    void saveForReplacement(const QString& entry, bool isLink, const QString& entryText = QString())
    {
        const Origin origin = changeOrigin(entry);
        switch (origin.kind) {
        case Removed:
        case Missing:
            removeMade(origin.path, entry);
            break;
        case InTheWay:
            save(origin.path);
            removeMade(origin.path, entry);
            break;
        case Itself: {
            const EntryKind kind = origin.entryKind;
            if (kind == KindLink) {
                save(origin.path);
            } else if (isLink) {
                // A directory cannot be replaced by a link; a file can, and comes back.
                if (kind != KindDir) {
                    remove(origin.path);
                    save(origin.path);
                }
            } else if (kind == KindFile) {
                // The file is known from its lstat already: most entries replace one.
                saveFileWithValue(origin.path, permissionsFromMode(origin.mode), entryText);
            } else {
                save(origin.path, entryText);
            }
            break;
        }
        }
    }

    const CUpdateData* catalogue;
    CPackageBase installation;
    QSet<QString> restoreDirs;
    QStringList dests;
    QStringList removals;
    QStringList permissions;
    QStringList links;
    QStringList targets;

private:
    // The kind of an entry itself (lstat) and its mode; the answers for directories on the way
    // are kept, since many entries share their parents, and the entries' own are not, since
    // they are many.
    EntryKind kindOf(const QString& absolutePath, bool keep, unsigned& mode)
    {
        const auto known = kinds.constFind(absolutePath);
        if (known != kinds.constEnd()) {
            mode = known->mode;
            return known->kind;
        }
        const QByteArray native = QFile::encodeName(absolutePath);
        struct stat st;
        EntryKind kind = KindMissing;
        mode = 0;
        if (::lstat(native.constData(), &st) == 0) {
            mode = unsigned(st.st_mode);
            if (S_ISDIR(st.st_mode))
                kind = KindDir;
            else if (S_ISLNK(st.st_mode))
                kind = KindLink;
            else if (S_ISREG(st.st_mode))
                kind = KindFile;
            else
                kind = KindOther;
        }
        if (keep)
            kinds.insert(absolutePath, {kind, mode});
        return kind;
    }

    struct Known {
        EntryKind kind;
        unsigned mode;
    };
    QSet<QString> savedSet;
    QSet<QString> removalSet;
    QStringList madeDirectories;
    QSet<QString> linkSet;
    QSet<QString> removedSet;
    QHash<QString, Known> kinds;
};

} // namespace

CRestorePlan planRestore(const CUpdateData& catalogue, const QString& baseDir, const QString& outDir,
    const QStringList& contentList, const QStringList& condContentList, const QStringList& removeList,
    const QStringList& conditionList, const QStringList& permissionList, const QStringList& linkList)
{
    RestoreLists lists(&catalogue, baseDir, outDir, removeList);
    // Removals and conditions are whole paths, as the applier takes them; the ":" that
    // separate condition groups name nothing.
    auto usableRemoval = [&catalogue](const QString& entry, bool isRemoval) {
        return (isRemoval || catalogue.isAllowed(entry)) && !entry.isEmpty() && entry != QLatin1String(":");
    };
    auto usable = [&catalogue](const QString& entry) {
        return catalogue.isAllowed(entry) && !entryPath(entry).isEmpty();
    };
    auto present = [&lists](const QString& path) { return isPresent(lists.absolute(path)); };

    for (const QString& entry : permissionList) {
        if (usable(entry))
            lists.savePermissions(entryPath(entry));
    }
    // The applier removes what the package names whatever its conditions exclude, so such a
    // removal is saved like any other.
    for (const QStringList* list : {&removeList, &conditionList}) {
        for (const QString& entry : *list) {
            if (usableRemoval(entry, list == &removeList) && present(entry))
                lists.save(entry);
        }
    }
    for (const QString& entry : contentList) {
        if (usable(entry))
            lists.saveForReplacement(entryPath(entry), false, entry);
    }
    for (const QString& entry : condContentList) {
        if (usable(entry) && present(entryPath(entry)))
            lists.save(entryPath(entry));
    }
    for (const QString& entry : linkList) {
        if (usable(entry))
            lists.saveForReplacement(entryPath(entry), true);
    }
    return {lists.installation.absBase, lists.dests, lists.orderedRemovals(), lists.permissions, lists.links,
        lists.targets};
}
