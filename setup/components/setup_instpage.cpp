#include "components/setup_instpage.h"

#include "components/setup_compdata.h"
#include "components/setup_datachunk.h"
#include "components/setup_dirdeldialog.h"
#include "components/setup_logecho.h"
#include "components/setup_package.h"
#include "components/setup_parameters.h"
#include "components/setup_rcfile.h"
#include "components/setup_removalcheck.h"
#include "components/setup_unpackrecord.h"
#include "engine/setup_restoredir.h"
#include "engine/setup_wholefile.h"
#include "frame/setup_utils.h"
#include "platform/adminrun.h"
#include "platform/processgroup.h"
#include "platform/systemerror.h"
#include "platform/urlopener.h"
#include "qtx/freshfile.h"
#include "qtx/plaintextlog.h"
#include "qtx/xmlhelpers.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDomElement>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QRegExp>
#include <QRegularExpression>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <cerrno>

namespace {

// Set once the log view first shows text from the log, for the whole program.
bool displayStarted = false;

const char inProgressText[] = "(Un)installation in progress ...";
const char successText[] = "(Un)installation finished successfully";
const char failureText[] = "<font color=\"red\"><b>(Un)installation was unsuccessful</b></font>";
const char interruptedText[] = "(Un)installation interrupted.";
// What the user can do after a run that did not succeed, after the outcome on the status line;
// %1 is the word the Install button shows.
const char retryHint[] = " Press %1 to try again, or Back.";
const char askAgainHint[] = " Press %1 to ask again, or Back.";
const char elsewhereHint[] = " Go Back and choose a folder you can write.";
const char busyHint[]
    = " Another installation is running in that folder: press %1 once it has ended, or Back.";

// What the tools of an unpack report when the disk has no room left for what they write.
bool reportsFullDisk(const QString& text)
{
    return text.contains(platform::systemReason(ENOSPC)) || text.contains(platform::systemReason(EDQUOT))
        || text.contains(QLatin1String("Wrote only"));
}

// How long the unpack script and what it started get to end before they are killed.
const int endGraceMsecs = 2000;
// Delays in milliseconds: the run starts once the page has been drawn, and the page finishes a
// moment after the unpack script ended.
enum Delay { StartDelay = 10, FinishDelay = 500 };

// A directory path as the merge compares it: absolute, cleaned, without a trailing "/".
QString cleanDirectoryPath(const QString& path)
{
    return QDir::cleanPath(QDir::current().absoluteFilePath(path));
}

// The destination joined with a relative path (an absolute one stays), absolute and cleaned.
QString joinedPath(const QString& base, const QString& path)
{
    return QDir::cleanPath(QDir(base).absoluteFilePath(path));
}

// The word as one word for a POSIX shell; plain words stay as they are.
QString shellWord(const QString& word)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_./-]+$"));
    return plain.match(word).hasMatch() ? word : shellQuoted(word);
}

} // namespace

CSetupInstPage::CSetupInstPage(int* runMode, QObject* parent)
    : CSetupPage(runMode, parent)
    , process(new CGroupProcess(this))
    , logEcho(std::make_unique<CSetupLogEcho>())
{
}

CSetupInstPage::~CSetupInstPage()
{
    // The program ends (Cancel, the window closed): a run under way must not go on without it.
    abandonRun(QStringLiteral("Setup was cancelled"));
}

void CSetupInstPage::abandonRun(const QString& cause)
{
    abandoned = true;
    if (process->state() == QProcess::NotRunning)
        return;
    interrupted = true;
    process->disconnect(this);
    const QString ended = endRun()
        ? QStringLiteral("# %1: the installation script and what it started were ended.").arg(cause)
        : QStringLiteral("# %1: the installation script was ended, but what it started with "
                         "administrator rights could not be ended and may still run.")
              .arg(cause);
    destinationLock.unlock();
    appendLog(ended);
    QFile log(QDir(tmpDir).absoluteFilePath(QLatin1String(logName)));
    if (!tmpDir.isEmpty() && log.open(QIODevice::WriteOnly | QIODevice::Append))
        log.write("\n" + ended.toUtf8() + "\n");
}

bool CSetupInstPage::endRun()
{
    return process->endGroup(endGraceMsecs);
}

void CSetupInstPage::setupPage()
{
    CSetupPage::setupPage();
    if (frame) {
        statusLabel = nullptr;
        titleLabel = new QLabel;
        logView = new QTextEdit;
        logView->setReadOnly(true);
        logView->setLineWrapMode(QTextEdit::NoWrap);
        qtx::keepCursorInSightOnResize(logView);
        logView->setPalette(logViewPalette(frame->palette()));
        layout = new QVBoxLayout;
        layout->addWidget(titleLabel, 0);
        layout->addWidget(logView, 100);
        frame->setLayout(layout);
    }
    qRegisterMetaType<QProcess::ProcessState>("QProcess::ProcessState");
    connect(process, &QProcess::readyReadStandardError, this, &CSetupInstPage::readProcessStderr);
    connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
        &CSetupInstPage::processFinished);
    logEcho->watch(process);
    connect(process, &QProcess::errorOccurred, this, &CSetupInstPage::processError);
    connect(logEcho.get(), &CSetupLogEcho::lines, this, &CSetupInstPage::displayLogFile);
    connect(qApp, &QCoreApplication::aboutToQuit, this, &CSetupInstPage::openComponentUrl);
}

