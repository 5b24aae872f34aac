#include "components/setup_dnlpage.h"

#include "components/setup_compdata.h"
#include "components/setup_datachunk.h"
#include "components/setup_package.h"
#include "engine/setup_fileops.h"
#include "engine/setup_restoredir.h"
#include "engine/setup_updatedata.h"
#include "engine/setup_updateitem.h"
#include "frame/setup_utils.h"
#include "platform/systemerror.h"
#include "qtx/consoletext.h"
#include "qtx/downloadmanager.h"
#include "qtx/xmlhelpers.h"

#include <QDateTime>
#include <QDir>
#include <QDomElement>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cerrno>
#include <cstdio>

#include <sys/stat.h>

namespace {

enum Column { NameColumn = 0, SizeColumn = 1, DownloadColumn = 2 };

constexpr int BarRange = 1000;
constexpr int ConsoleBarWidth = 50;
// A present update package within this many bytes of its catalogue size is kept.
constexpr qint64 SizeTolerance = 4;
// A transfer may run past the listed size, by a little or by much (a package rebuilt since
// the listing was written; its MD5 sum decides), but not without end: an eighth more, and at
// least a MiB more, stops an endless answer long before it fills a disk.
constexpr qint64 BoundShare = 8;
constexpr qint64 MinimumBoundMargin = 1024 * 1024;
// The most bytes that a transfer of a file listed with this size may bring. Without a usable
// size (0 or less: none given, or unreadable) it has no bound; the downloader then keeps it
// from filling the disk.
qint64 listedBound(qint64 listedSize)
{
    return listedSize > 0 ? listedSize + qMax(listedSize / BoundShare, MinimumBoundMargin) : 0;
}
constexpr int AdvanceDelay = 1000;

const char checkingText[] = "<font size=\"-1\">Checking file ...</font>";
const char successText[] = " Download finished successfully";
// How to go on after a download that ended before every file was there, after its cause.
const char wayOnText[] = " To go on, press Back and then Next: what is still missing is fetched again.";

void printConsole(const QString& text)
{
    qtx::writeConsole(text);
}

qint64 nowSeconds()
{
    return QDateTime::currentSecsSinceEpoch();
}

// The share of a package that is done, on the bar's scale.
int barValue(qint64 done, qint64 size)
{
    return int(double(done) * BarRange / double(size));
}

void resetBar(QProgressBar* bar)
{
    bar->reset();
    bar->show();
    bar->setRange(0, BarRange);
    bar->setTextVisible(true);
    bar->setFormat(QStringLiteral("%p%"));
}

} // namespace

CSetupDnlPage::CSetupDnlPage(int* runMode, QWidget* parent)
    : CSetupPage(runMode, parent)
    , lastTextTime(nowSeconds())
{
}

CSetupDnlPage::~CSetupDnlPage()
{
    // The program ends under a run (Cancel, the window closed): the partial file goes, as after
    // Stop download.
    if (running && manager) {
        running = false;
        disconnect(manager, nullptr, this, nullptr);
        manager->cancelDownload();
    }
    // Bars placed in a row belong to the list; the others are the page's.
    for (const QPointer<QProgressBar>& bar : qAsConst(madeBars))
        if (bar && !bar->parent())
            delete bar.data();
}

void CSetupDnlPage::setupPage()
{
    CSetupPage::setupPage();
    if (!frame)
        return;
    layout = new QVBoxLayout;
    titleLabel = new QLabel;
    itemList = new QTreeWidget;
    itemList->setRootIsDecorated(false);
    layout->addWidget(titleLabel, 0);
    layout->addWidget(itemList, 100);
    frame->setLayout(layout);
    statusLabel = nullptr;
}

int CSetupDnlPage::pageID()
{
    return PAGE_DNL;
}

bool CSetupDnlPage::readSetupTask(const QDomElement& page)
{
    readTaskButtons(page);
    if (!frame)
        return true;
    bool ok = true;
    const QString title
        = qtx::readXMLString(page, QStringLiteral("title"), QStringLiteral("Start download"), ok)
              .simplified();
    if (titleLabel)
        titleLabel->setText(ok ? qtx::getHTMLString(title) : QStringLiteral("XML error"));
    autoNext = showNextButton() == 0;
    activateNextButton(false);
    return ok;
}

