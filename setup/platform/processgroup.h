#pragma once

#include <QProcess>

// A process that leads a process group of its own, so that it can be ended together with
// everything it started, grandchildren included.
class CGroupProcess : public QProcess {
    Q_OBJECT
    Q_DISABLE_COPY(CGroupProcess)

public:
    explicit CGroupProcess(QObject* parent = nullptr);
    ~CGroupProcess() override;

    // Asks the whole group to end, and after graceMsecs kills what is left of it. Answers false
    // when members of the group could not be signalled (they run as another user) and may still run.
    bool endGroup(int graceMsecs);

protected:
    void setupChildProcess() override;

private:
    qint64 groupId = 0;
};
