#include "platform/processgroup.h"

#include <QDeadlineTimer>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace {

// Whether something of the group can still be signalled; a group of another user's processes
// answers EPERM and counts as still there.
bool groupExists(pid_t group)
{
    return ::kill(-group, 0) == 0 || errno == EPERM;
}

// Whether the signal reached every member: EPERM from the group means some are out of reach.
bool signalGroup(pid_t group, int signal)
{
    return ::kill(-group, signal) == 0 || errno == ESRCH;
}

} // namespace

CGroupProcess::CGroupProcess(QObject* parent)
    : QProcess(parent)
{
    connect(this, &QProcess::started, this, [this] { groupId = processId(); });
    // A group that is empty once its leader ends may not be signalled later: its id can be reused.
    connect(this, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this, [this] {
        if (groupId > 0 && !groupExists(pid_t(groupId)))
            groupId = 0;
    });
}

CGroupProcess::~CGroupProcess()
{
    if (state() != QProcess::NotRunning)
        endGroup(1000);
}

void CGroupProcess::setupChildProcess()
{
    // In the child, between fork and exec: its own group, with its own process id as the group's.
    ::setpgid(0, 0);
}

bool CGroupProcess::endGroup(int graceMsecs)
{
    const pid_t group = pid_t(groupId);
    if (group <= 0 || !groupExists(group)) {
        if (state() != QProcess::NotRunning) {
            QProcess::kill();
            waitForFinished(graceMsecs);
        }
        return true;
    }
    bool reached = signalGroup(group, SIGTERM);
    QDeadlineTimer grace(graceMsecs);
    if (state() != QProcess::NotRunning)
        waitForFinished(graceMsecs);
    // The leader may be gone while members that it started still run; they share the grace.
    while (::kill(-group, 0) == 0 && !grace.hasExpired())
        QThread::msleep(10);
    if (groupExists(group))
        reached = signalGroup(group, SIGKILL) && reached;
    if (state() != QProcess::NotRunning) {
        QProcess::kill();
        waitForFinished(graceMsecs);
    }
    return reached;
}