void CSetupDnlPage::setServer(const QUrl& base)
{
    server = base;
}

void CSetupDnlPage::setComponents(QList<CCompData*> list)
{
    for (CCompData* component : qAsConst(components)) {
        component->progressBar = nullptr;
        component->downloadItem = nullptr;
    }
    updateData = nullptr;
    beginFill(QStringLiteral("Component"));

    for (CCompData* component : qAsConst(list)) {
        if (!component->isWanted())
            continue;
        CPackage* package = component->package;
        const qint64 size = package ? package->total : 0;
        totalSize += size;
        components.append(component);
        if (package && package->phony) {
            QString includedIn = QStringLiteral("another package");
            bool found = false;
            for (CCompData* other : qAsConst(list)) {
                for (CPackage* candidate : qAsConst(other->packages)) {
                    if (candidate->refs.contains(component->ref, Qt::CaseSensitive)) {
                        includedIn = other->name;
                        found = true;
                        break;
                    }
                }
                if (found)
                    break;
            }
            addRow(component->name, QStringLiteral("  "), QStringLiteral("Included in ") + includedIn,
                &component->downloadItem, &component->progressBar, false);
        } else {
            addRow(component->name, getSizeString(size), QStringLiteral(" "), &component->downloadItem,
                &component->progressBar, true);
        }
    }
    endFill();
}

void CSetupDnlPage::setUpdateData(CUpdateData* list)
{
    // The records of an earlier list may be gone: the list page rebuilds its download list
    // on every pass, so only the page's own rows are cleared.
    for (CCompData* component : qAsConst(components)) {
        component->progressBar = nullptr;
        component->downloadItem = nullptr;
    }
    beginFill(QStringLiteral("Update"));
    updateData = list;
    if (list) {
        for (CUpdateItem* record : qAsConst(list->items)) {
            if (!restoredir::isInstallAction(record->action))
                continue;
            totalSize += record->size;
            updateItems.append(record);
            addRow(record->id, getSizeString(record->size), QStringLiteral(" "), &record->downloadItem,
                &record->progressBar, true);
        }
    }
    endFill();
}

void CSetupDnlPage::beginFill(const QString& firstHeader)
{
    if (running) {
        // A refill replaces the list under a run: that run ends here, quietly.
        running = false;
        if (manager)
            manager->cancelDownload();
    }
    components.clear();
    updateItems.clear();
    currentBar = nullptr;
    if (itemList) {
        for (int i = 0; i < itemList->topLevelItemCount(); ++i) {
            QTreeWidgetItem* row = itemList->topLevelItem(i);
            if (itemList->itemWidget(row, DownloadColumn))
                itemList->removeItemWidget(row, DownloadColumn);
        }
        itemList->clear();
        itemList->setColumnCount(3);
        itemList->setHeaderLabels({firstHeader, QStringLiteral("Size"), QStringLiteral("Download")});
    }
    for (const QPointer<QProgressBar>& bar : qAsConst(madeBars))
        if (bar && !bar->parent())
            delete bar.data();
    madeBars.clear();
    totalSize = 0;
    // A new list has not been downloaded, whatever an earlier run reached.
    itemIndex = -1;
    chunkIndex = -1;
}

void CSetupDnlPage::addRow(const QString& name, const QString& sizeText, const QString& downloadText,
    QTreeWidgetItem** rowField, QProgressBar** barField, bool withBar)
{
    *rowField = nullptr;
    *barField = nullptr;
    if (!frame || !itemList)
        return;
    auto* row = new QTreeWidgetItem(itemList);
    row->setText(NameColumn, name);
    row->setText(SizeColumn, sizeText);
    row->setText(DownloadColumn, downloadText);
    QFont italic = row->font(DownloadColumn);
    italic.setItalic(true);
    row->setFont(DownloadColumn, italic);
    *rowField = row;
    if (withBar) {
        // Placed into the row only when the item's download begins.
        auto* bar = new QProgressBar;
        bar->setRange(0, BarRange);
        bar->setValue(0);
        bar->setTextVisible(true);
        madeBars.append(bar);
        *barField = bar;
    }
}

