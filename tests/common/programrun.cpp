/*
 * Starts the program under the given options, waits for it within the timeout and gathers how it
 * ended and what it printed into one Run.
 */
#include "common/programrun.h"

namespace programrun {

Run run(const QString& program, const QStringList& arguments, const Options& options)
{
    QProcess process;
    process.setProcessEnvironment(options.environment);
    if (!options.workingDirectory.isEmpty())
        process.setWorkingDirectory(options.workingDirectory);
    process.setProcessChannelMode(options.channels);
    process.start(program, arguments);
    Run result;
    result.finished = process.waitForFinished(options.timeoutMs);
    // A run past the timeout is killed and reaped; finished stays false, so normalExitCode()
    // reports -1 whatever status the kill left.
    if (!result.finished) {
        process.kill();
        process.waitForFinished();
    }
    result.status = process.exitStatus();
    result.exitCode = process.exitCode();
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

}
