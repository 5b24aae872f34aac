/*
 * Drives the whole setup run, with or without a window. The constructor builds the start page and,
 * given a window, the button row, then queues downloadTaskXML. downloadProgress handles each
 * finished download. In phase 0 it checks the task file and preprocesses it in run mode 0. In
 * phase 1 it hands each fetched file to fetchSetupData, which stores it and starts the next
 * "fetch". When none is left, configure builds the task's pages through CSetupPageFactory and
 * then, by runMode, quits, shows the window or advances. The navigation and action slots work on
 * currentPage(), and confirmClose decides whether closeEvent asks before closing.
 */
#include "setup_window.h"

#include "frame/setup_pagefactory.h"
#include "frame/setup_startpage.h"
#include "frame/setup_taskpreproc.h"
#include "frame/setup_titlepage.h"
#include "platform/programprobe.h"
#include "qtx/proxydialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QDomDocument>
#include <QDomElement>
#include <QDomNodeList>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Strips every trailing slash so that joining with a single "/" never doubles it.
QString withoutTrailingSlash(QString text)
{
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return text;
}

}

CSetupWindow::CSetupWindow(bool gui, QString oskey_, int mode, bool downloadOnly_, QString stamp_,
                           QWidget* parent)
    : CSetupBase(mode, downloadOnly_, stamp_, parent)
    , oskey(oskey_)
{
    // Without gui no window is made. Every later step checks window before touching widgets, and
    // the same download flow then runs headless.
    if (gui)
        makeWindow(parent);
    setupWindow();
}

CSetupWindow::~CSetupWindow() = default;

void CSetupWindow::setupWindow()
{
    // Pages are still created without a window; they just get no frame in a stack.
    if (window)
        stack = new QStackedWidget;

    // The start page is index 0 of both the stack and pages; configure's pages follow it.
    CSetupStartPage* start = new CSetupStartPage(&runMode, nullptr);
    startPage = start;
    pages.append(start);
    if (window)
        stack->addWidget(start->makePageFrame(window));
    start->setupPage();

    if (window) {
        stopDownloadButton = new QPushButton(QStringLiteral("Stop download"));
        stopInstallButton = new QPushButton(QStringLiteral("Stop installation"));
        clearTempBox = new QCheckBox(QStringLiteral("clear temporary files"));
        showDirsBox = new QCheckBox(QStringLiteral("show installed dirs"));
        statusLabel = new QLabel(QString());
        backButton = new QPushButton(QStringLiteral("Back"));
        nextButton = new QPushButton(QStringLiteral("Next"));
        downloadButton = new QPushButton(QStringLiteral("Download"));
        installButton = new QPushButton(QStringLiteral("Install"));
        applyButton = new QPushButton(QStringLiteral("Apply"));
        cancelButton = new QPushButton(QStringLiteral("Cancel"));
        finishButton = new QPushButton(QStringLiteral("Finish"));

        QHBoxLayout* row = new QHBoxLayout;
        row->addWidget(stopDownloadButton, 0);
        row->addWidget(stopInstallButton, 0);
        row->addWidget(statusLabel, 0);
        row->addStretch(1000);
        row->addWidget(clearTempBox, 0);
        row->addWidget(showDirsBox, 0);
        row->addWidget(backButton, 0);
        row->addWidget(nextButton, 0);
        row->addWidget(downloadButton, 0);
        row->addWidget(installButton, 0);
        row->addWidget(applyButton, 0);
        row->addWidget(cancelButton, 0);
        row->addWidget(finishButton, 0);

        // The action and stop buttons start hidden; displayButtons shows them as the current page
        // asks.
        stopDownloadButton->hide();
        stopInstallButton->hide();
        downloadButton->hide();
        installButton->hide();
        applyButton->hide();
        clearTempBox->setChecked(true);
        showDirsBox->setChecked(true);
        clearTempBox->hide();
        showDirsBox->hide();

        QVBoxLayout* column = new QVBoxLayout;
        column->addWidget(stack, 100);
        column->addLayout(row, 0);
        window->setLayout(column);

        displayButtons();

        connect(backButton, &QPushButton::clicked, this, &CSetupWindow::moveBack);
        connect(nextButton, &QPushButton::clicked, this, &CSetupWindow::moveForward);
        connect(cancelButton, &QPushButton::clicked, this, &CSetupWindow::cancelSetup);
        connect(finishButton, &QPushButton::clicked, this, &CSetupWindow::finishSetup);
        connect(downloadButton, &QPushButton::clicked, this, &CSetupWindow::startContentDownload);
        connect(installButton, &QPushButton::clicked, this, &CSetupWindow::startInstallation);
        connect(applyButton, &QPushButton::clicked, this, &CSetupWindow::startUpdate);
        connect(stopDownloadButton, &QPushButton::clicked, this, &CSetupWindow::stopContentDownload);
        connect(stopInstallButton, &QPushButton::clicked, this, &CSetupWindow::stopInstallation);
    }

    // The first download is queued with a zero timer, so it starts from the event loop after
    // construction. A non-zero run mode without a setup directory quits instead, with confirmClose
    // 0 so that no close question appears.
    if (runMode == 0 || getSetupDirectory()) {
        QTimer::singleShot(0, this, &CSetupWindow::downloadTaskXML);
    } else {
        confirmClose = 0;
        QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
    }
}

