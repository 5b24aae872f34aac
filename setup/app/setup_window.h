#pragma once

#include "app/setup_downloaddir.h"
#include "app/setup_focusrules.h"
#include "app/setup_localdatarules.h"
#include "app/setup_updateguard.h"
#include "frame/setup_base.h"

#include <QString>
#include <QStringList>
#include <QUrl>

class QCheckBox;
class QDomElement;
class QEvent;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QTimer;
class QWidget;
class CSetupPage;
class CTerminationSignals;

// The main window and wizard controller of every run, with or without a visible window:
// it fetches the task file and the setup data it names, makes the pages and walks them.
class CSetupWindow : public CSetupBase {
    Q_OBJECT
    Q_DISABLE_COPY(CSetupWindow)

public:
    CSetupWindow(bool gui, QString oskey, int mode, bool downloadOnly, QString stamp, QWidget* parent);
    ~CSetupWindow() override;

    void setupWindow();
    void setBaseURL(const QUrl& url);
    void configure();
    bool checkDependencies();
    // Runs the "which" probes for the names and shows "Missing dependencies" for those not found.
    bool checkDependencies(const QStringList& names);
    int getNofNewUpdates() const;
    // As the restore directory records them now; -1 without an update list or when it cannot be read.
    int getNofNewUpdatesOnDisk() const;
    int getTotalNofUpdates() const;
    bool isExpired() const;

    bool closeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

    // The distribution server's directory of a run mode: the setup directory in graphical setup,
    // the update directory in every other mode, whatever the platform key.
    static QString serverDirectory(int runMode);
    // The task file address for a base address text, by run mode and stamp.
    static QString taskFileAddress(const QString& base, int runMode, const QString& stamp);
    // Empty when a file name from a fetch element may be appended to the base and later used as a
    // path below the temporary directory; otherwise why it may not.
    static QString checkFetchName(const QString& name);
    // The directory the download page fills: the update road always uses the update directory, the
    // setup road "sm_data" when in use, else the per-user temporary directory.
    static QString contentDirectory(
        bool updateRoad, const QString& updateTmpDir, const QString& localDataDir, const QString& userTmpDir);

    QString oskey;
    QString lastError;
    QUrl baseUrl;
    QString localDataDir;
    QLabel* statusLabel = nullptr;
    QCheckBox* clearTempBox = nullptr;
    QCheckBox* showDirsBox = nullptr;
    // Leaves a first task page that shows no Next by itself; null while none is armed.
    QTimer* advanceTimer = nullptr;
    QPushButton* stopDownloadButton = nullptr;
    QPushButton* stopInstallButton = nullptr;
    QPushButton* backButton = nullptr;
    QPushButton* nextButton = nullptr;
    QPushButton* downloadButton = nullptr;
    QPushButton* installButton = nullptr;
    QPushButton* applyButton = nullptr;
    QPushButton* cancelButton = nullptr;
    QPushButton* finishButton = nullptr;

public slots:
    void moveBack();
    void moveForward();
    void cancelSetup();
    void finishSetup();
    void displayButtons();
    void setInstallButtonText(QString installButtonText);
    void activateVerboseCheckBox(bool activate);
    void useFinishAsClose(bool keep_tmp);
    // The automatic update without a window: selects and reports every new update and
    // downloads it; the two protected slots below follow from the pages' signals.
    void startAutoDownload();

protected slots:
    void recoverThenDownload();
    void downloadTaskXML();
    void fetchSetupData();
    void downloadProgress(qtx::DownloadData d) override;
    void startContentDownload();
    void stopContentDownload();
    void startInstallation();
    void startUpdate();
    void stopInstallation();
    void startAutoUpdate();
    void finishAutoUpdate();
    void endOnSignal(int signal);

private:
    QHBoxLayout* makeButtonRow();
    void makeTaskPages();
    bool endCheckRun();
    void connectButtons();
    // An information report of the driver: a box over the window, a console line without one.
    void autoReport(const QString& title, const QString& text);
    // The driver's banner and its first report, once per run.
    void printAutoBanner();
    // Closes the window when there is one, else ends the event loop.
    void endAutoRun();
    // Refuses a plan that cannot be carried out, before anything is downloaded: true when it
    // was refused, after saying why.
    bool refusePlan();
    void reportUnlistedInstalled();
    void dataStructureError(const QString& text);
    void taskFileRefused(const QString& text);
    bool isVisibleWindow() const;
    // The page made current takes the focus by the focus rules.
    void focusPage();

    // Appends a page of the task file to the pages and its frame to the stack, and sets it up.
    template <class Page> Page* addPage(Page* page);
    // Makes and reads the page of a template; null for a template that makes no page. A reader
    // that fails so that the run cannot go on leaves its error text in error.
    CSetupPage* makePage(const QString& templateName, const QDomElement& element, QString& error);
    // Whether the page the window works with of a kind is current (the later of two of one template).
    template <class Page> bool isCurrent(Page* page) const { return page && currentPage() == page; }
    bool onDownloadPage() const;
    bool onInstallPage() const;

    // The check of the page that Next leaves; false keeps the window on it.
    bool leavePage();
    // Whether the selection page comes before the directories page in the walk.
    bool selectionBeforeDirectories() const;
    // Says why Next on the directories page led back to the selection page.
    void explainNewSelection(const QString& core);
    // Whether the update plan, finished here, has a package for the download page to fetch.
    bool updatePackagesToFetch();
    // Steps on while the download page has nothing to fetch.
    void passOverDownloads();
    // What the page that Next makes current receives.
    void enterPage();
    // Why the page made current cannot write into the per-user directory; empty when it can.
    QString userDirectoryRefusal();
    QStringList requiredPrograms() const;
    int pendingUpdateChanges() const;
    int updateListCount(bool total) const;
    void clearTemporaryFiles();
    // What Finish does before the window closes: the clean-up when it is asked for, and no question.
    void endSetup();
    // The installation page has ended its run with only Finish left.
    bool installationHasEnded() const;
    // The question before graphical setup is cancelled: what stays when an installation ran.
    QString setupCancelText() const;
    // The run ends with error as its cause, without the close question and with no further step
    // of the updates.
    void failUpdates(const QString& error);
    void armAdvance();
    // How long a first task page without Next stays before the window leaves it.
    static constexpr int FirstPageAdvanceMs = 1500;

    // What the window's current download is.
    enum DownloadPhase { TaskFilePhase = 0, SetupDataPhase = 1 };

    int phase = TaskFilePhase;
    int fetchIndex = 0;
    // Set when the update list page could not be set up; the run is ending.
    bool updatesFailed = false;
    bool autoBannerPrinted = false;
    // Graphical setup only: an update run is left to the recovery of the next start.
    CTerminationSignals* terminationSignals = nullptr;
    CSetupFocusRules focusRules;
    CSetupUpdateGuard updateGuard {*this};
    // Declared before the local data rules, which work in it.
    CSetupDownloadDirectory downloadDir;
    CSetupLocalDataRules localData {localDataDir, downloadDir};
};
