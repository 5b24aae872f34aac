#include "engine/setup_packagepaths.h"

#include "engine/setup_nofollowtree.h"
#include "engine/setup_packageformat.h"
#include "engine/setup_restoredir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QVector>

#include <algorithm>

#include <sys/stat.h>

bool isValidUpdateId(const QString& id)
{
    // Anchored to the very end: "$" alone would also accept a trailing line end.
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_-][A-Za-z0-9._-]*")));
    return pattern.match(id).hasMatch();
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
            if (!isSafePackagePath(entryPath(entry)))
                return {entry, leaves};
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

bool CPackageBase::installationPath(const QString& packagePath, QString& relative) const
{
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

// The restore directory, the restore package being made and the package being applied must
// come through any package: an entry that reaches them is refused before anything changes,
// as one that leaves the base directory is.
QString checkProtectedPaths(
    const Guard& guard, const CPackageHeader& header, const QStringList& protectedPaths)
{
    ResolvedPaths resolved(guard.base.absBase);
    QStringList guarded;
    for (const QString& path : protectedPaths) {
        if (path.isEmpty())
            continue;
        guarded.append(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
        const QString canonical = QFileInfo(path).canonicalFilePath();
        if (!canonical.isEmpty())
            guarded.append(canonical);
    }
    const QString reaches = QStringLiteral("reaches into the restore directory");
    for (const QString& entry : header.removeList) {
        for (const QString& path : {resolved.lexical(entry), resolved.real(entry)}) {
            for (const QString& one : guarded) {
                if (isAtOrBelow(path, one) || isAtOrBelow(one, path))
                    return refusal(guard, entry, reaches);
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
                        return refusal(guard, entry, reaches);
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

// Every entry must name a path inside the installation that is reached without passing a
// link: neither one that is there now (unless the package removes it before it writes) nor
// one that the package makes (links are made after the contents, permissions set after
// the links).
QString checkInstallationPaths(const Guard& guard, const CPackageHeader& header)
{
    struct Made {
        QString entry;
        QString relative;
    };
    const QString outside = QStringLiteral("lies outside the installation");
    const QList<const QStringList*> lists {
        &header.contentList, &header.condContentList, &header.linkList, &header.permissionList};
    // The entry's path relative to the base; false for an entry that is passed over.
    auto relativeOf = [&header](const QStringList* list, const QString& entry, QString& path) {
        path = entryPath(entry);
        // Permission entries without a word are passed over when applied.
        return !path.isEmpty() && (list != &header.permissionList || entryParts(entry).size() >= 2);
    };
    // Every entry is looked at twice rather than kept: a package may hold many thousands.
    QStringList removed;
    QVector<Made> made;
    for (const QString& entry : header.removeList) {
        QString relative;
        if (!guard.base.installationPath(entry, relative))
            return refusal(guard, entry, outside);
        removed.append(relative);
    }
    for (const QStringList* list : lists) {
        for (const QString& entry : *list) {
            QString path;
            QString relative;
            if (!relativeOf(list, entry, path))
                continue;
            if (!guard.base.installationPath(path, relative))
                return refusal(guard, entry, outside);
            if (relative == restoredir::installationDirName && list != &header.permissionList)
                return refusal(guard, entry, QStringLiteral("names the installation directory itself"));
            if (list == &header.linkList)
                made.append({entry, relative});
        }
    }
    auto checkWay = [&](const QString& entry, const QString& relative, bool isRemoval) {
        for (const Made& link : made) {
            if (relative.startsWith(link.relative + QLatin1Char('/')))
                return refusal(guard, entry,
                    QStringLiteral("goes through the link '") + link.entry
                        + QStringLiteral("' that the package makes"));
        }
        const QString link = guard.tree.linkOnTheWay(relative);
        if (link.isNull())
            return QString();
        const bool removedFirst = !isRemoval
            && std::any_of(removed.cbegin(), removed.cend(),
                [&link](const QString& removal) { return isAtOrBelow(link, removal); });
        if (removedFirst)
            return QString();
        return refusal(guard, entry,
            QStringLiteral("goes through the link '") + guard.base.fullPath(link) + QLatin1Char('\''));
    };
    for (int i = 0; i < header.removeList.size(); ++i) {
        const QString error = checkWay(header.removeList.at(i), removed.at(i), true);
        if (!error.isEmpty())
            return error;
    }
    for (const QStringList* list : lists) {
        for (const QString& entry : *list) {
            QString path;
            QString relative;
            if (!relativeOf(list, entry, path) || !guard.base.installationPath(path, relative))
                continue;
            const QString error = checkWay(entry, relative, false);
            if (!error.isEmpty())
                return error;
        }
    }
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