int CSetupInstPage::pageID()
{
    return PAGE_INST;
}

bool CSetupInstPage::readSetupTask(const QDomElement& page)
{
    readTaskButtons(page);
    bool ok = true;
    if (frame && titleLabel) {
        bool titleOk = true;
        const QString title = qtx::readXMLString(page, QStringLiteral("title"), QString(), titleOk).trimmed();
        titleLabel->setText(titleOk ? qtx::getHTMLString(title) : QStringLiteral("XML error"));
        ok = ok && titleOk;
    }
    taskMessage = qtx::readXMLString(page, QStringLiteral("message"), QString(), ok).trimmed();
    if (frame) {
        activateNextButton(false);
        activateStartInstButton(true);
    }
    return ok;
}

void CSetupInstPage::readSettings(QSettings* settings)
{
    storedSettings = settings;
}

void CSetupInstPage::setComponents(QList<CCompData*> list)
{
    components = list;
}

void CSetupInstPage::setModGlobEnv(bool on)
{
    modGlobEnv = on ? QStringLiteral("yes") : QStringLiteral("no");
}

void CSetupInstPage::setTmpDirectory(QString dir)
{
    tmpDir = dir.isEmpty() ? getAppFilePath(QStringLiteral("tmp")) : dir;
    if (!QFileInfo(tmpDir).isDir())
        QDir().mkdir(tmpDir);
    tmpDir = restoredir::withSlash(tmpDir);
}

void CSetupInstPage::setDestDirectory(QString dir)
{
    // One text for the destination: "dest/" would not compare equal to the parent of the core.
    destDir = dir.isEmpty() ? dir : QDir::cleanPath(dir);
}

void CSetupInstPage::setCoreDirectory(QString dir)
{
    coreDir = dir;
}

void CSetupInstPage::setSetupData(
    bool write, QMap<QString, QByteArray>& setupData, QMap<QString, QString>& setupFiles)
{
    unpackScript = getSetupScript(write, QStringLiteral("unpack_script"), setupData, setupFiles);
    unpackExe = getSetupScript(write, QStringLiteral("unpack_exe"), setupData, setupFiles);
    fromServer = write;
    if (!write)
        disconnect(qApp, &QCoreApplication::aboutToQuit, this, &CSetupInstPage::openComponentUrl);
}

void CSetupInstPage::writeSetupFiles(QMap<QString, QByteArray>& setupData, QMap<QString, QString>& setupFiles)
{
    unpackScript = getSetupScript(true, QStringLiteral("unpack_script"), setupData, setupFiles);
    unpackExe = getSetupScript(true, QStringLiteral("unpack_exe"), setupData, setupFiles);
}

void CSetupInstPage::setPackageDirectory(const QString& dir)
{
    packageDir = dir;
}

bool CSetupInstPage::linkPackageFiles()
{
    if (packageDir.isEmpty())
        return true;
    for (const CCompData* c : components) {
        if (!c->isWanted() || !c->package || c->package->phony)
            continue;
        for (const CDataChunk* chunk : c->package->chunks) {
            const QString name = chunk->localName();
            const QString link = tmpDir + name;
            const QFileInfo there(link);
            // An intact copy from an earlier download may stay; a stale one or a link goes.
            if (there.isSymLink() || (there.exists() && chunk->differ(tmpDir)))
                QFile::remove(link);
            if (QFileInfo(link).exists() || QFile::link(QDir(packageDir).absoluteFilePath(name), link))
                continue;
            appendLog(QStringLiteral("\n# Failed to link the package file %1 into %2").arg(name, tmpDir));
            return false;
        }
    }
    return true;
}

QString CSetupInstPage::getSetupScript(
    bool write, const QString& key, QMap<QString, QByteArray>& setupData, QMap<QString, QString>& setupFiles)
{
    const QString name = setupFiles.value(key);
    if (name.isEmpty())
        return QString();
    const QString path = tmpDir + name;
    // The bytes as fetched: a file that holds others at Install is refused.
    setupFileSums.insert(name, fileSumOf(setupData.value(key)));
    if (write)
        writeSetupDataFile(path, setupData[key]);
    return path;
}

void CSetupInstPage::writeSetupDataFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!qtx::openFreshFile(file))
        return;
    file.write(bytes);
    file.close();
    file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
}

