// The wizard half of the main window: page creation, navigation with the checks and hand-overs
// between pages, the button row, the close questions and the button slots.
#include "setup_window.h"

#include "app/setup_boxesbeforewindow.h"
#include "components/setup_dirpage.h"
#include "components/setup_dnlpage.h"
#include "components/setup_instpage.h"
#include "components/setup_selpage.h"
#include "components/setup_serverlisting.h"
#include "engine/setup_restoredir.h"
#include "engine/setup_updatedata.h"
#include "engine/setup_updateitem.h"
#include "engine/setup_updatemark.h"
#include "frame/setup_titlepage.h"
#include "platform/programprobe.h"
#include "updates/setup_ulistpage.h"
#include "updates/setup_updatepage.h"

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QDomElement>
#include <QDomNodeList>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTextDocument>
#include <QTimer>

template <class Page> Page* CSetupWindow::addPage(Page* page)
{
    page->setParent(this);
    pages.append(page);
    if (window)
        stack->addWidget(page->makePageFrame(window));
    page->setupPage();
    return page;
}

CSetupPage* CSetupWindow::makePage(const QString& templateName, const QDomElement& element, QString& error)
{
    if (templateName == QLatin1String("title")) {
        titlePage = addPage(new CSetupTitlePage(&runMode, oskey, nullptr));
        titlePage->readSetupTask(element);
        return titlePage;
    }
    if (templateName == QLatin1String("composition")) {
        selPage = addPage(new CSetupSelPage(&runMode, nullptr));
        selPage->readSetupTask2(
            element, CServerListing::textOf(setupData.value(QStringLiteral("directory"))));
        return selPage;
    }
    if (templateName == QLatin1String("directories")) {
        dirPage = addPage(new CSetupDirPage(&runMode, nullptr));
        dirPage->readSetupTask(element);
        return dirPage;
    }
    if (templateName == QLatin1String("downloads")) {
        dnlPage = addPage(new CSetupDnlPage(&runMode, nullptr));
        dnlPage->readSetupTask(element);
        connect(dnlPage, &CSetupPage::moveForward, this, &CSetupWindow::moveForward);
        return dnlPage;
    }
    if (templateName == QLatin1String("install")) {
        instPage = addPage(new CSetupInstPage(&runMode, nullptr));
        instPage->readSetupTask(element);
        connect(instPage, &CSetupInstPage::setInstBtnText, this, &CSetupWindow::setInstallButtonText);
        connect(instPage, &CSetupInstPage::finishAsClose, this, &CSetupWindow::useFinishAsClose);
        connect(instPage, &CSetupInstPage::activateVbCheckBox, this, &CSetupWindow::activateVerboseCheckBox);
        return instPage;
    }
    if (templateName == QLatin1String("update_list")) {
        CSetupUListPage* page = new CSetupUListPage(&runMode, nullptr);
        page->expert = expert;
        uListPage = addPage(page);
        uListPage->setClientDirs(setupDir, restoreDir);
        uListPage->readSetupTask(element);
        if (!updateGuard.lockUpdates(error))
            return uListPage;
        QByteArray catalogue = setupData.value(QStringLiteral("updates_list"));
        const int zero = catalogue.indexOf('\0');
        if (zero >= 0)
            catalogue.truncate(zero);
        if (uListPage->setupUpdates(QString::fromUtf8(catalogue), startsWithoutWindow(runMode))
            != CSetupUListPage::SetupReady)
            error = uListPage->errorText;
        else
            updateGuard.dropUnlistedRecoveredDownload();
        return uListPage;
    }
    if (templateName == QLatin1String("update")) {
        updatePage = addPage(new CSetupUpdatePage(&runMode, nullptr));
        updatePage->readSetupTask(element);
        updatePage->setRestoreDirectory(restoreDir);
        updatePage->setSetupDirectory(setupDir);
        updatePage->downloadOnly = downloadOnly;
        return updatePage;
    }
    return nullptr;
}