void CSetupDnlPage::endFill()
{
    if (!frame)
        return;
    if (itemList)
        for (int column = 0; column < 3; ++column)
            itemList->resizeColumnToContents(column);
    activateStopDnlButton(false);
    activateNextButton(false);
    enableBackButton(true);
    enableCancelButton(true);
    setStatus(QStringLiteral(" "));
}

void CSetupDnlPage::setTmpDirectory(QString dir)
{
    tmpDir = dir.isEmpty() ? getAppFilePath(QStringLiteral("tmp")) : dir;
    // Update packages go into the restore directory's own "tmp": a link there goes, so that they
    // never land in what it points to.
    if (updateData)
        engine::dropLink(QDir::cleanPath(tmpDir));
    // A failure shows later, at the first file, named as the cause of its write error.
    tmpDirError = makeTmpDirectory(tmpDir);
    tmpDir = restoredir::withSlash(tmpDir);
}

// Why the directory cannot be made, with the system's reason; empty when it is there.
QString CSetupDnlPage::makeTmpDirectory(const QString& dir)
{
    if (QDir().mkpath(dir))
        return QString();
    int cause = ENOTDIR;
    if (!QFileInfo(dir).exists()) {
        // Tried once more for the reason, which mkpath does not keep.
        errno = 0;
        if (::mkdir(QFile::encodeName(dir).constData(), 0777) == 0)
            return QString();
        cause = errno;
    }
    return QStringLiteral("Cannot create directory '") + dir + QStringLiteral("': ")
        + platform::systemReason(cause);
}

void CSetupDnlPage::startDownload(QLabel* status, qtx::DownloadManager* downloader)
{
    if (running || !downloader)
        return;
    manager = downloader;
    connect(manager, &qtx::DownloadManager::progress, this, &CSetupDnlPage::downloadProgress,
        Qt::UniqueConnection);
    manager->setDestination(qtx::DownloadManager::FileDestination);
    itemIndex = -1;
    chunkIndex = -1;
    totalDone = 0;
    skippedPhony = false;
    statusLabel = status;
    if (*runMode != RUN_AUTO && frame) {
        activateStartDnlButton(false);
        activateStopDnlButton(true);
        activateBackButton(false);
        activateNextButton(false);
        activateCancelButton(false);
        setStatus(QStringLiteral(" "));
    }
    running = true;
    ++runNumber;
    scheduleNextChunk();
}

void CSetupDnlPage::stopDownload()
{
    if (!running)
        return;
    running = false;
    if (manager) {
        if (awaitingStart)
            // The manager starts a queued address on its next turn; that start is ended
            // as soon as it is reported, so that nothing of it runs on or stays behind.
            cancelWhenStarted = true;
        else
            manager->cancelDownload();
    }
    if (frame) {
        activateStopDnlButton(false);
        activateNextButton(false);
        activateBackButton(true);
        activateCancelButton(true);
        enableStartDnlButton(true);
        enableBackButton(true);
        enableCancelButton(true);
        setStatus(wayOn(QStringLiteral("Download interrupted.")));
    }
    showUnfinishedRow(QStringLiteral("Stopped"));
}

// With a window the status line says how to go on; the console's report of the automatic
// update stays the plain cause.
QString CSetupDnlPage::wayOn(const QString& cause) const
{
    if (*runMode == RUN_AUTO || !frame)
        return cause;
    return cause.trimmed() + (cause.trimmed().endsWith(QLatin1Char('.')) ? QString() : QStringLiteral("."))
        + QLatin1String(wayOnText);
}

// The row of a download that ended before its file was complete says so, and its bar shows what
// is on disk: a stopped or failed transfer leaves no part of its file behind.
void CSetupDnlPage::showUnfinishedRow(const QString& word)
{
    if (!frame || !currentBar || itemIndex < 0 || itemIndex >= activeCount())
        return;
    qint64 onDisk = 0;
    if (inUpdateMode()) {
        const QFileInfo file(tmpDir + updateItems.at(itemIndex)->id);
        onDisk = file.isFile() ? file.size() : 0;
    } else if (const CPackage* package = components.at(itemIndex)->package) {
        // Counted from the files: a file received whole may not be counted in packageDone yet.
        for (const CDataChunk* chunk : package->chunks) {
            const QFileInfo file(tmpDir + chunk->localName());
            if (file.isFile() && file.size() == chunk->size)
                onDisk += chunk->size;
        }
    }
    currentBar->setValue(packageSize > 0 ? barValue(qBound(qint64(0), onDisk, packageSize), packageSize) : 0);
    currentBar->setFormat(word);
}

