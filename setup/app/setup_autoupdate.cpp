// The automatic update: nobody presses buttons, so these slots drive the update list,
// download and update pages without a window, each step started by the previous one's signal.
#include "app/setup_window.h"

#include "components/setup_dnlpage.h"
#include "qtx/consoletext.h"
#include "qtx/xmlhelpers.h"
#include "updates/setup_ulistpage.h"
#include "updates/setup_updatepage.h"

#include <QCoreApplication>
#include <QWidget>

#include <cstdio>

void CSetupWindow::autoReport(const QString& title, const QString& text)
{
    message1(window, MSG_INFORMATION, runMode, title, text, QMessageBox::Ok, QMessageBox::NoButton);
}

// Once per run: a run that recovers an interrupted update first says so before that.
void CSetupWindow::printAutoBanner()
{
    if (autoBannerPrinted)
        return;
    autoBannerPrinted = true;
    std::fputs("\n MORV 9 AutoUpdate 324\n\n", stdout);
    std::fflush(stdout);
    autoReport(QStringLiteral("Checking"), QStringLiteral("Checking for updates"));
}

void CSetupWindow::endAutoRun()
{
    if (window)
        window->close();
    else
        QCoreApplication::exit(0);
}

void CSetupWindow::startAutoDownload()
{
    if (!uListPage) {
        confirmClose = ConfirmAfterFailedStep;
        endAutoRun();
        return;
    }

    printAutoBanner();
    QString error;
    if (!updateGuard.recoverInterruptedUpdate(error)) {
        failUpdates(error);
        confirmClose = ConfirmAfterFailedStep;
        endAutoRun();
        return;
    }

    reportUnlistedInstalled();
    const int count = uListPage->selectAll();
    if (count <= 0) {
        autoReport(QStringLiteral("No New Updates"),
            QStringLiteral("No new updates detected. Your system is up-to-date.<br>Nothing to do."));
        confirmClose = 0;
        endAutoRun();
        return;
    }

    QString text = QStringLiteral("%1 new update(s) detected:<br>").arg(count);
    const QStringList ids = uListPage->getNewUpdateIDs();
    for (const QString& id : ids) {
        // Descriptions are written in brace markup; the console shows them as plain text only
        // once the braces are tags. The underline reaches one past the id as the console shows it.
        text += QStringLiteral("<br>") + id.toHtmlEscaped() + QStringLiteral(":<br>")
            + QString(qtx::consoleText(id).size() + 1, QLatin1Char('~')) + QStringLiteral("<br>")
            + qtx::getHTMLString(uListPage->getUpdateDesc(id));
    }
    autoReport(QStringLiteral("New Updates"), text + QStringLiteral("<br>"));

    if (refusePlan()) {
        confirmClose = ConfirmAfterFailedStep;
        endAutoRun();
        return;
    }
    if (!dnlPage) {
        confirmClose = ConfirmAfterFailedStep;
        endAutoRun();
        return;
    }

    autoReport(QStringLiteral("New Updates"), QStringLiteral("Downloading updates<br>"));
    if (uListPage->dataMissing())
        dnlPage->setUpdateData(uListPage->getDnloadData());
    // Always the restore directory's "tmp", also when the task has a directories page: the
    // update page takes the packages from there, and would miss any put elsewhere.
    dnlPage->setTmpDirectory(uListPage->getUpdateTmpDir());

    connectDownloadManager(false);
    connect(dnlPage, &CSetupDnlPage::downloadHasFinished, this, &CSetupWindow::startAutoUpdate,
        Qt::UniqueConnection);
    dnlPage->startDownload(nullptr, &manager);
}

// What is true of installed updates that the server withdrew or replaced: they stay installed.
void CSetupWindow::reportUnlistedInstalled()
{
    const QStringList ids = uListPage->unlistedInstalledIds();
    if (ids.isEmpty())
        return;
    message1(window, MSG_WARNING, runMode, QStringLiteral("Updates no longer listed"),
        QStringLiteral("The server no longer lists installed update(s) %1. They stay installed; the update "
                       "window can remove them with their restore packages.")
            .arg(ids.join(QStringLiteral(", "))),
        QMessageBox::Ok, QMessageBox::NoButton);
}

// Updates are installed only on top of the installed updates that the server lists; one that it
// no longer lists has to be removed first, and in server-restore mode that takes a restore
// package that may be nowhere.
bool CSetupWindow::refusePlan()
{
    if (!uListPage)
        return false;
    QString title = QStringLiteral("Cannot install");
    QString refused = uListPage->installPastGapError();
    if (refused.isEmpty()) {
        title = QStringLiteral("Cannot remove");
        refused = uListPage->removalWithoutPackageError();
    }
    if (refused.isEmpty())
        return false;
    message1(window, MSG_ERROR, runMode, title, refused, QMessageBox::Ok, QMessageBox::NoButton);
    return true;
}

void CSetupWindow::startAutoUpdate()
{
    if (!dnlPage || !uListPage || !dnlPage->success() || !updatePage) {
        confirmClose = ConfirmAfterFailedStep;
        endAutoRun();
        return;
    }

    // "-download-only" leaves applying to a separate applier that a wrapper script runs; the
    // update page hands off only from a window, so without one nothing may be applied here.
    if (downloadOnly) {
        autoReport(QStringLiteral("New Updates"),
            QStringLiteral("Download only: the updates were downloaded into<br>")
                + uListPage->getUpdateTmpDir() + QStringLiteral("<br>and are not applied by this run."));
        confirmClose = ConfirmAfterFailedStep;
        endAutoRun();
        return;
    }

    autoReport(QStringLiteral("New Updates"), QStringLiteral("Installing<br>"));
    updatePage->serverCatalogue = uListPage->serverCatalogue;
    updatePage->restoreCatalogue = uListPage->restoreCatalogue;
    updatePage->setTmpDirectory(uListPage->getUpdateTmpDir());
    connect(updatePage, &CSetupUpdatePage::updateHasFinished, this, &CSetupWindow::finishAutoUpdate,
        Qt::UniqueConnection);
    updatePage->startUpdate(nullptr);
}

void CSetupWindow::finishAutoUpdate()
{
    autoReport(QStringLiteral("New Updates"), QStringLiteral("Finished"));
    endAutoRun();
}
