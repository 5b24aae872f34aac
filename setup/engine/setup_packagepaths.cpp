#include "engine/setup_packagepaths.h"

#include "engine/setup_linkresolver.h"
#include "engine/setup_nofollowtree.h"
#include "engine/setup_packageformat.h"
#include "engine/setup_restoredir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QPair>
#include <QRegularExpression>
#include <QVector>

#include <algorithm>

#include <sys/stat.h>

namespace engine {

namespace {

// A file name holds at most this many bytes; an update's packages add their extension, and
// a package is written under its name with a suffix of seven characters before it takes its
// place (".pck.XXXXXX").
const int fileNameMaxBytes = 255;
const int packageExtensionBytes = 4;
const int savingSuffixBytes = 7;

bool isPlainUpdateId(const QString& id)
{
    if (id.isEmpty() || id.startsWith(QLatin1Char('.')) || id.startsWith(QLatin1Char('-')))
        return false;
    for (const QChar c : id) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control)
            return false;
    }
    // A name that the file system's encoding cannot carry would name another file.
    return QFile::decodeName(QFile::encodeName(id)) == id;
}

} // namespace

int maxUpdateIdBytes()
{
    return fileNameMaxBytes - packageExtensionBytes - savingSuffixBytes;
}

bool isValidUpdateId(const QString& id)
{
    return isPlainUpdateId(id) && QFile::encodeName(id).size() <= maxUpdateIdBytes();
}

bool isTooLongUpdateId(const QString& id)
{
    return isPlainUpdateId(id) && QFile::encodeName(id).size() > maxUpdateIdBytes();
}

bool isSafePackagePath(const QString& path)
{
    if (QDir::isAbsolutePath(path))
        return true;
    const QString clean = QDir::cleanPath(path);
    return clean != QLatin1String("..") && !clean.startsWith(QLatin1String("../"));
}

bool isSafeRemovalPath(const QString& path)
{
    if (QDir::isAbsolutePath(path))
        return true;
    const QString clean = QDir::cleanPath(path);
    return isSafePackagePath(path) && !clean.isEmpty() && clean != QLatin1String(".");
}

QStringList entryParts(const QString& entry)
{
    return entry.split(QLatin1Char(':'), Qt::SkipEmptyParts);
}

QString entryPath(const QString& entry)
{
    int start = 0;
    while (start < entry.size() && entry.at(start) == QLatin1Char(':'))
        ++start;
    const int end = entry.indexOf(QLatin1Char(':'), start);
    return entry.mid(start, end < 0 ? -1 : end - start);
}