bool CSetupDnlPage::success()
{
    return itemIndex >= activeCount();
}

int CSetupDnlPage::activeCount() const
{
    return inUpdateMode() ? updateItems.size() : components.size();
}

bool CSetupDnlPage::printsToConsole() const
{
    return *runMode == RUN_AUTO || !frame;
}

void CSetupDnlPage::setStatus(const QString& text)
{
    if (statusLabel && frame)
        statusLabel->setText(text);
}

void CSetupDnlPage::scheduleNextChunk()
{
    const int run = runNumber;
    QTimer::singleShot(0, this, [this, run]() {
        // A stopped run, or one replaced by a newer run, takes no further step.
        if (!running || run != runNumber)
            return;
        // The start that a stop left pending comes first, so that the manager's queue is
        // empty again before this run asks for a file.
        if (cancelWhenStarted) {
            scheduleNextChunk();
            return;
        }
        startNextChunk();
    });
}

void CSetupDnlPage::startNextChunk()
{
    if (!running)
        return;
    if (itemIndex >= 0) {
        if (inUpdateMode())
            startNextUpdateChunk();
        else
            startNextSetupChunk();
        return;
    }
    // The first step of a run.
    itemIndex = 0;
    chunkIndex = 0;
    packageDone = 0;
    totalDone = 0;
    if (activeCount() == 0) {
        if (inUpdateMode() && printsToConsole())
            printConsole("\n");
        downloadFinished(QLatin1String(successText), false);
    } else if (inUpdateMode()) {
        beginUpdateRecord();
    } else {
        beginComponent();
    }
}

bool CSetupDnlPage::fetchesOntoItself(const QUrl& address) const
{
    if (!address.isLocalFile())
        return false;
    const QFileInfo source(address.toLocalFile());
    const QFileInfo target(manager->saveFileName(address));
    if (source.exists() && target.exists())
        return source.canonicalFilePath() == target.canonicalFilePath();
    return QDir::cleanPath(source.absoluteFilePath()) == QDir::cleanPath(target.absoluteFilePath());
}

void CSetupDnlPage::requestFile(const QUrl& address, const QString& name, qint64 listedSize)
{
    manager->setOutputDir(tmpDir);
    manager->setOverwrite(true);
    // With a local data directory the files are read from the download directory itself:
    // opening the output would empty the very file that is to be read.
    if (fetchesOntoItself(address)) {
        reportDamagedSource(name);
        return;
    }
    awaitingStart = true;
    manager->download(address, listedBound(listedSize));
}

void CSetupDnlPage::reportDamagedSource(const QString& name)
{
    const QString what = inUpdateMode() ? QStringLiteral("update catalogue") : QStringLiteral("file listing");
    const QString repeat = inUpdateMode() ? QStringLiteral("the update") : QStringLiteral("installation");
    message(frame, MSG_ERROR, QStringLiteral("Download error"),
        QStringLiteral("The file <b>%1</b> in the local data directory %2 is missing or does not "
                       "match the %3.<p>It cannot be fetched again from the same directory. Please "
                       "replace it with an intact copy and repeat %4")
            .arg(name.toHtmlEscaped(), QDir::toNativeSeparators(tmpDir).toHtmlEscaped(), what, repeat));
    downloadFinished(QStringLiteral("<font color=\"red\">Local data file %1 is missing or damaged; "
                                    "replace it and retry</font>")
                         .arg(name.toHtmlEscaped()),
        true);
}

CDataChunk* CSetupDnlPage::currentChunk() const
{
    if (itemIndex < 0 || itemIndex >= components.size())
        return nullptr;
    CPackage* package = components.at(itemIndex)->package;
    if (!package || chunkIndex < 0 || chunkIndex >= package->chunks.size())
        return nullptr;
    return package->chunks.at(chunkIndex);
}

