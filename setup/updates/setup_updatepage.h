#pragma once

#include "frame/setup_page.h"
#include "updates/setup_updaterun.h"

#include <QPointer>
#include <QString>

#include <memory>

class CSetupHandOff;
class CSetupMsgDialog;
class CUpdateData;
class CUpdateItem;
class QDomElement;
class QLabel;
class QTextEdit;
class QVBoxLayout;

// Carries out the plan of the update list page: removes installed updates newest first by
// their restore packages, drops restore packages that are no longer needed, installs new
// updates oldest first, and logs the run in "update.log". In download-only mode it hands the
// plan to a separate applier through signal files in "tmp" and shows that applier's log.
class CSetupUpdatePage : public CSetupPage, private CUpdateRun::Sink {
    Q_OBJECT
    Q_DISABLE_COPY(CSetupUpdatePage)

public:
    CSetupUpdatePage(int* runMode, QObject* parent);
    ~CSetupUpdatePage() override;

    void setupPage() override;
    int pageID() override;
    bool readSetupTask(const QDomElement& page) override;

    void setTmpDirectory(const QString& dir);
    void setRestoreDirectory(const QString& dir);
    void setSetupDirectory(const QString& dir);
    // Prepares a run and starts it 10 ms later; refused while a run is under way.
    void startUpdate(QLabel* statusLabel);
    // The run ends after the current update.
    void stopUpdate();
    // Finishes or undoes, by its restore package, the update that a killed run left half done,
    // before anything else changes the installation, and says so. Empty when that worked or
    // nothing was interrupted; else the cause, which has been shown.
    QString recoverInterrupted();
    // From startUpdate(QLabel*) until the run has finished.
    bool isRunning() const;
    // A download-only run whose plan a separate applier has taken: it applies changes now.
    bool handOffTaken() const;
    // Ends a download-only run because its window closes: a plan that no applier has taken is
    // withdrawn, an applier at work is asked to stop after its current update and goes on
    // without the window. True when the plan was withdrawn.
    bool leaveHandOff();

    CSetupMsgDialog* noticeDialog = nullptr;
    CUpdateData* serverCatalogue = nullptr;
    CUpdateData* restoreCatalogue = nullptr;
    QString tmpDir;
    QString setupDir;
    QString restoreDir;
    QString taskMessage;
    QVBoxLayout* layout = nullptr;
    QLabel* titleLabel = nullptr;
    QTextEdit* display = nullptr;
    QLabel* statusLabel = nullptr;
    // The separate applier of a download-only run, from its first hand-off.
    CSetupHandOff* separateApplier = nullptr;
    bool logWritten = true;
    bool runErrors = false;
    bool stopRequested = false;

signals:
    void updateHasFinished();

protected slots:
    void startUpdate();

private:
    void appendLogFile();
    void tell(MSG_TYPE kind, const QString& title, const QString& text) override;
    void logText(const QString& text) override;
    bool hasWindow() const override;
    void writeToDisplay(const QString& text);
    void displayHelpMessage(const QString& text);
    void finishUpdate();

    // A run over the catalogues and directories as they stand now.
    void makeRun();
    void removeUpdates();
    void installUpdates();
    void endRun();
    QString leftOutText() const;
    void handOff();
    void endHandOff(bool failed);
    void explainWaiting();
    void showError();
    void showNotice(const QString& id, const QString& text);
    void appendPlainParagraph(const QString& text);

    std::unique_ptr<CUpdateRun> updateRun;
    bool running = false;
    QString pendingError;
    bool pendingErrorShown = false;
    // The run was stopped with part of its plan left out.
    bool stoppedShort = false;
    // What a run without a log view puts into "update.log": the causes of its failures and
    // the advice after them.
    QString consoleLog;
    QPointer<QTextEdit> displayGuard;
};
