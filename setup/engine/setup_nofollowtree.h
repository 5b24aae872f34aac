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
    // How createNew and createNewLink treat the names they write under.
    enum NewFlag {
        // The new entry goes beside path under its hidden name and takes path's place with
        // replaceWithNew, so that path is never seen half written, whatever stops the writer.
        Beside = 0,
        // Where path holds nothing, the new entry is made at path itself (never over anything:
        // a name taken meanwhile sends it beside): there is nothing at the name to keep whole,
        // and what a stopped writer leaves there is for the rollback of its update to remove.
        InPlaceWhenFree = 1,
        // What lies under the hidden name (a file or a link, never a directory) is what a
        // stopped write of this program left, and goes; without it such a name is someone
        // else's and stays (EEXIST).
        TakeOverLeftover = 2
    };
    // An entry made by createNew or createNewLink and not yet in its place.
    struct NewEntry {
        int fd = -1; // of a file, open for writing
        QString path;
        QByteArray name; // of path, in the file system's encoding
        QByteArray hiddenName; // where it is written; empty when at path itself
        bool isInPlace() const { return hiddenName.isEmpty(); }
    };
    // A new file for path, open for writing in entry.fd; missing parents are made. False on
    // failure, entry.hiddenName then naming the hidden name when that is in the way.
    bool createNew(const QString& path, unsigned mode, int flags, NewEntry& entry);
    // A new link for path to target, as createNew makes a file; one made at path itself is in
    // its place already.
    bool createNewLink(const QString& path, const QString& target, int flags, NewEntry& entry);
    // The entry made beside its path takes the path's place in one step; a file or link there
    // goes (another hard link of a file keeps it), a directory stays (EISDIR).
    bool replaceWithNew(const NewEntry& entry);
    // Removes the entry that nothing took in; true when nothing of it is left.
    bool removeNew(const NewEntry& entry);
    // Removes what a stopped write left under the hidden name of path, a file or a link;
    // anything else there stays. False when such a leftover cannot be removed.
    bool removeLeftover(const QString& path);
    // The name under which an entry of this name is written, in its directory: a hidden name
    // of fixed length, so that it fits wherever the name does and a later run finds what a
    // stopped one left.
    static QString newNameOf(const QString& name);
    // The path of that name beside path.
    static QString newPathOf(const QString& path);
    // A link at path in place of a file or link that is there, in one step as createNewLink
    // and replaceWithNew make it; missing parents are made.
    bool makeLink(const QString& path, const QString& target, int flags);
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
