#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM, SIGHUP and SIGINT (a logout, a closed terminal, a service stop, Ctrl+C) into a
// signal on the event loop, so that the program can end what it started before it exits instead
// of dying with it. The handler only writes the signal's number into a pipe, which is all that a
// signal handler may safely do; the previous handling comes back when the object goes. One object
// at a time.
class CTerminationSignals : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY(CTerminationSignals)

public:
    explicit CTerminationSignals(QObject* parent = nullptr);
    ~CTerminationSignals() override;

    // "SIGTERM", "SIGHUP" or "SIGINT"; the number for any other.
    static QString signalName(int signal);

signals:
    void received(int signal);

private:
    void readPipe();

    int readEnd = -1;
    QSocketNotifier* notifier = nullptr;
};
