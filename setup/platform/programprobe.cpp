/*
 * Starts one which process per name at once, then waits on each in turn against one shared
 * deadline, so later probes get only the time left.
 */
#include "programprobe.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QVector>

#include <memory>

QStringList findMissingPrograms(const QStringList& names, int msecs)
{
    QVector<std::shared_ptr<QProcess>> probes;
    probes.reserve(names.size());
    for (const QString& name : names) {
        auto probe = std::make_shared<QProcess>();
        probe->setProgram(QStringLiteral("which"));
        probe->setArguments({name});
        probe->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        probe->setStandardOutputFile(QProcess::nullDevice());
        probe->start();
        probes.append(probe);
    }

    QDeadlineTimer deadline(msecs);
    QStringList missing;
    for (int i = 0; i < probes.size(); ++i) {
        QProcess& probe = *probes[i];
        bool found = false;
        // A probe that failed to start counts as missing without any wait.
        if (probe.state() != QProcess::NotRunning || probe.error() != QProcess::FailedToStart) {
            if (probe.state() == QProcess::NotRunning
                || probe.waitForFinished(int(qMax<qint64>(0, deadline.remainingTime())))) {
                // Found only on a normal exit with code 0; a crash or a nonzero code counts as
                // missing.
                found = probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0;
            }
        }
        if (probe.state() != QProcess::NotRunning) {
            // A probe still running past the deadline is killed and reaped before the next one is
            // checked.
            probe.kill();
            probe.waitForFinished(1000);
        }
        if (!found)
            missing.append(names.at(i));
    }
    return missing;
}
