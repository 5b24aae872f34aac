#pragma once

#include "frame/setup_page.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

class QDomElement;
class QLabel;
class QTreeWidgetItem;
class CCompData;
class ComponentListWidget;

// The component selection page: a check box per component of the task file, the description of
// the component under the mouse, the installed state against an existing installation, selections
// kept consistent through the components' check_component lists, and a summary of the changes.
// It owns the component model for the whole run.
class CSetupSelPage : public CSetupPage {
    Q_OBJECT

public:
    CSetupSelPage(int* runMode, QObject* parent = nullptr);
    ~CSetupSelPage() override;

    void setupPage() override;
    int pageID() override;
    // Keeps the settings that record which components' unpack did not succeed.
    void readSettings(QSettings* settings) override;

    // Reads the buttons, the title, the components with their packages from the server file
    // listing, and makes the rows. False when a named child could not be read.
    bool readSetupTask2(const QDomElement& page, QString listing);
    // Marks what the existing installation in coreDir holds, or restores the task's selection
    // when coreDir is empty. The user's choices stay when the installation found is unchanged;
    // the answer is true when they had to be replaced.
    bool setInstMode(QString coreDir);
    // The external programs that the chosen components need, duplicates kept.
    QStringList getDependencies();
    // The names of the chosen components that need the external program, in list order.
    QStringList componentsNeeding(const QString& program) const;
    // 0 when every chosen component has exactly one package, else -1 after an error message.
    int analyseSelections();
    // Chosen components that are not installed yet.
    int downloadCount();
    void deleteItems();

    QLabel* titleLabel = nullptr;
    ComponentListWidget* componentList = nullptr;
    QLabel* descLabel = nullptr;
    QLabel* summaryLabel = nullptr;
    QString helpText;
    QStringList helpLines;
    QList<CCompData*> components;

public slots:
    void currentItemHasChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous);
    void itemHasChanged(QTreeWidgetItem* item, int column);

private:
    Q_DISABLE_COPY(CSetupSelPage)

    CCompData* componentOfRow(QTreeWidgetItem* item) const;
    void markUnavailable();
    void showAvailability(CCompData* component);
    static QString nameTip(const CCompData* component);
    void applyRule(QTreeWidgetItem* item);
    void checkRow(CCompData* component);
    void uncheckNamers(const CCompData* component);
    // Whether an installed component that must stay names it in its check_component list.
    bool neededByKeptComponent(const CCompData* component) const;
    void showActions();
    void showSummary();
    void connectList(bool on);
    QVector<bool> installedIn(const QString& coreDir) const;
    // The components of the installation whose last unpack did not succeed, offered again.
    bool isOfferedAgain(const CCompData* component) const;

    // The installation the list shows, so that an unchanged one keeps the user's choices.
    QString lastCoreDir;
    QVector<bool> lastInstalled;
    // Rows whose change waits for its rule while the selection settles.
    QList<QTreeWidgetItem*> rowQueue;
    QSet<QTreeWidgetItem*> pendingRows;
    bool settling = false;
    QSettings* storedSettings = nullptr;
    QStringList unfinishedRefs;
};