void CSetupDnlPage::startNextSetupChunk()
{
    CCompData* component = components.at(itemIndex);
    CPackage* package = component->package;
    const int chunkCount = package ? package->chunks.size() : 0;
    if (skippedPhony) {
        // Its content comes with another package: counted whole, so that the remaining
        // size reaches zero at the end.
        skippedPhony = false;
        totalDone += package ? package->total : 0;
        chunkIndex = chunkCount;
    } else {
        if (CDataChunk* chunk = currentChunk()) {
            packageDone += chunk->size;
            totalDone += chunk->size;
        }
        ++chunkIndex;
    }
    if (chunkIndex < chunkCount) {
        checkChunk();
        return;
    }

    packageDone = 0;
    completeRow(component->downloadItem, &component->progressBar);
    ++itemIndex;
    chunkIndex = 0;
    if (itemIndex >= components.size()) {
        downloadFinished(QLatin1String(successText), false);
        return;
    }
    beginComponent();
}

void CSetupDnlPage::beginComponent()
{
    CCompData* component = components.at(itemIndex);
    CPackage* package = component->package;
    if (package && package->phony) {
        skippedPhony = true;
        scheduleNextChunk();
        return;
    }
    if (frame) {
        currentBar = takeBarOfRow(component->downloadItem, component->progressBar);
        if (currentBar)
            resetBar(currentBar);
    }
    packageSize = package ? package->total : 0;
    packageDone = 0;
    if (!package || package->chunks.isEmpty()) {
        // Nothing listed for it: complete at once.
        chunkIndex = -1;
        scheduleNextChunk();
        return;
    }
    checkChunk();
}

void CSetupDnlPage::checkChunk()
{
    setStatus(QLatin1String(checkingText));
    CDataChunk* chunk = currentChunk();
    if (chunk->differAndRecord(tmpDir)) {
        requestFile(chunk->address(server), chunk->localName(), chunk->size);
        return;
    }
    if (frame && currentBar && packageSize != 0)
        currentBar->setValue(barValue(chunk->size + packageDone, packageSize));
    scheduleNextChunk();
}

void CSetupDnlPage::startNextUpdateChunk()
{
    // The record's console line ends.
    if (printsToConsole())
        printConsole("\n");
    CUpdateItem* record = updateItems.at(itemIndex);
    totalDone += record->size;
    completeRow(record->downloadItem, &record->progressBar);
    ++itemIndex;
    if (itemIndex >= updateItems.size()) {
        if (printsToConsole())
            printConsole("\n");
        downloadFinished(QLatin1String(successText), false);
        return;
    }
    beginUpdateRecord();
}

void CSetupDnlPage::beginUpdateRecord()
{
    CUpdateItem* record = updateItems.at(itemIndex);
    consoleBars = 0;
    if (*runMode != RUN_AUTO && frame) {
        currentBar = takeBarOfRow(record->downloadItem, record->progressBar);
        if (currentBar)
            resetBar(currentBar);
    } else {
        printConsole(QStringLiteral("     ") + record->id + QStringLiteral(": "));
    }
    packageSize = record->size;
    packageDone = 0;
    // A link in the restore directory is no package that was fetched: it goes, and the download
    // writes a file of its own in its place, never what the link points to.
    engine::dropLink(tmpDir + record->id);
    const QFileInfo present(tmpDir + record->id);
    if (present.isFile() && qAbs(present.size() - record->size) < SizeTolerance
        && holdsListedSum(present.filePath(), record->checksum)) {
        // The console line would end without a bar: it says why.
        if (printsToConsole())
            printConsole("already downloaded");
        scheduleNextChunk();
        return;
    }
    // Update packages are fetched by the same rule as listed files.
    requestFile(CDataChunk(record->id, QString(), 0).address(server), record->id, record->size);
}

// A package left by an earlier run may be of the right size and still another build, or cut and
// filled: one that fails the sum that the catalogue gives is fetched again now, since applying it
// would fail. Without a listed sum the size rule alone decides.
bool CSetupDnlPage::holdsListedSum(const QString& path, const QString& listedSum)
{
    if (listedSum.isEmpty())
        return true;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray sum = engine::md5OfDevice(&file).toHex();
    return !sum.isEmpty() && QString::fromLatin1(sum).compare(listedSum, Qt::CaseInsensitive) == 0;
}