void CSetupInstPage::setDirLists()
{
    bool install = false;
    bool uninstall = false;
    for (const CCompData* c : components) {
        install = install || (c->select != CCompData::NotSelected && !c->fixed);
        uninstall = uninstall || (c->fixed && c->select == CCompData::NotSelected);
    }
    QString text;
    if (install && uninstall)
        text = QStringLiteral("Apply");
    else if (install)
        text = QStringLiteral("Install");
    else if (uninstall)
        text = QStringLiteral("Uninstall");
    buttonWord = text;
    emit setInstBtnText(text);
    // With nothing to install or remove a run would only report a success that did nothing.
    // A page entered anew may run again, though the last run there could not ask for rights.
    if (frame) {
        activateStartInstButton(!text.isEmpty());
        enableStartInstButton(!text.isEmpty());
    }
    if (logView) {
        logView->clear();
        if (text.isEmpty())
            qtx::appendPlainParagraph(logView,
                QStringLiteral("Nothing to install or uninstall: no component was added or removed. "
                               "Go back to choose components."));
        else
            qtx::appendPlainParagraph(logView,
                QStringLiteral("Ready to %1. Press %2 button to continue.")
                    .arg(install ? QStringLiteral("install") : QStringLiteral("uninstall"), text));
    }
}

bool CSetupInstPage::installsSomething() const
{
    for (const CCompData* c : components) {
        if (c->isWanted())
            return true;
    }
    return false;
}

bool CSetupInstPage::hasChanges() const
{
    for (const CCompData* c : components) {
        if (c->select != CCompData::NotSelected ? !c->fixed : c->fixed)
            return true;
    }
    return false;
}

void CSetupInstPage::startInstallation(QLabel* label, bool expert, bool verboseRun)
{
    if (!hasChanges())
        return;
    if (frame) {
        enableStartInstButton(false);
        enableBackButton(false);
        enableCancelButton(false);
        statusLabel = label;
        emit activateVbCheckBox(false);
    }
    if (!taskMessage.isEmpty())
        message(frame, MSG_INFORMATION, QStringLiteral("Information"), qtx::getHTMLString(taskMessage),
            QMessageBox::Ok, QMessageBox::NoButton);
    verbose = verboseRun;
    expertRun = expert;
    runStarted = true;
    runEnded = false;
    QTimer::singleShot(StartDelay, this, &CSetupInstPage::go);
}

QString CSetupInstPage::componentWithoutFiles() const
{
    for (const CCompData* c : components) {
        if (c->isWanted() && c->filesMissing())
            return c->name;
    }
    return QString();
}

bool CSetupInstPage::isFreshInstallation() const
{
    for (const CCompData* c : components) {
        if (c->fixed)
            return false;
    }
    return true;
}

void CSetupInstPage::deletionCandidates(bool fresh, QStringList& mustDelete, QStringList& mayDelete) const
{
    const QString dest = QDir::cleanPath(QDir(destDir).absolutePath());
    if (fresh) {
        QStringList patterns;
        for (const CCompData* c : components)
            patterns += c->erase;
        const QRegExp expression(patterns.join(QLatin1Char('|')), Qt::CaseSensitive, QRegExp::RegExp);
        if (patterns.isEmpty())
            return;
        QStringList subdirs;
        for (const CCompData* c : components) {
            if (c->select != CCompData::NotSelected)
                subdirs << QDir::cleanPath(c->subdir);
        }
        const QFileInfoList entries
            = QDir(destDir).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
        for (const QFileInfo& entry : entries) {
            if (entry.isSymLink() || !expression.exactMatch(entry.fileName()))
                continue;
            const QString path = destDir + QLatin1Char('/') + entry.fileName();
            if (subdirs.contains(entry.fileName()))
                mustDelete << path;
            else
                mayDelete << path;
        }
        return;
    }
    for (const CCompData* c : components) {
        if (!c->fixed || c->select != CCompData::NotSelected)
            continue;
        for (const QString& path : uninstallPaths(c, dest)) {
            const QFileInfo info(path);
            if ((info.exists() || info.isSymLink()) && !mustDelete.contains(path))
                mustDelete << path;
        }
    }
}

void CSetupInstPage::mergeDelPaths(QStringList& paths, QStringList& work, const QString& tag)
{
    const QString marker = QStringLiteral("/\n") + tag;
    for (const QString& path : paths)
        work << cleanDirectoryPath(path) + marker;
    paths.clear();
    std::sort(work.begin(), work.end());
    QString kept = QStringLiteral("//");
    for (const QString& entry : work) {
        const QString path = entry.left(entry.size() - 2 - tag.size());
        if (entry.startsWith(kept))
            continue;
        kept = path + QLatin1Char('/');
        if (entry.endsWith(marker))
            paths << path;
    }
}