void CSetupWindow::setBaseURL(const QUrl& url)
{
    baseUrl = url;
    if (baseUrl.scheme().size() > 1)
        return;
    if (baseUrl.scheme().isEmpty()) {
        // A bare path, also a relative one: a file address that loads needs an absolute path.
        const QString path = url.path(QUrl::FullyDecoded);
        baseUrl = QUrl::fromLocalFile(QDir::cleanPath(QDir::current().absoluteFilePath(path)));
    } else {
        baseUrl.setScheme(QStringLiteral("file"));
    }
}

QString CSetupWindow::serverDirectory(int mode)
{
    // Run mode 0 reads from the server's setup directory, every other mode from the update
    // directory.
    return withoutTrailingSlash(QStringLiteral(MORV_SERVER_URL)) + QLatin1Char('/')
           + (mode == 0 ? QStringLiteral("download9/setup/") : QStringLiteral("download9/update/macosx-x86_64/"));
}

QString CSetupWindow::taskFileAddress(const QString& base, int mode, const QString& stamp)
{
    // The stamp comes from the command line: encoded, it stays inside the file name or the query.
    const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(stamp));
    const QString directory = withoutTrailingSlash(base) + QLatin1Char('/');
    if (mode == 0)
        return directory + QStringLiteral("sm_task") + encoded + QStringLiteral(".xml");
    return directory + QStringLiteral("sm_task.xml") + QLatin1Char('?') + encoded;
}

// Returns an empty text for an accepted name, otherwise an HTML message quoting the escaped name.
// Example: "x/%2e%2e/y" passes the plain split but decodes to "x/../y" and is refused. "\" counts
// as a separator just as "/" does.
QString CSetupWindow::checkFetchName(const QString& name)
{
    const QString shown = QLatin1Char('"') + name.toHtmlEscaped() + QLatin1Char('"');
    if (name.startsWith(QLatin1Char('/')) || name.startsWith(QLatin1Char('\\'))
        || QDir::isAbsolutePath(name))
        return QStringLiteral("Error in data structure: the fetched file name %1 is an absolute path").arg(shown);
    // The address decodes "%2e" to ".", so an encoded parent segment leads out as well.
    const QRegularExpression separator(QStringLiteral("[/\\\\]"));
    const QString decoded = QUrl::fromPercentEncoding(name.toUtf8());
    if (name.split(separator).contains(QStringLiteral("..")) || decoded.split(separator).contains(QStringLiteral("..")))
        return QStringLiteral("Error in data structure: the fetched file name %1 leads out of its directory").arg(shown);
    for (const QChar c : name) {
        if (c == QLatin1Char('*') || c == QLatin1Char('?') || c == QLatin1Char('[') || c == QLatin1Char(']'))
            return QStringLiteral("Error in data structure: the fetched file name %1 holds wildcard characters").arg(shown);
    }
    return QString();
}

