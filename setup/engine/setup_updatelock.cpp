#include "engine/setup_updatelock.h"

#include "engine/setup_restoredir.h"

#include <QDir>

CUpdateLock::CUpdateLock(const QString& restoreDir)
    : lock(QDir(restoreDir).filePath(restoredir::lockName))
{
    // An update run may take long; only the death of its process makes a lock stale.
    lock.setStaleLockTime(0);
}

bool CUpdateLock::acquire()
{
    error.clear();
    if (lock.tryLock(0))
        return true;
    if (lock.error() != QLockFile::LockFailedError)
        return true;
    qint64 pid = 0;
    QString host;
    QString application;
    if (lock.getLockInfo(&pid, &host, &application))
        error = QStringLiteral("Another update run is in progress (process %1)").arg(pid);
    else
        error = QStringLiteral("Another update run is in progress");
    return false;
}

bool CUpdateLock::isLocked() const
{
    return lock.isLocked();
}