bool CSetupInstPage::confirmDeletions(
    bool fresh, QStringList& mustDelete, QStringList& mayDelete, QStringList& deletions)
{
    deletions.clear();
    if (mustDelete.isEmpty() && mayDelete.isEmpty())
        return true;
    CSetupDirDelDialog dialog(frame);
    dialog.setupDialog(fresh);
    dialog.lookup(&mustDelete, &mayDelete);
    dialog.exec();
    // Only what the dialog listed can be deleted, whatever it answers.
    for (const QString& path : dialog.getDirDelList()) {
        if ((mustDelete.contains(path) || mayDelete.contains(path)) && !deletions.contains(path))
            deletions << path;
    }
    const bool cancelled = dialog.cancelled;
    if (cancelled)
        deletions.clear();
    return !cancelled;
}

QStringList CSetupInstPage::directoriesToCheck(const QStringList& deletions) const
{
    QStringList checkList = QStringList {destDir} + deletions;
    if (coreDir.isEmpty() || QFileInfo(coreDir).absolutePath() != QFileInfo(destDir).absoluteFilePath())
        return checkList;
    if (!checkList.contains(coreDir))
        checkList << coreDir;
    const QFileInfoList entries
        = QDir(coreDir).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo& entry : entries) {
        if (!entry.isSymLink())
            checkList << coreDir + QLatin1Char('/') + entry.fileName();
    }
    const QDir morvi(coreDir + QStringLiteral("/share/morvi"));
    if (QFileInfo(morvi.path()).isDir()) {
        checkList << morvi.absolutePath();
        for (const char* name : {"scripts", "tasks", "templates"})
            checkList << morvi.absoluteFilePath(QLatin1String(name));
    }
    return checkList;
}

bool CSetupInstPage::needsAdministrator(const QStringList& checkList)
{
    for (int i = 0; i < checkList.size(); ++i) {
        appendLog(i == 0 ? QStringLiteral("\n# Checking permissions for the following directories:\n")
                    + checkList.at(i)
                         : checkList.at(i));
    }
    bool failed = false;
    // Administrator rights are the rights that an administrator lacks nowhere.
    for (const QString& path : adminrun::hasAdministratorRights() ? QStringList() : checkList) {
        const WriteAccess access = writeAccess(path);
        if (access == AccessNone || access == AccessRootOwned) {
            appendLog(failed
                    ? path
                    : QStringLiteral("\n# No full permissions for the following directories:\n") + path);
            failed = true;
        }
    }
    if (!failed) {
        appendLog(QString());
        return false;
    }
    // Where nobody can be asked for the rights, the run says so when it is refused them.
    appendLog(adminrun::canAskForRights()
            ? QStringLiteral("\n# No write permissions for the directories listed above.\n\n"
                             "# Installation can be continued from an administrative account.\n")
            : QStringLiteral("\n# No write permissions for the directories listed above.\n"));
    return true;
}

QString CSetupInstPage::installationDirectory() const
{
    if (!coreDir.isEmpty())
        return coreDir;
    return joinedPath(destDir, restoredir::installationDirName);
}

CInstallParameters CSetupInstPage::parameters(bool elevated, const QStringList& deletions) const
{
    CInstallParameters p;
    p.morvDir = installationDirectory();
    // The log that the page follows; the script appends to it. With the rights it lies in the run's
    // own directory, whose name only the elevated shell knows: it fills it in its checked copy.
    p.logPath = elevated ? adminrun::runDirectoryToken() + QLatin1Char('/') + QLatin1String(logName)
                         : QDir::cleanPath(QDir(tmpDir).absoluteFilePath(QLatin1String(logName)));
    p.expert = expertRun;
    p.verbose = verbose;
    p.elevated = elevated;
    p.dirDelList = deletions;
    if (!deletions.isEmpty())
        p.dirDelTmp = joinedPath(destDir, QStringLiteral("sm%1").arg(QDateTime::currentMSecsSinceEpoch()));
    for (const CCompData* c : components) {
        if (c->select == CCompData::NotSelected || c->fixed)
            continue;
        CInstallRecord record;
        record.name = c->name;
        record.target = joinedPath(destDir, c->subdir);
        record.ref = c->ref;
        if (c->package) {
            for (const CDataChunk* chunk : c->package->chunks)
                record.files << chunk->localName();
        }
        p.packages << record;
    }
    return p;
}

bool CSetupInstPage::writeParameters(const CInstallParameters& p)
{
    const QString path = tmpDir + QLatin1String(parFileName);
    const QString refused = refusedParameter(p);
    QString reason;
    if (!refused.isEmpty()) {
        appendLog(QStringLiteral("\n# A name or path holds a line end and cannot be passed on: ")
            + QString(refused).replace(QLatin1Char('\n'), QStringLiteral("\\n")));
    } else {
        const QByteArray script = parametersScript(p);
        reason = writeWholeFile(path, script);
        if (reason.isEmpty()) {
            parametersSum = fileSumOf(script);
            return true;
        }
    }
    appendLog(QStringLiteral("\n# Failed to write installation script"));
    appendLog(path + (reason.isEmpty() ? QString() : QStringLiteral(": ") + reason) + QLatin1Char('\n'));
    return false;
}

