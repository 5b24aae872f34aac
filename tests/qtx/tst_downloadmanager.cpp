/*
 * Exercises qtx::DownloadManager against local peers: an HTTP test server whose special paths send
 * patterns, trickles, stalls, drops, endless or gzip answers and chosen status codes, an nginx
 * HTTPS server and a tinyproxy proxy. A Recorder listens to the manager's progress and finished
 * signals and keeps every DownloadData report. Each test queues URLs, spins the event loop until a
 * report ends the queue, then checks the sequence of status codes, the error fields, MD5 sums and
 * what was left on disk or in the buffer. Other rows cover the memory limit, size bound,
 * free-space reserve, inactivity and stall limits, proxies, error messages and the progress text.
 * In these tests status 0 opens a transfer, 2 is progress, 5 a completed transfer, 4 a failed one,
 * 3 the end of the queue, 1 an output file that could not be opened and 6 a cancel.
 */
#include "common/filesums.h"
#include "common/modalscript.h"
#include "common/smalldisk.h"
#include "common/stdoutcapture.h"
#include "common/testfiles.h"
#include "qtx/downloadmanager.h"

#include "common/testpeers.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QTimer>
#include <QtTest>

#include <csignal>
#include <cstdio>
#include <optional>
#include <sys/resource.h>
#include <unistd.h>

using qtx::DownloadData;
using qtx::DownloadManager;

// Collects the reports, connected by signature as the program's receivers are.
class Recorder : public QObject {
    Q_OBJECT

public:
    // The manager is held by reference, so it must outlive the recorder; every test declares the
    // recorder after the manager, so the recorder is destroyed first.
    explicit Recorder(DownloadManager& manager)
        : manager(manager)
    {
        // A string connection that does not match the signal's normalised signature fails only
        // with a run-time warning, which would leave reports empty and make every wait time out.
        connect(&manager, SIGNAL(progress(qtx::DownloadData)), this, SLOT(onProgress(qtx::DownloadData)));
        connect(&manager, SIGNAL(finished()), this, SLOT(onFinished()));
    }

    // Status codes in order, with each run of progress reports shown once.
    QList<int> statuses() const
    {
        // For example, 0, 2, 2, 2, 5, 3 gives 0, 2, 5, 3, so tests can compare sequences without
        // depending on how many progress reports the network produced.
        QList<int> result;
        for (const DownloadData& report : reports) {
            if (report.status != 2 || result.isEmpty() || result.last() != 2)
                result << report.status;
        }
        return result;
    }
    DownloadData last(int status) const
    {
        // Searches from the end, so the latest report of that status wins; a default DownloadData
        // comes back when there is none.
        for (int i = reports.size() - 1; i >= 0; --i) {
            if (reports.at(i).status == status)
                return reports.at(i);
        }
        return DownloadData();
    }
    bool ended() const
    {
        // Statuses 3, 1 and 6 are the reports after which these tests expect the manager to stop
        // reporting, so QTRY waits on this.
        return !reports.isEmpty()
            && (reports.last().status == 3 || reports.last().status == 1 || reports.last().status == 6);
    }

    QList<DownloadData> reports;
    int finishedCount = 0;
    QByteArray bufferAtEnd;
    bool bufferRead = false;
    // Called with each report before it is stored.
    std::function<void(const DownloadData&)> onReport;

public slots:
    void onProgress(qtx::DownloadData report)
    {
        // The buffer is copied while the queue-end report is delivered, because the tests later
        // expect manager.buffer to be empty once the manager is done.
        if (report.status == 3) {
            bufferAtEnd = manager.buffer;
            bufferRead = true;
        }
        // The report is stored before onReport runs, so a callback that cancels finds it already
        // in reports.
        reports << report;
        if (onReport)
            onReport(report);
    }
    void onFinished() { ++finishedCount; }

private:
    DownloadManager& manager;
};

class tst_DownloadManager : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void destinations_data();
    void destinations();
    void twoUrlsQueuedTogether();
    void countersAcrossQueues();
    void saveFileName_data();
    void saveFileName();
    void existingOutputFile_data();
    void existingOutputFile();
    void failedTransfers_data();
    void failedTransfers();
    void trickleReportsProgressAndSpeed();
    void inactivityTimeout_data();
    void inactivityTimeout();
    void slowButSteadyTransferIsNotTimedOut();
    void cancel_data();
    void cancel();
    void outputFileCannotBeOpened();
    void shortWrite_data();
    void shortWrite();
    void memoryLimit_data();
    void memoryLimit();
    void sizeBound_data();
    void sizeBound();
    void sizeBoundIsPerTransfer();
    void freeSpaceReserve_data();
    void freeSpaceReserve();
    void stalledTransfer_data();
    void stalledTransfer();
    void httpsThroughNginx();
    void proxyBasicAuth_data();
    void proxyBasicAuth();
    void proxyFailures_data();
    void proxyFailures();
    void detectProxy();
    void networkProblem_data();
    void networkProblem();
    void errorMessage_data();
    void errorMessage();
    void errorMessageByCause_data();
    void errorMessageByCause();
    void errorMessageOnConsole_data();
    void errorMessageOnConsole();
    void errorMessageBox();
    void progressString_data();
    void progressString();

private:
    // The server answers this path with testpeers::pattern(size); the name taken from the path,
    // "pattern", is the file name the manager saves under.
    QUrl patternUrl(qint64 size) const
    {
        return http.url(QStringLiteral("/special/pattern?size=%1").arg(size));
    }

    // Holds file.bin, 300000 pattern bytes, which the HTTP server serves as /file.bin.
    QTemporaryDir served;
    testpeers::HttpServer http;
    testpeers::NginxServer nginx;
    testpeers::TinyProxy tinyproxy;
};

void tst_DownloadManager::initTestCase()
{
    QVERIFY(served.isValid());
    // Written before the server starts, so every test can fetch /file.bin.
    QVERIFY(testfiles::writeFile(served.filePath(QStringLiteral("file.bin")), testpeers::pattern(300000)));
    QVERIFY2(http.start(served.path()), qPrintable(http.errorString()));
}

void tst_DownloadManager::cleanupTestCase()
{
    http.stop();
    // nginx and tinyproxy are started only by their own tests; stop is called on all three
    // regardless.
    nginx.stop();
    tinyproxy.stop();
}

void tst_DownloadManager::cleanup()
{
    // The application proxy is process-wide; without this reset, a proxy set by one row would
    // route every later transfer.
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
}

void tst_DownloadManager::destinations_data()
{
    QTest::addColumn<int>("destination");
    QTest::addColumn<qint64>("size");
    // Destination 0 writes a file; an empty body still has to produce a file and an MD5 over no
    // bytes.
    QTest::newRow("file, empty body") << 0 << qint64(0);
    QTest::newRow("file, one read") << 0 << qint64(1000);
    // 3000000 bytes cannot arrive in one read, so the file is built over many readyRead rounds.
    QTest::newRow("file, many reads") << 0 << qint64(3000000);
    QTest::newRow("memory, empty body") << 1 << qint64(0);
    QTest::newRow("memory, many reads") << 1 << qint64(3000000);
    // Any non-zero destination is expected to mean memory, 7 included.
    QTest::newRow("memory, any non-zero destination") << 7 << qint64(1000);
}

void tst_DownloadManager::destinations()
{
    QFETCH(int, destination);
    QFETCH(qint64, size);
    QTemporaryDir out;
    DownloadManager manager;
    Recorder recorder(manager);
    manager.setDestination(destination);
    manager.setOutputDir(out.path());
    manager.download(patternUrl(size));
    // QTRY keeps processing events for up to 20 seconds, which is where the transfer runs.
    QTRY_VERIFY_WITH_TIMEOUT(recorder.ended(), 20000);

    const QByteArray expected = testpeers::pattern(size);
    QCOMPARE(recorder.statuses().last(), 3);
    const DownloadData end = recorder.last(3);
    QCOMPARE(end.error, 0);
    // The queue-end report and the completion report must carry the same hash, computed over the
    // bytes received.
    QCOMPARE(end.md5, testsums::md5(expected));
    QCOMPARE(recorder.last(5).md5, testsums::md5(expected));
    // The reported URL is in its fully encoded form.
    QCOMPARE(end.url, patternUrl(size).toString(QUrl::FullyEncoded));
    QCOMPARE(recorder.finishedCount, 1);
    if (destination == 0) {
        QCOMPARE(testfiles::readFileOrMissing(out.filePath(QStringLiteral("pattern"))), expected);
        // A file destination leaves the buffer empty.
        QVERIFY(recorder.bufferAtEnd.isEmpty());
    } else {
        QCOMPARE(recorder.bufferAtEnd, expected);
        // A memory destination must not create any file in the output directory.
        QCOMPARE(QDir(out.path()).entryList(QDir::Files), QStringList());
    }
}