QProgressBar* CSetupDnlPage::takeBarOfRow(QTreeWidgetItem* row, QProgressBar* made)
{
    if (!itemList || !row)
        return nullptr;
    // After a stopped run the bar is still in its row.
    if (auto* placed = qobject_cast<QProgressBar*>(itemList->itemWidget(row, DownloadColumn)))
        return placed;
    if (!made)
        return nullptr;
    itemList->setItemWidget(row, DownloadColumn, made);
    return made;
}

void CSetupDnlPage::completeRow(QTreeWidgetItem* row, QProgressBar** barField)
{
    currentBar = nullptr;
    if (!frame || !itemList || !row) {
        *barField = nullptr;
        return;
    }
    row->setText(DownloadColumn, QStringLiteral("Completed"));
    if (QWidget* placed = itemList->itemWidget(row, DownloadColumn)) {
        // The list deletes it later; until then it would still cover the row's text.
        placed->hide();
        itemList->removeItemWidget(row, DownloadColumn);
    } else if (*barField)
        delete *barField;
    *barField = nullptr;
}

void CSetupDnlPage::downloadProgress(qtx::DownloadData report)
{
    if (report.status == qtx::DownloadData::Started || report.status == qtx::DownloadData::OpenFailed) {
        awaitingStart = false;
        if (cancelWhenStarted) {
            cancelWhenStarted = false;
            manager->cancelDownload();
            return;
        }
    }
    if (!running)
        return;

    switch (report.status) {
    case qtx::DownloadData::Progress:
        showProgress(report);
        break;
    case qtx::DownloadData::QueueEmpty:
        if (report.error != 0 && report.writeFailed) {
            // A full disk is no network problem, and trying again later does not help. An answer
            // of unknown size is stopped while the disk still has a little room.
            const bool full = report.errorString.endsWith(platform::systemReason(ENOSPC));
            const QString advice = report.outOfSpace
                ? QStringLiteral("The disk is nearly full: make room on it and repeat the download.")
                : full
                ? QStringLiteral("The disk is full: make room on it and repeat the download.")
                : QStringLiteral("Check that you have write permissions there and repeat the download.");
            message(frame, MSG_ERROR, QStringLiteral("Write Error"),
                report.errorString.toHtmlEscaped() + QStringLiteral("<br><br>") + advice);
            downloadFinished(wayOn(report.outOfSpace ? QStringLiteral("Disk nearly full: make room on it.")
                                     : full          ? QStringLiteral("Disk full: make room on it.")
                                                     : QStringLiteral("Check write permissions.")),
                true);
        } else if (report.error != 0) {
            report.makeErrorMessage(
                frame, inUpdateMode() ? QStringLiteral("Update") : QStringLiteral("Setup"));
            downloadFinished(wayOn(QStringLiteral(" Unsuccessful download")), true);
        } else if (inUpdateMode()) {
            checkReceivedPackage();
        } else {
            checkReceivedChunk(report);
        }
        break;
    case qtx::DownloadData::OpenFailed:
        message(frame, MSG_ERROR, QStringLiteral("Write Error"),
            (inUpdateMode() ? QStringLiteral("Update") : QStringLiteral("Setup"))
                + QStringLiteral(" is unable to write download data to temporary directory:<br>")
                + (tmpDirError.isEmpty() ? report.fileName.toHtmlEscaped() + QStringLiteral(": ")
                            + report.errorString.toHtmlEscaped()
                                         : tmpDirError.toHtmlEscaped())
                + QStringLiteral("<br>Check that you have write permissions and that the disk is not full"));
        manager->cancelDownload();
        downloadFinished(wayOn(QStringLiteral("Check write permissions and disk space.")), true);
        break;
    default:
        break;
    }
}