void CSetupInstPage::startProcess(bool elevated)
{
    const QStringList command
        = {QStringLiteral("./") + QDir(tmpDir).relativeFilePath(unpackScript), QLatin1String(parFileName)};
    process->setWorkingDirectory(tmpDir);
    runDirectory.clear();
    // With the rights the log is followed once the elevated shell names its directory.
    if (elevated)
        logEcho->followLogFile(QString());
    else
        logEcho->setLogFileName(QDir(tmpDir).absoluteFilePath(QLatin1String(logName)));
    shellMessageReceived = false;
    usingOsascript = false;
    unpackStartedThisRun = false;
    requestDeclined = false;
    nobodyToAsk = false;
    stderrText.clear();
    if (unpackScript.isEmpty()) {
        appendLog(QStringLiteral("\n# No installation script was fetched from the server."));
        cancelInstallation();
        return;
    }
    if (!elevated) {
        appendLog(command.join(QLatin1Char(' ')));
        recordUnpackStart();
        process->start(command.at(0), {command.at(1)}, QIODevice::ReadWrite);
        return;
    }
    usingOsascript = true;
    adminrun::start(process,
        adminrun::appleScript(shellWord(command.at(0)) + QLatin1Char(' ') + shellWord(command.at(1))),
        elevatedFiles());
}

QStringList CSetupInstPage::unpackedRefs() const
{
    QStringList refs;
    for (const CCompData* c : components) {
        if (c->isWanted())
            refs << c->ref;
    }
    return refs;
}

void CSetupInstPage::recordUnpackStart()
{
    unpackStarted = true;
    unpackStartedThisRun = true;
    CUnpackRecord(storedSettings).started(installationDirectory(), unpackedRefs());
}

// Everything the run with the rights reads is copied and checked: what it runs, its parameters
// (where it fills in its directory) and the package files, which may be links to the downloads.
adminrun::Files CSetupInstPage::elevatedFiles() const
{
    adminrun::Files files;
    files.checked << QDir(tmpDir).relativeFilePath(unpackScript) << QLatin1String(parFileName);
    if (!unpackExe.isEmpty() && QFileInfo::exists(unpackExe))
        files.checked << QDir(tmpDir).relativeFilePath(unpackExe);
    for (const CCompData* c : components) {
        if (c->select == CCompData::NotSelected || c->fixed || !c->package)
            continue;
        for (const CDataChunk* chunk : c->package->chunks) {
            const QString name = chunk->localName();
            // One that is not there is not there for the script either, as in a direct run.
            if (!files.checked.contains(name) && !files.packages.contains(name)
                && name != QLatin1String(logName) && QFileInfo::exists(tmpDir + name))
                files.packages << name;
        }
    }
    files.filled << QLatin1String(parFileName);
    files.log = QLatin1String(logName);
    files.sums = checkedSums();
    return files;
}

QMap<QString, CFileSum> CSetupInstPage::checkedSums() const
{
    QMap<QString, CFileSum> sums;
    for (const CCompData* c : components) {
        if (!c->isWanted() || !c->package)
            continue;
        for (const CDataChunk* chunk : c->package->chunks) {
            if (chunk->checkedSum.isValid())
                sums.insert(chunk->localName(), chunk->checkedSum);
        }
    }
    for (auto it = setupFileSums.cbegin(); it != setupFileSums.cend(); ++it)
        sums.insert(it.key(), it.value());
    if (parametersSum.isValid())
        sums.insert(QLatin1String(parFileName), parametersSum);
    return sums;
}

QString CSetupInstPage::changedSinceCheck() const
{
    const QMap<QString, CFileSum> sums = checkedSums();
    for (auto it = sums.cbegin(); it != sums.cend(); ++it) {
        // A fetched file that the run does not take (an unpack program never written) is no matter.
        if (it.value() != fileSumOf(tmpDir + it.key()) && QFileInfo::exists(tmpDir + it.key()))
            return it.key();
    }
    return QString();
}