void tst_DownloadManager::twoUrlsQueuedTogether()
{
    QTemporaryDir out;
    DownloadManager manager;
    Recorder recorder(manager);
    manager.setOutputDir(out.path());
    manager.download(http.url(QStringLiteral("/file.bin")));
    manager.download(http.url(QStringLiteral("/special/pattern?size=5000")));
    QTRY_VERIFY_WITH_TIMEOUT(recorder.ended(), 20000);

    // Each transfer reports 0, progress and 5 on its own, and the queue ends with a single 3, so
    // finished is emitted once for both.
    QCOMPARE(recorder.statuses(), (QList<int> {0, 2, 5, 0, 2, 5, 3}));
    QCOMPARE(recorder.finishedCount, 1);
    const DownloadData end = recorder.last(3);
    // The counters reach 2 of 2 only on the queue-end report.
    QCOMPARE(end.nDone, 2);
    QCOMPARE(end.nTotal, 2);
    QCOMPARE(end.md5, testsums::md5(testpeers::pattern(5000)));
    // The end report describes the last transfer, the 5000-byte pattern, not the first.
    QCOMPARE(end.url, http.url(QStringLiteral("/special/pattern?size=5000")).toString());
    QCOMPARE(
        testfiles::readFileOrMissing(out.filePath(QStringLiteral("file.bin"))), testpeers::pattern(300000));
    QCOMPARE(testfiles::readFileOrMissing(out.filePath(QStringLiteral("pattern"))), testpeers::pattern(5000));
    // Only the queue's end carries the counters.
    QCOMPARE(recorder.last(5).nDone, 0);
}

void tst_DownloadManager::countersAcrossQueues()
{
    DownloadManager manager;
    manager.setDestination(qtx::DownloadManager::MemoryDestination);
    Recorder recorder(manager);
    // Each URL is queued only after the previous queue has finished, so every call starts a new
    // queue.
    QList<QPair<int, int>> counters;
    const QList<QUrl> urls {patternUrl(10), http.url(QStringLiteral("/special/404")), patternUrl(20)};
    for (const QUrl& url : urls) {
        const int before = recorder.finishedCount;
        manager.download(url);
        // ended() is already true from the previous queue, so the wait is on finishedCount
        // instead.
        QTRY_COMPARE_WITH_TIMEOUT(recorder.finishedCount, before + 1, 20000);
        counters << qMakePair(recorder.last(3).nDone, recorder.last(3).nTotal);
    }
    // The counters carry across queues: after the first URL 1 of 1, after the 404 still 1 done but
    // 2 in total, since a failure is not counted as done, then 2 of 3.
    QCOMPARE(counters, (QList<QPair<int, int>> {{1, 1}, {1, 2}, {2, 3}}));
}

void tst_DownloadManager::saveFileName_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("overwrite");
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<QString>("expected");
    // The name is the last path segment; the query plays no part.
    QTest::newRow("name of the path")
        << "http://h/a/b/pkg.tar.gz?x=1" << true << QStringList() << "pkg.tar.gz";
    // The segment is percent-decoded, so %20 becomes a space in the file name.
    QTest::newRow("encoded name is decoded")
        << "http://h/dir/my%20file.txt" << true << QStringList() << "my file.txt";
    // With no name in the path, "download" is used, both for a trailing slash and for an empty
    // path.
    QTest::newRow("path ending with a slash") << "http://h/dir/" << true << QStringList() << "download";
    QTest::newRow("empty path") << "http://h" << true << QStringList() << "download";
    QTest::newRow("overwrite keeps the name") << "http://h/f.bin" << true << QStringList {"f.bin"} << "f.bin";
    QTest::newRow("no overwrite, free name") << "http://h/f.bin" << false << QStringList() << "f.bin";
    // Without overwrite, a taken name gets a counter suffix starting at .0.
    QTest::newRow("no overwrite, name taken")
        << "http://h/f.bin" << false << QStringList {"f.bin"} << "f.bin.0";
    QTest::newRow("no overwrite, .0 taken too")
        << "http://h/f.bin" << false << QStringList {"f.bin", "f.bin.0"} << "f.bin.1";
    // With f.bin and f.bin.1 taken, f.bin.0 is chosen: the first free number is taken, not one
    // past the highest.
    QTest::newRow("no overwrite, first gap")
        << "http://h/f.bin" << false << QStringList {"f.bin", "f.bin.1"} << "f.bin.0";
}

void tst_DownloadManager::saveFileName()
{
    QFETCH(QString, url);
    QFETCH(bool, overwrite);
    QFETCH(QStringList, existing);
    QFETCH(QString, expected);
    QTemporaryDir out;
    for (const QString& name : existing)
        QVERIFY(testfiles::writeFile(out.filePath(name), QByteArray()));
    DownloadManager manager;
    manager.setOutputDir(out.path());
    manager.setOverwrite(overwrite);
    // The result is the output directory, a slash and the chosen name.
    QCOMPARE(manager.saveFileName(QUrl(url)), out.path() + QLatin1Char('/') + expected);

    // Without an output directory the name is relative to the working directory.
    DownloadManager plain;
    plain.setOverwrite(overwrite);
    // With no output directory, the bare name is returned.
    QCOMPARE(plain.saveFileName(QUrl(QStringLiteral("http://h/sub/"))), QStringLiteral("download"));
}

void tst_DownloadManager::existingOutputFile_data()
{
    QTest::addColumn<bool>("overwrite");
    QTest::addColumn<QString>("savedAs");
    QTest::newRow("overwrite replaces and truncates") << true << "pattern";
    QTest::newRow("no overwrite keeps the old file") << false << "pattern.0";
}

void tst_DownloadManager::existingOutputFile()
{
    QFETCH(bool, overwrite);
    QFETCH(QString, savedAs);
    QTemporaryDir out;
    // The old file, 5000 bytes, is longer than the 100 new ones, so an overwrite that failed to
    // truncate would leave old bytes after the pattern and fail the comparison.
    const QByteArray old(5000, 'o');
    QVERIFY(testfiles::writeFile(out.filePath(QStringLiteral("pattern")), old));

    DownloadManager manager;
    Recorder recorder(manager);
    manager.setOutputDir(out.path());
    manager.setOverwrite(overwrite);
    manager.download(patternUrl(100));
    QTRY_VERIFY_WITH_TIMEOUT(recorder.ended(), 20000);
    QCOMPARE(recorder.last(3).error, 0);
    QCOMPARE(testfiles::readFileOrMissing(out.filePath(savedAs)), testpeers::pattern(100));
    // Without overwrite, the old file must be left untouched beside the new one.
    if (!overwrite)
        QCOMPARE(testfiles::readFileOrMissing(out.filePath(QStringLiteral("pattern"))), old);
}