QString CSetupWindow::contentDirectory(bool updateRoad, const QString& updateTmpDir,
                                       const QString& localData, const QString& userTmpDir)
{
    // Updates use updateTmpDir; otherwise a local data directory wins over the user's temporary
    // directory.
    if (updateRoad)
        return updateTmpDir;
    return localData.isEmpty() ? userTmpDir : localData;
}

void CSetupWindow::downloadTaskXML()
{
    connectDownloadManager(true);
    // Phase 0 marks the task file as the pending download; downloadProgress reads phase to tell it
    // apart from the fetches.
    phase = 0;
    manager.setDestination(1);

    QString base;
    if (!baseUrl.isEmpty())
        base = withoutTrailingSlash(baseUrl.toString()) + QLatin1Char('/');
    else
        base = serverDirectory(runMode);
    baseUrl = QUrl(base, QUrl::TolerantMode);

    // An existing "sm_data" directory beside the program replaces any base address, and
    // localDataDir stays set as its sign; otherwise localDataDir is cleared.
    localDataDir = QCoreApplication::applicationDirPath() + QStringLiteral("/sm_data");
    if (QFileInfo(localDataDir).isDir())
        baseUrl = QUrl::fromLocalFile(localDataDir);
    else
        localDataDir.clear();

    manager.download(QUrl(taskFileAddress(baseUrl.toString(), runMode, stamp), QUrl::TolerantMode));
}

bool CSetupWindow::isVisibleWindow() const
{
    return window && window->isVisible();
}

void CSetupWindow::downloadProgress(qtx::DownloadData d)
{
    // Only reports with status 3 are acted on; every other status returns at once.
    if (d.status != 3)
        return;

    if (d.error != 0) {
        // Without a visible window, except in run mode 4, any error ends the run with its message
        // kept in lastError.
        if (!isVisibleWindow() && runMode != 4) {
            lastError = d.makeErrorMessage(appName);
            confirmClose = 0;
            QCoreApplication::quit();
            return;
        }
        // Only a network problem while loading the task file (phase 0) offers the proxy dialog;
        // other errors are shown and the start page is marked failed.
        if (!d.networkProblem || phase == 1) {
            d.makeErrorMessage(window, appName);
            startPage->downloadFailed();
        } else {
            const QString text = appName
                + QStringLiteral(" has encountered a network problem that may relate to proxy settings:<h3><i>")
                + d.errorString
                + QStringLiteral(" </i></h3>Would you like to revise your network<br>proxy settings now?");
            bool retry = false;
            if (message(window, MSG_QUESTION, QStringLiteral("Connection error"), text,
                        QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) == QMessageBox::Yes) {
                qtx::ProxyDialog dialog(nullptr);
                if (dialog.exec() == QDialog::Accepted) {
                    writeProxyAuthentication();
                    retry = true;
                }
            }
            // An accepted proxy dialog restarts the whole task download through the event loop.
            if (retry) {
                QTimer::singleShot(0, this, &CSetupWindow::downloadTaskXML);
                return;
            }
            startPage->downloadFailed();
        }
        // Reached without a window only in run mode 4, since the first check quits every other
        // windowless run.
        if (!window) {
            lastError = d.makeErrorMessage(appName);
            confirmClose = 0;
            QCoreApplication::quit();
        }
        return;
    }

    // In phase 1 the finished download is a fetched file, which fetchSetupData takes from
    // manager.buffer.
    if (phase == 1) {
        QTimer::singleShot(0, this, &CSetupWindow::fetchSetupData);
        return;
    }

    if (!task.setContent(manager.buffer, false)) {
        taskFileRefused(QStringLiteral("Download data is corrupt, try again."));
        return;
    }
    // A document that parses but holds no "page" element is refused as a redirected answer.
    if (task.elementsByTagName(QStringLiteral("page")).isEmpty()) {
        taskFileRefused(QStringLiteral(
            "Connection problems: apparent request redirection. Check your network/proxy settings."));
        return;
    }
    // Conditions, filtering and default directories are resolved only in run mode 0.
    if (runMode == 0)
        taskPreProc(expert, oskey, task);
    phase = 1;
    // fetchIndex -1 tells fetchSetupData that no fetched file is waiting to be stored.
    fetchIndex = -1;
    QTimer::singleShot(0, this, &CSetupWindow::fetchSetupData);
}

