// Fetches one URL into a directory with qtx::DownloadManager (MD5 as the bytes arrive) and
// prints the wall time, the MD5 sum and the peak resident memory.
// Usage: bench_download URL OUTPUT_DIR

#include "qtx/downloadmanager.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QUrl>

#include <cstdio>

// Queues one transfer, runs the event loop until a progress report ends it, and times all of this
// from the queueing on. Only two reports stop the loop: a failed open of the output file and the
// end of the queue. The peak comes from the VmHWM line of /proc/self/status, or is -1 where that
// line cannot be read.
static qint64 peakResidentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QRegularExpression hwm(QStringLiteral("^VmHWM:\\s+(\\d+) kB"), QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = hwm.match(QString::fromLatin1(status.readAll()));
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3) {
        fprintf(stderr, "usage: %s URL OUTPUT_DIR\n", argv[0]);
        return 2;
    }

    qtx::DownloadManager manager;
    manager.setDestination(qtx::DownloadManager::FileDestination);
    manager.setOutputDir(args.at(2));
    // Stays 1 unless the end-of-queue report carries no error, so a failed open also fails the
    // run.
    int exitCode = 1;
    QString md5;
    QString error;
    QObject::connect(&manager, &qtx::DownloadManager::progress, [&](const qtx::DownloadData& report) {
        // Status 1 is OpenFailed, after which the manager waits for a cancel instead of going on,
        // so the loop is left here.
        if (report.status == 1) {
            error = report.errorString;
            app.exit(1);
        } else if (report.status == 3) {
            md5 = report.md5;
            error = report.errorString;
            exitCode = report.error == 0 ? 0 : 1;
            app.exit(exitCode);
        }
    });

    QElapsedTimer clock;
    clock.start();
    manager.download(QUrl(args.at(1)));
    app.exec();
    // The time includes the turn of the event loop that starts the queued transfer.
    const double seconds = clock.nsecsElapsed() / 1e9;

    if (exitCode != 0) {
        fprintf(stderr, "download failed: %s\n", qPrintable(error));
        return exitCode;
    }
    printf("seconds=%.3f md5=%s vmhwm_kib=%lld\n", seconds, qPrintable(md5.toLower()), peakResidentKiB());
    return 0;
}