void tst_DownloadManager::failedTransfers_data()
{
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<qint64>("bound");
    QTest::addColumn<int>("error");
    QTest::addColumn<bool>("networkProblem");
    QTest::addColumn<QString>("errorString");
    QTest::addColumn<QByteArray>("hashed"); // the bytes taken as the file's

    QTest::newRow("404") << http.url(QStringLiteral("/special/404")) << qint64(0)
                         << int(QNetworkReply::ContentNotFoundError) << false
                         << QStringLiteral("Error transferring %1 - server replied: Not Found")
                                .arg(http.url(QStringLiteral("/special/404")).toString())
                         << QByteArray();
    // The bound of 3 is smaller than the error page, yet the 404 is what gets reported, not the
    // bound.
    QTest::newRow("404 whose page is longer than the bound: its status, not the bound")
        << http.url(QStringLiteral("/special/status?code=404")) << qint64(3)
        << int(QNetworkReply::ContentNotFoundError) << false
        << QStringLiteral("Error transferring %1 - server replied: Not Found")
               .arg(http.url(QStringLiteral("/special/status?code=404")).toString())
        << QByteArray();
    QTest::newRow("500") << http.url(QStringLiteral("/special/status?code=500")) << qint64(0)
                         << int(QNetworkReply::InternalServerError) << false
                         << QStringLiteral("Error transferring %1 - server replied: Internal Server Error")
                                .arg(http.url(QStringLiteral("/special/status?code=500")).toString())
                         << QByteArray();
    // Redirects end the transfer; the message names the status and the target from the Location
    // header.
    QTest::newRow("302 is a failure, not followed")
        << http.url(QStringLiteral("/special/redirect?to=/file.bin")) << qint64(0)
        << int(QNetworkReply::UnknownContentError) << false
        << QStringLiteral("The server answered 302 Found with a redirection to \"/file.bin\", "
                          "which is not followed")
        << QByteArray();
    // With no Location header, the target is shown as an empty quoted string.
    QTest::newRow("301 is a failure too")
        << http.url(QStringLiteral("/special/status?code=301")) << qint64(0)
        << int(QNetworkReply::UnknownContentError) << false
        << QStringLiteral("The server answered 301 Moved Permanently with a redirection to \"\", "
                          "which is not followed")
        << QByteArray();
    // The server sends 2000 bytes and then closes, so the failure reports hash those 2000 bytes.
    QTest::newRow("dropped connection") << http.url(QStringLiteral("/special/drop?size=100000&sent=2000"))
                                        << qint64(0) << int(QNetworkReply::RemoteHostClosedError) << false
                                        << QStringLiteral("Connection closed") << testpeers::pattern(2000);
    // A port with nothing listening, so the connection is refused at once.
    const quint16 closedPort = testpeers::freePort();
    QTest::newRow("connection refused") << QUrl(QStringLiteral("http://127.0.0.1:%1/x").arg(closedPort))
                                        << qint64(0) << int(QNetworkReply::ConnectionRefusedError) << true
                                        << QStringLiteral("Connection refused") << QByteArray();
    // The .invalid top-level domain is reserved and never resolves.
    QTest::newRow("host not found") << QUrl(QStringLiteral("http://no-such-host.invalid/x")) << qint64(0)
                                    << int(QNetworkReply::HostNotFoundError) << true
                                    << QStringLiteral("Host no-such-host.invalid not found") << QByteArray();
}

void tst_DownloadManager::failedTransfers()
{
    QFETCH(QUrl, url);
    QFETCH(qint64, bound);
    QFETCH(int, error);
    QFETCH(bool, networkProblem);
    QFETCH(QString, errorString);
    QFETCH(QByteArray, hashed);
    QTemporaryDir out;
    // A file of the same name from before is replaced by the transfer, whatever its end.
    QVERIFY(testfiles::writeFile(out.filePath(url.fileName()), "older"));
    DownloadManager manager;
    Recorder recorder(manager);
    manager.setOutputDir(out.path());
    manager.download(url, bound);
    QTRY_VERIFY_WITH_TIMEOUT(recorder.ended(), 20000);

    QList<int> statuses = recorder.statuses();
    // An answer that is not the file shows no progress.
    if (url.path().startsWith(QLatin1String("/special/status"))
        || url.path() == QLatin1String("/special/404"))
        QVERIFY(!statuses.contains(2));
    statuses.removeAll(2);
    // Once progress is removed, every failure shows the same shape: the start, an error report and
    // the queue end.
    QCOMPARE(statuses, (QList<int> {0, 4, 3}));
    // The error report and the queue end must agree on every error field.
    for (int status : {4, 3}) {
        const DownloadData report = recorder.last(status);
        QCOMPARE(report.error, error);
        QCOMPARE(report.networkProblem, networkProblem);
        QCOMPARE(report.errorString, errorString);
        QCOMPARE(report.md5, testsums::md5(hashed));
    }
    // A failed transfer is not counted as done.
    QCOMPARE(recorder.last(3).nDone, 0);
    // A failed transfer leaves no file behind: no error page, no head of the file.
    QCOMPARE(QDir(out.path()).entryList(QDir::Files), QStringList());
}

void tst_DownloadManager::trickleReportsProgressAndSpeed()
{
    DownloadManager manager;
    manager.setDestination(qtx::DownloadManager::MemoryDestination);
    Recorder recorder(manager);
    // 8000 bytes arrive in 1000-byte chunks every 100 ms.
    manager.download(http.url(QStringLiteral("/special/trickle?size=8000&chunk=1000&delay=100")));
    QTRY_VERIFY_WITH_TIMEOUT(recorder.ended(), 20000);
    QCOMPARE(recorder.last(3).error, 0);
    QCOMPARE(recorder.bufferAtEnd, testpeers::pattern(8000));

    QList<qint64> received;
    for (const DownloadData& report : recorder.reports) {
        if (report.status != 2)
            continue;
        QCOMPARE(report.bytesTotal, qint64(8000));
        // Reports with an unchanged count are merged, so size counts distinct steps of progress.
        if (received.isEmpty() || received.last() != report.bytesReceived)
            received << report.bytesReceived;
    }
    // At least four distinct counts show that progress is reported while data arrives, not only at
    // the end.
    QVERIFY2(received.size() >= 4, "the trickle arrives in several reports");
    QVERIFY(std::is_sorted(received.begin(), received.end()));
    QCOMPARE(received.last(), qint64(8000));
    // 8000 bytes over about 0.7 s: some kB/s, far from both zero and loopback speed.
    const double speed = recorder.last(2).speed;
    QVERIFY2(speed > 2000 && speed < 100000, qPrintable(QString::number(speed)));
}

void tst_DownloadManager::inactivityTimeout_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("received");
    QTest::newRow("server accepts and never answers") << "/special/hang" << QByteArray();
    QTest::newRow("server stops sending")
        << "/special/stall?size=100000&sent=3000" << testpeers::pattern(3000);
}

void tst_DownloadManager::inactivityTimeout()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, received);
    DownloadManager manager;
    // The default inactivity time-out is 30000 ms.
    QCOMPARE(manager.transferTimeout(), 30000);
    // 1500 ms is shown as "1.5 seconds" in the message below.
    manager.setTransferTimeout(1500);
    manager.setDestination(qtx::DownloadManager::MemoryDestination);
    Recorder recorder(manager);
    const QUrl url = http.url(path);
    manager.download(url);
    QTRY_VERIFY_WITH_TIMEOUT(recorder.ended(), 20000);

    QList<int> statuses = recorder.statuses();
    statuses.removeAll(2);
    QCOMPARE(statuses, (QList<int> {0, 4, 3}));
    const DownloadData end = recorder.last(3);
    QCOMPARE(end.error, int(QNetworkReply::TimeoutError));
    QCOMPARE(end.networkProblem, true);
    QCOMPARE(end.errorString,
        QStringLiteral("No data received from %1 for 1.5 seconds: the transfer was stopped")
            .arg(url.toString(QUrl::FullyEncoded)));
    // The hash covers what arrived before the silence: nothing for the hang, the first 3000
    // pattern bytes for the stall.
    QCOMPARE(end.md5, testsums::md5(received));
}

void tst_DownloadManager::slowButSteadyTransferIsNotTimedOut()
{
    // The time-out is about silence, not about the length of a transfer.
    DownloadManager manager;
    // 2500 bytes in 100-byte chunks every 100 ms take about 2.4 seconds, longer than the 1-second
    // time-out, but no gap comes near it.
    manager.setTransferTimeout(1000);
    manager.setDestination(qtx::DownloadManager::MemoryDestination);
    Recorder recorder(manager);
    manager.download(http.url(QStringLiteral("/special/trickle?size=2500&chunk=100&delay=100")));
    QTRY_VERIFY_WITH_TIMEOUT(recorder.ended(), 20000);
    QCOMPARE(recorder.last(3).error, 0);
    QCOMPARE(recorder.bufferAtEnd, testpeers::pattern(2500));
}

void tst_DownloadManager::cancel_data()
{
    QTest::addColumn<int>("destination");
    QTest::addColumn<int>("cancelAt");
    // In rows with cancelAt 2, cancelling happens in a progress report, once at least 2000 bytes
    // have arrived.
    QTest::newRow("file, during a transfer") << 0 << 2;
    QTest::newRow("memory, during a transfer") << 1 << 2;
    // The receiver of a completion report runs before the next URL would start.
    QTest::newRow("file, in the report of a completed transfer") << 0 << 5;
    QTest::newRow("memory, in the report of a completed transfer") << 1 << 5;
}

