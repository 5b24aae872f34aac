#include "setup_ulistpage.h"

#include "engine/setup_restoredir.h"
#include "engine/setup_updatedata.h"
#include "engine/setup_updateitem.h"
#include "engine/setup_updatemark.h"
#include "frame/setup_utils.h"
#include "platform/urlopener.h"
#include "qtx/table.h"
#include "qtx/xmlhelpers.h"

#include <QBrush>
#include <QCheckBox>
#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QDomElement>
#include <QFileInfo>
#include <QFont>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QScrollBar>
#include <QSettings>
#include <QStyle>
#include <QTableWidgetItem>
#include <QVBoxLayout>

namespace {

const char tickResource[] = ":/images/tick.png";
const char hideKey[] = "hide_installed";

CUpdateItem* recordOf(const QTableWidgetItem* item)
{
    return item ? static_cast<CUpdateItem*>(item->data(Qt::UserRole).value<void*>()) : nullptr;
}

QString helpDeskLink()
{
    return QStringLiteral("<a href=\"mailto:%1\">MORV</a>").arg(QStringLiteral(MORV_HELP_MAIL));
}

} // namespace

CSetupUListPage::CSetupUListPage(int* runMode, QObject* parent)
    : CSetupPage(runMode, parent)
{
}

CSetupUListPage::~CSetupUListPage() = default;

int CSetupUListPage::pageID()
{
    return PAGE_ULIST;
}

void CSetupUListPage::setupPage()
{
    CSetupPage::setupPage();
    widthFixed = false;
    if (!frame)
        return;

    titleLabel = new QLabel(QStringLiteral(" "));
    openLinksExternally(titleLabel);
    table = new qtx::Table(nullptr, 0);
    // Tab goes on to the buttons and the hide box; the arrow keys move between the rows.
    table->setTabKeyNavigation(false);
    summaryLabel = new QLabel(QStringLiteral(" "));
    descriptionLabel = new QLabel(QStringLiteral(" "));
    descriptionLabel->setWordWrap(true);
    descriptionLabel->setAlignment(Qt::AlignTop);
    openLinksExternally(descriptionLabel);
    QFrame* line = new QFrame;
    line->setFrameStyle(QFrame::HLine | QFrame::Raised);
    hideInstalledBox = new QCheckBox(QStringLiteral("hide installed updates"));
    QFont italic = hideInstalledBox->font();
    italic.setItalic(true);
    hideInstalledBox->setFont(italic);

    connect(table, &QTableWidget::itemSelectionChanged, this, &CSetupUListPage::itemSelectionHasChanged);
    connect(hideInstalledBox, &QCheckBox::stateChanged, this, &CSetupUListPage::hideStateHasChanged);

    QVBoxLayout* side = new QVBoxLayout;
    side->addWidget(descriptionLabel);
    side->addWidget(line);
    QHBoxLayout* middle = new QHBoxLayout;
    middle->addWidget(table);
    middle->addSpacing(15);
    middle->addLayout(side, 1);
    QHBoxLayout* bottom = new QHBoxLayout;
    bottom->addWidget(summaryLabel);
    bottom->addStretch(100);
    bottom->addWidget(hideInstalledBox);
    QVBoxLayout* layout = new QVBoxLayout;
    layout->setSpacing(6);
    layout->addWidget(titleLabel);
    layout->addLayout(middle);
    layout->addLayout(bottom);
    frame->setLayout(layout);
}

bool CSetupUListPage::readSetupTask(const QDomElement& page)
{
    readTaskButtons(page);
    bool ok = true;
    if (frame) {
        const QString title = qtx::readXMLString(
            page, QStringLiteral("title"), QStringLiteral("Choose updates to install or remove:"), ok)
                                  .simplified();
        titleLabel->setText(ok ? qtx::getHTMLString(title) : QStringLiteral("XML error"));
        enableNextButton(true);
    }
    pendingChanges = 0;
    return ok;
}

QString CSetupUListPage::nextBtnName()
{
    return pendingChanges != 0 ? QStringLiteral("Apply") : QStringLiteral("Next");
}

void CSetupUListPage::writeSettings(QSettings* settings)
{
    if (frame && hideInstalledBox && settings)
        settings->setValue(QLatin1String(hideKey), hideInstalledBox->isChecked());
}

void CSetupUListPage::readSettings(QSettings* settings)
{
    if (frame && hideInstalledBox && settings)
        hideInstalledBox->setChecked(settings->value(QLatin1String(hideKey), false).toBool());
}

void CSetupUListPage::setClientDirs(const QString& setupDir_, const QString& restoreDir_)
{
    setupDir = setupDir_;
    restoreDir = restoreDir_;
    if (!restoreDir.isEmpty())
        restoreDir = restoredir::withSlash(restoreDir);
}

