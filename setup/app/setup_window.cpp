/*
 * Builds the setup window and drives the first steps of every run: the start page and button row,
 * then a local recovery of a half done update, then the download of the task file and of each file
 * that its fetch elements name. All downloads go through one download manager into memory; phase
 * says whether the current one is the task file or setup data, and fetchIndex says which fetch
 * element it belongs to. Each finished queue reaches downloadProgress, which reports an error,
 * refuses the task file, or schedules fetchSetupData. That stores each buffer under a key and
 * starts the next fetch, and calls configure once none is left. Where no window can show an error,
 * the text is left in lastError and the event loop ends.
 */
#include "setup_window.h"

#include "app/setup_boxesbeforewindow.h"
#include "app/setup_statuslabel.h"
#include "components/setup_instpage.h"
#include "frame/setup_startpage.h"
#include "frame/setup_taskpreproc.h"
#include "platform/terminationsignals.h"
#include "qtx/proxydialog.h"
#include "qtx/xmlhelpers.h"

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

// Every trailing "/" goes, so that "/" alone becomes empty: the result is joined with "/".
QString withoutEndSlashes(QString text)
{
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return text;
}

// Task files and listings are small (a listing of 50,000 files is a few MB); a server that sends
// without end must not take the memory, and QDom needs some 60 bytes for each byte of a document.
const qint64 setupDataLimit = 16 * 1024 * 1024;

// A program ended by a signal exits with 128 and the signal's number, as a shell reports it.
const int signalExitBase = 128;

}

// Only a graphical run makes a window; setupWindow adds the stack and the button row only when one
// exists.
CSetupWindow::CSetupWindow(
    bool gui, QString oskey_, int mode, bool downloadOnly_, QString stamp_, QWidget* parent)
    : CSetupBase(mode, downloadOnly_, stamp_, parent)
    , oskey(oskey_)
{
    if (gui)
        makeWindow(parent);
    setupWindow();
    if (gui && runMode == RUN_SETUP) {
        terminationSignals = new CTerminationSignals(this);
        connect(terminationSignals, &CTerminationSignals::received, this, &CSetupWindow::endOnSignal);
    }
}

CSetupWindow::~CSetupWindow() = default;

// A logout, a closed terminal or a service stop: the installation under way ends as Cancel ends
// it, without the question, and the program exits with the code that the signal would have given.
void CSetupWindow::endOnSignal(int signal)
{
    // Without an installation page there is no run to abandon; clearing confirmClose lets the
    // window go without the cancel question.
    if (instPage)
        instPage->abandonRun(
            QStringLiteral("Setup received %1").arg(CTerminationSignals::signalName(signal)));
    confirmClose = 0;
    // For example, signal 15 gives the exit code 143.
    QCoreApplication::exit(signalExitBase + signal);
}

// The start page is made and set up in every run; its frame joins the stack only when there is a
// window.
void CSetupWindow::setupWindow()
{
    if (window)
        stack = new QStackedWidget;

    CSetupStartPage* start = new CSetupStartPage(&runMode, this);
    startPage = start;
    pages.append(start);
    if (window)
        stack->addWidget(start->makePageFrame(window));
    start->setupPage();

    if (window) {
        QVBoxLayout* column = new QVBoxLayout;
        // The page stack takes all spare height, while the button row keeps its own.
        column->addWidget(stack, 100);
        column->addLayout(makeButtonRow(), 0);
        window->setLayout(column);

        // The focus rules get the forward buttons, Cancel, Back and the two stop buttons apart, so
        // that each group is handled by its role.
        focusRules.setButtonRow(window,
            {nextButton, downloadButton, installButton, applyButton, finishButton}, cancelButton, backButton,
            {stopDownloadButton, stopInstallButton});
        displayButtons();
        connectButtons();
    }

    // Both branches go through a zero timer, so they run only once the event loop has started,
    // after the constructor has returned; without a setup directory outside graphical setup, the
    // run just quits.
    if (runMode == RUN_SETUP || getSetupDirectory()) {
        QTimer::singleShot(0, this, &CSetupWindow::recoverThenDownload);
    } else {
        confirmClose = 0;
        QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
    }
}