QString withoutTrailingSlash(QString path)
{
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

QString absolutePackagePath(const QString& absBase, const QString& path)
{
    if (QDir::isAbsolutePath(path))
        return path;
    return absBase + QLatin1Char('/') + path;
}

CUnsafeEntry findUnsafeEntry(
    const QStringList& removeList, std::initializer_list<const QStringList*> entryLists)
{
    const QString leaves = QStringLiteral("leaves the base directory");
    for (const QString& entry : removeList) {
        if (!isSafePackagePath(entry))
            return {entry, leaves};
        if (!isSafeRemovalPath(entry))
            return {entry, QStringLiteral("names the base directory itself")};
    }
    for (const QStringList* list : entryLists) {
        for (const QString& entry : *list) {
            // The path alone is named: the word after it is no part of it.
            if (!isSafePackagePath(entryPath(entry)))
                return {entryPath(entry), leaves};
        }
    }
    return {};
}

CPackageBase::CPackageBase(const QString& baseDir)
    : absBase(withoutTrailingSlash(QDir(baseDir).absolutePath()))
    , canonicalBase(QFileInfo(absBase).canonicalFilePath())
{
}

QString CPackageBase::fullPath(const QString& relative) const
{
    return absBase + QLatin1Char('/') + relative;
}

namespace {

// A relative path without empty, "." or ".." components and without a trailing "/", which
// cleaning leaves as it is: most paths of a package are such.
bool isCleanRelative(const QString& path)
{
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')))
        return false;
    int start = 0;
    for (int i = 0; i <= path.size(); ++i) {
        if (i < path.size() && path.at(i) != QLatin1Char('/'))
            continue;
        const int length = i - start;
        if (length == 0
            || (path.at(start) == QLatin1Char('.')
                && (length == 1 || (length == 2 && path.at(start + 1) == QLatin1Char('.')))))
            return false;
        start = i + 1;
    }
    return true;
}

} // namespace

bool CPackageBase::installationPath(const QString& packagePath, QString& relative) const
{
    // What cleaning would give, without building it.
    const QLatin1String installDir = restoredir::installationDirName;
    if (absBase != QLatin1String("/") && isCleanRelative(packagePath) && packagePath.startsWith(installDir)
        && (packagePath.size() == installDir.size()
            || packagePath.at(installDir.size()) == QLatin1Char('/'))) {
        relative = packagePath;
        return true;
    }
    const QString clean = QDir::cleanPath(absolutePackagePath(absBase, packagePath));
    for (const QString& base : {absBase, canonicalBase}) {
        if (base.isEmpty())
            continue;
        const QString installDir = base + QLatin1Char('/') + restoredir::installationDirName;
        if (clean == installDir || clean.startsWith(installDir + QLatin1Char('/'))) {
            relative = clean.mid(base.size() + 1);
            return true;
        }
    }
    return false;
}

QString parentOf(const QString& path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash > 0 ? path.left(slash) : QStringLiteral("/");
}

namespace {

// What the checks of one package work with.
struct Guard {
    const CPackageBase& base;
    CNoFollowTree& tree;
    const QString& packageName;
};

QString refusal(const Guard& guard, const QString& entry, const QString& reason)
{
    return QStringLiteral("Path '") + entry + QStringLiteral("' in ") + guard.packageName + QLatin1Char(' ')
        + reason;
}

// The absolute form of path with "." and ".." resolved, and with the links among its existing
// parent directories resolved too, so that a path through a link is seen where it leads.
// Each directory is looked at once.
class ResolvedPaths {
public:
    explicit ResolvedPaths(const QString& absBase)
        : absBase(absBase)
    {
    }

    QString lexical(const QString& path) const { return QDir::cleanPath(absolutePackagePath(absBase, path)); }

    QString real(const QString& path)
    {
        const QString clean = lexical(path);
        const QString parent = parentOf(clean);
        return restoredir::joined(resolveDirectory(parent).path, nameOf(clean));
    }

private:
    static QString nameOf(const QString& path) { return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1); }

    struct Resolved {
        QString path;
        bool exists;
    };

    Resolved resolveDirectory(const QString& directory)
    {
        const auto known = directories.constFind(directory);
        if (known != directories.constEnd())
            return *known;
        Resolved result {directory, false};
        if (directory == QLatin1String("/")) {
            result.exists = true;
        } else {
            const QString parent = parentOf(directory);
            const Resolved above = resolveDirectory(parent);
            result.path = restoredir::joined(above.path, nameOf(directory));
            struct stat st;
            if (above.exists && ::lstat(QFile::encodeName(result.path).constData(), &st) == 0) {
                result.exists = true;
                if (S_ISLNK(st.st_mode)) {
                    const QString canonical = QFileInfo(result.path).canonicalFilePath();
                    result.exists = !canonical.isEmpty();
                    if (result.exists)
                        result.path = canonical;
                }
            }
        }
        directories.insert(directory, result);
        return result;
    }

    QString absBase;
    QHash<QString, Resolved> directories;
};

bool isAtOrBelow(const QString& path, const QString& directory)
{
    return path == directory || path.startsWith(directory + QLatin1Char('/'));
}

const QLatin1String reachesRestoreDir("reaches into the restore directory");

// The protected paths as given and by their canonical forms.
QStringList guardedPaths(const QStringList& protectedPaths)
{
    QStringList guarded;
    for (const QString& path : protectedPaths) {
        if (path.isEmpty())
            continue;
        guarded.append(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
        const QString canonical = QFileInfo(path).canonicalFilePath();
        if (!canonical.isEmpty())
            guarded.append(canonical);
    }
    return guarded;
}

// The restore directory, the restore package being made and the package being applied must
// come through any package: an entry that reaches them is refused before anything changes,
// as one that leaves the base directory is.
QString checkProtectedPaths(
    const Guard& guard, const CPackageHeader& header, const QStringList& protectedPaths)
{
    ResolvedPaths resolved(guard.base.absBase);
    const QStringList guarded = guardedPaths(protectedPaths);
    for (const QString& entry : header.removeList) {
        for (const QString& path : {resolved.lexical(entry), resolved.real(entry)}) {
            for (const QString& one : guarded) {
                if (isAtOrBelow(path, one) || isAtOrBelow(one, path))
                    return refusal(guard, entry, reachesRestoreDir);
            }
        }
    }
    for (const QStringList* list :
        {&header.contentList, &header.condContentList, &header.linkList, &header.permissionList}) {
        for (const QString& entry : *list) {
            const QString entryPathText = entryPath(entry);
            if (entryPathText.isEmpty())
                continue;
            for (const QString& path : {resolved.lexical(entryPathText), resolved.real(entryPathText)}) {
                for (const QString& one : guarded) {
                    if (isAtOrBelow(path, one))
                        return refusal(guard, entryPathText, reachesRestoreDir);
                }
            }
        }
    }
    return QString();
}

// The system calls would see such an entry only up to its NUL, another path than the one
// that was checked.
QString checkNulCharacters(const Guard& guard, const CPackageHeader& header)
{
    for (const QStringList* list : {&header.removeList, &header.conditionList, &header.permissionList,
             &header.linkList, &header.targetList, &header.contentList, &header.condContentList}) {
        for (QString entry : *list) {
            if (entry.contains(QChar(0)))
                return refusal(guard, entry.replace(QChar(0), QStringLiteral("\\0")),
                    QStringLiteral("holds a NUL character"));
        }
    }
    return QString();
}

// Every entry must name a path inside the installation; where its links lead is checked once
// the exclusions are known (resolvePackageLinks).
QString checkInstallationPaths(const Guard& guard, const CPackageHeader& header)
{
    const QString outside = QStringLiteral("lies outside the installation");
    QString relative;
    for (const QString& entry : header.removeList) {
        if (!guard.base.installationPath(entry, relative))
            return refusal(guard, entry, outside);
    }
    for (const QStringList* list :
        {&header.contentList, &header.condContentList, &header.linkList, &header.permissionList}) {
        for (const QString& entry : *list) {
            const QString path = entryPath(entry);
            if (path.isEmpty())
                continue;
            // Permission entries without a word are passed over when applied.
            if (list == &header.permissionList && entryParts(entry).size() < 2)
                continue;
            // The path alone is named: the word after it is no part of it.
            if (!guard.base.installationPath(path, relative))
                return refusal(guard, path, outside);
            if (relative == restoredir::installationDirName && list != &header.permissionList)
                return refusal(guard, path, QStringLiteral("names the installation directory itself"));
        }
    }
    return QString();
}

QString linkRefusal(
    const Guard& guard, const QString& entry, const QString& relative, const CLinkResolver::Result& result)
{
    const QString how = result.failure == CLinkResolver::Loops
        ? QStringLiteral("', which loops")
        : QStringLiteral("', which leads outside the installation");
    const QString what = result.link == relative ? QStringLiteral("names the link '")
                                                 : QStringLiteral("goes through the link '");
    return refusal(guard, entry, what + guard.base.fullPath(result.link) + how);
}

// The entry with its path replaced; the word after it stays.
QString withPath(const QString& entry, const QString& path)
{
    const QString old = entryPath(entry);
    const int at = entry.indexOf(old);
    return entry.left(at) + path + entry.mid(at + old.size());
}

// A link that the package makes: where it lies, its entry as the package gives it, its target.
struct MadeLink {
    QString relative;
    QString entry;
    QString target;
};

// How the entries of a list name their paths: a removal is a path as a whole, other entries
// are a path and a word, and a permission entry also follows its path itself.
enum ListKind { RemovalList, EntryList, PermissionList };

// What the resolution of one package's entries works with.
struct LinkWalk {
    const Guard& guard;
    CLinkResolver& resolver;
    const QStringList guarded;
    bool isRewritten = false;
};

// Resolves the entries of one list in the order that they are applied. An entry that passed a
// link is rewritten to where it leads, unless that is a protected path; onResolved hears of
// every resolved entry, with its text as the package gave it.
QString resolveList(LinkWalk& walk, QStringList& list, ListKind kind,
    const std::function<bool(const QString&)>& isApplied,
    const std::function<void(int, const QString&, const QString&)>& onResolved)
{
    const Guard& guard = walk.guard;
    for (int i = 0; i < list.size(); ++i) {
        const QString entry = list.at(i);
        if (!isApplied(entry) || (kind == PermissionList && entryParts(entry).size() < 2))
            continue;
        const QString path = kind == RemovalList ? entry : entryPath(entry);
        QString relative;
        if (path.isEmpty() || !guard.base.installationPath(path, relative))
            continue;
        const CLinkResolver::Result result = walk.resolver.resolve(relative, kind == PermissionList);
        if (result.failure != CLinkResolver::Resolved)
            return linkRefusal(guard, path, relative, result);
        if (result.passedLink) {
            const QString full = guard.base.fullPath(result.path);
            for (const QString& one : walk.guarded) {
                if (isAtOrBelow(full, one) || (kind == RemovalList && isAtOrBelow(one, full)))
                    return refusal(guard, path, reachesRestoreDir);
            }
            list[i] = kind == RemovalList ? result.path : withPath(entry, result.path);
            walk.isRewritten = true;
        }
        onResolved(i, entry, result.path);
    }
    return QString();
}

// The links that a package makes, by where they lie: the first of the package's list for a
// path that it names twice.
class MadeLinkIndex {
public:
    explicit MadeLinkIndex(const QVector<MadeLink>& made)
        : made(made)
    {
        firstAt.reserve(made.size());
        for (int i = 0; i < made.size(); ++i)
            firstAt.insert(made.at(i).relative, i);
    }

    // The link made earliest in the list of those that lie on the way to relative (its
    // parents, not relative itself), or null.
    const MadeLink* onTheWay(const QString& relative) const
    {
        int first = -1;
        for (int slash = relative.indexOf(QLatin1Char('/')); slash > 0;
             slash = relative.indexOf(QLatin1Char('/'), slash + 1)) {
            const auto found = firstAt.constFind(relative.left(slash));
            if (found != firstAt.constEnd() && (first < 0 || *found < first))
                first = *found;
        }
        return first < 0 ? nullptr : &made.at(first);
    }

private:
    const QVector<MadeLink>& made;
    QHash<QString, int> firstAt;
};

// Removals and links come before the links are made: they cannot pass one of them. Each entry
// looks up its parents, so that the check grows with the entries, not with their pairs.
QString checkMadeLinks(
    const Guard& guard, const QString& entry, const QString& relative, const MadeLinkIndex& made)
{
    if (const MadeLink* link = made.onTheWay(relative))
        return refusal(guard, entry,
            QStringLiteral("goes through the link '") + link->entry
                + QStringLiteral("' that the package makes"));
    return QString();
}

} // namespace

QString checkPackagePaths(const CPackageHeader& header, const CPackageBase& base, CNoFollowTree& tree,
    const QStringList& protectedPaths, const QString& packageName)
{
    const Guard guard {base, tree, packageName};
    const QString withNul = checkNulCharacters(guard, header);
    if (!withNul.isEmpty())
        return withNul;
    const CUnsafeEntry unsafe = findUnsafeEntry(header.removeList,
        {&header.permissionList, &header.linkList, &header.contentList, &header.condContentList});
    if (!unsafe.isEmpty())
        return refusal(guard, unsafe.entry, unsafe.reason);
    const QString guarded = checkProtectedPaths(guard, header, protectedPaths);
    if (!guarded.isEmpty())
        return guarded;
    return checkInstallationPaths(guard, header);
}

QString resolvePackageLinks(CPackageHeader& header, const CPackageBase& base, CNoFollowTree& tree,
    const QStringList& protectedPaths, const QString& packageName,
    const std::function<bool(const QString&)>& isApplied)
{
    const Guard guard {base, tree, packageName};
    CLinkResolver resolver(tree, restoredir::installationDirName, {base.absBase, base.canonicalBase});
    LinkWalk walk {guard, resolver, guardedPaths(protectedPaths)};

    // Removals go first, each one seen by those after it.
    QVector<QPair<QString, QString>> removals;
    QString refused = resolveList(
        walk, header.removeList, RemovalList, [](const QString&) { return true; },
        [&](int, const QString& entry, const QString& path) {
            removals.append({entry, path});
            const CNoFollowTree::Kind kind = tree.kindOf(path);
            if (kind == CNoFollowTree::Directory || kind == CNoFollowTree::Link)
                resolver.setRemoved(path);
        });
    if (!refused.isEmpty())
        return refused;

    QVector<MadeLink> made;
    refused = resolveList(
        walk, header.linkList, EntryList, isApplied, [&](int i, const QString& entry, const QString& path) {
            made.append({path, entry, header.targetList.at(i)});
        });
    if (!refused.isEmpty())
        return refused;
    const MadeLinkIndex madeIndex(made);
    for (const auto& removal : removals) {
        refused = checkMadeLinks(guard, removal.first, removal.second, madeIndex);
        if (!refused.isEmpty())
            return refused;
    }
    for (const MadeLink& link : made) {
        refused = checkMadeLinks(guard, link.entry, link.relative, madeIndex);
        if (!refused.isEmpty())
            return refused;
    }

    // Contents and permissions go where the package's links lead, as the package means them.
    for (const MadeLink& link : made)
        resolver.setLinked(link.relative, link.target);
    for (QStringList* list : {&header.contentList, &header.condContentList}) {
        refused
            = resolveList(walk, *list, EntryList, isApplied, [&](int, const QString&, const QString& path) {
                  if (tree.kindOf(path) == CNoFollowTree::Link)
                      resolver.setReplaced(path);
              });
        if (!refused.isEmpty())
            return refused;
    }
    return resolveList(
        walk, header.permissionList, PermissionList, isApplied, [](int, const QString&, const QString&) {});
}

} // namespace engine