int CSetupUListPage::setupUpdates(const QString& text, bool silent)
{
    resetCatalogues();
    bool haveServerData = false;
    int result = readServerCatalogue(text, silent, haveServerData);
    if (result == SetupReady)
        result = prepareRestoreDir(silent);
    if (result == SetupReady)
        result = checkRestoreCatalogue(haveServerData, silent);
    if (result != SetupReady)
        return result;
    hasServerData = haveServerData;
    joinCatalogues(haveServerData);
    hideStateHasChanged(0);
    return SetupReady;
}

void CSetupUListPage::resetCatalogues()
{
    // The catalogues are the page's children: the page deletes them with itself.
    if (!downloadList)
        downloadList = new CUpdateData(this);
    if (!serverCatalogue)
        serverCatalogue = new CUpdateData(this);
    if (!restoreCatalogue)
        restoreCatalogue = new CUpdateData(this);
    if (!splitList)
        splitList = new CUpdateData(this);
    restoreCatalogue->fileName = restoredir::catalogueName;
    restoreCatalogue->ext = restoredir::restoreExt;
    downloadList->ext.clear();
    splitList->ext.clear();
    joinedCopies.clear();
    withdrawnIds.clear();
    hasServerData = false;
    lastSetupResult = SetupReady;
}

// Corrupt server data leaves the installed updates to remove, where a window lets the user do it.
int CSetupUListPage::readServerCatalogue(const QString& text, bool silent, bool& haveServerData)
{
    haveServerData = false;
    if (text.isEmpty())
        return SetupReady;
    QString error = serverCatalogue->getUpdates(text);
    const QString tooLongId = serverCatalogue->tooLongId;
    // Updates follow one another in the catalogue's order, and the installed ones are counted
    // by position: the whole catalogue is refused before anything changes when an id is
    // repeated, and in local-restore mode also when the ids do not ascend as texts, as each
    // restore package has to come after the recorded ones.
    if (error.isEmpty() || !tooLongId.isEmpty()) {
        const CUpdateData textOrder;
        const QString orderError
            = serverCatalogue->orderError(serverCatalogue->haveNoR() ? textOrder : *serverCatalogue, false);
        if (!orderError.isEmpty())
            error = orderError;
        else if (!tooLongId.isEmpty())
            return refuseTooLongId(error, silent, haveServerData);
    }
    haveServerData = error.isEmpty();
    if (haveServerData)
        return SetupReady;
    // Error texts quote ids and names from the catalogue: plain text, escaped for the markup.
    errorText = QStringLiteral("Update data on server appears to be corrupt.<br><br>Error message:<br>")
        + error.toHtmlEscaped()
        + QStringLiteral("<br><br>This may be a result of poor transmission or of an on-going update "
                         "process on the server.<br><br>Please try again later on. If problem persists, "
                         "report this to ")
        + helpDeskLink() + QLatin1Char('.');
    serverCatalogue->clear();
    // Without a window nobody can uninstall anything in this run, and counting the
    // installed updates as all there are would report an installation up to date.
    if (silent) {
        reportFailure(QStringLiteral("Corrupt update data"), errorText, silent);
        lastSetupResult = SetupCorruptServerData;
        return lastSetupResult;
    }
    errorText += QStringLiteral("<br><br>In this session, you may inly uninstall existing updates.");
    reportFailure(QStringLiteral("Corrupt update data"), errorText, silent);
    return SetupReady;
}

// A record whose id is too long to name a package file: it and the records after it, which
// follow it, are not offered; the ones before it are.
int CSetupUListPage::refuseTooLongId(const QString& error, bool silent, bool& haveServerData)
{
    haveServerData = true;
    const QString text = QStringLiteral("An update on the server cannot be installed here:<br><br>")
        + error.toHtmlEscaped()
        + QStringLiteral("<br><br>It is not offered, and neither are the updates after it; report this to ")
        + helpDeskLink() + QLatin1Char('.');
    if (!silent)
        message(frame, MSG_WARNING, QStringLiteral("Update not offered"), text, QMessageBox::Ok);
    else if (*runMode == RUN_AUTO)
        message(nullptr, MSG_WARNING, QStringLiteral("Update not offered"),
            QStringLiteral("Update not offered: ") + text, QMessageBox::Ok);
    return SetupReady;
}

