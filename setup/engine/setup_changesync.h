#pragma once

#include <QPair>
#include <QSet>
#include <QString>
#include <QVector>

#include <sys/types.h>

// What an applied package changed reaches the disk before anything records it as done: the
// applier tells this of each file it writes and each directory whose entries it changes, and
// then has it all synced. Where the platform syncs a whole file system in one call, that call
// is made once for each file system written to, whatever the number of files; elsewhere each
// file is synced as it is written and each directory at the end.
class CChangeSync {
public:
    // root: the installation, whose file system is synced whatever was changed in it.
    explicit CChangeSync(const QString& root);

    // Before the file is closed; path is its absolute path. 0, or the errno of a failed sync.
    int fileWritten(int fd, const QString& path);
    // Whether each directory that changes has to be named (no whole file system sync here).
    bool syncsEachEntry() const { return !wholeFileSystems; }
    // A directory that got or lost an entry.
    void directoryChanged(const QString& absolutePath);
    // Empty when every change is on disk, else why not.
    QString commit();

private:
    void noteFileSystem(dev_t device, const QString& path);

    bool wholeFileSystems;
    QVector<QPair<dev_t, QString>> fileSystems;
    QSet<QString> directories;
};