// The buttons, boxes and status below the pages, those that only some pages show hidden.
QHBoxLayout* CSetupWindow::makeButtonRow()
{
    stopDownloadButton = new QPushButton(QStringLiteral("Stop download"));
    stopInstallButton = new QPushButton(QStringLiteral("Stop installation"));
    clearTempBox = new QCheckBox(QStringLiteral("clear temporary files"));
    showDirsBox = new QCheckBox(QStringLiteral("show installed dirs"));
    statusLabel = new CSetupStatusLabel;
    backButton = new QPushButton(QStringLiteral("Back"));
    nextButton = new QPushButton(QStringLiteral("Next"));
    downloadButton = new QPushButton(QStringLiteral("Download"));
    installButton = new QPushButton(QStringLiteral("Install"));
    applyButton = new QPushButton(QStringLiteral("Apply"));
    cancelButton = new QPushButton(QStringLiteral("Cancel"));
    finishButton = new QPushButton(QStringLiteral("Finish"));
    // Next is the default button, so Return goes to it when no other button has the focus.
    nextButton->setDefault(true);
    // A focused button takes Return or Enter itself, as in a dialog.
    for (QPushButton* button : {stopDownloadButton, stopInstallButton, backButton, nextButton, downloadButton,
             installButton, applyButton, cancelButton, finishButton})
        button->setAutoDefault(true);

    QHBoxLayout* row = new QHBoxLayout;
    row->addWidget(stopDownloadButton, 0);
    row->addWidget(stopInstallButton, 0);
    row->addWidget(statusLabel, 0);
    // The stretch of 1000 keeps the stop buttons and the status at the left and the boxes and
    // wizard buttons at the right.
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

    // At first only the status, Back, Next, Cancel and Finish show; the rest are hidden until a
    // page needs them.
    stopDownloadButton->hide();
    stopInstallButton->hide();
    downloadButton->hide();
    installButton->hide();
    applyButton->hide();
    // Both boxes start checked even while hidden, so their choices are on unless the user clears
    // them.
    clearTempBox->setChecked(true);
    showDirsBox->setChecked(true);
    clearTempBox->hide();
    showDirsBox->hide();
    return row;
}

void CSetupWindow::connectButtons()
{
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

// A scheme of two or more characters, such as http, keeps the address as given; a single-character
// scheme is replaced by "file".
void CSetupWindow::setBaseURL(const QUrl& url)
{
    baseUrl = url;
    if (baseUrl.scheme().size() > 1)
        return;
    if (baseUrl.scheme().isEmpty()) {
        // A bare path, also a relative one: a file address that loads needs an absolute path.
        const QString path = url.path(QUrl::FullyDecoded);
        // A relative path is resolved against the current directory: for example, "../data" run
        // from "/tmp/x" becomes the file address of "/tmp/data".
        baseUrl = QUrl::fromLocalFile(QDir::cleanPath(QDir::current().absoluteFilePath(path)));
    } else {
        baseUrl.setScheme(QStringLiteral("file"));
    }
}

QString CSetupWindow::serverDirectory(int mode)
{
    // Trailing slashes of the configured server address are dropped first, so exactly one slash
    // comes before "download9".
    return withoutEndSlashes(QStringLiteral(MORV_SERVER_URL)) + QLatin1Char('/')
        + (mode == RUN_SETUP ? QStringLiteral("download9/setup/")
                             : QStringLiteral("download9/update/macosx-x86_64/"));
}

// For example, the stamp "a b" is encoded as "a%20b": setup asks for "sm_taska%20b.xml", every
// other mode for "sm_task.xml?a%20b"; an empty stamp gives "sm_task.xml" or "sm_task.xml?".
QString CSetupWindow::taskFileAddress(const QString& base, int mode, const QString& stamp)
{
    // The stamp comes from the command line: encoded, it stays inside the file name or the query.
    const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(stamp));
    const QString directory = withoutEndSlashes(base) + QLatin1Char('/');
    if (mode == RUN_SETUP)
        return directory + QStringLiteral("sm_task") + encoded + QStringLiteral(".xml");
    return directory + QStringLiteral("sm_task.xml") + QLatin1Char('?') + encoded;
}