// Makes the restore directory, its "tmp" and an empty catalogue where they are missing.
int CSetupUListPage::prepareRestoreDir(bool silent)
{
    QString error;
    const QString catalogueFile = restoreDir + restoreCatalogue->fileName;
    restoreCatalogue->clear();
    // Without an installation there is no directory to prepare; an empty path would stand
    // for the working directory.
    if (restoreDir.isEmpty()) {
        error = QStringLiteral("No restore directory");
    } else if (!QFileInfo(restoreDir).isDir()) {
        error = restoreCatalogue->initUpdateDir(serverCatalogue->version, restoreDir, false);
        if (error.isEmpty()
            && (!QDir(restoreDir).mkpath(restoredir::tmpDirName)
                || restoredir::closeToOthers(restoredir::joined(restoreDir, restoredir::tmpDirName))))
            error = QStringLiteral("Cannot create '") + restoredir::tmpDirName
                + QStringLiteral("' directory in '") + restoreDir + QLatin1Char('\'');
    }
    if (error.isEmpty() && !QFileInfo::exists(catalogueFile)) {
        // Restore packages without their catalogue are installed updates that nothing
        // records any more; a new empty catalogue would have them applied again.
        const QStringList packages = restoreCatalogue->unrecordedPackages(restoreDir);
        if (!packages.isEmpty())
            return corruptRestoreData(catalogueFile,
                QStringLiteral("The file is missing, but the restore directory holds "
                               "restore packages: ")
                    + packages.join(QStringLiteral(", ")),
                silent);
        error = restoreCatalogue->initUpdateDir(QString(), restoreDir, false);
    }
    if (error.isEmpty())
        return SetupReady;
    errorText = QStringLiteral("Update cannot initialise restore directory in your MORV setup:<br><br>")
        + restoreDir.toHtmlEscaped() + QStringLiteral("<br><br>Error message:<br>") + error.toHtmlEscaped()
        + QStringLiteral("<br><br>Please check that Update is running with suitable privileges, and contact "
                         "MORV if you think that this message is in error.");
    reportFailure(QStringLiteral("Cannot initialise restore directory"), errorText, silent);
    if (frame)
        enableNextButton(false);
    lastSetupResult = SetupNoRestoreDir;
    return lastSetupResult;
}

// Reads the restore catalogue and checks it against the server's and the restore packages.
int CSetupUListPage::checkRestoreCatalogue(bool haveServerData, bool silent)
{
    const QString catalogueFile = restoreDir + restoreCatalogue->fileName;
    QString error = restoreCatalogue->readUpdates(catalogueFile);
    if (error.isEmpty())
        error = leaveOutInterrupted(*restoreCatalogue);
    if (error.isEmpty() && haveServerData && serverCatalogue->haveNoR())
        keepWithdrawnInstalled();
    // Installed updates are counted by position; the records must stand in the server's order,
    // and in local-restore mode at the server's positions, for that count to hold.
    if (error.isEmpty())
        error = restoreCatalogue->orderError(*serverCatalogue, haveServerData && serverCatalogue->haveNoR());
    if (error.isEmpty()) {
        QStringList stray = restoreCatalogue->unrecordedPackages(restoreDir);
        stray.removeOne(restoreCatalogue->killedRunLeftover(restoreDir));
        if (!stray.isEmpty())
            error
                = QStringLiteral("The restore directory holds restore packages that the file does not list: ")
                + stray.join(QStringLiteral(", "));
    }
    if (!error.isEmpty())
        return corruptRestoreData(catalogueFile, error, silent);
    return SetupReady;
}

// An installed update that the server no longer lists (withdrawn, or replaced by another) keeps
// its place in the list as a copy of its restore record: installed and listed updates stand at
// the same positions again, as counting and planning by position need, and it can be removed
// by its restore package. Only where the first installed update out of the server's place is
// one that the server does not list at all; a listed one out of place is an order fault that
// orderError names. More installed updates than listed ones, the rest matching, need nothing.
void CSetupUListPage::keepWithdrawnInstalled()
{
    QList<CUpdateItem*>& server = serverCatalogue->items;
    const QList<CUpdateItem*>& installed = restoreCatalogue->items;
    int gap = 0;
    while (gap < server.size() && gap < installed.size() && server.at(gap)->id == installed.at(gap)->id)
        ++gap;
    if (gap >= server.size() || gap >= installed.size()
        || serverCatalogue->indexOf(installed.at(gap)->id) >= 0)
        return;
    QList<CUpdateItem*> notInstalled = server.mid(gap);
    server.erase(server.begin() + gap, server.end());
    for (int i = gap; i < installed.size(); ++i) {
        CUpdateItem* listed = nullptr;
        for (CUpdateItem* record : notInstalled) {
            if (record->id == installed.at(i)->id)
                listed = record;
        }
        if (listed) {
            notInstalled.removeOne(listed);
            server.append(listed);
            continue;
        }
        CUpdateItem* copy = new CUpdateItem;
        copy->Copy(installed.at(i));
        copy->action = restoredir::ActionNone;
        server.append(copy);
        withdrawnIds.append(copy->id);
    }
    server.append(notInstalled);
}