// The pages of the task file that are not ignored, in their order.
void CSetupWindow::makeTaskPages()
{
    const QDomNodeList elements = task.elementsByTagName(QStringLiteral("page"));
    for (int i = 0; i < elements.count(); ++i) {
        const QDomElement element = elements.item(i).toElement();
        if (element.isNull())
            continue;
        if (element.attribute(QStringLiteral("ignore"), QStringLiteral("no")) != QLatin1String("no"))
            continue;
        QString error;
        CSetupPage* page = makePage(element.attribute(QStringLiteral("template")), element, error);
        if (!page)
            continue;
        if (!error.isEmpty()) {
            // Page creation still goes on to the end; the run ends once it is done.
            failUpdates(error);
            QCoreApplication::quit();
        }
        connect(page, &CSetupPage::buttonsChanged, this, &CSetupWindow::displayButtons);
    }
}

// A check ends once the pages are made, unless an active one found updates to show; true when
// the run ends.
bool CSetupWindow::endCheckRun()
{
    if (runMode == RUN_CHECK_ACTIVE) {
        // A half done update is something to show: the window finishes or undoes it.
        const bool interrupted = !restoreDir.isEmpty() && CUpdateMark(restoreDir).read();
        if (getNofNewUpdates() < 1 && !interrupted) {
            confirmClose = 0;
            QCoreApplication::quit();
            return true;
        }
        QString error;
        const BoxesBeforeWindow boxes(window);
        if (!updatesFailed && !updateGuard.recoverInterruptedUpdate(error)) {
            failUpdates(error);
            QCoreApplication::quit();
            return true;
        }
        if (!updatesFailed)
            show();
    } else if (runMode == RUN_CHECK_SILENT) {
        // The result file shows the counts when only the restore directory could not be
        // prepared; damaged update or restore data leave no count to trust.
        if (updatesFailed && uListPage && uListPage->lastSetupResult == CSetupUListPage::SetupNoRestoreDir)
            lastError.clear();
        confirmClose = 0;
        QCoreApplication::quit();
        return true;
    }
    return false;
}

void CSetupWindow::configure()
{
    timeout = -1;
    makeTaskPages();

    // The base address from which the download page fetches the package files.
    if (dnlPage)
        dnlPage->setServer(baseUrl);

    if (window) {
        if (stack->count() > 1)
            stack->setCurrentIndex(1);
        displayButtons();
        focusPage();
    }

    readDataSettings();
    // A selection shown before the directories page shows what the destination there holds.
    if (window && selectionBeforeDirectories())
        selPage->setInstMode(dirPage->getCoreDirectory());

    if (endCheckRun() || updatesFailed)
        return;

    if (!window)
        QTimer::singleShot(0, this, &CSetupWindow::startAutoDownload);
    else if (nextButton->isHidden() && !isCurrent(uListPage))
        armAdvance();
}

// The update list hides Next until something is ticked: it waits for its user's choice and is
// never left by itself.
void CSetupWindow::armAdvance()
{
    advanceTimer = new QTimer(this);
    advanceTimer->setSingleShot(true);
    connect(advanceTimer, &QTimer::timeout, this, &CSetupWindow::moveForward);
    advanceTimer->start(FirstPageAdvanceMs);
}

void CSetupWindow::moveForward()
{
    if (!window || updateGuard.updateIsRunning())
        return;
    if (!leavePage())
        return;

    CSetupPage* left = currentPage();
    const int from = stack->currentIndex();
    stack->setCurrentIndex(qMin(stack->currentIndex() + 1, stack->count() - 1));
    passOverDownloads();
    const QString refusal = userDirectoryRefusal();
    if (!refusal.isEmpty()) {
        // The window stays where it was while it says why.
        stack->setCurrentIndex(from);
        displayButtons();
        message(window, MSG_ERROR, QStringLiteral("Download directory"),
            Qt::convertFromPlainText(refusal, Qt::WhiteSpaceNormal), QMessageBox::Ok, QMessageBox::NoButton);
        return;
    }
    // What the status line said belongs to the page that was left.
    if (currentPage() != left)
        statusLabel->clear();
    enterPage();
    displayButtons();
    focusPage();
}

