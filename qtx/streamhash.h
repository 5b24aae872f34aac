#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QMutex>
#include <QQueue>
#include <QWaitCondition>

#include <memory>

class QThread;

namespace qtx {

// The MD5 sum of a stream of bytes, computed on a helper thread in the order that the bytes are
// given, so that the thread that receives and writes them does not wait for the hashing. The
// bytes handed over and not hashed yet are bounded: past MaxPendingBytes, addData waits. Every
// other call waits until what was handed over is hashed. Only the thread that made the object
// calls it.
class StreamHash {
public:
    StreamHash();
    ~StreamHash();

    void reset();
    // Shares the bytes with the helper thread; the caller's copy stays usable.
    void addData(const QByteArray& data);
    QByteArray result();

    static constexpr qint64 MaxPendingBytes = 2 * 1024 * 1024;

private:
    Q_DISABLE_COPY(StreamHash)

    void hashPending();
    void waitUntilHashed(QMutexLocker& lock);

    QCryptographicHash hash {QCryptographicHash::Md5};
    QMutex mutex;
    // Signalled when bytes arrive or the helper is to stop, and when the helper has taken bytes off.
    QWaitCondition arrived;
    QWaitCondition taken;
    QQueue<QByteArray> pending;
    qint64 pendingBytes = 0;
    // Bytes the helper has taken off the queue and is hashing.
    bool isHashing = false;
    bool isStopping = false;
    std::unique_ptr<QThread> helper;
};

}