QStringList CSetupUListPage::unlistedInstalledIds() const
{
    QStringList ids;
    if (!serverCatalogue || !restoreCatalogue || !hasServerData)
        return ids;
    for (const CUpdateItem* record : restoreCatalogue->items) {
        if (withdrawnIds.contains(record->id) || !serverCatalogue->findUpdate(record->id))
            ids.append(record->id);
    }
    return ids;
}

QString CSetupUListPage::installPastGapError() const
{
    if (!serverCatalogue)
        return QString();
    QString kept;
    for (const CUpdateItem* record : serverCatalogue->items) {
        if (withdrawnIds.contains(record->id)) {
            if (kept.isEmpty() && !restoredir::isRemoveAction(record->action))
                kept = record->id;
        } else if (!kept.isEmpty() && restoredir::isInstallAction(record->action)) {
            return QStringLiteral(
                "Update %1 cannot be installed: the server no longer lists installed update %2, "
                "after which it would be installed. Remove update %2 first; the updates "
                "after it can be installed then.")
                .arg(record->id, kept);
        }
    }
    return QString();
}

bool CSetupUListPage::serverHoldsRestorePackage(const CUpdateItem* installed) const
{
    const CUpdateItem* listed = serverCatalogue->findUpdate(installed->id);
    return listed && !installed->rchecksum.isEmpty()
        && listed->rchecksum.compare(installed->rchecksum, Qt::CaseInsensitive) == 0
        && listed->rsize == installed->rsize;
}

QString CSetupUListPage::removalWithoutPackageError() const
{
    if (!serverCatalogue || !splitList || serverCatalogue->haveNoR())
        return QString();
    for (const CUpdateItem* record : splitList->items) {
        if (record->onhold || serverHoldsRestorePackage(record))
            continue;
        // One put there by hand; its sum is checked before it changes anything.
        const QFileInfo provided(restoredir::joined(getUpdateTmpDir(), record->id + restoredir::restoreExt));
        if (provided.isFile() && provided.size() == record->rsize)
            continue;
        const QString why = serverCatalogue->findUpdate(record->id)
            ? QStringLiteral("the server now lists another update %1 in its place (it was issued again)")
            : QStringLiteral("the server no longer lists it");
        return QStringLiteral(
            "The changes cannot be applied: they first remove installed update %1, which no longer "
            "matches the server's list, and %2. The restore package that removes the installed update "
            "%1 is therefore not on the server, and it is not kept in the restore directory either.<br><br>"
            "Nothing has been changed, and the installed updates stay in place. To go on, ask MORV for "
            "the restore package of the installed update %1 and put it into %3 as %1.rst; the changes "
            "can be applied then.")
            .arg(record->id.toHtmlEscaped(), why.arg(record->id.toHtmlEscaped()),
                getUpdateTmpDir().toHtmlEscaped());
    }
    return QString();
}

// The list to show: the server's records with the installed ones ticked.
void CSetupUListPage::joinCatalogues(bool haveServerData)
{
    splitList->clear();
    if (haveServerData) {
        splitRestoreData();
        serverCatalogue->leaveToBlocking(restoreCatalogue->getHighestID(), expert);
    } else {
        // The installed updates are listed, so that they can be removed.
        serverCatalogue->Copy(restoreCatalogue);
    }
    for (CUpdateItem* record : serverCatalogue->items)
        record->checked = restoreCatalogue->findUpdate(record->id) != nullptr;
}

// An update whose changes were interrupted is not installed, whatever its record says; the
// update page rolls it back before it changes anything else. Its restore package then stands
// unrecorded after the recorded ones, as a killed run leaves it.
QString CSetupUListPage::leaveOutInterrupted(CUpdateData& installed) const
{
    CUpdateMark mark(restoreDir);
    if (!mark.read())
        return QString();
    if (!mark.isValid())
        return QStringLiteral("Corrupt file '") + restoreDir + restoredir::markName + QLatin1Char('\'');
    CUpdateItem* record = installed.findUpdate(mark.id);
    if (!record)
        return QString();
    // Updates go in and out newest first, so only the newest can have been under way.
    if (record != installed.items.last())
        return QStringLiteral("Interrupted update ") + mark.id
            + QStringLiteral(" is not the last installed update");
    installed.dropRecord(record);
    return QString();
}

