#pragma once

#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QString>

class QFile;
class QTimer;

// Follows the log file that the unpack script writes and hands on what it adds, in whole lines.
// It polls while the watched process runs, so it works alike for a direct and an elevated script.
class CSetupLogEcho : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY(CSetupLogEcho)

public:
    CSetupLogEcho();
    ~CSetupLogEcho() override;

    // Creates or empties the file and opens it for reading from its start.
    void setLogFileName(QString path);
    // Follows a file that another user makes (the run with administrator rights): it is opened
    // at once when it is there, else when it appears, and never made here. An empty path follows
    // nothing.
    void followLogFile(QString path);
    // Polls while process runs: its state changes go to handleLogTimer.
    void watch(QProcess* process);
    // Once the process has ended: hands on what the log holds to its end, a last line without a
    // line end too, so that lines added after it follow the script's own.
    void readToEnd();

signals:
    // One or more complete lines joined by "\n", without the final line end.
    void lines(QString text);

protected slots:
    void readLogStream();
    void handleLogTimer(QProcess::ProcessState state);

private:
    QByteArray readBytes();

    QFile* logFile = nullptr;
    QTimer* timer = nullptr;
    bool running = false;
    // Bytes after the last line end, kept as bytes so that a character split between two reads
    // is decoded whole.
    QByteArray pending;
    // A pass processes events; a timer started meanwhile must not begin a second pass inside it.
    bool inPass = false;
    bool following = false;
    // The watched process has ended since the log was set: no more lines come.
    bool processEnded = false;
};