QString CSetupWindow::checkFetchName(const QString& name)
{
    // The name is HTML-escaped and quoted, so that markup in a name shows as text in the message.
    const QString shown = QLatin1Char('"') + name.toHtmlEscaped() + QLatin1Char('"');
    if (name.startsWith(QLatin1Char('/')) || name.startsWith(QLatin1Char('\\')) || QDir::isAbsolutePath(name))
        return QStringLiteral("Error in data structure: the fetched file name %1 is an absolute path")
            .arg(shown);
    // The address decodes "%2e" to ".", so an encoded parent segment leads out as well.
    const QRegularExpression separator(QStringLiteral("[/\\\\]"));
    const QString decoded = QUrl::fromPercentEncoding(name.toUtf8());
    // Both separators split the name, so "a\..\b" is refused like "a/../b", and "a/%2e%2e/b" is
    // refused after decoding; a segment such as "..x" passes.
    if (name.split(separator).contains(QStringLiteral(".."))
        || decoded.split(separator).contains(QStringLiteral("..")))
        return QStringLiteral("Error in data structure: the fetched file name %1 leads out of its directory")
            .arg(shown);
    // Any of * ? [ ] anywhere in the name refuses it.
    for (const QChar c : name) {
        if (c == QLatin1Char('*') || c == QLatin1Char('?') || c == QLatin1Char('[') || c == QLatin1Char(']'))
            return QStringLiteral(
                "Error in data structure: the fetched file name %1 holds wildcard characters")
                .arg(shown);
    }
    return QString();
}

QString CSetupWindow::contentDirectory(
    bool updateRoad, const QString& updateTmpDir, const QString& localData, const QString& userTmpDir)
{
    if (updateRoad)
        return updateTmpDir;
    return localData.isEmpty() ? userTmpDir : localData;
}

// Everything that the recovery of a half done update needs is local: it comes first, and what
// the server does is reported after it.
void CSetupWindow::recoverThenDownload()
{
    // This runs only when the restore directory marks an interrupted update; the automatic run
    // prints its banner first, so the recovery's reports follow it.
    if (updateGuard.recoversBeforeFetch()) {
        if (runMode == RUN_AUTO)
            printAutoBanner();
        QString error;
        const BoxesBeforeWindow boxes(window);
        if (!updateGuard.recoverBeforeFetch(error)) {
            // A failed recovery ends the run before the task file is ever requested.
            failUpdates(error);
            QCoreApplication::quit();
            return;
        }
    }
    downloadTaskXML();
}

void CSetupWindow::downloadTaskXML()
{
    // This also runs again after new proxy settings, so phase, destination and memory limit are
    // set anew on each call.
    connectDownloadManager(true);
    phase = TaskFilePhase;
    manager.setDestination(qtx::DownloadManager::MemoryDestination);
    manager.setMemoryLimit(setupDataLimit);

    QString base;
    // A base that is already set keeps exactly one trailing slash; otherwise the server directory
    // of the run mode is used.
    if (!baseUrl.isEmpty())
        base = withoutEndSlashes(baseUrl.toString()) + QLatin1Char('/');
    else
        base = serverDirectory(runMode);
    baseUrl = QUrl(base, QUrl::TolerantMode);

    // An "sm_data" directory beside the program overrides every base, so the task file and setup
    // data are read from it; otherwise localDataDir is left empty.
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
    // Only the end of the queue matters; every other status is ignored.
    if (d.status != qtx::DownloadData::QueueEmpty)
        return;

    if (d.error != 0) {
        // A run with no visible window, other than the automatic run, ends at once with the error
        // text and shows no box.
        if (!isVisibleWindow() && runMode != RUN_AUTO) {
            lastError = d.makeErrorMessage(appName);
            confirmClose = 0;
            QCoreApplication::quit();
            return;
        }
        // Only a network problem while the task file loads offers the proxy dialog; any other
        // error, and every error in setup data, is shown and marks the start page as failed.
        if (!d.networkProblem || phase == SetupDataPhase) {
            d.makeErrorMessage(window, appName);
            startPage->downloadFailed();
        } else {
            const QString text = appName
                + QStringLiteral(
                    " has encountered a network problem that may relate to proxy settings:<h3><i>")
                + d.errorString.toHtmlEscaped()
                + QStringLiteral(" </i></h3>Would you like to revise your network<br>proxy settings now?");
            bool retry = false;
            if (message(window, MSG_QUESTION, QStringLiteral("Connection error"), text,
                    QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes)
                == QMessageBox::Yes) {
                qtx::ProxyDialog dialog(nullptr);
                if (dialog.exec() == QDialog::Accepted) {
                    writeProxyAuthentication();
                    retry = true;
                }
            }
            // Accepted proxy settings fetch the task file again from the start through a zero
            // timer, so the current download's handling returns first.
            if (retry) {
                QTimer::singleShot(0, this, &CSetupWindow::downloadTaskXML);
                return;
            }
            startPage->downloadFailed();
        }
        // After the report, a run without a window ends with the error text.
        if (!window) {
            lastError = d.makeErrorMessage(appName);
            confirmClose = 0;
            QCoreApplication::quit();
        }
        return;
    }

    // A finished setup-data download is handed to fetchSetupData, which reads the buffer for the
    // current fetch element.
    if (phase == SetupDataPhase) {
        QTimer::singleShot(0, this, &CSetupWindow::fetchSetupData);
        return;
    }

    if (!qtx::setXMLContent(task, manager.buffer)) {
        taskFileRefused(QStringLiteral("Download data is corrupt, try again."));
        return;
    }
    // A document that parses but holds no page element is taken as a redirected answer and
    // refused.
    if (task.elementsByTagName(QStringLiteral("page")).isEmpty()) {
        taskFileRefused(QStringLiteral(
            "Connection problems: apparent request redirection. Check your network/proxy settings."));
        return;
    }
    // Only graphical setup preprocesses the task by the expert setting and the platform key.
    if (runMode == RUN_SETUP)
        taskPreProc(expert, oskey, task);
    phase = SetupDataPhase;
    // fetchIndex -1 tells fetchSetupData that no buffer is waiting, so it starts its search at the
    // first fetch element.
    fetchIndex = -1;
    QTimer::singleShot(0, this, &CSetupWindow::fetchSetupData);
}

