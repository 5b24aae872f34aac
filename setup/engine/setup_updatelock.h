#pragma once

#include <QLockFile>
#include <QString>

// One run at a time changes an installation or its restore directory: the run holds this lock
// file in the restore directory until it ends. A lock left by a process that is gone is taken
// over; one held by a live process, however old, is not.
class CUpdateLock {
    Q_DISABLE_COPY(CUpdateLock)

public:
    explicit CUpdateLock(const QString& restoreDir);

    // False, with errorText() naming the other run, when a live process holds the lock. A
    // restore directory that cannot be written gets no lock: such a run cannot change it.
    bool acquire();
    bool isLocked() const;
    QString errorText() const { return error; }

private:
    QLockFile lock;
    QString error;
};
