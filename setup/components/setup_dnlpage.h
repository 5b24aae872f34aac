#pragma once

#include "frame/setup_page.h"
#include "qtx/downloaddata.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QUrl>

class CCompData;
class CDataChunk;
class CUpdateData;
class CUpdateItem;
class QLabel;
class QProgressBar;
class QTreeWidget;
class QTreeWidgetItem;
class QVBoxLayout;

namespace qtx {
class DownloadManager;
}

// The download page: fetches, one file at a time, the package files of the chosen
// components (setup mode) or the update and restore packages of the download list
// (update mode) into the download directory, one row and one progress bar per item.
class CSetupDnlPage : public CSetupPage {
    Q_OBJECT

public:
    CSetupDnlPage(int* runMode, QWidget* parent = nullptr);
    ~CSetupDnlPage() override;

    void setupPage() override;
    int pageID() override;
    bool readSetupTask(const QDomElement& page) override;

    void setServer(const QUrl& base);
    void setComponents(QList<CCompData*> list);
    void setUpdateData(CUpdateData* list);
    void setTmpDirectory(QString dir);
    void startDownload(QLabel* status, qtx::DownloadManager* manager);
    void stopDownload();
    bool success();

    qtx::DownloadManager* manager = nullptr;
    QString tmpDir;
    // Why tmpDir could not be made, else empty.
    QString tmpDirError;
    QUrl server;
    QVBoxLayout* layout = nullptr;
    QLabel* titleLabel = nullptr;
    QTreeWidget* itemList = nullptr;
    QLabel* statusLabel = nullptr;
    QList<CCompData*> components;
    QList<CUpdateItem*> updateItems;
    CUpdateData* updateData = nullptr;
    bool autoNext = false;
    QProgressBar* currentBar = nullptr;
    int consoleBars = 0;
    int itemIndex = -1;
    int chunkIndex = -1;
    qint64 packageSize = 0;
    qint64 packageDone = 0;
    qint64 totalSize = 0;
    qint64 totalDone = 0;
    qint64 lastTextTime = 0;

signals:
    void downloadHasFinished();

protected slots:
    void startNextChunk();
    void downloadProgress(qtx::DownloadData report);

protected:
    void downloadFinished(const QString& text, bool failed);

private:
    Q_DISABLE_COPY(CSetupDnlPage)

    static QString makeTmpDirectory(const QString& dir);
    void startNextSetupChunk();
    void startNextUpdateChunk();
    void beginComponent();
    void checkChunk();
    void beginUpdateRecord();
    void scheduleNextChunk();
    // name is the file's name in the download directory.
    // listedSize bounds the transfer (with the size tolerance); 0 or less sets no bound.
    void requestFile(const QUrl& address, const QString& name, qint64 listedSize);
    bool fetchesOntoItself(const QUrl& address) const;
    void reportDamagedSource(const QString& name);
    void checkReceivedChunk(const qtx::DownloadData& report);
    // Update mode: a package shorter than its record's size ends the run as a failed download.
    void checkReceivedPackage();
    void showProgress(const qtx::DownloadData& report);

    void beginFill(const QString& firstHeader);
    void endFill();
    void addRow(const QString& name, const QString& sizeText, const QString& downloadText,
        QTreeWidgetItem** rowField, QProgressBar** barField, bool withBar);
    static bool holdsListedSum(const QString& path, const QString& listedSum);
    QProgressBar* takeBarOfRow(QTreeWidgetItem* row, QProgressBar* made);
    void completeRow(QTreeWidgetItem* row, QProgressBar** barField);
    void showUnfinishedRow(const QString& word);
    QString wayOn(const QString& cause) const;
    int activeCount() const;
    bool inUpdateMode() const { return updateData != nullptr; }
    bool printsToConsole() const;
    void setStatus(const QString& text);
    CDataChunk* currentChunk() const;

    // Steps and reports of a run that was stopped, or of an earlier run, must not touch
    // the current one: each run has its own number, and only a running run takes steps.
    bool running = false;
    int runNumber = 0;
    // The previous step passed over a phony package: nothing of it is fetched or counted
    // file by file.
    bool skippedPhony = false;
    // A file was asked for and the manager has not yet reported its start.
    bool awaitingStart = false;
    // Stop came while the manager's start was still pending: end that start when it comes.
    bool cancelWhenStarted = false;
    // Every bar the page made for its current rows, placed or not, so that a refill can
    // destroy them even when the items that named them are gone.
    QList<QPointer<QProgressBar>> madeBars;
};
