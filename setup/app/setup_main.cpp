#include "setup_main.h"

#include "app/setup_cmdline.h"
#include "app/setup_window.h"
#include "engine/setup_fileops.h"
#include "platform/filesizelimit.h"
#include "platform/ownnamefile.h"
#include "qtx/downloadmanager.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

#include <cerrno>
#include <cstdio>

namespace {

// The exit code of a check that has no answer to give.
const int checkFailedCode = 255;
// A command line that is not understood ran nothing: the one code that no successful run gives,
// so that a typo in a cron line never reads as "every update installed".
const int commandLineErrorCode = checkFailedCode;

} // namespace

QByteArray resultFileBytes(bool failed, bool expired, int newUpdates, int totalUpdates)
{
    if (failed)
        return QByteArrayLiteral("-1");
    if (expired)
        return QByteArrayLiteral("254 ") + QByteArray::number(totalUpdates);
    return QByteArray::number(newUpdates) + ' ' + QByteArray::number(totalUpdates);
}

int resultExitCode(bool failed, bool expired, int newUpdates)
{
    if (failed)
        return checkFailedCode;
    if (expired)
        return 254;
    return newUpdates < 254 ? newUpdates : 253;
}

QString writeResultFile(const QString& path, const QByteArray& bytes)
{
    // Root runs the check from cron into directories such as /tmp: the file is written at its own
    // name, never through a link or over another account's file there.
    return writeAtOwnName(path, bytes);
}

void post_process(CSetupWindow& window, int mode, const QString* resultFile, int& exitCode)
{
    if (mode < RUN_CHECK_SILENT)
        return;
    const bool failed = !window.lastError.isEmpty();
    const bool expired = window.isExpired();
    // A run that may have changed the installation counts what is on disk: an update whose
    // rollback could not finish is not installed, whatever the catalogue in memory says.
    const int newUpdates
        = mode == RUN_CHECK_SILENT ? window.getNofNewUpdates() : window.getNofNewUpdatesOnDisk();
    exitCode = resultExitCode(failed, expired, newUpdates);
    if (!resultFile)
        return;
    // A caller that reads the file takes an old one, or none, for the answer: the check failed.
    const QString reason = writeResultFile(
        *resultFile, resultFileBytes(failed, expired, newUpdates, window.getTotalNofUpdates()));
    if (reason.isEmpty())
        return;
    std::fputs((QStringLiteral("Cannot write result file '") + *resultFile + QStringLiteral("': ") + reason
                   + QLatin1Char('\n'))
                   .toLocal8Bit()
                   .constData(),
        stderr);
    exitCode = checkFailedCode;
}

namespace {

struct RunValues {
    int mode;
    bool expert;
    bool downloadOnly;
    QString oskey;
    const QString* resultFile;
    const QString* uri;
    QString stamp;
    int timeout;
};

// "-uri" as an address. A local path is taken as a path, so that "#", "?" and "%" in directory
// names stay part of it instead of being read as address syntax; a relative one is made absolute.
QUrl uriArgument(const QString& text)
{
    static const QRegularExpression schemePrefix(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]+:"));
    if (!text.isEmpty() && !schemePrefix.match(text).hasMatch() && !text.startsWith(QLatin1Char(':'))
        && !(text.size() >= 2 && text.at(1) == QLatin1Char(':')))
        return QUrl::fromLocalFile(QDir::cleanPath(QDir::current().absoluteFilePath(text)));
    return QUrl(text, QUrl::TolerantMode);
}

// Steps 2 to 9 of a run, once the application object exists.
int runWindow(bool gui, const RunValues& run)
{
    CSetupWindow window(gui, run.oskey, run.mode, run.downloadOnly, run.stamp, nullptr);
    window.expert = run.expert;
    qtx::DownloadManager::detectProxy();
    window.readProxyAuthentication();
    if (gui && !startsWithoutWindow(run.mode))
        window.show();
    window.setTimeout(run.timeout);
    if (run.uri)
        window.setBaseURL(uriArgument(*run.uri));
    int exitCode = QCoreApplication::exec();
    post_process(window, run.mode, run.resultFile, exitCode);
    return exitCode;
}

int run_gui(int& argc, char* argv[], int mode, bool expert, bool downloadOnly, const QString& oskey,
    const QString* resultFile, const QString* uri, const QString& stamp, int timeout)
{
    QApplication app(argc, argv);
    return runWindow(true, {mode, expert, downloadOnly, oskey, resultFile, uri, stamp, timeout});
}

int run_console(int& argc, char* argv[], int mode, bool expert, bool downloadOnly, const QString& oskey,
    const QString* resultFile, const QString* uri, const QString& stamp, int timeout)
{
    QCoreApplication app(argc, argv);
    return runWindow(false, {mode, expert, downloadOnly, oskey, resultFile, uri, stamp, timeout});
}

} // namespace

int setupMain(int argc, char* argv[])
{
    ignoreFileSizeSignal();
    // Before any thread runs: asking for the mask changes it for a moment.
    engine::processUmask();
    const SetupCommandLine cl = parseCommandLine(argc, argv);
    if (cl.action == SetupCommandLine::PrintVersion) {
        std::fputs(versionLine().toUtf8().constData(), stdout);
        std::fputs("\n", stdout);
        return 0;
    }
    if (cl.action == SetupCommandLine::PrintUsage) {
        std::fputs(usageText(QString::fromUtf8(argc > 0 ? argv[0] : "")).toUtf8().constData(), stderr);
        return commandLineErrorCode;
    }
    const QString* resultFile = cl.hasResultFile ? &cl.resultFile : nullptr;
    const QString* uri = cl.hasUri ? &cl.uri : nullptr;
    if (cl.mode == RUN_CHECK_SILENT || cl.mode == RUN_AUTO)
        return run_console(
            argc, argv, cl.mode, cl.expert, cl.downloadOnly, cl.oskey, resultFile, uri, cl.stamp, cl.timeout);
    return run_gui(
        argc, argv, cl.mode, cl.expert, cl.downloadOnly, cl.oskey, resultFile, uri, cl.stamp, cl.timeout);
}
