/*
 * Follows a path link by link, keeping the names still to walk and the names already walked, and
 * putting each link's target in front of the rest. For each prefix, linkAt first checks the
 * package's changes recorded by setRemoved, setReplaced and setLinked, then the disk through the
 * CNoFollowTree, caching the directories it finds.
 */
#include "engine/setup_linkresolver.h"

#include "engine/setup_nofollowtree.h"

#include <QDir>

#include <sys/stat.h>

CLinkResolver::CLinkResolver(CNoFollowTree& tree, const QString& installDirName, const QStringList& bases)
    : tree(tree)
    , installDir(installDirName)
{
    // An empty base would let belowBase accept every absolute target, since each one begins with
    // the slash that follows it.
    for (const QString& base : bases) {
        if (!base.isEmpty())
            this->bases.append(QDir::cleanPath(base));
    }
}

void CLinkResolver::setRemoved(const QString& path)
{
    removedPaths.insert(path);
    replacedPaths.remove(path);
}

void CLinkResolver::setReplaced(const QString& path)
{
    replacedPaths.insert(path);
}

void CLinkResolver::setLinked(const QString& path, const QString& target)
{
    madeLinks.insert(path, target);
}

QString CLinkResolver::belowBase(const QString& absoluteTarget) const
{
    const QString clean = QDir::cleanPath(absoluteTarget);
    for (const QString& base : bases) {
        if (clean == base)
            return QString(QLatin1String(""));
        // The slash keeps /opt/xy from matching the base /opt/x; with that base, /opt/x/app/lib
        // gives app/lib.
        if (clean.startsWith(base + QLatin1Char('/')))
            return clean.mid(base.size() + 1);
    }
    return QString();
}

QString CLinkResolver::linkAt(const QString& path, bool& isGone)
{
    // A link that the package makes stands also where it first removes what was there.
    const auto made = madeLinks.constFind(path);
    if (made != madeLinks.constEnd())
        return *made;
    // Below a place that is missing, removed or no directory, only a made link can stand, so the
    // disk is not asked.
    if (isGone)
        return QString();
    if (replacedPaths.contains(path) || removedPaths.contains(path)) {
        isGone = true;
        return QString();
    }
    if (knownDirectories.contains(path))
        return QString();
    struct stat st;
    if (!tree.statOf(path, st, false)) {
        isGone = true;
        return QString();
    }
    if (S_ISLNK(st.st_mode))
        return tree.linkText(path);
    if (S_ISDIR(st.st_mode))
        knownDirectories.insert(path);
    else
        isGone = true;
    return QString();
}

CLinkResolver::Result CLinkResolver::resolve(const QString& path, bool followLast)
{
    Result result;
    // Names still to walk; with l linking to d, app/l/f continues as app/d/f, resolved from the
    // link's own directory.
    QStringList pending = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QStringList done;
    // How many names of done lead to a place below which nothing is on disk; -1 for none.
    int goneDepth = -1;
    int steps = 0;
    auto failed = [&result](Failure failure) {
        result.failure = failure;
        return result;
    };
    while (!pending.isEmpty()) {
        const QString name = pending.takeFirst();
        if (name == QLatin1String("."))
            continue;
        if (name == QLatin1String("..")) {
            if (done.isEmpty())
                return failed(LeavesInstallation);
            done.removeLast();
            // With app/a gone (goneDepth 2), app/a/b/.. keeps the gone state and app/a/.. leaves
            // it.
            if (goneDepth > done.size())
                goneDepth = -1;
            continue;
        }
        // The base itself is passed only on the way back into the installation.
        if (done.isEmpty() && name != installDir)
            return failed(LeavesInstallation);
        const QString candidate
            = done.isEmpty() ? name : done.join(QLatin1Char('/')) + QLatin1Char('/') + name;
        bool isGone = goneDepth >= 0;
        // Unless followLast is set, the last name is taken as it stands, link or not.
        const QString target = pending.isEmpty() && !followLast ? QString() : linkAt(candidate, isGone);
        if (target.isNull()) {
            done.append(name);
            if (isGone && goneDepth < 0)
                goneDepth = done.size();
            continue;
        }
        result.link = candidate;
        result.passedLink = true;
        if (++steps > maxLinkSteps)
            return failed(Loops);
        QString relativeTarget = target;
        if (target.startsWith(QLatin1Char('/'))) {
            relativeTarget = belowBase(target);
            if (relativeTarget.isNull())
                return failed(LeavesInstallation);
            // An absolute target restarts at the base, so its first name must again be the
            // installation's.
            done.clear();
            goneDepth = -1;
        }
        pending = relativeTarget.split(QLatin1Char('/'), Qt::SkipEmptyParts) + pending;
    }
    // An empty or all-dots path, or a target that is the base itself with nothing after it, ends
    // with no name.
    if (done.isEmpty())
        return failed(LeavesInstallation);
    result.path = done.join(QLatin1Char('/'));
    return result;
}