void tst_DownloadManager::cancel()
{
    QFETCH(int, destination);
    QFETCH(int, cancelAt);
    QTemporaryDir out;
    DownloadManager manager;
    manager.setDestination(destination);
    manager.setOutputDir(out.path());
    Recorder recorder(manager);
    recorder.onReport = [&manager, cancelAt](const DownloadData& report) {
        // For progress, the byte threshold makes sure part of the file is already written when the
        // cancel comes.
        if (report.status == cancelAt && (cancelAt != 2 || report.bytesReceived >= 2000))
            manager.cancelDownload();
    };
    const QByteArray completed = testpeers::pattern(5000);
    // A 100000-byte trickle at 1000 bytes per 50 ms lasts about 5 seconds, so cancelling at 2000
    // bytes falls in mid-transfer.
    manager.download(cancelAt == 2
            ? http.url(QStringLiteral("/special/trickle?size=100000&chunk=1000&delay=50"))
            : patternUrl(completed.size()));
    // A second URL is queued so the test can show that cancelling stops the queue rather than
    // moving on to it.
    manager.download(http.url(QStringLiteral("/file.bin")));
    QTRY_VERIFY_WITH_TIMEOUT(recorder.ended(), 20000);
    // Cleared so no later report in this test cancels again.
    recorder.onReport = nullptr;

    // Cancelling mid-transfer gives 0, progress and 6; cancelling in the completion report adds
    // the 5 first; there is no queue end in either case.
    QCOMPARE(recorder.statuses(), cancelAt == 2 ? (QList<int> {0, 2, 6}) : (QList<int> {0, 2, 5, 6}));
    const DownloadData cancelled = recorder.last(6);
    // The hash in the cancel report covers exactly the bytesReceived pattern bytes it states.
    QCOMPARE(cancelled.md5, testsums::md5(testpeers::pattern(cancelled.bytesReceived)));
    // The buffer is emptied on cancel for both destinations.
    QVERIFY(manager.buffer.isEmpty());
    // Only a file still being written is removed; a completed one stays.
    const QStringList expectedFiles
        = destination == 0 && cancelAt == 5 ? QStringList {"pattern"} : QStringList();
    QCOMPARE(QDir(out.path()).entryList(QDir::Files), expectedFiles);
    if (!expectedFiles.isEmpty())
        QCOMPARE(testfiles::readFileOrMissing(out.filePath(expectedFiles.first())), completed);

    // The second URL stays queued, so a new one starts nothing.
    manager.download(patternUrl(30));
    QSignalSpy spy(&manager, &DownloadManager::progress);
    // No progress signal within a second shows that nothing was started.
    QVERIFY(!spy.wait(1000));
    QCOMPARE(recorder.finishedCount, 0);
}

void tst_DownloadManager::outputFileCannotBeOpened()
{
    QTemporaryDir out;
    // A plain file used as the output directory makes the output file impossible to create, and
    // the system reports "Not a directory".
    const QString notADirectory = out.filePath(QStringLiteral("plain-file"));
    QVERIFY(testfiles::writeFile(notADirectory, QByteArray()));

    DownloadManager manager;
    manager.setOutputDir(notADirectory);
    Recorder recorder(manager);
    manager.download(patternUrl(10));
    manager.download(patternUrl(20));
    QTRY_VERIFY_WITH_TIMEOUT(recorder.ended(), 20000);
    // The first URL reports only status 1, with no start report; the second is never tried.
    QCOMPARE(recorder.statuses(), QList<int> {1});
    const DownloadData report = recorder.last(1);
    // The report names the path the manager tried to open.
    QCOMPARE(report.fileName, notADirectory + QStringLiteral("/pattern"));
    QCOMPARE(report.url, patternUrl(10).toString(QUrl::FullyEncoded));
    // The system's error text is passed through as errorString.
    QCOMPARE(report.errorString, QStringLiteral("Not a directory"));
    QCOMPARE(report.networkProblem, false);

    // The manager waits for its owner: nothing else is started or reported.
    QSignalSpy spy(&manager, &DownloadManager::progress);
    QVERIFY(!spy.wait(1000));
    QCOMPARE(recorder.finishedCount, 0);
    // Cancelling while the manager waits after status 1 reports 6 before the call returns, since
    // it is checked without waiting.
    manager.cancelDownload();
    QCOMPARE(recorder.statuses(), (QList<int> {1, 6}));
}

void tst_DownloadManager::shortWrite_data()
{
    QTest::addColumn<bool>("fullFilesystem");
    QTest::addColumn<QString>("reason");
    // The reasons are the system's texts for ENOSPC and EFBIG.
    QTest::newRow("full filesystem") << true << "No space left on device";
    QTest::newRow("file size limit") << false << "File too large";
}

