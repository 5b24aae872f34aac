#include "updates/setup_handoff.h"

#include "engine/setup_fileops.h"
#include "engine/setup_restoredir.h"
#include "engine/setup_updatedata.h"
#include "engine/setup_updateitem.h"
#include "engine/setup_wholefile.h"
#include "qtx/plaintextlog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <QTimer>

namespace {

// Delays of the polls, in milliseconds.
enum PollDelay { FirstPoll = 300, NextLine = 1, OrdinaryPoll = 8, StopSignalledPoll = 800 };

// A line of the separate applier's log in the encoding it was written in (Latin-1 for the log
// blocks that this program writes), its zero bytes left out.
QString decodeAppliedLine(const QByteArray& line)
{
    QByteArray bytes = line;
    bytes.replace('\0', QByteArray());
    return qtx::decodeLogLine(bytes);
}

// How many installed updates the applier leaves: up to the newest to install, else up to the
// oldest to remove.
int planTarget(const CUpdateData& serverCatalogue, const CUpdateData& restoreCatalogue)
{
    for (int i = serverCatalogue.n_updates() - 1; i >= 0; --i) {
        if (restoredir::isInstallAction(serverCatalogue.items.at(i)->action))
            return i + 1;
    }
    for (int i = 0; i < restoreCatalogue.n_updates(); ++i) {
        if (restoredir::isRemoveAction(restoreCatalogue.items.at(i)->action))
            return i;
    }
    // A plan without changes keeps every installed update.
    return restoreCatalogue.n_updates();
}

// Signals of an earlier run would end or stop this one before it begins.
QString removeOldSignals(const QString& tmpDir)
{
    // The signals live in the restore directory's own "tmp", never in what a link there points to.
    engine::dropLink(QDir::cleanPath(tmpDir));
    QDir().mkpath(tmpDir);
    for (const QLatin1String& name : {restoredir::applierStopName, restoredir::userStopName,
             restoredir::doneName, restoredir::catalogueName}) {
        const QString path = tmpDir + name;
        if (!engine::removeTree(path))
            return QStringLiteral("Cannot remove old signal file ") + path;
    }
    return QString();
}

QString writeTarget(const QString& tmpDir, int target)
{
    const QString donePath = tmpDir + restoredir::doneName;
    engine::dropLink(donePath);
    const QString reason = restoredir::writeRestoreFile(donePath, QByteArray::number(target) + '\n');
    if (!reason.isEmpty())
        return QStringLiteral("Cannot write signal file ") + donePath + QStringLiteral(": ") + reason;
    return QString();
}

} // namespace

CSetupHandOff::CSetupHandOff(QObject* parent)
    : QObject(parent)
{
}

QString CSetupHandOff::start(const QString& tmp, const QString& restoreDir, CUpdateData* serverCatalogue,
    CUpdateData* restoreCatalogue)
{
    tmpDir = restoredir::withSlash(tmp);
    catalogueFile = restoreDir + restoredir::catalogueName;
    target = planTarget(*serverCatalogue, *restoreCatalogue);
    stopRequested = false;
    stopSignalled = false;
    endedShort = false;
    heardFromApplier = false;
    stoppingAnnounced = false;
    watching = true;
    logStart = 0;
    tail.clear();

    QString error = removeOldSignals(tmpDir);
    if (error.isEmpty())
        error = serverCatalogue->writeUpdates(tmpDir + restoredir::catalogueName);
    if (error.isEmpty()) {
        const QString logPath = restoreDir + restoredir::logName;
        logFile.close();
        logFile.setFileName(logPath);
        // The applier has not written anything yet on its first run.
        if (!QFileInfo::exists(logPath) && engine::dropLink(logPath)) {
            QFile empty(logPath);
            if (empty.open(QIODevice::WriteOnly | QIODevice::Append))
                restoredir::closeToOthers(empty.handle());
        }
        if (logFile.open(QIODevice::ReadOnly)) {
            logStart = logFile.size();
            logFile.seek(logStart);
        } else
            error = QStringLiteral("Cannot open ") + logPath + QStringLiteral(" for reading");
    }
    if (error.isEmpty())
        error = writeTarget(tmpDir, target);

    if (!error.isEmpty()) {
        logFile.close();
        return error;
    }
    QTimer::singleShot(FirstPoll, this, &CSetupHandOff::poll);
    return QString();
}

