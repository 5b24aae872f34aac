#pragma once

#include <QString>

// An exclusive lock on a directory, held through an open descriptor (flock): a second holder in
// any process is refused while it is held, and a run that is killed leaves nothing behind, since
// the lock goes with the descriptor. No file is made.
class CDirectoryLock {
    Q_DISABLE_COPY(CDirectoryLock)

public:
    CDirectoryLock() = default;
    ~CDirectoryLock();

    enum Outcome { Locked, HeldElsewhere, CannotLock };

    // Takes the lock on the directory, or on its nearest existing parent when it does not exist
    // yet. CannotLock: it cannot be opened (no read permission) or locked for another reason.
    Outcome tryLock(const QString& directory);
    void unlock();
    bool isLocked() const { return descriptor >= 0; }

private:
    int descriptor = -1;
};
