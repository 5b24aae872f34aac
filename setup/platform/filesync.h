#pragma once

#include <QString>

namespace platform {

// Whether syncFileSystem can put a whole file system's changes on disk in one call; where it
// cannot, each changed file and directory has to be synced by itself.
bool hasFileSystemSync();

// Puts every change made so far to the file system that holds path on its disk, and waits for
// it (Linux: syncfs(2)). 0 on success, else the errno; ENOSYS where there is no such call.
int syncFileSystem(const QString& path);

}