void CSetupHandOff::requestStop()
{
    stopRequested = true;
}

bool CSetupHandOff::applierHasStarted() const
{
    if (heardFromApplier || !QFileInfo(tmpDir).isDir()
        || QFileInfo::exists(tmpDir + restoredir::applierStopName))
        return true;
    // Written since the last poll.
    return logFile.isOpen() && QFileInfo(logFile.fileName()).size() > logStart;
}

bool CSetupHandOff::withdraw()
{
    if (!watching)
        return true;
    watching = false;
    bool taken = applierHasStarted();
    if (!taken) {
        // The target first: an applier that finds no target takes no plan.
        for (const QLatin1String& name :
            {restoredir::doneName, restoredir::catalogueName, restoredir::userStopName})
            engine::removeTree(tmpDir + name);
        // An applier that started while the files went has the plan after all.
        taken = applierHasStarted();
    }
    if (taken)
        QDir().mkdir(tmpDir + restoredir::userStopName);
    logFile.close();
    return !taken;
}

bool CSetupHandOff::isLogOpen() const
{
    return logFile.isOpen();
}

const QByteArray& CSetupHandOff::pendingTail() const
{
    return tail;
}

bool CSetupHandOff::readLines(bool wholeTail)
{
    if (!logFile.isOpen())
        return false;
    const QByteArray more = logFile.readAll();
    if (!more.isEmpty())
        heardFromApplier = true;
    tail += more;
    int end = tail.lastIndexOf('\n');
    if (wholeTail && !tail.isEmpty())
        end = tail.size();
    if (end < 0)
        return false;
    QStringList lines;
    for (const QByteArray& line : tail.left(end).split('\n'))
        lines.append(decodeAppliedLine(line));
    tail.remove(0, qMin(end + 1, tail.size()));
    emit linesRead(lines.join(QLatin1Char('\n')));
    return true;
}

bool CSetupHandOff::stoppedShort() const
{
    return endedShort;
}

bool CSetupHandOff::targetReached() const
{
    CUpdateData installed;
    return installed.readUpdates(catalogueFile).isEmpty() && installed.n_updates() == target;
}

void CSetupHandOff::end(bool failed)
{
    // The applier's last lines may have come with its end.
    readLines(false);
    readLines(true);
    logFile.close();
    watching = false;
    // An applier that stops when asked may end before the plan is through.
    endedShort = !failed && stopSignalled && !targetReached();
    emit finished(failed);
}

// The stop reaches an applier that is at work; one that has not started stops before its first
// update.
void CSetupHandOff::announceStop()
{
    if (!stopSignalled || stoppingAnnounced)
        return;
    if (applierHasStarted()) {
        stoppingAnnounced = true;
        emit statusChanged(QStringLiteral("Stopping after the current update is installed"));
    } else {
        emit statusChanged(QStringLiteral("Stop passed on: the update applier has not started yet"));
    }
}

void CSetupHandOff::poll()
{
    QCoreApplication::processEvents();
    if (!watching)
        return;
    if (readLines(false)) {
        announceStop();
        QTimer::singleShot(NextLine, this, &CSetupHandOff::poll);
        return;
    }
    if (!QFileInfo(tmpDir).isDir()) {
        end(false);
        return;
    }
    if (QFileInfo::exists(tmpDir + restoredir::applierStopName)) {
        end(true);
        return;
    }
    if (stopSignalled) {
        QTimer::singleShot(StopSignalledPoll, this, &CSetupHandOff::poll);
    } else if (stopRequested) {
        if (QDir().mkdir(tmpDir + restoredir::userStopName)) {
            stopSignalled = true;
            announceStop();
            QTimer::singleShot(0, this, &CSetupHandOff::poll);
        } else {
            emit statusChanged(QStringLiteral("Failed to create signal directory; continuing"));
            QTimer::singleShot(OrdinaryPoll, this, &CSetupHandOff::poll);
        }
    } else {
        QTimer::singleShot(OrdinaryPoll, this, &CSetupHandOff::poll);
    }
}
