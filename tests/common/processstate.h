#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

namespace processstate {

// Whether a process still runs: gone, or a zombie that nobody has reaped yet, counts as ended.
inline bool isRunning(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    const int close = line.lastIndexOf(')');
    return close > 0 && line.mid(close + 2, 1) != "Z";
}

} // namespace processstate