int CSetupUListPage::corruptRestoreData(const QString& file, const QString& error, bool silent)
{
    errorText
        = QStringLiteral("Restore data in your MORV setup appears to be corrupt.<br><br>Error message:<br>")
        + file.toHtmlEscaped() + QStringLiteral(": ") + error.toHtmlEscaped()
        + QStringLiteral(
            "<br><br>Nothing has been changed. Updates can be installed or removed again once this "
            "file is mended, for instance from a backup. Do not remove the restore directory:<br><br>")
        + restoreDir.toHtmlEscaped()
        + QStringLiteral(
            "<br><br>its restore packages are the only way back to the installation as it was. If "
            "problem persists, report this to ")
        + helpDeskLink() + QLatin1Char('.');
    reportFailure(QStringLiteral("Corrupt restore data"), errorText, silent);
    if (frame)
        enableNextButton(false);
    lastSetupResult = SetupCorruptRestoreData;
    return lastSetupResult;
}

// A box where the run shows one; the automatic update, which has none, says it on the console.
void CSetupUListPage::reportFailure(const QString& title, const QString& text, bool silent)
{
    if (!silent)
        message(frame, MSG_ERROR, title, text, QMessageBox::Ok);
    else if (*runMode == RUN_AUTO)
        message(nullptr, MSG_ERROR, title, title + QStringLiteral(": ") + text, QMessageBox::Ok);
}

void CSetupUListPage::splitRestoreData()
{
    if (serverCatalogue->haveNoR())
        return;
    const int n = qMin(serverCatalogue->n_updates(), restoreCatalogue->n_updates());
    int matched = 0;
    while (matched < n
        && restoreCatalogue->items.at(matched)->checksum == serverCatalogue->items.at(matched)->checksum) {
        if (!restoreCatalogue->items.at(matched)->onhold)
            serverCatalogue->items.at(matched)->onhold = false;
        ++matched;
    }
    while (restoreCatalogue->n_updates() > matched)
        splitList->items.prepend(restoreCatalogue->items.takeLast());
}

void CSetupUListPage::joinRestoreData()
{
    // The copies of an earlier call go first, and every restore action is worked out anew,
    // so that the plan follows the present ticks only.
    for (CUpdateItem* copy : joinedCopies)
        restoreCatalogue->dropRecord(copy);
    joinedCopies.clear();
    for (CUpdateItem* record : restoreCatalogue->items)
        record->action = restoredir::ActionNone;

    QList<CUpdateItem*>& server = serverCatalogue->items;
    QList<CUpdateItem*>& restores = restoreCatalogue->items;
    if (serverCatalogue->haveNoR()) {
        bool removing = false;
        for (int i = 0; i < restores.size(); ++i) {
            if (i < server.size())
                restores.at(i)->action = server.at(i)->action;
            // Installed updates that the server no longer lists are newer than one that goes,
            // and updates are removed newest first.
            else if (removing)
                restores.at(i)->action = restoredir::ActionRemoveLocal;
            removing = removing || restoredir::isRemoveAction(restores.at(i)->action);
        }
        return;
    }

    for (int i = 0; i < server.size(); ++i) {
        CUpdateItem* record = server.at(i);
        if (restoredir::isRemoveAction(record->action) && i < restores.size()) {
            const int action
                = restores.at(i)->onhold ? restoredir::ActionRemoveLocal : restoredir::ActionRemoveFetched;
            record->action = action;
            restores.at(i)->action = action;
        } else if (restoredir::isInstallAction(record->action)) {
            record->action
                = record->onhold ? restoredir::ActionInstallKeepRestore : restoredir::ActionInstall;
        }
    }
    const int m = qMin(server.size(), restores.size());
    for (CUpdateItem* split : splitList->items) {
        CUpdateItem* copy = new CUpdateItem;
        copy->Copy(split);
        restores.append(copy);
        joinedCopies.append(copy);
    }
    for (int i = m; i < restores.size(); ++i)
        restores.at(i)->action = restoredir::ActionRemoveLocal;
}

bool CSetupUListPage::dataMissing()
{
    if (!serverCatalogue || !restoreCatalogue || !downloadList || !splitList)
        return false;
    joinRestoreData();
    downloadList->clear();

    const auto append = [this](CUpdateItem* record, bool restorePackage) {
        CUpdateItem* copy = new CUpdateItem;
        copy->Copy(record);
        if (restorePackage) {
            copy->Inverse();
            copy->id += restoredir::restoreExt;
            copy->action = restoredir::ActionInstall;
        } else {
            copy->id += restoredir::updateExt;
        }
        downloadList->items.append(copy);
        return copy;
    };

    if (serverCatalogue->haveNoR()) {
        for (CUpdateItem* record : serverCatalogue->items)
            append(record, false);
    } else {
        for (CUpdateItem* record : serverCatalogue->items) {
            if (record->action == restoredir::ActionInstallKeepRestore
                || record->action == restoredir::ActionRemoveFetched)
                append(record, true);
        }
        // A split record not on hold has no restore package here: the server's is fetched
        // when it is the one that the record names (planError refuses the plan otherwise).
        for (CUpdateItem* copy : qAsConst(joinedCopies)) {
            if (!copy->onhold && serverHoldsRestorePackage(copy)) {
                copy->action = restoredir::ActionRemoveFetched;
                append(copy, true);
            }
        }
        for (CUpdateItem* record : serverCatalogue->items) {
            if (restoredir::isInstallAction(record->action))
                append(record, false)->action = restoredir::ActionInstall;
        }
    }
    return !downloadList->items.isEmpty();
}

