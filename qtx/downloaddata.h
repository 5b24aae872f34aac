#pragma once

#include <QMetaType>
#include <QString>

class QWidget;

namespace qtx {

// The progress record of DownloadManager, copied into every progress() report.
// It is never reset between transfers: a report updates only its own members.
class DownloadData {
public:
    enum Status : int {
        Initial = -1, // never reported
        Started = 0,
        OpenFailed = 1, // the output file failed to open; the manager waits for a cancel
        Progress = 2,
        QueueEmpty = 3, // finished() follows; the record keeps the last transfer's error
        Failed = 4,
        Completed = 5,
        Cancelled = 6,
        FinishIdle = 7 // a finish report with no transfer current
    };

    int status = Initial;
    int nDone = 0;
    int nTotal = 0;
    qint64 bytesReceived = 0;
    qint64 bytesTotal = 0;
    double speed = 0;
    int error = 0;
    QString url;
    QString fileName;
    QString errorString;
    QString md5;
    // The SHA-256 (lower-case hexadecimal) of the same bytes as md5, and how many they were: what a
    // later step holds the file to once its MD5 sum passed.
    QString sha256;
    qint64 bytesHashed = 0;
    bool networkProblem = false;
    // The last transfer failed because its output file could not be written (a full disk):
    // no network problem, and errorString names the file and the reason.
    bool writeFailed = false;
    // Of those, the transfer stopped because the disk is full or nearly so.
    bool outOfSpace = false;

    void init();
    // Sets error and recomputes networkProblem with it.
    void setError(int code);

    QString makeErrorMessage(const QString& appName) const;
    // A "Connection error" box over the parent, or a console line without one.
    void makeErrorMessage(QWidget* parent, const QString& appName) const;
};

}

Q_DECLARE_METATYPE(qtx::DownloadData)