void tst_DownloadManager::shortWrite()
{
    QFETCH(bool, fullFilesystem);
    QFETCH(QString, reason);
    QTemporaryDir out;
    // A real full disk of 64 KiB; unmounted before the temporary directory goes.
    std::optional<SmallDisk> disk;
    if (fullFilesystem) {
        // 64 KiB cannot hold the 2000000-byte answer, so a write fails part way through.
        disk.emplace(out.path(), 64 * 1024);
        if (!disk->isMounted())
            QSKIP(QByteArray(disk->skipReason()) + "; the file size limit row covers this");
    }

    DownloadManager manager;
    manager.setOutputDir(out.path());
    // The write itself fails here, not the look at the free space before it.
    manager.setFreeSpaceReserve(0);
    Recorder recorder(manager);
    // The transfer only progresses while QTRY spins the event loop, so the file size limit set
    // below is in force before the first write.
    manager.download(patternUrl(2000000));

    struct rlimit saved;
    if (!fullFilesystem) {
        // A write beyond the process's file size limit fails with EFBIG instead of a signal.
        signal(SIGXFSZ, SIG_IGN);
        // The old limit is saved and restored after the wait, so later tests can write large files
        // again.
        getrlimit(RLIMIT_FSIZE, &saved);
        struct rlimit limited = saved;
        // 50000 bytes: writes past that point fail instead of killing the process, because SIGXFSZ
        // is ignored.
        limited.rlim_cur = 50000;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    QTRY_VERIFY_WITH_TIMEOUT(recorder.ended(), 20000);
    if (!fullFilesystem)
        setrlimit(RLIMIT_FSIZE, &saved);

    QList<int> statuses = recorder.statuses();
    statuses.removeAll(2);
    QCOMPARE(statuses, (QList<int> {0, 4, 3}));
    const DownloadData end = recorder.last(3);
    // A write failure is reported as OperationCanceledError.
    QCOMPARE(end.error, int(QNetworkReply::OperationCanceledError));
    QCOMPARE(end.networkProblem, false);
    QCOMPARE(end.errorString,
        QStringLiteral("Cannot write to the file %1: %2")
            .arg(out.filePath(QStringLiteral("pattern")), reason));
    // A transfer that could not be written is not counted as done.
    QCOMPARE(end.nDone, 0);
    // The cut file would keep the disk full.
    QCOMPARE(QDir(out.path()).entryList(QDir::Files), QStringList());
}

void tst_DownloadManager::memoryLimit_data()
{
    QTest::addColumn<int>("destination");
    QTest::addColumn<QString>("path");
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<QByteArray>("received"); // "fail" when the transfer must fail

    // A Content-Length one byte over the limit fails the transfer before the body is read into
    // memory.
    QTest::newRow("announced length above the limit")
        << 1 << "/special/pattern?size=100001" << qint64(100000) << QByteArray("fail");
    // The limit is inclusive: an answer of exactly 100000 bytes is kept.
    QTest::newRow("announced length exactly the limit")
        << 1 << "/special/pattern?size=100000" << qint64(100000) << testpeers::pattern(100000);
    // The header announces 5000000 bytes and no byte follows, so only the announced length can end
    // this transfer.
    QTest::newRow("announced, then stalling: fails before any byte")
        << 1 << "/special/stall?size=5000000&sent=0" << qint64(100000) << QByteArray("fail");
    // With no length announced, the transfer has to be stopped once the buffer would grow past the
    // limit.
    QTest::newRow("endless answer without a length")
        << 1 << "/special/endless" << qint64(1000000) << QByteArray("fail");
    // A limit of 0 means no limit.
    QTest::newRow("no limit") << 1 << "/special/pattern?size=300000" << qint64(0)
                              << testpeers::pattern(300000);
    // The memory limit does not apply to file destinations, even at 1000 bytes.
    QTest::newRow("files are not limited")
        << 0 << "/special/pattern?size=300000" << qint64(1000) << testpeers::pattern(300000);
}

void tst_DownloadManager::memoryLimit()
{
    QFETCH(int, destination);
    QFETCH(QString, path);
    QFETCH(qint64, limit);
    QFETCH(QByteArray, received);
    QTemporaryDir out;
    DownloadManager manager;
    // The default memory limit is 64 MiB.
    QCOMPARE(manager.memoryLimit(), qint64(64 * 1024 * 1024));
    manager.setMemoryLimit(limit);
    // Shorter than the 20-second wait, so a stall the limit does not catch ends in a time-out
    // error the comparisons show, not in a wait that runs out.
    manager.setTransferTimeout(10000);
    manager.setDestination(destination);
    manager.setOutputDir(out.path());
    Recorder recorder(manager);
    int largestBuffer = 0;
    recorder.onReport
        = [&](const DownloadData&) { largestBuffer = qMax(largestBuffer, manager.buffer.size()); };
    const QUrl url = http.url(path);
    manager.download(url);
    QTRY_VERIFY_WITH_TIMEOUT(recorder.ended(), 20000);

    const DownloadData end = recorder.last(3);
    if (received == "fail") {
        QCOMPARE(end.error, int(QNetworkReply::UnknownContentError));
        QCOMPARE(end.networkProblem, false);
        QCOMPARE(end.errorString,
            QStringLiteral("The answer from %1 is larger than %2 bytes: the transfer was stopped")
                .arg(url.toString(QUrl::FullyEncoded))
                .arg(limit));
        QVERIFY(recorder.bufferAtEnd.isEmpty());
        QVERIFY(manager.buffer.isEmpty());
        // The buffer never exceeded the limit at any report.
        QVERIFY2(largestBuffer <= limit, qPrintable(QString::number(largestBuffer)));
    } else {
        QCOMPARE(end.error, 0);
        QCOMPARE(end.md5, testsums::md5(received));
        QCOMPARE(destination == 0 ? testfiles::readFileOrMissing(out.filePath(url.fileName()))
                                  : recorder.bufferAtEnd,
            received);
    }
}

void tst_DownloadManager::sizeBound_data()
{
    QTest::addColumn<int>("destination");
    QTest::addColumn<QString>("path");
    QTest::addColumn<qint64>("bound");
    QTest::addColumn<QByteArray>("received"); // "fail" when the transfer must fail

    const QByteArray fail("fail");
    // An endless answer must be stopped at the bound of 187 bytes, whether written to a file or to
    // memory.
    QTest::newRow("endless answer into a file") << 0 << "/special/endless" << qint64(187) << fail;
    QTest::newRow("endless answer into memory") << 1 << "/special/endless" << qint64(187) << fail;
    // The address holds "%2", and the message is built with a single multi-argument arg, so the %2
    // in the URL stays as it is rather than being replaced by the bound.
    QTest::newRow("endless answer, address with %2 in it")
        << 0 << "/special/endless/a%2Fb%20c" << qint64(187) << fail;
    // An announced length of 5000000 against a bound of 1003 fails the transfer before any byte.
    QTest::newRow("announced length above the bound: fails before any byte")
        << 0 << "/special/stall?size=5000000&sent=0" << qint64(1003) << fail;
    // The bound is inclusive: 1003 bytes pass, 1004 fail.
    QTest::newRow("one byte past the bound") << 0 << "/special/pattern?size=1004" << qint64(1003) << fail;
    QTest::newRow("exactly the bound")
        << 0 << "/special/pattern?size=1003" << qint64(1003) << testpeers::pattern(1003);
    // Gzip answers are judged by their decoded size, so a small compressed body that decodes to
    // much more is stopped.
    QTest::newRow("compressed bomb") << 0 << "/special/gzip" << qint64(100000) << fail;
    QTest::newRow("compressed answer decoding one byte past the bound")
        << 0 << "/special/gzip?size=5001" << qint64(5000) << fail;
    QTest::newRow("compressed answer within the bound")
        << 0 << "/special/gzip?size=100000" << qint64(100000) << testpeers::pattern(100000);
    // At level 0 the encoded body is longer than 5000 bytes while the decoded one is exactly 5000,
    // and it passes because only the decoded size counts.
    QTest::newRow("encoded length above the bound, decoded within it")
        << 0 << "/special/gzip?size=5000&level=0" << qint64(5000) << testpeers::pattern(5000);
    // A bound of 0 means no bound.
    QTest::newRow("no bound") << 0 << "/special/pattern?size=300000" << qint64(0)
                              << testpeers::pattern(300000);
}

void tst_DownloadManager::sizeBound()
{
    QFETCH(int, destination);
    QFETCH(QString, path);
    QFETCH(qint64, bound);
    QFETCH(QByteArray, received);
    QTemporaryDir out;
    DownloadManager manager;
    manager.setTransferTimeout(10000);
    manager.setDestination(destination);
    manager.setOutputDir(out.path());
    Recorder recorder(manager);
    const QUrl url = http.url(path);
    // This is where a failed transfer into a file would have left its head.
    const QString file = out.filePath(url.fileName());
    // What the disk or the buffer held at every report, not only at the end.
    qint64 largest = 0;
    qint64 largestReported = 0;
    recorder.onReport = [&](const DownloadData& report) {
        // The size is taken from disk or from the buffer at every report, to catch a peak during
        // the transfer and not only at the end.
        largest = qMax(largest, destination == 0 ? QFileInfo(file).size() : qint64(manager.buffer.size()));
        if (report.status == 2)
            largestReported = qMax(largestReported, report.bytesReceived);
    };
    manager.download(url, bound);
    QTRY_VERIFY_WITH_TIMEOUT(recorder.ended(), 20000);

    const DownloadData end = recorder.last(3);
    if (received == "fail") {
        QList<int> statuses = recorder.statuses();
        statuses.removeAll(2);
        QCOMPARE(statuses, (QList<int> {0, 4, 3}));
        QCOMPARE(end.error, int(QNetworkReply::UnknownContentError));
        QCOMPARE(end.networkProblem, false);
        QCOMPARE(end.errorString,
            QStringLiteral(
                "The answer from %1 is larger than the %2 bytes expected: the transfer was stopped")
                .arg(url.toString(QUrl::FullyEncoded), QString::number(bound)));
        QVERIFY2(largest <= bound, qPrintable(QString::number(largest)));
        // The network layer reads ahead; progress shows no more than was kept.
        QVERIFY2(largestReported <= bound, qPrintable(QString::number(largestReported)));
        // Kept, a head of the right length could pass for the expected file.
        QCOMPARE(QDir(out.path()).entryList(QDir::Files), QStringList());
        QVERIFY(recorder.bufferAtEnd.isEmpty());
    } else {
        QCOMPARE(end.error, 0);
        QCOMPARE(end.md5, testsums::md5(received));
        QCOMPARE(destination == 0 ? testfiles::readFileOrMissing(file) : recorder.bufferAtEnd, received);
    }
}

void tst_DownloadManager::freeSpaceReserve_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<qint64>("bound");
    QTest::addColumn<bool>("stopped");

    // With 8 MiB of disk and a 4 MiB reserve, about 4 MiB can be written before the reserve is
    // reached.
    const qint64 mib = 1024 * 1024;
    QTest::newRow("endless answer of unknown size: stopped while the reserve is free")
        << "/special/endless" << qint64(0) << true;
    // 1 MiB of unknown size ends while the reserve is still free, so the file is kept.
    QTest::newRow("answer of unknown size that leaves the reserve free: kept")
        << "/special/pattern?size=1048576" << qint64(0) << false;
    // 5 MiB would cut into the reserve, but a transfer with a bound is limited by the bound and
    // not checked against the reserve.
    QTest::newRow("answer with a bound: the bound rules, not the reserve")
        << "/special/pattern?size=5242880" << 5 * mib << false;
}

