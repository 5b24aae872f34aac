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
#include <vector>

#include <sys/stat.h>

namespace {

// A set of texts that a list holds, kept as their indexes in it: a slot costs an int, where a
// set of strings costs a node and a reference to each text (a copy, where the text is a part).
class IndexSet {
public:
    // textOf(index) gives the text that the list holds at index.
    template <class TextOf> bool contains(QStringView text, const TextOf& textOf) const
    {
        if (table.empty())
            return false;
        for (size_t i = slotOf(text);; i = (i + 1) & mask()) {
            if (table[i] == freeSlot)
                return false;
            if (textOf(table[i]) == text)
                return true;
        }
    }

    template <class TextOf> void insert(int index, const TextOf& textOf)
    {
        if ((count + 1) * 2 > table.size()) {
            std::vector<int> held(std::max<size_t>(minimumSlots, table.size() * 2), freeSlot);
            held.swap(table);
            for (const int one : held) {
                if (one != freeSlot)
                    place(one, textOf(one));
            }
        }
        place(index, textOf(index));
        ++count;
    }

private:
    static const int freeSlot = -1;
    static const size_t minimumSlots = 64;

    // FNV-1a over the UTF-16 units: paths that differ in a digit deep inside spread over the
    // table.
    static size_t hashOf(QStringView text)
    {
        quint64 hash = 14695981039346656037ull;
        for (const QChar c : text) {
            hash ^= c.unicode();
            hash *= 1099511628211ull;
        }
        return size_t(hash ^ (hash >> 32));
    }
    size_t mask() const { return table.size() - 1; }
    size_t slotOf(QStringView text) const { return hashOf(text) & mask(); }
    void place(int index, QStringView text)
    {
        size_t i = slotOf(text);
        while (table[i] != freeSlot)
            i = (i + 1) & mask();
        table[i] = index;
    }

    std::vector<int> table;
    size_t count = 0;
};

// The part of entry that is path, when entry holds it where its path begins (after any leading
// colons); else path on its own.
CTextPart partOf(const QString& entry, const QString& path)
{
    int from = 0;
    while (from < entry.size() && entry.at(from) == QLatin1Char(':'))
        ++from;
    if (QStringView(entry).mid(from, path.size()) == QStringView(path))
        return {entry, from, int(path.size())};
    return {path, 0, int(path.size())};
}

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

    QString absolute(const QString& path) const
    {
        return engine::absolutePackagePath(installation.absBase, path);
    }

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
        engine::visitBelow(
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
        targets.append(engine::linkText(link));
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
        auto destAt = [this](int i) { return QStringView(dests.at(i)); };
        if (savedSet.contains(dest, destAt))
            return;
        dests.append(dest);
        savedSet.insert(dests.size() - 1, destAt);
    }