void CSetupInstPage::go()
{
    if (abandoned)
        return;
    if (destDir.isEmpty() || tmpDir.isEmpty()) {
        // Without a directories page the run would work in the program's current directory.
        appendLog(QStringLiteral("\n# No installation directory was chosen."));
        cancelInstallation();
        return;
    }
    if (QDir::isRelativePath(destDir)) {
        // It would name a folder in the program's current directory, wherever that is.
        appendLog(QStringLiteral("\n# The installation directory %1 is not an absolute path.").arg(destDir));
        cancelInstallation();
        return;
    }
    // A run would install nothing for it and still end in success.
    const QString withoutFiles = componentWithoutFiles();
    if (!withoutFiles.isEmpty()) {
        appendLog(
            QStringLiteral("\n# %1 cannot be installed: its files are not on the server.").arg(withoutFiles));
        cancelInstallation();
        return;
    }
    // Nothing goes that the summary and the dialog do not name.
    const QString conflict = removalConflict(components, destDir);
    if (!conflict.isEmpty()) {
        appendLog(QStringLiteral("\n# ") + conflict);
        stopRun(QLatin1String(interruptedText) + QStringLiteral(" Go Back to change the choice."));
        enableStartInstButton(false);
        return;
    }
    const bool fresh = isFreshInstallation();
    QStringList mustDelete;
    QStringList mayDelete;
    deletionCandidates(fresh, mustDelete, mayDelete);
    QStringList work;
    mergeDelPaths(mustDelete, work, QStringLiteral("a"));
    mergeDelPaths(mayDelete, work, QStringLiteral("b"));

    QStringList deletions;
    if (!confirmDeletions(fresh, mustDelete, mayDelete, deletions)) {
        stopInstallation();
        return;
    }
    if (deletions.isEmpty() && !installsSomething()) {
        // The script would be given nothing to do, and its success would report an uninstallation.
        appendLog(QStringLiteral("\n# Nothing to do: no component is to be installed, and none of the paths "
                                 "that the components to remove name for removal exists."));
        stopRun(QStringLiteral("Nothing was installed or uninstalled. Go Back to change the choice."));
        enableStartInstButton(false);
        return;
    }
    // Two scripts unpacking into one folder at once would each overwrite what the other wrote.
    if (destinationLock.tryLock(destDir) == CDirectoryLock::HeldElsewhere) {
        appendLog(QStringLiteral("\n# Another installation is running in %1: nothing was installed or "
                                 "deleted.\n# Press Install again once it has ended.")
                      .arg(destDir));
        stopRun(QLatin1String(interruptedText) + QString::fromLatin1(busyHint).arg(installWord()));
        return;
    }

    interrupted = false;
    runLogStart = logView ? logView->toPlainText().size() : 0;
    showStatus(QLatin1String(inProgressText));
    const bool elevated = needsAdministrator(directoriesToCheck(deletions));
    if (!writeParameters(parameters(elevated, deletions)) || !linkPackageFiles()) {
        closeInstallation(false);
        return;
    }
    // What passed the download page (or was fetched) is what runs, with the rights or without.
    const QString changed = changedSinceCheck();
    if (!changed.isEmpty()) {
        appendLog(QStringLiteral("\n# %1 changed after it was checked: nothing was run.").arg(changed));
        cancelInstallation();
        return;
    }
    // The program may have been told to end while the deletion dialog was open.
    if (abandoned) {
        destinationLock.unlock();
        return;
    }
    startProcess(elevated);
}

void CSetupInstPage::readProcessStderr()
{
    stderrText += QString::fromUtf8(process->readAllStandardError());
    if (!usingOsascript)
        return;
    if (runDirectory.isEmpty())
        followRunDirectory(adminrun::takeRunDirectory(stderrText));
    // Only the rights layer writes this, and only before anything ran with the rights.
    if (!shellMessageReceived && adminrun::rightsWithheld(stderrText)) {
        requestDeclined = true;
        nobodyToAsk = adminrun::rightsCannotBeAsked(stderrText);
    }
    if (!shellMessageReceived) {
        const int marker = stderrText.indexOf(QLatin1String(shellMessage));
        if (marker >= 0) {
            stderrText.remove(marker, int(qstrlen(shellMessage)));
            shellMessageReceived = true;
            recordUnpackStart();
        }
    }
    const int lastEnd = stderrText.lastIndexOf(QLatin1Char('\n'));
    if (lastEnd >= 0 && logView) {
        qtx::appendPlainParagraph(logView, stderrText.left(lastEnd));
        stderrText.remove(0, lastEnd + 1);
    }
}

// The log is read only from a directory that no one but root can have written; the elevated shell
// waits until it is open, so that none of it is lost when the directory goes at the end.
void CSetupInstPage::followRunDirectory(const QString& directory)
{
    if (directory.isEmpty())
        return;
    runDirectory = directory;
    if (adminrun::isRunDirectory(directory))
        logEcho->followLogFile(QDir(directory).absoluteFilePath(QLatin1String(logName)));
    else
        appendLog(QStringLiteral("\n# The log in '%1' is not shown: the directory is not root's own.")
                      .arg(directory));
    adminrun::confirmRunDirectory(process);
}

void CSetupInstPage::processFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    destinationLock.unlock();
    // The script's own last lines come before what the page adds about its ending; a Finish
    // during the run's last pass has already taken the echo.
    if (logEcho)
        logEcho->readToEnd();
    readProcessStderr();
    bool scriptFailed = false;
    // A crash is a failure whatever code the process object reports.
    const bool failed = exitStatus != QProcess::NormalExit || exitCode != 0;
    if (usingOsascript && failed && !shellMessageReceived && requestDeclined) {
        rightsNotObtained(!nobodyToAsk);
    } else if (!failed) {
        if (interrupted)
            return;
        QTimer::singleShot(FinishDelay, this, &CSetupInstPage::finishInstallation);
    } else if (!interrupted) {
        cancelInstallation();
        scriptFailed = true;
    }
    if (!stderrText.isEmpty() && logView) {
        qtx::appendPlainParagraph(logView, QStringLiteral("ERRORS:"));
        qtx::appendPlainParagraph(logView, stderrText);
    }
    if (scriptFailed)
        appendLog(failureAdvice());
}