// On a disk of 8 MiB with a reserve of 4 MiB.
void tst_DownloadManager::freeSpaceReserve()
{
    QFETCH(QString, path);
    QFETCH(qint64, bound);
    QFETCH(bool, stopped);
    QTemporaryDir out;
    // A real filesystem of 8 MiB, so free space is what a real disk reports.
    const SmallDisk disk(out.path(), 8 * 1024 * 1024);
    if (!disk.isMounted())
        QSKIP(disk.skipReason());
    const qint64 mib = 1024 * 1024;

    DownloadManager manager;
    manager.setOutputDir(out.path());
    manager.setFreeSpaceReserve(4 * mib);
    Recorder recorder(manager);
    const QUrl url = http.url(path);
    const QString file = out.filePath(url.fileName());
    qint64 largest = 0;
    // The file size on disk is recorded at every report.
    recorder.onReport = [&](const DownloadData&) { largest = qMax(largest, QFileInfo(file).size()); };
    manager.download(url, bound);
    QTRY_VERIFY_WITH_TIMEOUT(recorder.ended(), 20000);

    const DownloadData end = recorder.last(3);
    if (!stopped) {
        QCOMPARE(end.error, 0);
        QCOMPARE(end.outOfSpace, false);
        QVERIFY(QFileInfo::exists(file));
        return;
    }
    QCOMPARE(end.error, int(QNetworkReply::OperationCanceledError));
    QCOMPARE(end.networkProblem, false);
    QCOMPARE(end.writeFailed, true);
    QCOMPARE(end.outOfSpace, true);
    // The free byte count is captured as a number because the exact figure depends on when the
    // check ran.
    const QRegularExpression reason(
        QStringLiteral(
            "Only (\\d+) bytes are left free on the disk of %1: the answer from %2, whose size is not "
            "known, was stopped before it filled the disk")
            .arg(QRegularExpression::escape(file), QRegularExpression::escape(url.toString())));
    const QRegularExpressionMatch match = reason.match(end.errorString);
    QVERIFY2(match.hasMatch(), qPrintable(end.errorString));
    // Looked at once a MiB, each look taking at most a MiB more: never nearer the end than that.
    QVERIFY2(match.captured(1).toLongLong() >= 2 * mib, qPrintable(end.errorString));
    // 8 MiB of disk with at least 2 MiB still free leaves at most 6 MiB of written file.
    QVERIFY2(largest <= 6 * mib, qPrintable(QString::number(largest)));
    // The stopped file is removed, giving back the space it used.
    QCOMPARE(QDir(out.path()).entryList(QDir::Files), QStringList());
}

void tst_DownloadManager::sizeBoundIsPerTransfer()
{
    QTemporaryDir out;
    DownloadManager manager;
    manager.setOutputDir(out.path());
    Recorder recorder(manager);
    // The bound of 100 belongs to the first URL; the 300000-byte file queued after it must not
    // inherit it.
    manager.download(http.url(QStringLiteral("/special/pattern?size=50")), 100);
    manager.download(http.url(QStringLiteral("/file.bin")));
    QTRY_VERIFY_WITH_TIMEOUT(recorder.ended(), 20000);
    QCOMPARE(recorder.statuses(), (QList<int> {0, 2, 5, 0, 2, 5, 3}));
    QCOMPARE(
        testfiles::readFileOrMissing(out.filePath(QStringLiteral("file.bin"))), testpeers::pattern(300000));
}

void tst_DownloadManager::stalledTransfer_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("stalls");
    // The floor is 1024 bytes in each window of 700 ms.
    QTest::newRow("trickle of 500 bytes a second")
        << "/special/trickle?size=1000000&chunk=10&delay=20" << true;
    // With the 600000 ms time-out, a server that never answers is ended by the floor, since zero
    // bytes arrive in each window.
    QTest::newRow("server never answers, within the time-out") << "/special/hang" << true;
    // 1000 bytes every 25 ms is about 40000 bytes a second, some 28000 per window, so the 60000
    // bytes arrive in about 1.5 seconds.
    QTest::newRow("slow but above the floor") << "/special/trickle?size=60000&chunk=1000&delay=25" << false;
}

void tst_DownloadManager::stalledTransfer()
{
    QFETCH(QString, path);
    QFETCH(bool, stalls);
    QTemporaryDir out;
    DownloadManager manager;
    // By default the floor is 1024 bytes in each window of 60 seconds.
    QCOMPARE(manager.stallFloor(), qint64(1024));
    QCOMPARE(manager.stallWindow(), 60000);
    manager.setStallLimit(1024, 700);
    // Longer than any of these transfers: only the floor can end them.
    manager.setTransferTimeout(600000);
    manager.setOutputDir(out.path());
    Recorder recorder(manager);
    const QUrl url = http.url(path);
    manager.download(url);
    // The wait is longer here, since a stall is only detected after whole windows have passed.
    QTRY_VERIFY_WITH_TIMEOUT(recorder.ended(), 30000);

    const DownloadData end = recorder.last(3);
    if (stalls) {
        QList<int> statuses = recorder.statuses();
        statuses.removeAll(2);
        QCOMPARE(statuses, (QList<int> {0, 4, 3}));
        QCOMPARE(end.error, int(QNetworkReply::TimeoutError));
        QCOMPARE(end.networkProblem, true);
        QCOMPARE(end.errorString,
            QStringLiteral("Fewer than 1024 bytes received from %1 in 0.7 seconds: the connection "
                           "stalled and the transfer was stopped")
                .arg(url.toString(QUrl::FullyEncoded)));
    } else {
        QCOMPARE(end.error, 0);
        QCOMPARE(testfiles::readFileOrMissing(out.filePath(url.fileName())), testpeers::pattern(60000));
    }
}

void tst_DownloadManager::httpsThroughNginx()
{
    QTemporaryDir root;
    const QByteArray content = testpeers::pattern(700000);
    QVERIFY(testfiles::writeFile(root.filePath(QStringLiteral("data.bin")), content));
    QVERIFY2(nginx.start(root.path()), qPrintable(nginx.errorString()));
    // Until trustInThisProcess is called, the server's certificate is not trusted here.
    const QUrl url = nginx.httpsUrl(QStringLiteral("/data.bin"));

    {
        QTemporaryDir refusedOut;
        DownloadManager manager;
        manager.setOutputDir(refusedOut.path());
        Recorder recorder(manager);
        manager.download(url);
        QTRY_VERIFY_WITH_TIMEOUT(recorder.ended(), 20000);
        // A refused certificate is not treated as a network problem, so no proxy question follows.
        QCOMPARE(recorder.last(3).error, int(QNetworkReply::SslHandshakeFailedError));
        QCOMPARE(recorder.last(3).networkProblem, false);
        // Refused, with the reason the user can act on, and without a file left behind.
        QCOMPARE(recorder.last(3).errorString,
            QStringLiteral("SSL handshake failed: The issuer certificate of a locally looked up "
                           "certificate could not be found; No certificates could be verified"));
        // The failed handshake leaves nothing in the output directory.
        QCOMPARE(QDir(refusedOut.path()).entryList(QDir::Files), QStringList());
    }

    // From here on the same URL must succeed, which shows the refusal came from trust alone.
    nginx.trustInThisProcess();
    QTemporaryDir out;
    DownloadManager manager;
    manager.setOutputDir(out.path());
    Recorder recorder(manager);
    manager.download(url);
    QTRY_VERIFY_WITH_TIMEOUT(recorder.ended(), 20000);
    QCOMPARE(recorder.last(3).error, 0);
    QCOMPARE(recorder.last(3).md5, testsums::md5(content));
    QCOMPARE(testfiles::readFileOrMissing(out.filePath(QStringLiteral("data.bin"))), content);
}

void tst_DownloadManager::proxyBasicAuth_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("error");
    QTest::addColumn<bool>("networkProblem");
    QTest::newRow("right credentials") << "morv"
                                       << "s3cret" << 0 << false;
    // tinyproxy answers rejected credentials with 401, not 407; through a proxy that is the
    // proxy's login too, which the proxy question is for.
    QTest::newRow("wrong password") << "morv"
                                    << "wrong" << int(QNetworkReply::AuthenticationRequiredError) << true;
    // Without credentials the proxy answers 407, reported as ProxyAuthenticationRequiredError.
    QTest::newRow("no credentials") << ""
                                    << "" << int(QNetworkReply::ProxyAuthenticationRequiredError) << true;
}

