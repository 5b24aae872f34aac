#pragma once

#include <QMetaType>
#include <QString>

class QWidget;

namespace qtx {

// The progress record of DownloadManager, copied into every progress() report.
// It is never reset between transfers: a report updates only its own members.
class DownloadData
{
public:
    // -1 initial (never reported), 0 transfer started, 1 output file failed to open,
    // 2 progress, 3 queue ran empty, 4 transfer failed, 5 transfer completed,
    // 6 cancelled, 7 finish report with no transfer current
    int status = -1;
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
    bool networkProblem = false;

    void init();
    // Sets error and recomputes networkProblem with it.
    void setError(int code);

    QString makeErrorMessage(const QString& appName) const;
    // A "Connection error" box over the parent, or a console line without one.
    void makeErrorMessage(QWidget* parent, const QString& appName) const;
};

}

Q_DECLARE_METATYPE(qtx::DownloadData)
