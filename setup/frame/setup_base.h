#pragma once

#include "frame/setup_page.h"
#include "qtx/downloaddata.h"
#include "qtx/downloadmanager.h"

#include <QByteArray>
#include <QDomDocument>
#include <QList>
#include <QMap>
#include <QMessageBox>
#include <QObject>
#include <QString>

class QEvent;
class QSettings;
class QStackedWidget;
class QWidget;

class CSetupPage;
class CSetupStartPage;
class CSetupTitlePage;
class CSetupSelPage;
class CSetupDirPage;
class CSetupDnlPage;
class CSetupInstPage;
class CSetupUListPage;
class CSetupUpdatePage;

// The non-visual half of the main window: everything the run owns for its whole
// length, the stored settings and proxy, the installation check and the time-out.
class CSetupBase : public QObject {
    Q_OBJECT

public:
    // mode is the command line's value; graphical setup (-1) is stored as 0.
    CSetupBase(int mode, bool downloadOnly, QString stamp, QObject* parent = nullptr);
    ~CSetupBase() override;

    QWidget* makeWindow(QWidget* parent);

    // Applies the stored proxy when its type, host and port are usable.
    void readProxyAuthentication();
    // Stores the application proxy; the user name and password go to the credential store.
    void writeProxyAuthentication();

    void readSizeSettings();
    void writeSizeSettings();
    void readDataSettings();
    void writeDataSettings();

    bool eventFilter(QObject* watched, QEvent* event) override;
    // True keeps the window open.
    virtual bool closeEvent(QEvent* event);

    void show();
    void setTimeout(int msecs);

    // The installation check of the check and automatic modes.
    bool getSetupDirectory();

    QMessageBox::StandardButton message(QWidget* parent, MSG_TYPE kind, const QString& title,
        const QString& text, QMessageBox::StandardButtons buttons = QMessageBox::Ok,
        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);

    // Cuts every receiver of the manager; with true the window receives its reports.
    void connectDownloadManager(bool connectSelf);

    CSetupPage* currentPage() const;

    // What confirmClose holds after a step of the automatic update failed or was left out.
    static constexpr int ConfirmAfterFailedStep = 251;

    QWidget* window = nullptr;
    qtx::DownloadManager manager;
    QDomDocument task;
    QMap<QString, QByteArray> setupData;
    QMap<QString, QString> setupFiles;
    QSettings* settings = nullptr;
    int runMode = 0;
    bool expert = false;
    bool downloadOnly = false;
    int timeout = -1;
    int confirmClose = 1;
    QString appName;
    QString stamp;
    QString setupDir;
    QString restoreDir;
    QList<CSetupPage*> pages;
    QStackedWidget* stack = nullptr;
    CSetupStartPage* startPage = nullptr;
    CSetupTitlePage* titlePage = nullptr;
    CSetupSelPage* selPage = nullptr;
    CSetupDirPage* dirPage = nullptr;
    CSetupDnlPage* dnlPage = nullptr;
    CSetupInstPage* instPage = nullptr;
    CSetupUListPage* uListPage = nullptr;
    CSetupUpdatePage* updatePage = nullptr;

protected slots:
    virtual void downloadProgress(qtx::DownloadData data);
    void timeIsOut();

private:
    Q_DISABLE_COPY(CSetupBase)
};
