#pragma once

#include "frame/setup_page.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <Qt>

class CUpdateData;
class CUpdateItem;
class QCheckBox;
class QDomElement;
class QLabel;
class QSettings;
class QTableWidgetItem;
namespace qtx {
class Table;
}

// The page on which the user of an update run ticks new updates for installation and
// unticks installed ones for removal; on leaving it the ticks become a plan (an action on
// every affected record) and a download list for the download page.
class CSetupUListPage : public CSetupPage {
    Q_OBJECT
    Q_DISABLE_COPY(CSetupUListPage)

public:
    // What setupUpdates answers.
    enum SetupResult {
        SetupReady = 0,
        SetupNoRestoreDir = 4,
        SetupCorruptRestoreData = 5,
        SetupCorruptServerData = 6
    };
    enum Column { ColumnUpdate = 0, ColumnInstalled = 1, ColumnDate = 2, ColumnSize = 3 };

    CSetupUListPage(int* runMode, QObject* parent);
    ~CSetupUListPage() override;

    void setupPage() override;
    int pageID() override;
    bool readSetupTask(const QDomElement& page) override;
    QString nextBtnName() override;
    void writeSettings(QSettings* settings) override;
    void readSettings(QSettings* settings) override;

    void setClientDirs(const QString& setupDir, const QString& restoreDir);
    int setupUpdates(const QString& text, bool silent);
    int getNofNewUpdates() const;
    // The same count from the restore directory as it is now, so that after an update run it
    // counts what went in, whatever the catalogues in memory say; -1 when it cannot be read.
    int getNofNewUpdatesOnDisk() const;
    int getTotalNofUpdates() const;
    QStringList getNewUpdateIDs() const;
    QString getUpdateDesc(const QString& id) const;
    int selectAll();
    QString getUpdateTmpDir() const;
    CUpdateData* getDnloadData() const;
    // Finishes the plan and fills the download list; true when it is not empty. A repeated
    // call gives what one call gives for the current ticks.
    bool dataMissing();
    // Why the plan may not be carried out: it installs an update that stands after an installed
    // one that the server no longer lists and that the plan keeps. Empty when it may.
    QString installPastGapError() const;
    // Why the plan may not be carried out in server-restore mode: it removes an installed update
    // that no longer matches the server's list (split off) and whose restore package is neither
    // kept here nor the one that the server offers under its id. Empty when it may.
    QString removalWithoutPackageError() const;
    // The installed updates that the server no longer lists at their place, oldest first.
    QStringList withdrawnUpdateIds() const { return withdrawnIds; }
    // The last setupUpdates read a catalogue from the server.
    bool haveServerData() const { return hasServerData; }
    // The installed updates that the server does not list, oldest first; none without server data.
    QStringList unlistedInstalledIds() const;

    QLabel* titleLabel = nullptr;
    qtx::Table* table = nullptr;
    QLabel* summaryLabel = nullptr;
    QLabel* descriptionLabel = nullptr;
    QCheckBox* hideInstalledBox = nullptr;
    int pendingChanges = 0;
    CUpdateData* downloadList = nullptr;
    CUpdateData* serverCatalogue = nullptr;
    CUpdateData* restoreCatalogue = nullptr;
    CUpdateData* splitList = nullptr;
    QString setupDir;
    QString restoreDir;
    QString errorText;
    bool widthFixed = false;
    // What the last setupUpdates answered.
    int lastSetupResult = SetupReady;

protected slots:
    void cellHasChanged(int row, int column);
    void itemSelectionHasChanged();
    void hideStateHasChanged(int state);

private:
    // A record as a row of the table shows it.
    struct ShownRecord {
        CUpdateItem* record;
        bool installed;
    };
    // What the ticks plan.
    struct PlanCount {
        int installs = 0;
        int removals = 0;
    };

    void resetCatalogues();
    int readServerCatalogue(const QString& text, bool silent, bool& haveServerData);
    int refuseTooLongId(const QString& error, bool silent, bool& haveServerData);
    int prepareRestoreDir(bool silent);
    int checkRestoreCatalogue(bool haveServerData, bool silent);
    void joinCatalogues(bool haveServerData);
    // Takes the update that a standing mark names out of the installed records.
    QString leaveOutInterrupted(CUpdateData& installed) const;
    void keepWithdrawnInstalled();
    void splitRestoreData();
    void joinRestoreData();
    // The server offers the restore package that the installed record names: the same id with
    // the same restore sum and size.
    bool serverHoldsRestorePackage(const CUpdateItem* installed) const;
    void resetTable();
    int fillTable();
    void fitTable(int rows);
    bool makeListEntry(int row, CUpdateItem* record);
    void propagateTick(int row, int column);
    QList<ShownRecord> shownRecords(int column) const;
    static PlanCount planRecords(const QList<ShownRecord>& shown);
    QString summaryText(const PlanCount& plan) const;
    void showPlanButtons(const PlanCount& plan);
    QTableWidgetItem* setListItem(int row, int column, QString text, Qt::Alignment alignment);
    void connectCells(bool on);
    int corruptRestoreData(const QString& file, const QString& error, bool silent);
    void reportFailure(const QString& title, const QString& text, bool silent);
    // The records that the last join appended to the restore catalogue as copies of the
    // split records; taken out again before the next join.
    QList<CUpdateItem*> joinedCopies;
    // Installed updates that the server no longer lists, kept in the list as copies of their
    // restore records (local-restore mode).
    QStringList withdrawnIds;
    // The last setupUpdates read a catalogue from the server.
    bool hasServerData = false;
};