int CSetupUListPage::getNofNewUpdates() const
{
    if (!serverCatalogue || !restoreCatalogue)
        return 0;
    return qMax(0, serverCatalogue->n_updates() - restoreCatalogue->n_updates());
}

int CSetupUListPage::getNofNewUpdatesOnDisk() const
{
    if (!serverCatalogue || !restoreCatalogue)
        return 0;
    CUpdateData installed;
    installed.fileName = restoredir::catalogueName;
    installed.ext = restoredir::restoreExt;
    if (!installed.readUpdates(restoredir::cataloguePath(restoreDir)).isEmpty()
        || !leaveOutInterrupted(installed).isEmpty())
        return -1;
    int count = installed.n_updates();
    // Records that no longer match the server's are split off as in the list, and count as
    // not installed.
    if (!serverCatalogue->haveNoR()) {
        count = 0;
        while (count < qMin(installed.n_updates(), serverCatalogue->n_updates())
            && installed.items.at(count)->checksum == serverCatalogue->items.at(count)->checksum)
            ++count;
    }
    return qMax(0, serverCatalogue->n_updates() - count);
}

int CSetupUListPage::getTotalNofUpdates() const
{
    return serverCatalogue ? serverCatalogue->n_updates() : 0;
}

QStringList CSetupUListPage::getNewUpdateIDs() const
{
    QStringList ids;
    if (!serverCatalogue || !restoreCatalogue)
        return ids;
    for (int i = restoreCatalogue->n_updates(); i < serverCatalogue->n_updates(); ++i)
        ids.append(serverCatalogue->items.at(i)->id);
    return ids;
}

QString CSetupUListPage::getUpdateDesc(const QString& id) const
{
    const CUpdateItem* record = serverCatalogue ? serverCatalogue->findUpdate(id) : nullptr;
    return record ? record->description : QString();
}

int CSetupUListPage::selectAll()
{
    if (serverCatalogue && restoreCatalogue) {
        for (int i = restoreCatalogue->n_updates(); i < serverCatalogue->n_updates(); ++i)
            serverCatalogue->items.at(i)->action = restoredir::ActionInstall;
    }
    return getNofNewUpdates();
}

QString CSetupUListPage::getUpdateTmpDir() const
{
    return QDir(restoreDir).absoluteFilePath(restoredir::tmpDirName);
}

CUpdateData* CSetupUListPage::getDnloadData() const
{
    return downloadList;
}

void CSetupUListPage::connectCells(bool on)
{
    if (on)
        connect(
            table, &QTableWidget::cellChanged, this, &CSetupUListPage::cellHasChanged, Qt::UniqueConnection);
    else
        disconnect(table, &QTableWidget::cellChanged, this, &CSetupUListPage::cellHasChanged);
}

void CSetupUListPage::hideStateHasChanged(int)
{
    if (!table || !serverCatalogue || !restoreCatalogue || !frame)
        return;

    connectCells(false);
    resetTable();
    const int rows = fillTable();
    if (rows > 0) {
        connectCells(true);
        cellHasChanged(0, ColumnUpdate);
    } else {
        activateNextButton(false);
    }
    fitTable(rows);
    table->clearSelection();
    itemSelectionHasChanged();
}

void CSetupUListPage::resetTable()
{
    table->clear();
    table->horizontalScrollBar()->setValue(0);
    table->verticalScrollBar()->setValue(0);
    table->setColumnCount(4);
    table->setRowCount(serverCatalogue->n_updates());
    table->setShowGrid(false);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    table->setHorizontalHeaderLabels({QStringLiteral("Update"), QStringLiteral("Installed"),
        QStringLiteral("Date"), QStringLiteral("Size")});
    table->verticalHeader()->hide();
    // Measured without the stretch: a stretched last section takes what is left of the view, not
    // what its texts need.
    table->horizontalHeader()->setStretchLastSection(false);
}

