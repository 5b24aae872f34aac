#include "setup_updateguard.h"

// The recovery before anything is fetched, apart from the rest of the guard: it works with the
// update run alone, since no page exists yet.

#include "engine/setup_packagepaths.h"
#include "engine/setup_restoredir.h"
#include "engine/setup_updatedata.h"
#include "engine/setup_updatemark.h"
#include "frame/setup_base.h"
#include "updates/setup_ulistpage.h"
#include "updates/setup_updaterun.h"
#include "updates/setup_updateview.h"

#include <QFile>
#include <QTextEdit>

#include <memory>

namespace {

// Where a recovery before the pages exist reports: boxes over the window, and with a window a log
// view like the update page's, which holds the catalogue's report lines for "update.log".
class RecoveryReport : public CUpdateRun::Sink {
public:
    explicit RecoveryReport(CSetupBase& run_)
        : run(run_)
        , view(run_.window ? updateview::makeLogView() : nullptr)
    {
    }

    void tell(MSG_TYPE kind, const QString& title, const QString& text) override
    {
        run.message(run.window, kind, title, text, QMessageBox::Ok, QMessageBox::NoButton);
    }

    void logText(const QString& text) override
    {
        if (view)
            updateview::insertAtEnd(view.get(), text);
        else
            consoleLog += text;
    }

    bool hasWindow() const override { return run.window; }

    QTextEdit* logView() const { return view.get(); }
    QString logBlock() const { return view ? view->toPlainText() : consoleLog; }

private:
    CSetupBase& run;
    std::unique_ptr<QTextEdit> view;
    QString consoleLog;
};

}

bool CSetupUpdateGuard::recoverBeforeFetch(QString& error)
{
    if (!lockUpdates(error))
        return false;
    // The run's own pages come from the task file; the catalogues on disk are enough to roll back,
    // report and log as the run's update page would, and that page is left nothing to do.
    CUpdateData installed;
    installed.fileName = restoredir::catalogueName;
    installed.ext = restoredir::restoreExt;
    // A catalogue that cannot be read is the rollback's to report: it reads the file itself.
    installed.readUpdates(restoredir::cataloguePath(run.restoreDir));
    CUpdateData offered;
    RecoveryReport report(run);
    const QString restoreDir = restoredir::withSlash(run.restoreDir);
    CUpdateMark mark(restoreDir);
    const bool interrupted = mark.read();
    if (interrupted)
        installed.setDisplay(run.runMode != RUN_AUTO ? report.logView() : nullptr);
    CUpdateRun update(&offered, &installed, restoredir::withSlash(run.setupDir), restoreDir, QString(),
        run.runMode == RUN_AUTO, report);
    error = update.recoverInterrupted();
    if (interrupted)
        CUpdateRun::appendLog(restoreDir, report.logBlock(), report);
    if (interrupted && error.isEmpty())
        recoveredId = mark.id;
    return error.isEmpty();
}

void CSetupUpdateGuard::dropUnlistedRecoveredDownload()
{
    const QString id = recoveredId;
    recoveredId.clear();
    if (id.isEmpty() || !run.uListPage || !run.uListPage->haveServerData() || !run.uListPage->serverCatalogue
        || run.uListPage->serverCatalogue->findUpdate(id) || !engine::isValidUpdateId(id))
        return;
    QFile::remove(restoredir::joined(run.uListPage->getUpdateTmpDir(), id + restoredir::updateExt));
}
