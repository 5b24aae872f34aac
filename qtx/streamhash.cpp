/*
 * Queues shared copies of the bytes under the mutex for a helper thread that hashes them one piece
 * at a time outside the lock; arrived wakes the helper, and taken wakes callers waiting for room
 * or for the queue to drain.
 */
#include "qtx/streamhash.h"

#include <QThread>

namespace qtx {

StreamHash::StreamHash()
    : helper(QThread::create([this] { hashPending(); }))
{
    helper->start();
}

StreamHash::~StreamHash()
{
    {
        QMutexLocker lock(&mutex);
        isStopping = true;
        arrived.wakeAll();
    }
    helper->wait();
}

void StreamHash::reset()
{
    QMutexLocker lock(&mutex);
    waitUntilHashed(lock);
    hash.reset();
}

void StreamHash::addData(const QByteArray& data)
{
    if (data.isEmpty())
        return;
    QMutexLocker lock(&mutex);
    // One piece larger than the bound still goes through, alone.
    while (pendingBytes > 0 && pendingBytes + data.size() > MaxPendingBytes)
        taken.wait(&mutex);
    pending.enqueue(data);
    pendingBytes += data.size();
    arrived.wakeOne();
}

QByteArray StreamHash::result()
{
    QMutexLocker lock(&mutex);
    waitUntilHashed(lock);
    return hash.result();
}

void StreamHash::waitUntilHashed(QMutexLocker& lock)
{
    Q_UNUSED(lock);
    while (!pending.isEmpty() || isHashing)
        taken.wait(&mutex);
}

void StreamHash::hashPending()
{
    QMutexLocker lock(&mutex);
    for (;;) {
        while (pending.isEmpty() && !isStopping)
            arrived.wait(&mutex);
        // Stopping returns only once the queue is empty, so bytes queued before destruction are
        // still hashed.
        if (pending.isEmpty())
            return;
        const QByteArray data = pending.dequeue();
        isHashing = true;
        // The hash is the helper's alone while isHashing is set: the other calls wait for it.
        lock.unlock();
        hash.addData(data);
        lock.relock();
        isHashing = false;
        pendingBytes -= data.size();
        taken.wakeAll();
    }
}

}
