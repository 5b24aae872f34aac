#include "setup_base.h"

#include "engine/setup_restoredir.h"
#include "frame/setup_resources.h"
#include "frame/setup_utils.h"
#include "platform/credentialstore.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QNetworkProxy>
#include <QRect>
#include <QScreen>
#include <QSettings>
#include <QStackedWidget>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <algorithm>

namespace {

const QPoint defaultPos(200, 200);
const QSize defaultSize(400, 400);
// Room kept on the screen for the window manager's title bar and borders, which are not part of
// the stored size and are not known before the window shows.
const QSize windowFrameRoom(32, 64);

// The rectangle moved and, when it is larger, shrunk into the area with room for the frame, so
// that the title bar and the button row stay within reach.
QRect fittedInto(const QRect& wanted, const QRect& area)
{
    if (area.isEmpty())
        return wanted;
    const QSize size = wanted.size().boundedTo(area.size() - windowFrameRoom).expandedTo(QSize(1, 1));
    const int x = qBound(area.left(), wanted.x(),
        qMax(area.left(), area.right() + 1 - windowFrameRoom.width() - size.width()));
    const int y = qBound(area.top(), wanted.y(),
        qMax(area.top(), area.bottom() + 1 - windowFrameRoom.height() - size.height()));
    return QRect(QPoint(x, y), size);
}

// Earlier versions kept the proxy login here in a reversible scrambling; it is dropped unread.
void removeOldProxyLogin(QSettings* settings)
{
    for (const char* key : {"pxu", "pxw"}) {
        if (settings->contains(QLatin1String(key)))
            settings->remove(QLatin1String(key));
    }
}

bool isUsableProxyType(int type)
{
    switch (type) {
    case QNetworkProxy::DefaultProxy:
    case QNetworkProxy::Socks5Proxy:
    case QNetworkProxy::HttpProxy:
    case QNetworkProxy::HttpCachingProxy:
    case QNetworkProxy::FtpCachingProxy:
        return true;
    default:
        return false;
    }
}

} // namespace

CSetupBase::CSetupBase(int mode, bool downloadOnly, QString stamp, QObject* parent)
    : QObject(parent)
    , settings(new QSettings(QStringLiteral("MORV"), QStringLiteral("morvpm")))
    , runMode(std::max(mode, 0))
    , downloadOnly(downloadOnly)
    , appName(QStringLiteral("Setup"))
    , stamp(stamp)
{
}

CSetupBase::~CSetupBase()
{
    if (window)
        writeSizeSettings();
    writeDataSettings();
    settings->sync();
    delete settings;
    settings = nullptr;
    // The pages are ours, but they go before the download manager that they may still use: a
    // page ends what it has under way (a transfer, the unpack script) as it goes.
    const QList<CSetupPage*> owned = pages;
    pages.clear();
    startPage = nullptr;
    titlePage = nullptr;
    selPage = nullptr;
    dirPage = nullptr;
    dnlPage = nullptr;
    instPage = nullptr;
    uListPage = nullptr;
    updatePage = nullptr;
    for (CSetupPage* page : owned) {
        if (page->parent() == this)
            delete page;
    }
}

QWidget* CSetupBase::makeWindow(QWidget* parent)
{
    if (window)
        return window;
    initSetupResources();
    window = new QWidget(parent);
    window->installEventFilter(this);
    window->setWindowTitle(QStringLiteral("MORV 9 Setup Manager (v324)"));
    window->setWindowIcon(QIcon(QStringLiteral(":/images/morvsetup.png")));
    readSizeSettings();
    return window;
}

void CSetupBase::readProxyAuthentication()
{
    removeOldProxyLogin(settings);
    const int type = settings->value(QStringLiteral("ptype"), 3).toInt();
    const QString host = settings->value(QStringLiteral("proxy"), QString()).toString();
    const int port = settings->value(QStringLiteral("port"), -1).toInt();
    // A proxy without a login is as valid as one with: the user may have accepted it so.
    if (!isUsableProxyType(type) || host.isEmpty() || port <= 0 || port > 65535)
        return;
    QString user, password;
    CCredentialStore::readProxyCredentials(user, password);
    QNetworkProxy::setApplicationProxy(
        QNetworkProxy(QNetworkProxy::ProxyType(type), host, quint16(port), user, password));
}

void CSetupBase::writeProxyAuthentication()
{
    const QNetworkProxy proxy = QNetworkProxy::applicationProxy();
    removeOldProxyLogin(settings);
    settings->setValue(QStringLiteral("ptype"), int(proxy.type()));
    settings->setValue(QStringLiteral("proxy"), proxy.hostName());
    settings->setValue(QStringLiteral("port"), int(proxy.port()));
    settings->sync();
    CCredentialStore::writeProxyCredentials(proxy.user(), proxy.password());
}