void tst_DownloadManager::proxyBasicAuth()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(int, error);
    QFETCH(bool, networkProblem);
    // The target is addressed by a name of this machine instead of localhost; without such a name
    // the row is skipped.
    const QString host = testpeers::proxyReachableHost();
    if (host.isEmpty())
        QSKIP("no name of this machine resolves to a local address");
    // The proxy is started once with these credentials and reused by the later rows.
    if (tinyproxy.port() == 0)
        QVERIFY2(tinyproxy.start(QStringLiteral("morv"), QStringLiteral("s3cret")),
            qPrintable(tinyproxy.errorString()));

    // The application proxy is what the program sets from its stored settings or the dialog.
    QNetworkProxy::setApplicationProxy(tinyproxy.proxy(user, password));
    // The URL uses that host name, so the request is sent to the proxy.
    const QUrl url = http.url(QStringLiteral("/file.bin"), host);
    DownloadManager manager;
    manager.setDestination(qtx::DownloadManager::MemoryDestination);
    Recorder recorder(manager);
    manager.download(url);
    QTRY_VERIFY_WITH_TIMEOUT(recorder.ended(), 20000);
    const DownloadData end = recorder.last(3);
    QCOMPARE(end.error, error);
    QCOMPARE(end.networkProblem, networkProblem);
    if (error == 0) {
        QCOMPARE(recorder.bufferAtEnd, testpeers::pattern(300000));
        // The proxy's log must hold the GET for the full URL.
        QVERIFY2(tinyproxy.log().contains(QStringLiteral("GET ") + url.toString()),
            "the transfer went through the proxy");
    }
}

void tst_DownloadManager::proxyFailures_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("proxyHost");
    QTest::addColumn<QString>("proxyPeer"); // "closed": nothing listens; "hangup": accepts and closes
    QTest::addColumn<int>("error");
    const int http = QNetworkProxy::HttpProxy;
    // Qt reports an HTTP proxy's failures with the codes of a server.
    QTest::newRow("HTTP proxy refuses the connection")
        << http << "127.0.0.1"
        << "closed" << int(QNetworkReply::ConnectionRefusedError);
    QTest::newRow("HTTP proxy closes the connection")
        << http << "127.0.0.1"
        << "hangup" << int(QNetworkReply::RemoteHostClosedError);
    QTest::newRow("HTTP proxy not found") << http << "no-such-proxy.invalid"
                                          << "closed" << int(QNetworkReply::HostNotFoundError);
}

void tst_DownloadManager::proxyFailures()
{
    QFETCH(int, type);
    QFETCH(QString, proxyHost);
    QFETCH(QString, proxyPeer);
    QFETCH(int, error);
    const QString host = testpeers::proxyReachableHost();
    if (host.isEmpty())
        QSKIP("no name of this machine resolves to a local address");

    // In the hangup row this server accepts each connection and closes it at once.
    QTcpServer hangup;
    // In the other rows the port has nothing listening, so the proxy connection is refused or its
    // host is not found.
    quint16 port = testpeers::freePort();
    if (proxyPeer == QLatin1String("hangup")) {
        QVERIFY(hangup.listen(QHostAddress::LocalHost, 0));
        port = hangup.serverPort();
        connect(&hangup, &QTcpServer::newConnection, &hangup, [&hangup] {
            while (QTcpSocket* socket = hangup.nextPendingConnection()) {
                socket->close();
                socket->deleteLater();
            }
        });
    }
    // The proxy is set as the application proxy, as the program sets it.
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::ProxyType(type), proxyHost, port));
    DownloadManager manager;
    manager.setDestination(qtx::DownloadManager::MemoryDestination);
    Recorder recorder(manager);
    manager.download(http.url(QStringLiteral("/file.bin"), host));
    QTRY_VERIFY_WITH_TIMEOUT(recorder.ended(), 20000);
    // The proxy's own failures are connection problems, for which the proxy question is asked.
    QCOMPARE(recorder.last(3).error, error);
    QCOMPARE(recorder.last(3).networkProblem, true);
}

void tst_DownloadManager::detectProxy()
{
    // Switched off first, so the test can show that detectProxy turns system configuration on.
    QNetworkProxyFactory::setUseSystemConfiguration(false);
    DownloadManager::detectProxy();
    QCOMPARE(QNetworkProxyFactory::usesSystemConfiguration(), true);
    // A proxy set later, from the settings or the dialog, takes its place.
    QNetworkProxy::setApplicationProxy(tinyproxy.proxy(QString(), QString()));
    // Setting an application proxy switches the system configuration off again, so a proxy from
    // the settings or the dialog is not overridden.
    QCOMPARE(QNetworkProxyFactory::usesSystemConfiguration(), false);
}

void tst_DownloadManager::networkProblem_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<bool>("networkProblem");
    // In these rows networkProblem comes from the error code alone: true for refused connections,
    // unresolved hosts, time-outs and the listed proxy failures, false for a closed connection, a
    // cancel, a certificate refusal, an unknown proxy error and server answers.
    QTest::newRow("none") << 0 << false;
    QTest::newRow("connection refused") << int(QNetworkReply::ConnectionRefusedError) << true;
    QTest::newRow("remote host closed") << int(QNetworkReply::RemoteHostClosedError) << false;
    QTest::newRow("host not found") << int(QNetworkReply::HostNotFoundError) << true;
    QTest::newRow("time-out") << int(QNetworkReply::TimeoutError) << true;
    QTest::newRow("cancelled") << int(QNetworkReply::OperationCanceledError) << false;
    QTest::newRow("certificate refused") << int(QNetworkReply::SslHandshakeFailedError) << false;
    QTest::newRow("proxy refuses") << int(QNetworkReply::ProxyConnectionRefusedError) << true;
    QTest::newRow("proxy closes") << int(QNetworkReply::ProxyConnectionClosedError) << true;
    QTest::newRow("proxy not found") << int(QNetworkReply::ProxyNotFoundError) << true;
    QTest::newRow("proxy time-out") << int(QNetworkReply::ProxyTimeoutError) << true;
    QTest::newRow("proxy asks for a login") << int(QNetworkReply::ProxyAuthenticationRequiredError) << true;
    QTest::newRow("unknown proxy error") << int(QNetworkReply::UnknownProxyError) << false;
    QTest::newRow("server asks for a login") << int(QNetworkReply::AuthenticationRequiredError) << false;
    QTest::newRow("not found") << int(QNetworkReply::ContentNotFoundError) << false;
}

void tst_DownloadManager::networkProblem()
{
    QFETCH(int, error);
    QFETCH(bool, networkProblem);
    DownloadData data;
    // init comes before setError, giving the fields their starting values.
    data.init();
    data.setError(error);
    QCOMPARE(data.error, error);
    QCOMPARE(data.networkProblem, networkProblem);
}

void tst_DownloadManager::errorMessage_data()
{
    QTest::addColumn<QString>("errorString");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain text") << "Connection refused"
                                << "Connection refused";
    // Inside the rich-text message the server's text is escaped, so its tags and ampersand show as
    // text.
    QTest::newRow("server text with markup")
        << "server replied: <b>Gone</b> & <script>x</script>"
        << "server replied: &lt;b&gt;Gone&lt;/b&gt; &amp; &lt;script&gt;x&lt;/script&gt;";
}

void tst_DownloadManager::errorMessage()
{
    QFETCH(QString, errorString);
    QFETCH(QString, shown);
    DownloadData data;
    data.init();
    data.errorString = errorString;
    // The message is built from the application name, the escaped errorString and a fixed
    // explanation.
    QCOMPARE(data.makeErrorMessage(QStringLiteral("Setup")),
        QStringLiteral("Setup has encountered a network problem:<h3><i>") + shown
            + QStringLiteral(" </i></h3>This is likely to be due to an intermittent<br>"
                             "unavailability of one of the web-servers.<br><br>"
                             "<i>Please try again later on.</i>"));
}

void tst_DownloadManager::errorMessageByCause_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("notOnServer");
    QTest::newRow("404: not on the server") << int(QNetworkReply::ContentNotFoundError) << true;
    QTest::newRow("410: not on the server") << int(QNetworkReply::ContentGoneError) << true;
    QTest::newRow("403: a refusal, not a missing file") << int(QNetworkReply::ContentAccessDenied) << false;
    QTest::newRow("connection refused") << int(QNetworkReply::ConnectionRefusedError) << false;
    QTest::newRow("host not found") << int(QNetworkReply::HostNotFoundError) << false;
    QTest::newRow("500") << int(QNetworkReply::InternalServerError) << false;
}

