#pragma once

#include "frame/setup_page.h"

#include <QPointer>
#include <QString>

class CSetupHandOff;
class CSetupMsgDialog;
class CUpdateData;
class CUpdateItem;
class CUpdateMark;
class QDomElement;
class QLabel;
class QTextEdit;
class QVBoxLayout;

// Carries out the plan of the update list page: removes installed updates newest first by
// their restore packages, drops restore packages that are no longer needed, installs new
// updates oldest first, and logs the run in "update.log". In download-only mode it hands the
// plan to a separate applier through signal files in "tmp" and shows that applier's log.
class CSetupUpdatePage : public CSetupPage {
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
    void logText(const QString& text);
    void writeToDisplay(const QString& text);
    void displayHelpMessage(const QString& text);
    void finishUpdate();

    bool findBaseDir();
    bool rollBackInterrupted();
    void removeUpdates();
    QString removeOne(CUpdateItem* record);
    QString installOne(CUpdateItem* record);
    QString prepareRestorePoint(const QString& id, const QString& undoDir);
    void dropFinishedDownloads(const QString& interruptedId);
    QString completeInstallation(CUpdateMark& mark, const QString& undoDir, const QString& package);
    QString rollBackInstallation(
        CUpdateMark& mark, const QString& id, const QString& package, const QString& error, bool changed);
    QString recordInstalled(CUpdateItem* record, const QString& undoDir);
    void releaseRestorePackages();
    void installUpdates();
    void endRun();
    QString leftOutText() const;
    void handOff();
    void endHandOff(bool failed);
    void explainWaiting();
    void showError();
    void showNotice(const QString& id, const QString& text);
    void appendPlainParagraph(const QString& text);
    QString restoreCataloguePath() const;

    bool running = false;
    bool localRestore = false;
    bool verbose = false;
    QString baseDir;
    QString pendingError;
    bool pendingErrorShown = false;
    // The run was stopped with part of its plan left out.
    bool stoppedShort = false;
    // What a run without a log view puts into "update.log": the causes of its failures and
    // the advice after them.
    QString consoleLog;
    QPointer<QTextEdit> displayGuard;
};