void CSetupWindow::taskFileRefused(const QString& text)
{
    startPage->downloadFailed();
    lastError = text;
    // With a visible window the message is shown and the run stays open; without one the run
    // quits.
    if (isVisibleWindow()) {
        message(window, MSG_ERROR, QStringLiteral("Download error"), lastError, QMessageBox::Ok,
                QMessageBox::NoButton);
    } else {
        confirmClose = 0;
        QCoreApplication::quit();
    }
}

void CSetupWindow::dataStructureError(const QString& text)
{
    startPage->downloadFailed();
    lastError = text;
    // A run without a window has nobody to wait for, also after a question made it mode 1.
    if (runMode > 1 || !window) {
        confirmClose = 0;
        QCoreApplication::quit();
    } else {
        message(window, MSG_ERROR, QStringLiteral("Setup error"), lastError, QMessageBox::Ok,
                QMessageBox::NoButton);
    }
}

void CSetupWindow::fetchSetupData()
{
    // The node list is taken anew on each call. fetchIndex is the position in it of the file just
    // downloaded.
    const QDomNodeList fetches = task.elementsByTagName(QStringLiteral("fetch"));

    if (fetchIndex >= 0) {
        const QDomElement element = fetches.item(fetchIndex).toElement();
        const QString type = element.attribute(QStringLiteral("type")).trimmed();
        const QString name = element.firstChild().nodeValue().trimmed();
        const QString ref = element.attribute(QStringLiteral("ref")).trimmed();
        if (element.isNull() || name.isEmpty()) {
            dataStructureError(QStringLiteral("Error in data structure"));
            return;
        }
        // The key is the type, or "type,ref" when ref is set, for example "icons,2". A repeated
        // key replaces the earlier data and name.
        const QString key = ref.isEmpty() ? type : type + QLatin1Char(',') + ref;
        setupData[key] = manager.buffer;
        setupFiles[key] = name;
    }

    fetchIndex = qMax(fetchIndex, -1);
    QString name;
    // Steps over fetch elements whose first child is not text or whose text is blank; when none is
    // left, name stays empty.
    while (fetchIndex < fetches.count() - 1 && name.isEmpty()) {
        ++fetchIndex;
        const QDomNode child = fetches.item(fetchIndex).firstChild();
        if (!child.isNull() && child.isText())
            name = child.nodeValue().trimmed();
    }

    // Every fetch is stored, so the pages can now be built.
    if (name.isEmpty()) {
        configure();
        return;
    }
    // The name is appended to the base address and later to local directories.
    const QString refused = checkFetchName(name);
    if (!refused.isEmpty()) {
        dataStructureError(refused);
        return;
    }
    manager.download(QUrl(withoutTrailingSlash(baseUrl.toString()) + QLatin1Char('/') + name,
                          QUrl::TolerantMode));
}