// Only the advice that fits the cause, in lines that fit the log view, which does not wrap.
QString CSetupInstPage::failureAdvice() const
{
    const QString thisRun = logView ? logView->toPlainText().mid(runLogStart) : QString();
    if (usingOsascript && !unpackStartedThisRun && adminrun::refusedBeforeRunning(thisRun + stderrText))
        return QStringLiteral("\n# Nothing was installed or deleted: the run was refused before it\n"
                              "# started, for the reason above. Press %1 to try again, or go Back.")
            .arg(installWord());
    if (reportsFullDisk(thisRun + stderrText))
        return QStringLiteral("\n# The installation did not complete: the disk has no room left.\n"
                              "# Make room on it and press %1 to try again, or go Back and\n"
                              "# choose another folder.")
            .arg(installWord());
    return QStringLiteral("\n# The installation did not complete. Mend what the lines above\n"
                          "# name and press %1 to try again, or go Back and choose another\n"
                          "# folder.")
        .arg(installWord());
}

QString CSetupInstPage::installWord() const
{
    return buttonWord.isEmpty() ? QStringLiteral("Install") : buttonWord;
}

void CSetupInstPage::processError(QProcess::ProcessError error)
{
    if (error != QProcess::FailedToStart)
        return;
    appendLog(QStringLiteral("\n# The installation script could not be started: ") + process->errorString());
    // Without the program that asks for the rights nothing ran; another folder may need none.
    if (usingOsascript)
        rightsNotObtained(false);
    else
        cancelInstallation();
}

void CSetupInstPage::rightsNotObtained(bool askable)
{
    stopRun(QLatin1String(interruptedText)
        + (askable ? QString::fromLatin1(askAgainHint).arg(installWord()) : QLatin1String(elsewhereHint)));
    // Asking again cannot help where nobody can be asked: Back is the way on, and takes Return.
    if (!askable && frame)
        enableStartInstButton(false);
    appendLog(askable
            ? QStringLiteral("\n# Administrator rights could not be obtained: nothing was installed\n"
                             "# or deleted. Press %1 to ask again, or go Back and choose a\n"
                             "# folder that you can write.")
                  .arg(installWord())
            : QStringLiteral("\n# Administrator rights cannot be asked for here: nothing was\n"
                             "# installed or deleted. Go Back and choose a folder that you can\n"
                             "# write."));
}

void CSetupInstPage::displayLogFile(QString line)
{
    if (!logView)
        return;
    qtx::appendPlainParagraph(logView, line);
    if (!displayStarted) {
        logView->moveCursor(QTextCursor::End);
        logView->moveCursor(QTextCursor::StartOfLine);
        displayStarted = true;
    }
}

// An end state that leaves only Finish.
void CSetupInstPage::showFinishOnly(const QString& status)
{
    runEnded = true;
    if (frame) {
        showStatus(status);
        activateStopInstButton(false);
        activateStartInstButton(false);
        activateBackButton(false);
        activateCancelButton(false);
        activateFinishButton(true);
        enableFinishButton(true);
    }
    emit activateVbCheckBox(false);
}

void CSetupInstPage::finishInstallation()
{
    CUnpackRecord(storedSettings).succeeded(installationDirectory(), unpackedRefs());
    scanRcFiles();
    showFinishOnly(QLatin1String(successText));
}

// A failed run leaves the page ready for another: the user may mend the cause and try again, or
// go back and choose another folder.
void CSetupInstPage::cancelInstallation()
{
    destinationLock.unlock();
    if (frame) {
        showStatus(QLatin1String(failureText) + QString::fromLatin1(retryHint).arg(installWord()));
        activateStopInstButton(false);
        activateStartInstButton(true);
        enableStartInstButton(true);
        enableBackButton(true);
        enableCancelButton(true);
    }
    emit activateVbCheckBox(true);
}

void CSetupInstPage::closeInstallation(bool keep_tmp)
{
    destinationLock.unlock();
    showFinishOnly(QLatin1String(failureText));
    emit finishAsClose(!keep_tmp);
}

bool CSetupInstPage::isRunning() const
{
    return process->state() != QProcess::NotRunning;
}

void CSetupInstPage::stopInstallation()
{
    stopRun(QLatin1String(interruptedText) + QString::fromLatin1(retryHint).arg(installWord()));
}

