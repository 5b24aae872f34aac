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
    // The applier has answered since the hand-off: it has written to the log, signalled that it
    // stopped, or removed "tmp".
    bool applierHasStarted() const;
    // Ends the watch, with nothing reported after it. A plan that no applier has taken is taken
    // back: its signal files go. False when an applier has taken the plan; it is then asked to
    // stop after its current update.
    bool withdraw();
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
    void announceStop();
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
    // Where the log ended at the hand-off: what comes after it is the applier's.
    qint64 logStart = 0;
    bool heardFromApplier = false;
    bool stoppingAnnounced = false;
    bool watching = false;
};
