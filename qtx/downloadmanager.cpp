#include "qtx/downloadmanager.h"

#include "qtx/freshfile.h"

#include <QAuthenticator>
#include <QCryptographicHash>
#include <QFileInfo>
#include <QNetworkProxyFactory>
#include <QNetworkProxyQuery>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#ifndef QT_NO_SSL
#include <QSslError>
#endif

#include <cmath>

namespace qtx {

namespace {
// Bounds what a reply holds when it is read more slowly than the network delivers.
constexpr qint64 ReadBufferSize = 1024 * 1024;
// Large single writes are markedly slower than moderate ones on some file systems.
constexpr qint64 WriteSliceSize = 64 * 1024;
constexpr qint64 SecondsPerHour = 60 * 60;
// HTTP status classes: 3xx redirections, 4xx and 5xx errors.
constexpr int FirstRedirectionStatus = 300;
constexpr int FirstErrorStatus = 400;
// The free space of the disk is looked at again after this many bytes of an answer of unknown size.
constexpr qint64 SpaceCheckInterval = 1024 * 1024;
}

DownloadManager::DownloadManager(QObject* parent)
    : QObject(parent)
    , hash(std::make_unique<QCryptographicHash>(QCryptographicHash::Md5))
    , stallTimer(new QTimer(this))
{
    connect(stallTimer, &QTimer::timeout, this, &DownloadManager::checkStall);
    qRegisterMetaType<qtx::DownloadData>("qtx::DownloadData");
    record.init();
    // Not following redirections is part of the contract, whatever Qt's default becomes.
    network.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    connect(&network, &QNetworkAccessManager::proxyAuthenticationRequired, this,
        &DownloadManager::proxyAuthenticationRequired, Qt::DirectConnection);
    connect(&network, &QNetworkAccessManager::authenticationRequired, this,
        &DownloadManager::authenticationRequired, Qt::DirectConnection);
}

// The reply is the network's child and goes with it, after this object's other members: it must
// not report to them meanwhile.
DownloadManager::~DownloadManager()
{
    if (current)
        current->disconnect(this);
}

void DownloadManager::setDestination(int value)
{
    destination = value;
}

void DownloadManager::setOutputDir(const QString& dir)
{
    outputDir = dir;
    if (!outputDir.isEmpty() && !outputDir.endsWith(QLatin1Char('/')))
        outputDir += QLatin1Char('/');
}

void DownloadManager::setOverwrite(bool value)
{
    overwrite = value;
}

void DownloadManager::download(const QUrl& url)
{
    download(url, 0);
}

void DownloadManager::download(const QUrl& url, qint64 maxBytes)
{
    if (queue.isEmpty())
        QTimer::singleShot(0, this, &DownloadManager::startNextDownload);
    queue.append(url);
    queueBounds.append(qMax(qint64(0), maxBytes));
    ++nTotal;
}

void DownloadManager::cancelDownload()
{
    stallTimer->stop();
    if (current) {
        QNetworkReply* reply = current;
        current = nullptr;
        reply->disconnect(this);
        // The owner may cancel from inside a report that the reply's own signal carries:
        // the transfer ends now, the object goes when control is back in the event loop.
        reply->abort();
        reply->deleteLater();
    }
    if (destination == FileDestination && output.isOpen()) {
        output.close();
        output.remove();
    }
    buffer.clear();
    record.status = DownloadData::Cancelled;
    record.md5 = getMD5();
    emit progress(record);
}

void DownloadManager::setTransferTimeout(int msecs)
{
    timeoutMsecs = msecs;
}

int DownloadManager::transferTimeout() const
{
    return timeoutMsecs;
}

void DownloadManager::setMemoryLimit(qint64 bytes)
{
    memoryLimitBytes = bytes;
}

qint64 DownloadManager::memoryLimit() const
{
    return memoryLimitBytes;
}

void DownloadManager::setFreeSpaceReserve(qint64 bytes)
{
    freeSpaceReserveBytes = bytes;
}

qint64 DownloadManager::freeSpaceReserve() const
{
    return freeSpaceReserveBytes;
}

void DownloadManager::setStallLimit(qint64 floorBytes, int windowMsecs)
{
    stallFloorBytes = floorBytes;
    stallWindowMsecs = windowMsecs;
}

qint64 DownloadManager::stallFloor() const
{
    return stallFloorBytes;
}

int DownloadManager::stallWindow() const
{
    return stallWindowMsecs;
}

void DownloadManager::detectProxy()
{
    QNetworkProxyFactory::setUseSystemConfiguration(true);
}

QString DownloadManager::getProgressString(double speed, qint64 remaining)
{
    double value = speed;
    QString unit;
    if (speed < 1024) {
        unit = QStringLiteral("bytes/sec");
    } else if (speed < 1048576) {
        value = speed / 1024;
        unit = QStringLiteral("kB/s");
    } else {
        value = speed / 1048576;
        unit = QStringLiteral("MB/s");
    }
    const QString speedText = QStringLiteral("%1 ").arg(value, 3, 'f', 1) + unit;
    if (!(speed > 0) || remaining < 0)
        return speedText;

    const double seconds = std::trunc(double(remaining) / speed);
    if (!std::isfinite(seconds))
        return speedText;
    // The hours are shown in full, past a day too; only beyond 64 bits is the count a double's.
    QString hoursText;
    qint64 rest;
    if (seconds < 9.0e18) {
        const qint64 whole = qint64(seconds);
        hoursText = QString::number(whole / SecondsPerHour);
        rest = whole % SecondsPerHour;
    } else {
        hoursText = QString::number(std::floor(seconds / double(SecondsPerHour)), 'f', 0);
        rest = qint64(std::fmod(seconds, double(SecondsPerHour)));
    }
    const QString clockText = hoursText.rightJustified(2, QLatin1Char('0'))
        + QStringLiteral(":%1:%2")
              .arg(rest / 60, 2, 10, QLatin1Char('0'))
              .arg(rest % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("time remaining: ") + clockText + QStringLiteral(" at ") + speedText;
}

QString DownloadManager::saveFileName(const QUrl& url) const
{
    QString name = url.fileName(QUrl::FullyDecoded);
    if (name.isEmpty())
        name = QStringLiteral("download");
    QString path = outputDir + name;
    if (!overwrite && QFile::exists(path)) {
        int suffix = 0;
        while (QFile::exists(path + QLatin1Char('.') + QString::number(suffix)))
            ++suffix;
        path += QLatin1Char('.') + QString::number(suffix);
    }
    return path;
}

QString DownloadManager::getMD5() const
{
    return QString::fromLatin1(hash->result().toHex().toUpper());
}

void DownloadManager::startNextDownload()
{
    if (queue.isEmpty()) {
        record.status = DownloadData::QueueEmpty;
        record.nDone = nDone;
        record.nTotal = nTotal;
        setRecordError(current && record.error == 0 ? int(current->error()) : record.error);
        emit progress(record);
        emit finished();
        return;
    }

    const QUrl url = queue.takeFirst();
    sizeBound = queueBounds.isEmpty() ? 0 : queueBounds.takeFirst();
    bytesArrived = 0;
    bytesAtWindowStart = 0;
    isOversized = false;
    hash->reset();
    record.md5.clear();
    failCode = 0;
    failText.clear();
    statusChecked = false;
    isRedirection = false;
    isErrorAnswer = false;
    bytesWritten = 0;
    writeFailed = false;
    isOutOfSpace = false;
    nextSpaceCheck = 0;
    sslReasons.clear();
    const QList<QNetworkProxy> proxies = QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(url));
    isProxied = !proxies.isEmpty() && proxies.first().type() != QNetworkProxy::NoProxy
        && proxies.first().type() != QNetworkProxy::DefaultProxy;

    if (destination == FileDestination) {
        const QString path = saveFileName(url);
        output.setFileName(path);
        // Unbuffered, so that a full disk shows in the write that hits it.
        // Made fresh: a name left in the directory, a link among them, is never written through.
        if (!openFreshFile(output, QIODevice::WriteOnly | QIODevice::Unbuffered)) {
            record.status = DownloadData::OpenFailed;
            record.fileName = path;
            record.url = url.toString(QUrl::FullyEncoded);
            setRecordError(record.error);
            record.errorString = output.errorString();
            emit progress(record);
            return;
        }
    }
    buffer.clear();

    QNetworkRequest request(url);
    // A server that stops sending must not hold the run for ever.
    request.setTransferTimeout(timeoutMsecs);
    current = network.get(request);
    current->setReadBufferSize(ReadBufferSize);
    connect(current, &QNetworkReply::downloadProgress, this, &DownloadManager::downloadProgress);
    connect(current, &QNetworkReply::finished, this, &DownloadManager::downloadFinished);
    connect(current, &QIODevice::readyRead, this, &DownloadManager::downloadReadyRead);
    connect(current, &QNetworkReply::metaDataChanged, this, &DownloadManager::checkAnnouncedSize);
#ifndef QT_NO_SSL
    connect(current, &QNetworkReply::sslErrors, this, [this](const QList<QSslError>& errors) {
        for (const QSslError& error : errors)
            sslReasons << error.errorString();
    });
#endif

    record.status = DownloadData::Started;
    record.url = url.toString(QUrl::FullyEncoded);
    setRecordError(current->error());
    emit progress(record);
    clock.start();
    // A receiver may have cancelled inside the report.
    if (current && stallFloorBytes > 0 && stallWindowMsecs > 0)
        stallTimer->start(stallWindowMsecs);
}

void DownloadManager::downloadProgress(qint64 bytesReceived, qint64 bytesTotal)
{
    // The network layer reads ahead of what is kept: an answer past its bound has no
    // progress left to show, and none is shown beyond the bound.
    if (!current || sender() != current || isOversized || isNotTheFile())
        return;
    if (sizeBound > 0)
        bytesReceived = qMin(bytesReceived, sizeBound);
    record.status = DownloadData::Progress;
    record.bytesReceived = bytesReceived;
    record.bytesTotal = bytesTotal;
    const qint64 msecs = clock.elapsed();
    record.speed = msecs > 0 ? double(bytesReceived) * 1000.0 / double(msecs) : 0.0;
    readError();
    emit progress(record);
    if (current && destination != FileDestination && memoryLimitBytes > 0 && bytesTotal > memoryLimitBytes)
        failMemoryLimit();
}

void DownloadManager::downloadReadyRead()
{
    if (!current || !current->isOpen())
        return;
    if (isNotTheFile() || failCode != 0) {
        // The answer is not the file: drain it without storing it.
        current->skip(current->bytesAvailable());
        return;
    }
    const QByteArray data = current->readAll();
    if (data.isEmpty())
        return;
    bytesArrived += data.size();
    // Checked before anything is kept: what lies beyond the bound never reaches the disk.
    if (sizeBound > 0 && bytesArrived > sizeBound) {
        failSizeBound();
        return;
    }
    if (destination != FileDestination && memoryLimitBytes > 0
        && buffer.size() + qint64(data.size()) > memoryLimitBytes) {
        failMemoryLimit();
        return;
    }
    if (destination == FileDestination && sizeBound == 0 && !leavesReserve(data.size())) {
        failFreeSpaceReserve();
        return;
    }
    hash->addData(data);
    if (destination != FileDestination) {
        buffer.append(data);
    } else if (output.isOpen()) {
        // After a short write, writing the rest brings out the reason (a full disk).
        qint64 written = 0;
        while (written < data.size()) {
            const qint64 n
                = output.write(data.constData() + written, qMin(WriteSliceSize, data.size() - written));
            if (n <= 0)
                break;
            written += n;
        }
        bytesWritten += written;
        if (written != data.size()) {
            writeFailed = true;
            failTransfer(QNetworkReply::OperationCanceledError,
                QStringLiteral("Cannot write to the file %1: %2")
                    .arg(output.fileName(), output.errorString()));
        }
    }
}

void DownloadManager::downloadFinished()
{
    if (current && sender() != current)
        return;
    stallTimer->stop();
    if (current)
        downloadReadyRead();
    const bool toFile = destination == FileDestination && output.isOpen();
    if (toFile) {
        output.close();
        if (current && failCode == 0 && output.error() != QFileDevice::NoError) {
            writeFailed = true;
            failTransfer(QNetworkReply::OperationCanceledError,
                QStringLiteral("Cannot write to the file %1: %2")
                    .arg(output.fileName(), output.errorString()));
        }
    }

    if (current) {
        isNotTheFile();
        const int code = current->error();
        // Qt ends a transfer whose time-out expired as an aborted one; the manager
        // itself aborts only after recording its own failure.
        if (failCode == 0 && code == QNetworkReply::OperationCanceledError)
            failTransfer(QNetworkReply::TimeoutError,
                QStringLiteral("No data received from %1 for %2 seconds: the transfer was stopped")
                    .arg(
                        current->url().toString(QUrl::FullyEncoded), QString::number(timeoutMsecs / 1000.0)));
        if (failCode != 0) {
            record.status = DownloadData::Failed;
            record.errorString = failText;
            setRecordError(failCode);
        } else if (code != QNetworkReply::NoError) {
            record.status = DownloadData::Failed;
            record.errorString = current->errorString();
            // The refused certificate's reason is what the user can act on.
            if (code == QNetworkReply::SslHandshakeFailedError && !sslReasons.isEmpty())
                record.errorString += QStringLiteral(": ") + sslReasons.join(QStringLiteral("; "));
            readError();
        } else {
            record.status = DownloadData::Completed;
            ++nDone;
            readError();
        }
        // The file of a failed transfer is no download: an error page, a head cut short or the
        // head of an answer that ran past its bound could pass for the file by its name or size.
        if (toFile && record.status == DownloadData::Failed)
            output.remove();
    } else {
        record.status = DownloadData::FinishIdle;
    }
    record.md5 = getMD5();
    if (current) {
        record.writeFailed = writeFailed;
        record.outOfSpace = isOutOfSpace;
        if (writeFailed)
            record.networkProblem = false;
    }
    QNetworkReply* const finishedReply = current;
    emit progress(record);

    // A receiver that cancelled inside this report has released the transfer, and
    // after a cancel nothing is started.
    if (finishedReply && current != finishedReply)
        return;
    if (current) {
        current->disconnect(this);
        current->deleteLater();
        current = nullptr;
    }
    startNextDownload();
}

void DownloadManager::proxyAuthenticationRequired(const QNetworkProxy& proxy, QAuthenticator* authenticator)
{
    authenticator->setUser(proxy.user());
    authenticator->setPassword(proxy.password());
}

void DownloadManager::authenticationRequired(QNetworkReply*, QAuthenticator* authenticator)
{
    authenticator->setUser(network.proxy().user());
    authenticator->setPassword(network.proxy().password());
}

void DownloadManager::setRecordError(int code)
{
    record.setError(code);
    // Qt reports an HTTP proxy that closes the connection, or that refuses a login with 401 as
    // tinyproxy does, with the codes of a server: through a proxy they are the proxy's failures.
    if (isProxied
        && (code == QNetworkReply::RemoteHostClosedError
            || code == QNetworkReply::AuthenticationRequiredError))
        record.networkProblem = true;
}

void DownloadManager::readError()
{
    setRecordError(record.error == 0 && current ? int(current->error()) : record.error);
}

bool DownloadManager::isNotTheFile()
{
    if (!statusChecked && current) {
        const QVariant status = current->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (status.isValid()) {
            statusChecked = true;
            const int code = status.toInt();
            isErrorAnswer = code >= FirstErrorStatus;
            if (code >= FirstRedirectionStatus && code < FirstErrorStatus) {
                isRedirection = true;
                const QString reason
                    = current->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
                const QString location = QString::fromLatin1(current->rawHeader("Location"));
                failTransfer(QNetworkReply::UnknownContentError,
                    QStringLiteral("The server answered %1 %2 with a redirection to \"%3\", "
                                   "which is not followed")
                        .arg(code)
                        .arg(reason, location));
            }
        }
    }
    return isRedirection || isErrorAnswer;
}

void DownloadManager::checkAnnouncedSize()
{
    // An error page is no file: it fails with its own status, whatever its length.
    if (!current || sender() != current || isNotTheFile())
        return;
    const QVariant length = current->header(QNetworkRequest::ContentLengthHeader);
    if (!length.isValid())
        return;
    const qint64 announced = length.toLongLong();
    // An encoded answer announces its encoded length, which says nothing about what it
    // decodes to; its bytes are bounded as they arrive.
    const QByteArray encoding = current->rawHeader("Content-Encoding").trimmed().toLower();
    if (sizeBound > 0 && announced > sizeBound && (encoding.isEmpty() || encoding == "identity"))
        failSizeBound();
    else if (destination != FileDestination && memoryLimitBytes > 0 && announced > memoryLimitBytes)
        failMemoryLimit();
}

void DownloadManager::failMemoryLimit()
{
    // Nobody reads the buffer of a failed transfer; its memory is given back at once.
    buffer.clear();
    failTransfer(QNetworkReply::UnknownContentError,
        QStringLiteral("The answer from %1 is larger than %2 bytes: the transfer was stopped")
            .arg(current->url().toString(QUrl::FullyEncoded), QString::number(memoryLimitBytes)));
}

void DownloadManager::failSizeBound()
{
    isOversized = true;
    buffer.clear();
    failTransfer(QNetworkReply::UnknownContentError,
        QStringLiteral("The answer from %1 is larger than the %2 bytes expected: the transfer was stopped")
            .arg(current->url().toString(QUrl::FullyEncoded), QString::number(sizeBound)));
}

bool DownloadManager::leavesReserve(qint64 bytes)
{
    if (freeSpaceReserveBytes <= 0 || !output.isOpen() || bytesArrived < nextSpaceCheck)
        return true;
    nextSpaceCheck = bytesArrived + SpaceCheckInterval;
    // setPath alone keeps the figures of the same disk as they were.
    storage.setPath(QFileInfo(output.fileName()).absolutePath());
    storage.refresh();
    if (!storage.isValid() || !storage.isReady())
        return true;
    return storage.bytesAvailable() - bytes >= freeSpaceReserveBytes;
}

void DownloadManager::failFreeSpaceReserve()
{
    isOutOfSpace = true;
    writeFailed = true;
    failTransfer(QNetworkReply::OperationCanceledError,
        QStringLiteral("Only %1 bytes are left free on the disk of %2: the answer from %3, whose size is not "
                       "known, was stopped before it filled the disk")
            .arg(QString::number(storage.bytesAvailable()), output.fileName(),
                current->url().toString(QUrl::FullyEncoded)));
}

void DownloadManager::checkStall()
{
    if (!current || failCode != 0) {
        stallTimer->stop();
        return;
    }
    if (bytesArrived - bytesAtWindowStart >= stallFloorBytes) {
        bytesAtWindowStart = bytesArrived;
        return;
    }
    stallTimer->stop();
    failTransfer(QNetworkReply::TimeoutError,
        QStringLiteral("Fewer than %1 bytes received from %2 in %3 seconds: the connection "
                       "stalled and the transfer was stopped")
            .arg(QString::number(stallFloorBytes), current->url().toString(QUrl::FullyEncoded),
                QString::number(stallWindowMsecs / 1000.0)));
}

void DownloadManager::failTransfer(int code, const QString& text)
{
    if (failCode != 0)
        return;
    failCode = code;
    failText = text;
    // Aborting from inside the reply's own signal would finish it re-entrantly.
    if (current && current->isRunning())
        QMetaObject::invokeMethod(current, "abort", Qt::QueuedConnection);
}

}