// The rows, newest first, down to the first that the hide box hides; their number.
int CSetupUListPage::fillTable()
{
    int rows = 0;
    for (int i = serverCatalogue->n_updates() - 1; i >= 0; --i) {
        if (!makeListEntry(rows, serverCatalogue->items.at(i)))
            break;
        ++rows;
    }
    table->setRowCount(rows);
    return rows;
}

void CSetupUListPage::fitTable(int rows)
{
    // Sized with the font and style it is shown with.
    table->ensurePolished();
    table->hide();
    if (rows > 0)
        table->resizeColumnsToContents();
    table->resizeRowsToContents();
    if (rows > 0) {
        int width = 2 * table->frameWidth();
        for (int column = 0; column < table->columnCount(); ++column)
            width += table->columnWidth(column);
        // Room for the scroll bar whether it shows or not, so that it never covers the sizes.
        width += table->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, table->verticalScrollBar());
        // Fixed at the first build; a later build (installed updates shown again) only widens it.
        if (!widthFixed || width > table->minimumWidth()) {
            table->setMinimumWidth(width);
            table->setMaximumWidth(width);
        }
        widthFixed = true;
    }
    table->horizontalHeader()->setStretchLastSection(true);
    table->show();
}

bool CSetupUListPage::makeListEntry(int row, CUpdateItem* record)
{
    const CUpdateItem* installed = restoreCatalogue->findUpdate(record->id);
    if (installed && hideInstalledBox && hideInstalledBox->isChecked() && record->checked)
        return false;
    if (!frame)
        return true;

    const QVariant pointer = QVariant::fromValue(static_cast<void*>(record));
    QTableWidgetItem* update = setListItem(row, ColumnUpdate, record->id, Qt::AlignLeft);
    update->setCheckState(record->checked ? Qt::Checked : Qt::Unchecked);
    update->setData(Qt::UserRole, pointer);
    if (installed && installed->description == QLatin1String("deemed"))
        update->setFlags(Qt::ItemIsSelectable);
    else
        update->setFlags(Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);

    QTableWidgetItem* mark = setListItem(row, ColumnInstalled, QString(), Qt::AlignLeft);
    if (installed)
        mark->setIcon(QIcon(QLatin1String(tickResource)));
    mark->setData(Qt::UserRole, pointer);
    setListItem(row, ColumnDate, record->date, Qt::AlignHCenter);
    setListItem(row, ColumnSize, getSizeString(qMax(record->size, record->fullsize)), Qt::AlignRight);

    if (installed) {
        for (int column = 0; column < table->columnCount(); ++column)
            table->item(row, column)->setBackground(QBrush(QColor(235, 235, 235)));
    }
    return true;
}

QTableWidgetItem* CSetupUListPage::setListItem(int row, int column, QString text, Qt::Alignment alignment)
{
    if (!frame || !table)
        return nullptr;
    QTableWidgetItem* item = text.isEmpty() ? new QTableWidgetItem : new QTableWidgetItem(text);
    item->setTextAlignment(int(alignment | Qt::AlignCenter));
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    table->setItem(row, column, item);
    return item;
}

void CSetupUListPage::cellHasChanged(int row, int column)
{
    if (!frame || !table)
        return;
    connectCells(false);
    QCoreApplication::processEvents();

    propagateTick(row, column);
    const PlanCount plan = planRecords(shownRecords(column));
    summaryLabel->setText(summaryText(plan));

    connectCells(true);
    showPlanButtons(plan);
    table->selectRow(row);
}

// Installs go oldest first and removals newest first, so a tick takes the older rows along
// and an untick the newer ones.
void CSetupUListPage::propagateTick(int row, int column)
{
    QTableWidgetItem* changed = table->item(row, column);
    if (!changed)
        return;
    if (changed->checkState() == Qt::Checked) {
        for (int r = row + 1; r < table->rowCount(); ++r) {
            if (QTableWidgetItem* item = table->item(r, column))
                item->setCheckState(Qt::Checked);
        }
        return;
    }
    // Removals go newest first: an older update cannot go while a newer one that cannot
    // be removed stays, so such an untick is taken back.
    bool blocked = false;
    for (int r = 0; r < row; ++r) {
        const QTableWidgetItem* item = table->item(r, column);
        if (item && !(item->flags() & Qt::ItemIsUserCheckable) && item->checkState() == Qt::Checked)
            blocked = true;
    }
    if (blocked) {
        changed->setCheckState(Qt::Checked);
        return;
    }
    for (int r = 0; r < row; ++r) {
        if (QTableWidgetItem* item = table->item(r, column))
            item->setCheckState(Qt::Unchecked);
    }
}