void CSetupInstPage::stopRun(const QString& status)
{
    interrupted = true;
    if (process->state() != QProcess::NotRunning)
        endRun();
    destinationLock.unlock();
    if (frame) {
        showStatus(status);
        activateStopInstButton(false);
        activateFinishButton(false);
        enableStartInstButton(true);
        enableBackButton(true);
        enableCancelButton(true);
    }
    emit activateVbCheckBox(true);
}

void CSetupInstPage::appendLog(const QString& text)
{
    if (logView)
        qtx::appendPlainParagraph(logView, text);
}

void CSetupInstPage::showStatus(const QString& text)
{
    if (frame && statusLabel)
        statusLabel->setText(text);
}

// Start-up lines are added when asked, and only for a set-up script that is there after the run;
// the block this program added for one that the run took away goes again, asked or not, since
// every new shell would report it.
void CSetupInstPage::scanRcFiles()
{
    QCoreApplication::processEvents();
    const QString dir = installationDirectory();
    QStringList missing;
    for (const char* kind : {"sh", "csh"}) {
        const QString script = setupScriptPath(dir, QLatin1String(kind));
        if (!QFileInfo(script).isFile())
            missing << script;
    }
    if (modGlobEnv != QLatin1String("yes") && missing.isEmpty())
        return;
    appendLog(QStringLiteral("# rc-files: (e) examining and (m) modifying if necessary"));
    if (modGlobEnv == QLatin1String("yes")) {
        for (const QString& script : missing)
            appendLog(QStringLiteral("# No line is added for %1: it does not exist.").arg(script));
    }
    editRcFile(dir, QStringLiteral(".zprofile"), QStringLiteral("."), QStringLiteral("sh"));
    editRcFile(dir, QStringLiteral(".zshrc"), QStringLiteral("."), QStringLiteral("sh"));
    editRcFile(dir, QStringLiteral(".bashrc"), QStringLiteral("."), QStringLiteral("sh"));
    editRcFile(dir, QStringLiteral(".bash_profile"), QStringLiteral("."), QStringLiteral("sh"));
    editRcFile(dir, QStringLiteral(".cshrc"), QStringLiteral("source"), QStringLiteral("csh"));
    editRcFile(dir, QStringLiteral(".tcshrc"), QStringLiteral("source"), QStringLiteral("csh"));
    appendLog(QString());
}

QString CSetupInstPage::setupScriptPath(const QString& dir, const QString& kind)
{
    return QDir(dir).absoluteFilePath(QStringLiteral("bin/morv.setup-") + kind);
}

void CSetupInstPage::editRcFile(QString dir, QString rcName, QString command, QString kind)
{
    const QString path = QDir(QDir::homePath()).absoluteFilePath(rcName);
    const QString binDir = QDir(dir).absoluteFilePath(QStringLiteral("bin"));
    const bool scriptThere = QFileInfo(setupScriptPath(dir, kind)).isFile();
    if (scriptThere && modGlobEnv != QLatin1String("yes"))
        return;
    QString failure;
    const bool modified = scriptThere ? editStartupFile(path, binDir, command, kind, &failure)
                                      : removeStartupBlock(path, binDir, command, kind, &failure);
    // A change that could not be written (a full disk) left the file as it was, and says why.
    appendLog(QStringLiteral("%1  %2").arg(modified ? QStringLiteral("m") : QStringLiteral("e"), path)
        + (failure.isEmpty() ? QString() : QStringLiteral(": ") + failure));
}

void CSetupInstPage::clear_temporary_files(QMap<QString, QString>& setupFiles)
{
    logEcho.reset();
    // Without a temporary directory every other directory is left alone.
    if (tmpDir.isEmpty())
        return;
    QStringList patterns = setupFiles.values();
    patterns << QStringLiteral("tmp.dmg") << QStringLiteral("tmp.tar.gz") << QLatin1String(parFileName)
             << QLatin1String(logName);
    for (const CCompData* c : components) {
        if (c->package && !c->package->phony)
            patterns << c->package->namePattern + QLatin1Char('*');
    }
    QList<QRegularExpression> expressions;
    for (const QString& pattern : patterns) {
        expressions << QRegularExpression(QRegularExpression::wildcardToRegularExpression(pattern),
            QRegularExpression::CaseInsensitiveOption);
    }
    QDir dir(tmpDir);
    for (const QString& name : dir.entryList(QDir::Files)) {
        for (const QRegularExpression& expression : expressions) {
            if (expression.match(name).hasMatch()) {
                dir.remove(name);
                break;
            }
        }
    }
    if (dir.isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
        dir.rmdir(dir.absolutePath());
}

void CSetupInstPage::openComponentUrl()
{
    if (expertRun || !fromServer || !runStarted)
        return;
    for (const CCompData* c : components) {
        if (c->select != CCompData::NotSelected && !c->fixed && !c->openUrl.isEmpty())
            openWebPage(QUrl(c->openUrl, QUrl::TolerantMode));
    }
}