void CSetupDnlPage::showProgress(const qtx::DownloadData& report)
{
    const qint64 done = report.bytesReceived + packageDone;
    if (*runMode == RUN_AUTO) {
        // A record listed with size 0 has no share to draw.
        if (packageSize == 0)
            return;
        // An answer longer than listed (within the allowed margin) still draws one full bar.
        const qint64 bars = qMin<qint64>(done * ConsoleBarWidth / packageSize, ConsoleBarWidth);
        QString line;
        while (consoleBars < bars) {
            ++consoleBars;
            line += QLatin1Char('|');
        }
        printConsole(line);
        return;
    }
    if (frame && currentBar && packageSize != 0)
        currentBar->setValue(barValue(done, packageSize));
    // The speed is worth showing also for a package listed with size 0, whose bar cannot move.
    const qint64 now = nowSeconds();
    if (now > lastTextTime) {
        setStatus(QStringLiteral("<font size=\"-1\">")
            + qtx::DownloadManager::getProgressString(
                report.speed, totalSize - totalDone - report.bytesReceived)
            + QStringLiteral("</font>"));
        lastTextTime = now;
    }
}

void CSetupDnlPage::checkReceivedPackage()
{
    const CUpdateItem* record = updateItems.value(itemIndex);
    const QString path = record ? tmpDir + record->id : QString();
    const qint64 received = record ? QFileInfo(path).size() : 0;
    // A package cut short is no download, by the same margin that lets a present file count.
    if (!record || received > record->size - SizeTolerance) {
        scheduleNextChunk();
        return;
    }
    QFile::remove(path);
    if (printsToConsole())
        printConsole("\n");
    downloadFinished(
        QStringLiteral(" Unsuccessful download: %1 ended after %2 of %3 bytes")
            .arg(record->id.toHtmlEscaped(), QString::number(received), QString::number(record->size)),
        true);
}

void CSetupDnlPage::checkReceivedChunk(const qtx::DownloadData& report)
{
    CDataChunk* chunk = currentChunk();
    if (!chunk || chunk->md5.isEmpty() || report.md5 == chunk->md5.toUpper()) {
        // The bytes that passed, hashed as they arrived: the installation holds the file to them.
        if (chunk)
            chunk->checkedSum = {report.sha256, report.bytesHashed};
        scheduleNextChunk();
        return;
    }
    // The bad file stays: it fails the intact-file check next time and is fetched again.
    const QString path = QDir::toNativeSeparators(tmpDir + chunk->localName());
    downloadFinished(
        QStringLiteral("<font color=\"red\">Download data of %1 is corrupt (MD5 sum mismatch); go "
                       "back/cancel and retry</font>")
            .arg(chunk->localName().toHtmlEscaped()),
        true);
    if (frame)
        QMessageBox::critical(frame, QStringLiteral("Download error"),
            QStringLiteral("Download data corrupt (MD5 sum mismatch) in <b>%1</b><p>Please go back or "
                           "cancel and repeat installation")
                .arg(path.toHtmlEscaped()),
            QMessageBox::Ok);
    else
        printConsole(QStringLiteral(" +++ Download error: download data corrupt (MD5 sum mismatch) in ")
            + path + QStringLiteral(".\nPlease repeat installation"));
}

void CSetupDnlPage::downloadFinished(const QString& text, bool failed)
{
    running = false;
    if (failed)
        showUnfinishedRow(QStringLiteral("Failed"));
    if (*runMode == RUN_AUTO) {
        message(frame, MSG_INFORMATION, QStringLiteral("Download finished"), text);
    } else {
        if (frame) {
            setStatus(text);
            activateStopDnlButton(false);
        }
        if (itemIndex < activeCount()) {
            if (frame) {
                activateBackButton(true);
                activateCancelButton(true);
                enableBackButton(true);
                enableCancelButton(true);
            }
        } else {
            if (frame)
                activateStartDnlButton(failed);
            if (autoNext) {
                const int run = runNumber;
                QTimer::singleShot(AdvanceDelay, this, [this, run]() {
                    if (!running && run == runNumber)
                        emit moveForward();
                });
            } else if (frame) {
                activateNextButton(!failed);
                enableNextButton(!failed);
                activateBackButton(true);
                activateCancelButton(true);
                enableBackButton(true);
                enableCancelButton(true);
            }
        }
    }
    emit downloadHasFinished();
}