void CSetupWindow::configure()
{
    timeout = -1;

    const QDomNodeList elements = task.elementsByTagName(QStringLiteral("page"));
    for (int i = 0; i < elements.count(); ++i) {
        const QDomElement element = elements.item(i).toElement();
        if (element.isNull())
            continue;
        // Pages whose "ignore" is anything but "no" are skipped, as are templates the factory does
        // not know.
        if (element.attribute(QStringLiteral("ignore"), QStringLiteral("no")) != QLatin1String("no"))
            continue;
        const CSetupPageFactory::Kind* kind =
            CSetupPageFactory::find(element.attribute(QStringLiteral("template")));
        if (!kind)
            continue;

        CSetupPage* page = kind->make(*this);
        // kindPages maps a page ID to its page. A later page with the same ID replaces the earlier
        // entry, while both stay in pages.
        kindPages.insert(page->pageID(), page);
        pages.append(page);
        if (window)
            stack->addWidget(page->makePageFrame(window));
        page->setupPage();
        // The page is set up before the task element is read into it; the title page, for one,
        // fills its labels only when setupPage made them.
        kind->read(*this, element);
        connect(page, &CSetupPage::buttonsChanged, this, &CSetupWindow::displayButtons);
        if (kind->connect)
            kind->connect(*this);
    }

    if (window) {
        // Index 0 is the start page, so index 1 shows the first task page.
        if (stack->count() > 1)
            stack->setCurrentIndex(1);
        displayButtons();
    }

    readDataSettings();

    // Run mode 3 quits when fewer than one new update is reported; run mode 2 always quits here.
    if (runMode == 3) {
        if (getNofNewUpdates() < 1) {
            confirmClose = 0;
            QCoreApplication::quit();
            return;
        }
        if (!updatesFailed)
            show();
    } else if (runMode == 2) {
        // The result file shows the counts even when the update list could not be set up.
        if (updatesFailed)
            lastError.clear();
        confirmClose = 0;
        QCoreApplication::quit();
        return;
    }
    if (updatesFailed)
        return;

    // With a window and a hidden Next button, the next page follows by itself after 1.5 seconds.
    if (!window) {
        // The automatic-update driver is a slot of the base; a build without it has nothing
        // more to do here.
        if (metaObject()->indexOfMethod("startAutoDownload()") >= 0) {
            QMetaObject::invokeMethod(this, "startAutoDownload", Qt::QueuedConnection);
        } else {
            confirmClose = 0;
            QCoreApplication::quit();
        }
    } else if (nextButton->isHidden())
        QTimer::singleShot(1500, this, &CSetupWindow::moveForward);
}

CSetupPage* CSetupWindow::pageOfKind(int pageId) const
{
    // Returns nullptr when no page of that ID was configured.
    return kindPages.value(pageId, nullptr);
}

void CSetupWindow::moveForward()
{
    if (!window)
        return;

    // leavePage can veto leaving, and the stack index then stays where it is.
    if (!leavePage(currentPage()))
        return;

    const int last = stack->count() - 1;
    stack->setCurrentIndex(qMin(stack->currentIndex() + 1, last));
    // The download page (ID 8) is stepped over while passOverDownloads says so, never past the
    // last page.
    while (currentPage() == pageOfKind(8) && passOverDownloads() && stack->currentIndex() < last)
        stack->setCurrentIndex(qMin(stack->currentIndex() + 1, last));

    enterPage(currentPage());
    displayButtons();
}

void CSetupWindow::moveBack()
{
    if (!window)
        return;
    stack->setCurrentIndex(qMax(stack->currentIndex() - 1, 0));
    // Going back always steps over the download page and stops at the start page.
    while (currentPage() == pageOfKind(8) && stack->currentIndex() > 0)
        stack->setCurrentIndex(stack->currentIndex() - 1);
    displayButtons();
}