    // Files below a saved directory keep their own permissions, links below it stay links,
    // and the directories get their modes back, so that a rollback brings the directory
    // back as it was.
    void save(const QString& entry, const QString& entryText = QString())
    {
        const QString path = packagePath(QDir::cleanPath(absolute(engine::withoutTrailingSlash(entry))));
        const QFileInfo info(absolute(path));
        if (info.isSymLink()) {
            saveLink(info);
        } else if (info.isDir()) {
            savePermissions(path);
            const QString prefix = info.absoluteFilePath() + QLatin1Char('/');
            engine::visitBelow(info.absoluteFilePath(), [&](const QFileInfo& below) {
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

    auto removalAt() const
    {
        return [this](int i) { return removalParts.at(i).view(); };
    }

    bool isListedForRemoval(QStringView path) const { return removalSet.contains(path, removalAt()); }

    // Removals and the directories made on the way share one list, in the order found, so that
    // neither is listed twice.
    void listRemoval(const CTextPart& part, bool isMadeDirectory)
    {
        if (isListedForRemoval(part.view()))
            return;
        removalParts.append(part);
        isDirectoryMade.push_back(isMadeDirectory);
        removalSet.insert(removalParts.size() - 1, removalAt());
    }

    void remove(const QString& path) { listRemoval({path, 0, int(path.size())}, false); }

    // The entry at path, which the update makes where its change begins at origin, and each
    // directory that it makes on the way there. A rollback takes out the entry and then each of
    // those directories only while it is empty, so that what others put there since stays.
    // The removal keeps the entry's own text where its path is part of it.
    void removeMade(const QString& origin, const QString& entryPathText, const QString& entry)
    {
        // Where a link comes back, nothing below it can be named: it goes whole.
        if (linkSet.contains(QDir::cleanPath(absolute(origin)))) {
            remove(origin);
            return;
        }
        const QString path
            = packagePath(QDir::cleanPath(absolute(engine::withoutTrailingSlash(entryPathText))));
        listRemoval(partOf(entry, path), false);
        if (path == origin || !path.startsWith(origin + QLatin1Char('/')))
            return;
        int end = origin.size();
        for (;;) {
            const QStringView directory = QStringView(path).left(end);
            if (!isListedForRemoval(directory))
                listRemoval({directory.toString(), 0, int(directory.size())}, true);
            end = path.indexOf(QLatin1Char('/'), end + 1);
            if (end < 0)
                break;
        }
    }

    // The removals in the order that takes them out: the entries first, then the directories,
    // the deepest first, each of which is then empty unless others put something there. An
    // applier that removes a directory whole so meets it only after everything in it. The
    // parts move into the result, which is the only list of them then.
    QVector<CTextPart> orderedRemovals()
    {
        // The directories are few: they move aside, and the entries close up in place.
        QVector<CTextPart> directories;
        int kept = 0;
        for (int i = 0; i < removalParts.size(); ++i) {
            if (isDirectoryMade[size_t(i)])
                directories.append(std::move(removalParts[i]));
            else
                removalParts[kept++] = std::move(removalParts[i]);
        }
        removalParts.resize(kept);
        removalSet = IndexSet();
        isDirectoryMade.clear();
        std::stable_sort(directories.begin(), directories.end(), [](const CTextPart& a, const CTextPart& b) {
            return a.view().count(QLatin1Char('/')) > b.view().count(QLatin1Char('/'));
        });
        QVector<CTextPart> ordered = std::move(removalParts);
        removalParts.clear();
        ordered += directories;
        return ordered;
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
        const QString full = QDir::cleanPath(absolute(engine::withoutTrailingSlash(entryPathText)));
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
            removeMade(origin.path, entry, entryText);
            break;
        case InTheWay:
            save(origin.path);
            removeMade(origin.path, entry, entryText);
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
    engine::CPackageBase installation;
    QSet<QString> restoreDirs;
    QStringList dests;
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
    IndexSet savedSet;
    QVector<CTextPart> removalParts;
    std::vector<bool> isDirectoryMade;
    IndexSet removalSet;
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
        return catalogue.isAllowed(entry) && !engine::entryPath(entry).isEmpty();
    };
    auto present = [&lists](const QString& path) { return isPresent(lists.absolute(path)); };

    for (const QString& entry : permissionList) {
        if (usable(entry))
            lists.savePermissions(engine::entryPath(entry));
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
            lists.saveForReplacement(engine::entryPath(entry), false, entry);
    }
    for (const QString& entry : condContentList) {
        if (usable(entry) && present(engine::entryPath(entry)))
            lists.save(engine::entryPath(entry));
    }
    for (const QString& entry : linkList) {
        if (usable(entry))
            lists.saveForReplacement(engine::entryPath(entry), true, entry);
    }
    return {lists.installation.absBase, lists.dests, lists.orderedRemovals(), lists.permissions, lists.links,
        lists.targets};
}

QStringList CRestorePlan::removalTexts() const
{
    QStringList texts;
    texts.reserve(removals.size());
    for (const CTextPart& part : removals)
        texts.append(part.toString());
    return texts;
}
