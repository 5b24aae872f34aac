#pragma once

#include <QString>
#include <QStringList>

#include <vector>

#include <sys/stat.h>

// A directory tree whose paths are walked one component at a time without following links:
// whatever made a link below the root (an earlier update, the package being applied, a user),
// no change goes through it. Paths are relative to the root and clean ("a/b"; "" is the root).
// The engine's POSIX calls for changing files live here.
class CNoFollowTree {
public:
    enum Kind { Missing, File, Directory, Link, Other, Unreachable };

    explicit CNoFollowTree(const QString& root);
    ~CNoFollowTree();
    CNoFollowTree(const CNoFollowTree&) = delete;
    CNoFollowTree& operator=(const CNoFollowTree&) = delete;

    // The entry itself, never followed; Unreachable when a parent directory is a link, is no
    // directory or cannot be opened.
    Kind kindOf(const QString& path);
    // The first parent directory of path that is a link, or a null text.
    QString linkOnTheWay(const QString& path);
    // The text of the link at path as it is stored, or a null text when path is no link.
    QString linkText(const QString& path);
    // The entry's status, following it when it is a link itself (its parents never).
    bool statOf(const QString& path, struct stat& st, bool followLink);

    // Makes the directory and its missing parents.
    bool makeDirectories(const QString& path);
    // A new file for path, open for writing: it is written beside path under newNameOf(its
    // name) and takes path's place only with replaceWithNew, so that path is never seen half
    // written, whatever stops the writer. What an earlier writer left under the new name goes.
    // Missing parents are made. -1 on failure.
    int createNew(const QString& path, unsigned mode);
    // The file made by createNew for path takes its place in one step; a file or link there
    // goes (another hard link of a file keeps it), a directory stays (EISDIR).
    bool replaceWithNew(const QString& path);
    // Removes what createNew made for path and nothing took in; true when nothing is left.
    bool removeNew(const QString& path);
    // The name of the file that createNew writes for a file of this name, in its directory: a
    // hidden name of fixed length, so that it fits wherever the name does and a later run
    // finds what a killed one left.
    static QString newNameOf(const QString& name);
    // A link at path in place of a file or link that is there; missing parents are made.
    bool makeLink(const QString& path, const QString& target);
    // Removes a file or link (never what it points to), or an empty directory.
    bool removeEntry(const QString& path, bool isDirectory);
    // Removes path with everything below it; a link goes as a link, never what it points to.
    // True when nothing is left at path.
    bool removeTree(const QString& path);
    // Names inside a directory, without "." and "..".
    QStringList entries(const QString& directory);
    // Gives the entry the mode; a link is left alone.
    bool setMode(const QString& path, unsigned mode);
    // The file at path opened for reading, never through a link, for the caller to close; -1
    // on failure.
    int openForReading(const QString& path);

private:
    // A handle of the directory at path, owned by the tree; -1 on failure.
    int openDirectory(const QString& path, bool create);
    // The handle of the parent of path and the last component of path.
    int openParent(const QString& path, bool create, QByteArray& name);
    void dropChainFrom(int depth);
    void openRoot();

    QString rootPath;
    int rootFd = -1;
    // The directories of the path opened last, so that neighbours are not walked again.
    QStringList chainNames;
    std::vector<int> chainFds;
};