void CSetupWindow::moveBack()
{
    // A stopped update run shows Back while it finishes its current update; the pages it works
    // on must not change under it.
    if (!window || updateGuard.updateIsRunning())
        return;
    CSetupPage* left = currentPage();
    stack->setCurrentIndex(qMax(stack->currentIndex() - 1, 0));
    while (onDownloadPage() && stack->currentIndex() > 0)
        stack->setCurrentIndex(stack->currentIndex() - 1);
    if (currentPage() != left)
        statusLabel->clear();
    displayButtons();
    focusPage();
}

bool CSetupWindow::eventFilter(QObject* watched, QEvent* event)
{
    // Return or Enter that no control took presses the page's default button, as in a dialog:
    // Next, or on the installation page Install and, once it is done, Finish.
    if (watched == window && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && nextButton) {
            if (QPushButton* button = focusRules.defaultButton())
                button->click();
            return true;
        }
    }
    return CSetupBase::eventFilter(watched, event);
}

void CSetupWindow::displayButtons()
{
    if (!window)
        return;
    CSetupPage* page = currentPage();
    if (!page)
        return;

    nextButton->setText(page->nextBtnName());
    // A focused button that is hidden or disabled now would hand the focus to its neighbour.
    QWidget* focused = QApplication::focusWidget();

    const auto place = [](QPushButton* button, int state) {
        button->setVisible(state != 0);
        button->setEnabled(state == 1);
    };
    place(backButton, page->showBackButton());
    place(nextButton, page->showNextButton());
    place(cancelButton, page->showCancelButton());
    place(finishButton, page->showFinishButton());
    place(stopDownloadButton, page->showStopDnlButton());
    place(downloadButton, page->showStartDnlButton());
    place(stopInstallButton, page->showStopInstButton());
    place(installButton, page->showStartInstButton());
    place(applyButton, page->showStartUpdateButton());

    focusRules.keepAfterRedraw(page, focused);

    clearTempBox->setVisible(localData.setupFilesAreOurs() && instPage && page->showFinishButton() == 1);
    showDirsBox->setVisible(onInstallPage() && installButton->text() != QLatin1String("Uninstall")
        && page->showFinishButton() != 1);
}

void CSetupWindow::focusPage()
{
    focusRules.focusPage(currentPage());
}

bool CSetupWindow::checkDependencies()
{
    return checkDependencies(requiredPrograms());
}

bool CSetupWindow::checkDependencies(const QStringList& names)
{
    if (names.isEmpty())
        return true;
    const QStringList missing = findMissingPrograms(names, 1000);
    if (missing.isEmpty())
        return true;
    QString text = QStringLiteral("The following component(s) are not found on your system:<p><b>");
    for (const QString& name : missing) {
        text += name.toHtmlEscaped() + QLatin1Char(' ');
        // Which choice calls for it, so that the user can also leave that component out.
        const QStringList needers = selPage ? selPage->componentsNeeding(name) : QStringList();
        if (!needers.isEmpty())
            text += QStringLiteral("(needed by ") + needers.join(QStringLiteral(", ")).toHtmlEscaped()
                + QStringLiteral(") ");
    }
    text += QStringLiteral("</b><p>Setup cannot proceed further until these components are installed. "
                           "Please cancel setup, install listed components and restart setup.");
    message(window, MSG_ERROR, QStringLiteral("Missing dependencies"), text, QMessageBox::Ok,
        QMessageBox::NoButton);
    return false;
}

