#pragma once

#include "qtx/downloaddata.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QObject>
#include <QStorageInfo>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>

class QAuthenticator;
class QCryptographicHash;
class QNetworkReply;
class QTimer;

namespace qtx {

// Fetches a queue of URLs one at a time into files of an output directory or into
// the memory buffer, hashing the bytes (MD5) as they arrive, and reports every change
// by progress(qtx::DownloadData).
class DownloadManager : public QObject {
    Q_OBJECT

public:
    explicit DownloadManager(QObject* parent = nullptr);
    ~DownloadManager() override;

    // Where transfers go; any value other than FileDestination selects the memory buffer.
    enum Destination { FileDestination = 0, MemoryDestination = 1 };

    // FileDestination (default) or MemoryDestination.
    void setDestination(int destination);
    void setOutputDir(const QString& dir);
    void setOverwrite(bool overwrite);
    void download(const QUrl& url);
    // As above; the transfer fails as soon as more than maxBytes of the answer (as decoded,
    // whatever its encoding) have arrived, and nothing beyond them is kept. 0 sets no bound.
    void download(const QUrl& url, qint64 maxBytes);
    void cancelDownload();
    // A transfer that receives nothing for this long fails with a time-out (error 4).
    void setTransferTimeout(int msecs);
    int transferTimeout() const;
    // A transfer into the memory buffer fails as soon as its announced length or the bytes
    // received pass this many bytes; 0 sets no limit.
    void setMemoryLimit(qint64 bytes);
    qint64 memoryLimit() const;
    // A transfer into a file without a bound fails as soon as the free space of the file's disk
    // would fall under this many bytes: an answer of unknown size cannot fill the disk.
    // 0 sets no reserve.
    void setFreeSpaceReserve(qint64 bytes);
    qint64 freeSpaceReserve() const;
    // A transfer that receives fewer than floorBytes in any window of windowMsecs, counted
    // from its start, fails as a stalled connection (error 4): a trickle that keeps the
    // time-out above from expiring cannot hold a run for ever.
    void setStallLimit(qint64 floorBytes, int windowMsecs);
    qint64 stallFloor() const;
    int stallWindow() const;

    static constexpr qint64 DefaultFreeSpaceReserveBytes = 64 * 1024 * 1024;
    static constexpr qint64 DefaultStallFloorBytes = 1024;
    static constexpr int DefaultStallWindowMsecs = 60000;

    static void detectProxy();
    static QString getProgressString(double speed, qint64 remaining);

    QString saveFileName(const QUrl& url) const;
    QString getMD5() const;

    QByteArray buffer;

signals:
    void finished();
    void progress(qtx::DownloadData dnlData);

private slots:
    void startNextDownload();
    void downloadProgress(qint64 bytesReceived, qint64 bytesTotal);
    void downloadFinished();
    void downloadReadyRead();
    void proxyAuthenticationRequired(const QNetworkProxy& proxy, QAuthenticator* authenticator);
    void authenticationRequired(QNetworkReply* reply, QAuthenticator* authenticator);

private:
    Q_DISABLE_COPY(DownloadManager)

    void setRecordError(int code);
    void readError();
    // True when the answer's status says that it is not the file (a redirection or an error);
    // a redirection fails the transfer.
    bool isNotTheFile();
    void checkAnnouncedSize();
    void failMemoryLimit();
    void failSizeBound();
    // Whether the output's disk keeps its reserve free after bytes more; looked at once a
    // SpaceCheckInterval.
    bool leavesReserve(qint64 bytes);
    void failFreeSpaceReserve();
    void checkStall();
    void failTransfer(int code, const QString& text);

    QNetworkAccessManager network;
    std::unique_ptr<QCryptographicHash> hash;
    QList<QUrl> queue;
    // The bound of each queued URL, in the queue's order.
    QList<qint64> queueBounds;
    QNetworkReply* current = nullptr;
    QFile output;
    QElapsedTimer clock;
    QString outputDir;
    int destination = FileDestination;
    DownloadData record;
    bool overwrite = true;
    int nDone = 0;
    int nTotal = 0;

    // A failure found by the manager itself (short write, redirection answer):
    // it replaces the transfer's own outcome when the transfer finishes.
    int failCode = 0;
    QString failText;
    bool statusChecked = false;
    bool isRedirection = false;
    bool isErrorAnswer = false;
    int timeoutMsecs = 30000;
    qint64 memoryLimitBytes = 64 * 1024 * 1024;
    // Of the current transfer: its bound, the bytes of the answer read so far, how many had
    // been read when the current stall window began, and whether the answer passed its bound.
    qint64 sizeBound = 0;
    qint64 bytesArrived = 0;
    qint64 bytesAtWindowStart = 0;
    bool isOversized = false;
    QTimer* stallTimer = nullptr;
    qint64 stallFloorBytes = DefaultStallFloorBytes;
    int stallWindowMsecs = DefaultStallWindowMsecs;
    qint64 freeSpaceReserveBytes = DefaultFreeSpaceReserveBytes;
    // The disk of the current output file, and after how many bytes of the answer it is looked at.
    QStorageInfo storage;
    qint64 nextSpaceCheck = 0;
    // Of the current or last transfer: bytes that reached the output file, whether a write
    // failed, whether the request went through a proxy, and why a certificate was refused.
    qint64 bytesWritten = 0;
    bool writeFailed = false;
    bool isOutOfSpace = false;
    bool isProxied = false;
    QStringList sslReasons;
};

}
