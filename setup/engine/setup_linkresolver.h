#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

class CNoFollowTree;

// Where a path inside the installation leads when the links on its way are followed. Each link
// is read through the handles of a CNoFollowTree, a relative target from the link's own
// directory and an absolute one through the base, and every step must stay inside the
// installation; the result has no link on its way, so that the tree then reaches it without
// following anything. Paths are clean and relative to the tree's root, the base directory.
// What a package changes before one of its entries is applied (removals, files in place of
// links, the links it makes) is laid over what is on disk.
class CLinkResolver {
public:
    enum Failure { Resolved, LeavesInstallation, Loops };
    struct Result {
        Failure failure = Resolved;
        QString path; // where the path leads
        QString link; // the last link followed: the one that left the installation or looped
        bool passedLink = false;
    };

    // bases: the absolute paths of the base directory (as given, canonical) that absolute
    // link targets may begin with.
    CLinkResolver(CNoFollowTree& tree, const QString& installDirName, const QStringList& bases);
    CLinkResolver(const CLinkResolver&) = delete;
    CLinkResolver& operator=(const CLinkResolver&) = delete;

    // The path and everything below it are gone.
    void setRemoved(const QString& path);
    // A file stands at the path in place of whatever was there.
    void setReplaced(const QString& path);
    // A link to target stands at the path.
    void setLinked(const QString& path, const QString& target);

    // followLast: the path itself is followed when it is a link; its parents always are.
    Result resolve(const QString& path, bool followLast);

    // Links followed in one resolution before it counts as a loop, as the system counts them.
    static const int maxLinkSteps = 40;

private:
    // The text of the link at path, or a null text; isGone is set when nothing can lie below
    // path (it is missing, removed or no directory) and read on entry.
    QString linkAt(const QString& path, bool& isGone);
    // The target's path relative to the base, or a null text when it lies elsewhere.
    QString belowBase(const QString& absoluteTarget) const;

    CNoFollowTree& tree;
    QString installDir;
    QStringList bases;
    QSet<QString> removedPaths;
    QSet<QString> replacedPaths;
    QHash<QString, QString> madeLinks;
    // Directories on disk already looked at: many entries share their parents.
    QSet<QString> knownDirectories;
};