// The records of the table's rows, their ticks taken over from the table.
QList<CSetupUListPage::ShownRecord> CSetupUListPage::shownRecords(int column) const
{
    QList<ShownRecord> shown;
    const int rows = qMin(table->rowCount(), serverCatalogue->n_updates());
    for (int r = 0; r < rows; ++r) {
        const QTableWidgetItem* mark = table->item(r, ColumnInstalled);
        CUpdateItem* record = recordOf(mark);
        if (!record)
            continue;
        const QTableWidgetItem* item = table->item(r, column);
        record->checked = item && item->checkState() == Qt::Checked;
        shown.append({record, !mark->icon().isNull()});
    }
    return shown;
}

// A ticked update that is not installed goes in, an unticked installed one goes out.
CSetupUListPage::PlanCount CSetupUListPage::planRecords(const QList<ShownRecord>& shown)
{
    PlanCount plan;
    for (const ShownRecord& entry : shown) {
        CUpdateItem* record = entry.record;
        record->action = restoredir::ActionNone;
        if (!entry.installed && record->checked) {
            record->action = restoredir::ActionInstall;
            ++plan.installs;
        } else if (entry.installed && !record->checked) {
            record->action = restoredir::ActionRemoveLocal;
            ++plan.removals;
        }
    }
    return plan;
}

QString CSetupUListPage::summaryText(const PlanCount& plan) const
{
    const int newUpdates = getNofNewUpdates();
    if (plan.installs > 0)
        return QStringLiteral("<i>Total %1 new updates, %2 scheduled for installation</i>")
            .arg(newUpdates)
            .arg(plan.installs);
    if (plan.removals > 0)
        return QStringLiteral("<i>Total %1 updates installed, %2 scheduled for removal</i>")
            .arg(restoreCatalogue->n_updates())
            .arg(plan.removals);
    if (newUpdates > 0)
        return QStringLiteral("<i>Total %1 new update(s) available for installation</i>").arg(newUpdates);
    return QStringLiteral("<i>Your MORV setup is up to date</i>");
}

void CSetupUListPage::showPlanButtons(const PlanCount& plan)
{
    const int before = pendingChanges;
    pendingChanges = plan.installs - plan.removals;
    const bool hasChanges = plan.installs > 0 || plan.removals > 0;
    activateNextButton(pendingChanges != 0);
    activateFinishButton(!hasChanges);
    activateCancelButton(hasChanges);
    // The next button's name changes between "Apply" and "Next".
    if (before * pendingChanges < 0)
        emit buttonsChanged();
}

void CSetupUListPage::itemSelectionHasChanged()
{
    if (!frame || !descriptionLabel)
        return;
    const QString hide = QStringLiteral("\"hide\"");
    QString text;
    const QList<QTableWidgetItem*> selected = table ? table->selectedItems() : QList<QTableWidgetItem*>();
    const int records = serverCatalogue ? serverCatalogue->n_updates() : 0;
    if (records == 0) {
        text = QStringLiteral("<br><b>No updates</b> nothing to do.<br><br>");
    } else if (!table || table->rowCount() == 0) {
        text = QStringLiteral("<br><b>Uncheck</b> updates to be <i>removed</i> (uncheck the ") + hide
            + QStringLiteral(" checkbox below in order to see all  installed updates).<br><br>");
    } else if (selected.isEmpty() && table->rowCount() < records) {
        text = QStringLiteral(
                   "<br><b>Check</b> updates to be <i>installed</i>.<br><br><b>Uncheck</b> updates to be "
                   "<i>removed</i> (uncheck the ")
            + hide
            + QStringLiteral(
                " checkbox below in order to see all installed updates).<br><br><b>Select</b> update to "
                "see <i>update description</i>.");
    } else if (selected.isEmpty()) {
        text = QStringLiteral(
            "<br><b>Check</b> updates to be <i>installed</i>.<br><br><b>Uncheck</b> updates to be "
            "<i>removed</i>.<br><br><b>Select</b> update to see <i>update description</i>.");
    } else {
        const QTableWidgetItem* cell = table->item(selected.first()->row(), ColumnUpdate);
        const Qt::ItemFlags usable = Qt::ItemIsUserCheckable | Qt::ItemIsEnabled;
        if (!cell || (cell->flags() & usable) != usable)
            text = QStringLiteral("<i>This update is pre-installed and cannot be removed.</i><p>");
        const CUpdateItem* record = recordOf(cell);
        if (record && withdrawnIds.contains(record->id))
            text += QStringLiteral("<i>The server no longer lists this update. It can be removed with its "
                                   "restore package.</i><p>");
        text += record ? qtx::getHTMLString(record->description)
                       : QStringLiteral("Cannot retrieve update description");
    }
    descriptionLabel->setText(text);
}
