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

    // False, with errorText() naming the other run, when a live process holds the lock. A
    // restore directory that cannot be written gets no lock: such a run cannot change it.
    bool acquire();
    bool isLocked() const;
    QString errorText() const { return error; }

private:
    enum Outcome { Held, Replaced, TryAgain };
    // A lock file found in place: replaced by this run's own when nobody holds it; Held with
    // the error set when somebody does.
    Outcome takeOverExisting(const QByteArray& ownName, const QByteArray& name);
    // The lock file made under its name, locked and written, its handle in created: 0, or the
    // errno (EAGAIN when it changed under this run before it was locked).
    int createInPlace(const QByteArray& name, int& created);
    void release();

    QString path;
    int fd = -1;
    QString error;
};
