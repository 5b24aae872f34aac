#pragma once

#include <QByteArray>
#include <QFile>
#include <QObject>
#include <QString>

class CUpdateData;

// The download-only hand-off: the plan goes to a separate applier through signal files in the
// restore directory's "tmp", and the lines that the applier appends to "update.log" come back
// as it writes them, until it has removed "tmp" or signalled that it stopped.
class CSetupHandOff : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY(CSetupHandOff)

public:
    explicit CSetupHandOff(QObject* parent = nullptr);

    // Clears the signals of an earlier run, writes the plan and its target, opens the log at
    // its end and starts polling. The error, empty when the applier has its plan.
    QString start(const QString& tmpDir, const QString& restoreDir, CUpdateData* serverCatalogue,
        CUpdateData* restoreCatalogue);
    // The applier is asked to stop after its current update.
    void requestStop();
    bool isLogOpen() const;
    // Bytes of "update.log" after its last complete line.
    const QByteArray& pendingTail() const;
    // The applier ended after a stop with the installation short of the plan's target.
    bool stoppedShort() const;

signals:
    void linesRead(const QString& lines);
    void statusChanged(const QString& text);
    void finished(bool failed);

private slots:
    void poll();

private:
    bool readLines(bool wholeTail);
    void end(bool failed);

    // Whether the restore catalogue that the applier keeps holds the target number of updates.
    bool targetReached() const;

    QString tmpDir;
    QString catalogueFile;
    int target = 0;
    bool endedShort = false;
    QFile logFile;
    QByteArray tail;
    bool stopRequested = false;
    bool stopSignalled = false;
};