void CSetupWindow::displayButtons()
{
    if (!window)
        return;
    CSetupPage* page = currentPage();
    if (!page)
        return;

    nextButton->setText(page->nextBtnName());

    // A state of 0 hides the button, 1 shows it enabled, and any other value shows it disabled.
    const auto place = [](QPushButton* button, int state) {
        button->setVisible(state != 0);
        button->setEnabled(state == 1);
    };
    place(backButton, page->showBackButton());
    place(nextButton, page->showNextButton());
    place(cancelButton, page->showCancelButton());
    place(finishButton, page->showFinishButton());
    place(stopDownloadButton, page->showStopDnlButton());
    place(downloadButton, page->showStartDnlButton());
    place(stopInstallButton, page->showStopInstButton());
    place(installButton, page->showStartInstButton());
    place(applyButton, page->showStartUpdateButton());

    // The clear box appears only when no local data directory was used, an installation page
    // exists and Finish is enabled.
    clearTempBox->setVisible(localDataDir.isEmpty() && pageOfKind(9) && page->showFinishButton() == 1);
    // The directories box appears only on the installation page, unless its button reads
    // "Uninstall" or Finish is enabled.
    showDirsBox->setVisible(page == pageOfKind(9) && installButton->text() != QLatin1String("Uninstall")
                            && page->showFinishButton() != 1);
}

bool CSetupWindow::checkDependencies()
{
    return checkDependencies(requiredPrograms());
}

bool CSetupWindow::checkDependencies(const QStringList& names)
{
    // Returns true when nothing is needed or nothing is missing; otherwise it lists the missing
    // names, HTML-escaped, and returns false.
    if (names.isEmpty())
        return true;
    const QStringList missing = findMissingPrograms(names, 1000);
    if (missing.isEmpty())
        return true;
    QString text = QStringLiteral("The following component(s) are not found on your system:<p><b>");
    for (const QString& name : missing)
        text += name.toHtmlEscaped() + QLatin1Char(' ');
    text += QStringLiteral("</b><p>Setup cannot proceed further until these components are installed. "
                           "Please cancel setup, install listed components and restart setup.");
    message(window, MSG_ERROR, QStringLiteral("Missing dependencies"), text, QMessageBox::Ok,
            QMessageBox::NoButton);
    return false;
}