void CSetupWindow::taskFileRefused(const QString& text)
{
    startPage->downloadFailed();
    lastError = text;
    // lastError is kept in both cases; only a visible window shows the box and stays open.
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
    // A run without a window has nobody to wait for, also after a question made it RUN_AUTO_ASKED.
    if (startsWithoutWindow(runMode) || !window) {
        confirmClose = 0;
        QCoreApplication::quit();
    } else {
        message(window, MSG_ERROR, QStringLiteral("Setup error"), lastError, QMessageBox::Ok,
            QMessageBox::NoButton);
    }
}

void CSetupWindow::fetchSetupData()
{
    const QDomNodeList fetches = task.elementsByTagName(QStringLiteral("fetch"));

    // A fetchIndex of 0 or more means the buffer holds that element's file; it is stored under
    // type, or "type,ref" when ref is given, so type "list" with ref "core" gives "list,core", and
    // a later fetch with the same key replaces the earlier data.
    if (fetchIndex >= 0) {
        const QDomElement element = fetches.item(fetchIndex).toElement();
        const QString type = element.attribute(QStringLiteral("type")).trimmed();
        const QString name = element.firstChild().nodeValue().trimmed();
        const QString ref = element.attribute(QStringLiteral("ref")).trimmed();
        // An element without a name refuses the whole task.
        if (element.isNull() || name.isEmpty()) {
            dataStructureError(QStringLiteral("Error in data structure"));
            return;
        }
        const QString key = ref.isEmpty() ? type : type + QLatin1Char(',') + ref;
        setupData[key] = manager.buffer;
        setupFiles[key] = name;
    }

    // This keeps the index from falling below -1, so the loop below always starts at the element
    // after the last one fetched.
    fetchIndex = qMax(fetchIndex, -1);
    QString name;
    // Fetch elements whose first child is not text are passed over; once the last one is passed
    // with no name, configure runs on what was stored.
    while (fetchIndex < fetches.count() - 1 && name.isEmpty()) {
        ++fetchIndex;
        const QDomNode child = fetches.item(fetchIndex).firstChild();
        if (!child.isNull() && child.isText())
            name = child.nodeValue().trimmed();
    }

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
    // Each segment encoded, so that "#", "%" or "?" in a name request the file of that name.
    QStringList segments = name.split(QLatin1Char('/'));
    for (QString& segment : segments)
        segment = QString::fromLatin1(QUrl::toPercentEncoding(segment));
    // The base is taken fully encoded, so that escapes already in it are not decoded before the
    // encoded segments are joined to it.
    manager.download(QUrl(withoutEndSlashes(baseUrl.toString(QUrl::FullyEncoded)) + QLatin1Char('/')
            + segments.join(QLatin1Char('/')),
        QUrl::TolerantMode));
}
