#pragma once

#include <QString>

// One run at a time changes an installation or its restore directory: the run holds an advisory
// lock on the lock file in the restore directory until it ends. The kernel lets go of that lock
// when its holder dies, so a lock file that no live process holds is taken over whatever it
// says; one that a live process holds, however old, is not.
class CUpdateLock {
    Q_DISABLE_COPY(CUpdateLock)

public:
    explicit CUpdateLock(const QString& restoreDir);
    ~CUpdateLock();

    // False, with errorText() naming the other run, when a live process holds the lock, or the
    // system's reason when the lock cannot be made (a restore directory that cannot be written,
    // a full disk, a quota, no file handles): the run then changes nothing. Where there is no
    // restore directory yet there is nothing to lock: true without a lock.
    bool acquire();
    bool isLocked() const;
    QString errorText() const { return error; }
    // Whether the last acquire() failed because another run holds the lock.
    bool isHeldElsewhere() const { return heldElsewhere; }
    // Whether the last acquire() failed because the restore directory cannot be written at all.
    bool isUnwritable() const { return unwritable; }

private:
    enum Outcome { Held, Replaced, TryAgain };
    // A lock file found in place: replaced by this run's own when nobody holds it; Held with
    // the error set when somebody does.
    Outcome takeOverExisting(const QByteArray& ownName, const QByteArray& name);
    // The lock file made under its name, locked and written, its handle in created: 0, or the
    // errno (EAGAIN when it changed under this run before it was locked).
    int createInPlace(const QByteArray& name, int& created);
    void removeAbandonedNames(const QByteArray& ownName);
    void release();

    QString path;
    int fd = -1;
    QString error;
    bool heldElsewhere = false;
    bool unwritable = false;
};