bool CSetupWindow::closeEvent(QEvent* event)
{
    // Returns true when the close was refused and the event ignored. confirmClose 0 or run mode 4
    // closes without asking.
    if (!window)
        return false;
    if (confirmClose == 0 || runMode == 4) {
        event->accept();
        return false;
    }

    QString title;
    QString text;
    if (runMode == 0) {
        title = QStringLiteral("Cancel Setup");
        text = QStringLiteral("The Setup is about to be aborted. If you say yes, the software will not be "
                              "installed. Cancel Setup?");
    } else {
        title = QStringLiteral("Cancel Update");
        const QString lead = QStringLiteral("The Update is about to be aborted. If you say yes, ");
        CSetupPage* page = currentPage();
        const int id = page ? page->pageID() : 0;
        // In update runs the question depends on the page. On the update list (ID 10) the sign of
        // pendingUpdateChanges picks the wording, and with no changes and no new updates there is
        // nothing to ask. Pages 8 and 11 always ask, and other pages close silently.
        if (id == 10) {
            const int pending = pendingUpdateChanges();
            if (pending < 0)
                text = lead + QStringLiteral("unselected updates will not be rolled back. Cancel Update?");
            else if (pending > 0)
                text = lead + QStringLiteral("selected updates will not be installed. Cancel Update?");
            else if (getNofNewUpdates() != 0)
                text = lead + QStringLiteral("no updates will be installed or removed. Cancel Update?");
        } else if (id == 8) {
            text = lead + QStringLiteral("selected updates will not be installed. Cancel Update?");
        } else if (id == 11) {
            text = lead + QStringLiteral("requested changes will not be applied. Cancel Update?");
        }
        if (text.isEmpty()) {
            event->accept();
            return false;
        }
    }

    // No is the default answer, so Enter keeps the run going.
    if (message(window, MSG_QUESTION, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        == QMessageBox::Yes) {
        event->accept();
        return false;
    }
    event->ignore();
    return true;
}

void CSetupWindow::cancelSetup()
{
    // confirmClose is left as it is, so closing may still be questioned; finishSetup clears it
    // first.
    if (window)
        QApplication::closeAllWindows();
    else
        QCoreApplication::quit();
}

void CSetupWindow::finishSetup()
{
    // An empty temporary directory would stand for the working directory.
    if (clearTempBox && clearTempBox->isVisible() && clearTempBox->isChecked() && !installTmpDir.isEmpty())
        clearTemporaryFiles();
    confirmClose = 0;
    if (window)
        QApplication::closeAllWindows();
    else
        QCoreApplication::quit();
}

void CSetupWindow::setInstallButtonText(QString installButtonText)
{
    if (installButton)
        installButton->setText(installButtonText);
}

void CSetupWindow::useFinishAsClose(bool keep_tmp)
{
    if (!finishButton)
        return;
    finishButton->setText(QStringLiteral("Close"));
    // The box ends up checked only when no local data directory was used and keep_tmp is true.
    clearTempBox->setChecked(localDataDir.isEmpty() && keep_tmp);
}

void CSetupWindow::activateVerboseCheckBox(bool activate)
{
    if (showDirsBox)
        showDirsBox->setEnabled(activate);
}

int CSetupWindow::getNofNewUpdates() const
{
    return updateListCount(false);
}

int CSetupWindow::getTotalNofUpdates() const
{
    return updateListCount(true);
}

bool CSetupWindow::isExpired() const
{
    return titlePage && titlePage->expired;
}

void CSetupWindow::startContentDownload()
{
    // Each action slot acts only when the current page is the one its button belongs to: 8 for
    // download, 9 for installation, 11 for update. The buttons are then redrawn from the page's
    // new state.
    CSetupPage* page = currentPage();
    if (!page || page != pageOfKind(8))
        return;
    // The manager is connected with false here, unlike the true used for the task file and its
    // fetches.
    connectDownloadManager(false);
    pageAction(StartDownload);
    displayButtons();
}

void CSetupWindow::stopContentDownload()
{
    CSetupPage* page = currentPage();
    if (!page || page != pageOfKind(8))
        return;
    pageAction(StopDownload);
    displayButtons();
}

void CSetupWindow::startInstallation()
{
    CSetupPage* page = currentPage();
    if (!page || page != pageOfKind(9))
        return;
    pageAction(StartInstallation);
    displayButtons();
}

void CSetupWindow::startUpdate()
{
    CSetupPage* page = currentPage();
    if (!page || page != pageOfKind(11))
        return;
    pageAction(StartUpdate);
    displayButtons();
}

void CSetupWindow::stopInstallation()
{
    CSetupPage* page = currentPage();
    if (!page)
        return;
    // The one stop button serves both the installation page and the update page.
    if (page == pageOfKind(9))
        pageAction(StopInstallation);
    else if (page == pageOfKind(11))
        pageAction(StopUpdate);
    else
        return;
    displayButtons();
}

// The hand-overs below concern the component and update pages; each answers as if its page were
// absent until that page class exists and is made by the page table.

// The check of the selection, directories or download page before it is left.
bool CSetupWindow::leavePage(CSetupPage*)
{
    return true;
}

// Whether Next passes over the download page: the update plan or the chosen components need no file.
bool CSetupWindow::passOverDownloads()
{
    return false;
}

// What the download, installation and update pages receive as they become current; the download
// page fills contentDirectory(), and the installation page's directory is kept in installTmpDir.
void CSetupWindow::enterPage(CSetupPage*)
{
}

// The button's operation on the current download, installation or update page.
void CSetupWindow::pageAction(PageAction)
{
}

// The external programs that the chosen components need.
QStringList CSetupWindow::requiredPrograms() const
{
    return QStringList();
}

// Updates to install minus updates to remove, on the update list page.
int CSetupWindow::pendingUpdateChanges() const
{
    return 0;
}

// The update list page's count of new or of all updates; -1 without that page.
int CSetupWindow::updateListCount(bool) const
{
    // With -1, run mode 3 in configure always quits, and closeEvent on page 10 finds new updates
    // to mention.
    return -1;
}

// The installation page removes the fetched setup files from installTmpDir.
void CSetupWindow::clearTemporaryFiles()
{
}