// A file the server lacks is not an intermittent network problem: the message says it is missing.
void tst_DownloadManager::errorMessageByCause()
{
    QFETCH(int, code);
    QFETCH(bool, notOnServer);
    DownloadData data;
    data.init();
    // setError sets the code the message cause is taken from.
    data.setError(code);
    data.errorString = QStringLiteral("server replied: <i>x</i>");
    const QString lead = notOnServer ? QStringLiteral("Setup has not found a file on the server:<h3><i>")
                                     : QStringLiteral("Setup has encountered a network problem:<h3><i>");
    const QString tail = notOnServer
        ? QStringLiteral(" </i></h3>The file is not on the server: the distribution there is "
                         "incomplete.<br><br><i>Please tell the maker of the distribution, or try again "
                         "once it is complete.</i>")
        : QStringLiteral(" </i></h3>This is likely to be due to an intermittent<br>unavailability of one "
                         "of the web-servers.<br><br><i>Please try again later on.</i>");
    QCOMPARE(data.makeErrorMessage(QStringLiteral("Setup")),
        lead + QStringLiteral("server replied: &lt;i&gt;x&lt;/i&gt;") + tail);
    // With a null parent the message is printed to stdout instead of shown in a box.
    const QByteArray printed
        = captureStdout([&] { data.makeErrorMessage(nullptr, QStringLiteral("Setup")); });
    // The console gets the same words as plain text, the server's own as it sent them.
    const QByteArray plain = notOnServer
        ? "Setup has not found a file on the server: server replied: <i>x</i> The file is not on the server: "
          "the distribution there is incomplete. Please tell the maker of the distribution, or try again "
          "once "
          "it is complete."
        : "Setup has encountered a network problem: server replied: <i>x</i> This is likely to be due to an "
          "intermittent unavailability of one of the web-servers. Please try again later on.";
    // A missing file is no connection problem, and its box says so.
    const QByteArray title = notOnServer ? "File not found on server" : "Connection error";
    // The console line is " +++ ", the box title, a colon, the plain-text message and a newline.
    QCOMPARE(printed, " +++ " + title + ": " + plain + "\n");
}

void tst_DownloadManager::errorMessageOnConsole_data()
{
    QTest::addColumn<QString>("errorString");
    QTest::addColumn<QByteArray>("shown");
    // The carriage return is escaped, the line feed and tab stay, and é is encoded in whatever
    // codec the locale has, so the row holds on any locale.
    QTest::newRow("controls shown as escapes, line ends and tabs kept")
        << QStringLiteral("bad\x1b[2J\tanswer\r\nnext line \u00e9")
        << ("bad\\x1B[2J\tanswer\\x0D\nnext line "
               + QTextCodec::codecForLocale()->fromUnicode(QStringLiteral("\u00e9")));
    // The console line is no rich text: quotes and markup stand as they are, without entities.
    QTest::newRow("quotes and markup as they are") << QStringLiteral("redirection to \"/a?b=1&c=2\" <b>")
                                                   << QByteArray("redirection to \"/a?b=1&c=2\" <b>");
}

void tst_DownloadManager::errorMessageOnConsole()
{
    QFETCH(QString, errorString);
    QFETCH(QByteArray, shown);
    DownloadData data;
    data.init();
    data.errorString = errorString;

    const QByteArray printed
        = captureStdout([&] { data.makeErrorMessage(nullptr, QStringLiteral("Update")); });

    // The console line is built from the same message as the box, flattened to plain text.
    QCOMPARE(printed,
        " +++ Connection error: Update has encountered a network problem: " + shown
            + " This is likely to be due to an intermittent unavailability of one of the web-servers. "
              "Please try again later on.\n");
}

void tst_DownloadManager::errorMessageBox()
{
    DownloadData data;
    data.init();
    data.errorString = QStringLiteral("Host <x> not found");
    QWidget parent;
    // The script clicks OK on the box when it opens and records its title and text, so the test is
    // not blocked by a modal dialog.
    ModalScript script({ModalScript::click(QMessageBox::Ok)});
    data.makeErrorMessage(&parent, QStringLiteral("Setup"));
    QCOMPARE(script.boxes.size(), 1);
    QCOMPARE(script.boxes.first().windowTitle, QStringLiteral("Connection error"));
    // The box shows the same rich text that makeErrorMessage returns.
    QCOMPARE(script.boxes.first().text, data.makeErrorMessage(QStringLiteral("Setup")));
}

void tst_DownloadManager::progressString_data()
{
    QTest::addColumn<double>("speed");
    QTest::addColumn<qint64>("remaining");
    QTest::addColumn<QString>("expected");
    // A negative remaining size means the time is unknown, so only the speed is shown.
    QTest::newRow("bytes, remainder unknown") << 512.0 << qint64(-1) << "512.0 bytes/sec";
    // 4096 bytes at 2048 bytes a second take 2 seconds; 2048 bytes a second is shown as 2.0 kB/s.
    QTest::newRow("kB with remaining time")
        << 2048.0 << qint64(4096) << "time remaining: 00:00:02 at 2.0 kB/s";
    // At zero speed no time can be computed, so only the speed is shown.
    QTest::newRow("zero speed, no time") << 0.0 << qint64(100) << "0.0 bytes/sec";
    // Zero bytes remaining still shows a time, 00:00:00.
    QTest::newRow("zero remaining") << 10.5 << qint64(0) << "time remaining: 00:00:00 at 10.5 bytes/sec";
    // 1023.99 is below 1024, so it stays in bytes, and rounding to one decimal gives 1024.0.
    QTest::newRow("just below one kB/s rounds up") << 1023.99 << qint64(-5) << "1024.0 bytes/sec";
    // (3145728 × 10 + 3145727) / 3145728 is just under 11 seconds, shown as 10: seconds are
    // truncated, not rounded.
    QTest::newRow("MB/s, seconds truncated")
        << 3145728.0 << qint64(3145728 * 10 + 3145727) << "time remaining: 00:00:10 at 3.0 MB/s";
    // 90000 seconds are 25 hours: hours do not wrap into days.
    QTest::newRow("hours past a day in full")
        << 1.0 << qint64(90000) << "time remaining: 25:00:00 at 1.0 bytes/sec";
    QTest::newRow("one second short of a day")
        << 1.0 << qint64(86399) << "time remaining: 23:59:59 at 1.0 bytes/sec";
    QTest::newRow("hundreds of hours")
        << 1.0 << qint64(360000 + 61) << "time remaining: 100:01:01 at 1.0 bytes/sec";
    // 4000000000 s are 1111111 h (3999999600 s) plus 400 s, which is 6:40.
    QTest::newRow("seconds beyond 32 bits")
        << 1.0 << qint64(4000000000) << "time remaining: 1111111:06:40 at 1.0 bytes/sec";
    // 8000000000000 bytes at 100 bytes a second are 80000000000 s: 22222222 h plus 800 s, which is
    // 13:20.
    QTest::newRow("terabytes at low speed")
        << 100.0 << qint64(8000000000000) << "time remaining: 22222222:13:20 at 100.0 bytes/sec";
    // The expected time is that of 2^63 seconds, the largest qint64 plus one, so the seconds read
    // 08.
    QTest::newRow("largest size") << 1.0 << std::numeric_limits<qint64>::max()
                                  << "time remaining: 2562047788015215:30:08 at 1.0 bytes/sec";
    // 9e18 bytes at 0.001 bytes a second are 9e21 s, beyond qint64, shown as 2.5e18 hours; the
    // speed rounds to 0.0.
    QTest::newRow("seconds beyond 64 bits") << 0.001 << qint64(9000000000000000000)
                                            << "time remaining: 2500000000000000000:00:00 at 0.0 bytes/sec";
    // 9e18 / 1e-300 exceeds what a double can hold, so no time is shown, only the speed.
    QTest::newRow("time beyond a double: speed alone")
        << 1e-300 << qint64(9000000000000000000) << "0.0 bytes/sec";
    // A NaN speed is expected to print as nan in MB/s, with no time.
    QTest::newRow("not a number") << std::nan("") << qint64(1000) << "nan MB/s";
}

void tst_DownloadManager::progressString()
{
    QFETCH(double, speed);
    QFETCH(qint64, remaining);
    QFETCH(QString, expected);
    QCOMPARE(DownloadManager::getProgressString(speed, remaining), expected);
}

QTEST_MAIN(tst_DownloadManager)
#include "tst_downloadmanager.moc"
