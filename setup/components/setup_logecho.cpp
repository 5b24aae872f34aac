#include "components/setup_logecho.h"

#include "qtx/freshfile.h"
#include "qtx/plaintextlog.h"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QStringList>
#include <QTimer>

namespace {

// How often the log is read for new lines, in milliseconds.
const int readInterval = 100;

// The unpack script logs the names it was given in UTF-8; each line is decoded by itself.
QString decodedLines(const QByteArray& bytes)
{
    QStringList decoded;
    for (const QByteArray& line : bytes.split('\n'))
        decoded << qtx::decodeLogLine(line);
    return decoded.join(QLatin1Char('\n'));
}

} // namespace

CSetupLogEcho::CSetupLogEcho()
    : logFile(new QFile(this))
    , timer(new QTimer(this))
{
    timer->setInterval(readInterval);
    connect(timer, &QTimer::timeout, this, &CSetupLogEcho::readLogStream);
}

// The file and the timer are children: they go with the echo.
CSetupLogEcho::~CSetupLogEcho()
{
    logFile->close();
}

void CSetupLogEcho::watch(QProcess* process)
{
    connect(process, &QProcess::stateChanged, this, &CSetupLogEcho::handleLogTimer);
}

void CSetupLogEcho::setLogFileName(QString path)
{
    logFile->close();
    logFile->setFileName(path);
    following = false;
    processEnded = false;
    // A tail of the previous run's log must not be glued to this run's first line.
    pending.clear();
    if (!qtx::openFreshFile(*logFile, QIODevice::WriteOnly | QIODevice::Text)) {
        emit lines(QStringLiteral("Failed to open log-file for writing."));
        return;
    }
    logFile->close();
    if (!logFile->open(QIODevice::ReadOnly | QIODevice::Text))
        emit lines(QStringLiteral("Failed to open log-file for reading."));
}

void CSetupLogEcho::followLogFile(QString path)
{
    logFile->close();
    logFile->setFileName(path);
    following = !path.isEmpty();
    processEnded = false;
    pending.clear();
    // Held open from now on, the log can still be read to its end once its directory is gone.
    if (following && logFile->exists())
        logFile->open(QIODevice::ReadOnly | QIODevice::Text);
}

void CSetupLogEcho::handleLogTimer(QProcess::ProcessState state)
{
    switch (state) {
    case QProcess::Starting:
        emit lines(QStringLiteral("Process starting"));
        break;
    case QProcess::Running:
        running = true;
        timer->start();
        break;
    case QProcess::NotRunning:
        // The next pass reads what is left and does not restart the timer.
        running = false;
        processEnded = true;
        break;
    }
}

// What the log adds, up to a zero byte.
QByteArray CSetupLogEcho::readBytes()
{
    QByteArray bytes = logFile->readAll();
    const int zero = bytes.indexOf('\0');
    if (zero >= 0)
        bytes.truncate(zero);
    return bytes;
}

void CSetupLogEcho::readToEnd()
{
    if (following && !logFile->isOpen() && logFile->exists())
        logFile->open(QIODevice::ReadOnly | QIODevice::Text);
    if (logFile->isOpen())
        pending += readBytes();
    // Nothing more comes after the end: a last line without its line end is still a line.
    if (pending.endsWith('\n'))
        pending.chop(1);
    if (pending.isEmpty())
        return;
    const QString text = decodedLines(pending);
    pending.clear();
    emit lines(text);
}

void CSetupLogEcho::readLogStream()
{
    timer->stop();
    if (inPass)
        return;
    inPass = true;
    if (following && !logFile->isOpen() && logFile->exists())
        logFile->open(QIODevice::ReadOnly | QIODevice::Text);
    while (logFile->isOpen() && logFile->bytesAvailable() > 0) {
        const QByteArray bytes = readBytes();
        if (bytes.isEmpty())
            break;
        pending += bytes;
        const int lastEnd = pending.lastIndexOf('\n');
        if (lastEnd >= 0) {
            const QString text = decodedLines(pending.left(lastEnd));
            pending.remove(0, lastEnd + 1);
            emit lines(text);
        }
        // Finish or closing the window in these events deletes the echo: the pass then ends
        // without touching it again.
        const QPointer<CSetupLogEcho> self(this);
        QCoreApplication::processEvents();
        if (!self)
            return;
    }
    inPass = false;
    if (running)
        timer->start();
    else if (processEnded)
        readToEnd();
}