void CSetupBase::readSizeSettings()
{
    if (!window)
        return;
    const QPoint pos = settings->value(QStringLiteral("pos"), defaultPos).toPoint();
    const QSize size = settings->value(QStringLiteral("size"), defaultSize).toSize();
    const QRect stored(pos, size);
    // The screen that shows most of the stored rectangle; one that it meets on none of them has
    // been detached, and the window opens as on the first start.
    QScreen* shownOn = nullptr;
    qint64 shownArea = 0;
    for (QScreen* screen : QGuiApplication::screens()) {
        const QRect common = stored.intersected(screen->availableGeometry());
        const qint64 area = qint64(common.width()) * common.height();
        if (!common.isEmpty() && area > shownArea) {
            shownOn = screen;
            shownArea = area;
        }
    }
    // The first start's window stays as it always was.
    const bool saved
        = settings->contains(QStringLiteral("pos")) || settings->contains(QStringLiteral("size"));
    const QRect fitted = shownOn && saved ? fittedInto(stored, shownOn->availableGeometry())
        : shownOn                         ? stored
                                          : QRect(defaultPos, defaultSize);
    window->resize(fitted.size());
    window->move(fitted.topLeft());
}

void CSetupBase::writeSizeSettings()
{
    if (!window)
        return;
    settings->setValue(QStringLiteral("pos"), window->pos());
    settings->setValue(QStringLiteral("size"), window->size());
}

void CSetupBase::readDataSettings()
{
    for (CSetupPage* page : qAsConst(pages))
        page->readSettings(settings);
}

void CSetupBase::writeDataSettings()
{
    for (CSetupPage* page : qAsConst(pages))
        page->writeSettings(settings);
}

bool CSetupBase::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Close) {
        const bool keepOpen = closeEvent(event);
        // A close event arrives accepted; keeping the window open needs it refused too.
        if (keepOpen)
            event->ignore();
        return keepOpen;
    }
    return QObject::eventFilter(watched, event);
}

bool CSetupBase::closeEvent(QEvent*)
{
    return false;
}

void CSetupBase::show()
{
    if (!window)
        return;
    window->show();
    window->raise();
}

void CSetupBase::setTimeout(int msecs)
{
    timeout = msecs;
    if (msecs > 0)
        QTimer::singleShot(msecs, this, &CSetupBase::timeIsOut);
}

void CSetupBase::timeIsOut()
{
    if (timeout <= 0)
        return;
    confirmClose = 0;
    if (window)
        window->close();
    else
        QCoreApplication::exit(0);
}

bool CSetupBase::getSetupDirectory()
{
    setupDir = getSetupDir();
    if (setupDir.isEmpty()) {
        if (runMode != RUN_CHECK_SILENT)
            message1(window, MSG_ERROR, runMode, QStringLiteral("No MORV setup"),
                QStringLiteral("Path to MORV installation cannot be identified.<br><br>Make sure that ")
                    + appName + QStringLiteral(" is started from within MORV directory named '")
                    + restoredir::installationDirName + QStringLiteral("'."),
                QMessageBox::Ok, QMessageBox::NoButton);
        return false;
    }
    if (!QFileInfo(setupDir).isWritable() && runMode != RUN_CHECK_SILENT && !downloadOnly) {
        message1(window, MSG_ERROR, runMode, QStringLiteral("No write privileges"),
            appName + QStringLiteral(" does not have write privileges for MORV setup at<br><br>")
                + setupDir.toHtmlEscaped() + QStringLiteral("<br><br>Please re-start ") + appName
                + QStringLiteral(" in administrative account."),
            QMessageBox::Ok, QMessageBox::NoButton);
        return false;
    }
    restoreDir = getRestoreDir(setupDir);
    if (!QFileInfo(restoreDir).isDir()) {
        if (runMode != RUN_CHECK_SILENT) {
            // The suite's web site is the help desk's host unless the settings name another.
            const QString defaultSite
                = QUrl(QStringLiteral(MORV_HELP_URL)).resolved(QUrl(QStringLiteral("/"))).toString();
            QUrl site(settings->value(QStringLiteral("website"), defaultSite).toString());
            // "downloads" lies inside the site, also when its address lacks the final "/".
            site.setPath(restoredir::withSlash(site.path()));
            const QString downloads
                = site.resolved(QUrl(QStringLiteral("downloads"))).toString().toHtmlEscaped();
            message1(window, MSG_ERROR, runMode, QStringLiteral("Not a binary distribution"),
                QStringLiteral("Update can be applied only to MORV binary (precompiled) distributions "
                               "obtained directly from MORV web-site at<br><br>")
                    + QStringLiteral("<a href=\"") + downloads + QStringLiteral("\">") + downloads
                    + QStringLiteral("</a>")
                    + QStringLiteral("<br><br>Please contact MORV if you think that this message is "
                                     "displayed in error."),
                QMessageBox::Ok, QMessageBox::NoButton);
        }
        return false;
    }
    return true;
}

QMessageBox::StandardButton CSetupBase::message(QWidget* parent, MSG_TYPE kind, const QString& title,
    const QString& text, QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    if (kind == MSG_QUESTION && runMode == RUN_AUTO) {
        if (window)
            window->setVisible(true);
        runMode = RUN_AUTO_ASKED;
    }
    return message1(parent, kind, runMode, title, text, buttons, defaultButton);
}

void CSetupBase::connectDownloadManager(bool connectSelf)
{
    QObject::disconnect(&manager, nullptr, nullptr, nullptr);
    if (connectSelf)
        connect(&manager, &qtx::DownloadManager::progress, this, &CSetupBase::downloadProgress);
}

CSetupPage* CSetupBase::currentPage() const
{
    if (!window || !stack)
        return nullptr;
    return pages.value(stack->currentIndex(), nullptr);
}

void CSetupBase::downloadProgress(qtx::DownloadData)
{
}