bool CSetupWindow::closeEvent(QEvent* event)
{
    if (!window)
        return false;
    if (confirmClose == 0 || runMode == RUN_AUTO) {
        event->accept();
        return false;
    }

    QString title;
    QString text;
    if (runMode == RUN_SETUP) {
        if (installationHasEnded()) {
            // After the installation closing the window is Finish: nothing is left to cancel.
            endSetup();
            event->accept();
            return false;
        }
        title = QStringLiteral("Cancel Setup");
        text = setupCancelText();
    } else {
        title = QStringLiteral("Cancel Update");
        const QString lead = QStringLiteral("The Update is about to be aborted. If you say yes, ");
        CSetupPage* page = currentPage();
        const int id = page ? page->pageID() : PAGE_NONE;
        if (id == PAGE_ULIST) {
            const int pending = pendingUpdateChanges();
            if (pending < 0)
                text = lead + QStringLiteral("unselected updates will not be rolled back. Cancel Update?");
            else if (pending > 0)
                text = lead + QStringLiteral("selected updates will not be installed. Cancel Update?");
            else if (getNofNewUpdates() != 0)
                text = lead + QStringLiteral("no updates will be installed or removed. Cancel Update?");
        } else if (id == PAGE_DNL) {
            text = lead + QStringLiteral("selected updates will not be installed. Cancel Update?");
        } else if (id == PAGE_UPDATE && updateGuard.updateIsRunning() && updatePage->downloadOnly) {
            // The window only watches the separate applier: closing never waits for its answer.
            text = lead
                + (updatePage->handOffTaken()
                        ? QStringLiteral("the separate update applier is asked to stop after its current "
                                         "update, and it finishes that update without this window. Cancel "
                                         "Update?")
                        : QStringLiteral("the changes handed over to the separate update applier are "
                                         "withdrawn: nothing is applied. Cancel Update?"));
        } else if (id == PAGE_UPDATE && updateGuard.updateIsRunning()) {
            // An update half applied is never left behind: the one under way is finished first.
            text = lead
                + QStringLiteral("the update being applied now is completed and recorded first; no further "
                                 "changes are applied. Cancel Update?");
        } else if (id == PAGE_UPDATE) {
            text = lead + QStringLiteral("requested changes will not be applied. Cancel Update?");
        }
        if (text.isEmpty()) {
            event->accept();
            return false;
        }
    }

    if (message(window, MSG_QUESTION, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        != QMessageBox::Yes) {
        event->ignore();
        return true;
    }
    if (updateGuard.updateIsRunning() && !updateGuard.closeAfterUpdate()) {
        event->ignore();
        return true;
    }
    event->accept();
    return false;
}

void CSetupWindow::cancelSetup()
{
    if (!window) {
        QCoreApplication::quit();
        return;
    }
    QApplication::closeAllWindows();
    if (window->isVisible())
        focusRules.afterCancelDeclined(currentPage());
}

bool CSetupWindow::installationHasEnded() const
{
    return onInstallPage() && instPage->hasEnded();
}

QString CSetupWindow::setupCancelText() const
{
    // Components that the unpack script has unpacked stay: the next setup finds them installed.
    const QString destination = instPage ? instPage->destDir.toHtmlEscaped() : QString();
    if (onInstallPage() && instPage->isRunning())
        return QStringLiteral(
            "The installation is under way. If you say yes, it is stopped: the components "
            "unpacked so far stay in %1, and the others will not be installed. Cancel Setup?")
            .arg(destination);
    if (onInstallPage() && instPage->mayHaveUnpacked())
        return QStringLiteral(
            "The Setup is about to be aborted. If you say yes, what the installation has "
            "unpacked so far stays in %1, and nothing more will be installed. Cancel Setup?")
            .arg(destination);
    return QStringLiteral("The Setup is about to be aborted. If you say yes, the software will not be "
                          "installed. Cancel Setup?");
}

void CSetupWindow::failUpdates(const QString& error)
{
    updatesFailed = true;
    confirmClose = 0;
    lastError = error;
}

void CSetupWindow::endSetup()
{
    // An empty temporary directory would stand for the working directory.
    if (clearTempBox && clearTempBox->isVisible() && clearTempBox->isChecked()
        && !localData.installTmpDir().isEmpty())
        clearTemporaryFiles();
    confirmClose = 0;
}

void CSetupWindow::finishSetup()
{
    endSetup();
    if (window)
        QApplication::closeAllWindows();
    else
        QCoreApplication::quit();
}

void CSetupWindow::setInstallButtonText(QString installButtonText)
{
    if (installButton)
        installButton->setText(installButtonText);
}

void CSetupWindow::useFinishAsClose(bool keep_tmp)
{
    if (!finishButton)
        return;
    finishButton->setText(QStringLiteral("Close"));
    clearTempBox->setChecked(localData.setupFilesAreOurs() && keep_tmp);
}

void CSetupWindow::activateVerboseCheckBox(bool activate)
{
    if (showDirsBox)
        showDirsBox->setEnabled(activate);
}

int CSetupWindow::getNofNewUpdates() const
{
    return updateListCount(false);
}

int CSetupWindow::getNofNewUpdatesOnDisk() const
{
    return uListPage ? uListPage->getNofNewUpdatesOnDisk() : -1;
}

int CSetupWindow::getTotalNofUpdates() const
{
    return updateListCount(true);
}

bool CSetupWindow::isExpired() const
{
    return titlePage && titlePage->expired;
}

// The slots below act only while their page is current; each does nothing (and no redraw) otherwise.

void CSetupWindow::startContentDownload()
{
    if (!onDownloadPage())
        return;
    // Only the download page receives the manager's reports during its run.
    connectDownloadManager(false);
    dnlPage->startDownload(statusLabel, &manager);
    displayButtons();
}

void CSetupWindow::stopContentDownload()
{
    if (!onDownloadPage())
        return;
    dnlPage->stopDownload();
    displayButtons();
}

void CSetupWindow::startInstallation()
{
    if (!onInstallPage())
        return;
    instPage->startInstallation(statusLabel, expert, showDirsBox->isVisible() && showDirsBox->isChecked());
    displayButtons();
}

void CSetupWindow::startUpdate()
{
    if (!isCurrent(updatePage))
        return;
    updatePage->startUpdate(statusLabel);
    displayButtons();
}

void CSetupWindow::stopInstallation()
{
    if (onInstallPage()) {
        instPage->stopInstallation();
        displayButtons();
    } else if (isCurrent(updatePage)) {
        updatePage->stopUpdate();
        displayButtons();
    }
}

// The hand-overs below answer as if their page were absent until its class is made by makePage().

bool CSetupWindow::onDownloadPage() const
{
    return isCurrent(dnlPage);
}

bool CSetupWindow::onInstallPage() const
{
    return isCurrent(instPage);
}

bool CSetupWindow::leavePage()
{
    if (isCurrent(uListPage) && refusePlan())
        return false;
    // Without a download page to pass, the plan is finished here: removals need no download.
    if (isCurrent(uListPage) && !dnlPage)
        uListPage->dataMissing();
    if (isCurrent(selPage))
        return checkDependencies() && selPage->analyseSelections() == 0;
    if (isCurrent(dirPage)) {
        if (!dirPage->checkPathChars())
            return false;
        const QString core = dirPage->getCoreDirectory();
        const bool selectionReplaced = selPage && selPage->setInstMode(core);
        if (instPage)
            instPage->setCoreDirectory(core);
        if (selectionReplaced && selectionBeforeDirectories()) {
            // Another destination holds another installation: the choice made for the old one
            // does not fit it, so the user chooses again instead of walking on with it.
            stack->setCurrentIndex(pages.indexOf(selPage));
            displayButtons();
            focusPage();
            explainNewSelection(core);
            return false;
        }
    }
    if (isCurrent(dnlPage))
        return dnlPage->success();
    return true;
}

void CSetupWindow::explainNewSelection(const QString& core)
{
    const QString destination = dirPage->getDestDirectory().toHtmlEscaped();
    const QString found = core.isEmpty() ? QStringLiteral("holds no MORV installation")
                                         : QStringLiteral("holds a MORV installation");
    message(window, MSG_INFORMATION, QStringLiteral("Components"),
        QStringLiteral(
            "The folder %1 %2, unlike the one the components were chosen for.<br><br>"
            "The list of components now shows what it holds: check the choice and press Next again.")
            .arg(destination, found),
        QMessageBox::Ok, QMessageBox::Ok);
}

bool CSetupWindow::selectionBeforeDirectories() const
{
    return selPage && dirPage && pages.indexOf(selPage) < pages.indexOf(dirPage);
}

// Steps on over the download page while it has nothing to fetch.
void CSetupWindow::passOverDownloads()
{
    const int last = stack->count() - 1;
    const auto stepOn = [this, last] { stack->setCurrentIndex(qMin(stack->currentIndex() + 1, last)); };
    while (onDownloadPage() && uListPage && !updatePackagesToFetch() && stack->currentIndex() < last)
        stepOn();
    if (onDownloadPage() && selPage && selPage->downloadCount() == 0)
        stepOn();
}

QString CSetupWindow::userDirectoryRefusal()
{
    const bool updateRoad = !selPage && uListPage;
    const bool downloadsThere = onDownloadPage() && !updateRoad && localDataDir.isEmpty();
    // A read-only sm_data sends the installation's own files to the per-user directory too.
    const bool installsThere
        = isCurrent(instPage) && (localDataDir.isEmpty() || localData.installDirectory() != localDataDir);
    if (!downloadsThere && !installsThere)
        return QString();
    return downloadDir.refusal();
}

// In local-restore mode the download list copies every record of the plan; the download page
// fetches only those to install, so a plan that only removes fetches nothing.
bool CSetupWindow::updatePackagesToFetch()
{
    if (!uListPage->dataMissing())
        return false;
    for (const CUpdateItem* item : uListPage->getDnloadData()->items) {
        if (restoredir::isInstallAction(item->action))
            return true;
    }
    return false;
}

// The download page fills contentDirectory(); the local data rules keep the installation page's
// directory.
void CSetupWindow::enterPage()
{
    if (onDownloadPage()) {
        const bool updateRoad = !selPage && uListPage;
        if (selPage)
            dnlPage->setComponents(selPage->components);
        else if (uListPage)
            dnlPage->setUpdateData(uListPage->getDnloadData());
        dnlPage->setTmpDirectory(contentDirectory(updateRoad,
            updateRoad ? uListPage->getUpdateTmpDir() : QString(), localDataDir, downloadDir.path()));
        if (dnlPage->showStartDnlButton() == 0)
            QTimer::singleShot(0, this, &CSetupWindow::startContentDownload);
    } else if (isCurrent(instPage)) {
        if (dirPage)
            instPage->setModGlobEnv(dirPage->modifyGlobalEnv());
        if (selPage)
            instPage->setComponents(selPage->components);
        if (dirPage) {
            instPage->setTmpDirectory(localData.installDirectory());
            localData.setInstallTmpDir(instPage->tmpDir);
            instPage->setDestDirectory(dirPage->getDestDirectory());
            instPage->setDirLists();
        }
        connectDownloadManager(true);
        instPage->setSetupData(localDataDir.isEmpty(), setupData, setupFiles);
        localData.handOverLocalData(instPage, setupData, setupFiles);
    } else if (isCurrent(updatePage)) {
        if (uListPage) {
            updatePage->serverCatalogue = uListPage->serverCatalogue;
            updatePage->restoreCatalogue = uListPage->restoreCatalogue;
            updatePage->setTmpDirectory(uListPage->getUpdateTmpDir());
        }
        connectDownloadManager(true);
        if (updatePage->showStartUpdateButton() == 0)
            QTimer::singleShot(0, this, &CSetupWindow::startUpdate);
    }
}

// The external programs that the chosen components need.
QStringList CSetupWindow::requiredPrograms() const
{
    return selPage ? selPage->getDependencies() : QStringList();
}

// Updates to install minus updates to remove, on the update list page.
int CSetupWindow::pendingUpdateChanges() const
{
    return uListPage ? uListPage->pendingChanges : 0;
}

// The update list page's count of new or of all updates; -1 without that page.
int CSetupWindow::updateListCount(bool total) const
{
    if (!uListPage)
        return -1;
    return total ? uListPage->getTotalNofUpdates() : uListPage->getNofNewUpdates();
}

// The installation page removes the fetched setup files from its temporary directory.
void CSetupWindow::clearTemporaryFiles()
{
    if (instPage)
        instPage->clear_temporary_files(setupFiles);
}
