#include "setup_updateguard.h"

#include "engine/setup_restoredir.h"
#include "engine/setup_updatedata.h"
#include "engine/setup_updatelock.h"
#include "engine/setup_updatemark.h"
#include "frame/setup_base.h"
#include "updates/setup_ulistpage.h"
#include "updates/setup_updatepage.h"

#include <QWidget>

CSetupUpdateGuard::CSetupUpdateGuard(CSetupBase& run_)
    : run(run_)
{
}

CSetupUpdateGuard::~CSetupUpdateGuard() = default;

bool CSetupUpdateGuard::lockUpdates(QString& error)
{
    // The silent check only reads.
    if (run.runMode == RUN_CHECK_SILENT || run.restoreDir.isEmpty() || updateLock)
        return true;
    updateLock.reset(new CUpdateLock(run.restoreDir));
    if (updateLock->acquire())
        return true;
    // A download-only run leaves the changes to the separate applier: without a lock it goes on
    // to download, and neither recovers nor applies anything itself.
    if (run.downloadOnly && updateLock->isUnwritable()) {
        updateLock.reset();
        return true;
    }
    error = updateLock->errorText();
    const QString title
        = updateLock->isHeldElsewhere() ? QStringLiteral("Update in progress") : QStringLiteral("I/O error");
    updateLock.reset();
    // A check ends without a box that nobody asked for: the reason goes to the console.
    run.message(run.runMode == RUN_CHECK_ACTIVE ? nullptr : run.window, MSG_ERROR, title, error,
        QMessageBox::Ok, QMessageBox::NoButton);
    return false;
}

bool CSetupUpdateGuard::recoverInterruptedUpdate(QString& error)
{
    // Without the lock (the silent check, another run) or with a separate applier nothing changes.
    if (!run.uListPage || !run.updatePage || !updateLock || !updateLock->isLocked() || run.downloadOnly)
        return true;
    run.updatePage->serverCatalogue = run.uListPage->serverCatalogue;
    run.updatePage->restoreCatalogue = run.uListPage->restoreCatalogue;
    error = run.updatePage->recoverInterrupted();
    return error.isEmpty();
}

bool CSetupUpdateGuard::recoversBeforeFetch() const
{
    return (run.runMode == RUN_AUTO || run.runMode == RUN_CHECK_ACTIVE) && !run.downloadOnly
        && !run.restoreDir.isEmpty() && CUpdateMark(run.restoreDir).read();
}

bool CSetupUpdateGuard::updateIsRunning() const
{
    return run.updatePage && run.updatePage->isRunning();
}

bool CSetupUpdateGuard::closeAfterUpdate()
{
    if (run.updatePage->downloadOnly) {
        run.updatePage->leaveHandOff();
        run.confirmClose = 0;
        return true;
    }
    run.updatePage->stopUpdate();
    CSetupBase* base = &run;
    QObject::connect(
        run.updatePage, &CSetupUpdatePage::updateHasFinished, base,
        [base] {
            base->confirmClose = 0;
            if (base->window)
                base->window->close();
        },
        Qt::QueuedConnection);
    return false;
}
