/*
 * Drives the setup window through Qt Test: the static helpers that build server addresses and
 * check fetched names, the button row and the walk between pages, focus and width across page
 * changes, the pages and fetched data made from fixture task files, the failure boxes, the close
 * question, dependency checks, and the proxy question and its retry. Windows come from makeWindow,
 * which points each one at the local fixture server and keeps it in a list that cleanup empties
 * after every test function, also resetting the application proxy. Modal boxes are answered by a
 * ModalScript whose steps run in order and whose seen list records each box for comparison. Small
 * helpers read back the shown buttons, the start and title page labels, and the widget beside a
 * dialog label.
 */
#include "app/setup_window.h"
#include "components/setup_dirpage.h"
#include "components/setup_selpage.h"
#include "frame/setup_startpage.h"
#include "frame/setup_titlepage.h"
#include "platform/credentialstore.h"

#include "common/isolatedsettings.h"
#include "common/modalscript.h"
#include "common/testpaths.h"
#include "common/testpeers.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QNetworkProxy>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QtTest>

#include <functional>

// Registers the button enum as a metatype so that closeQuestion_data can use it as a column type
// and QFETCH can read it back; without it the data table would not compile.
Q_DECLARE_METATYPE(QMessageBox::StandardButton)

namespace {

// Returns the texts of the buttons in the bottom row that are not explicitly hidden, in row order,
// so a test can compare the visible set with one list such as {"Back", "Next", "Cancel"}.
QStringList visibleRow(const CSetupWindow& w)
{
    // Collects the texts in row order; widgets that are not buttons add nothing.
    QStringList shown;
    // The same order as the row layout checked in buttonRow, minus the status label and the
    // spacer, which carry no button text.
    const QList<QWidget*> row {w.stopDownloadButton, w.stopInstallButton, w.clearTempBox, w.showDirsBox,
        w.backButton, w.nextButton, w.downloadButton, w.installButton, w.applyButton, w.cancelButton,
        w.finishButton};
    for (QWidget* widget : row) {
        // isHidden reads the widget's own hidden flag rather than whether it is on screen, so the
        // result does not depend on whether the window is mapped yet.
        if (!widget->isHidden()) {
            // The check boxes count as buttons here as well, because QCheckBox derives from
            // QAbstractButton, so their texts appear in the list when shown.
            if (auto* button = qobject_cast<QAbstractButton*>(widget))
                shown << button->text();
        }
    }
    // Empty when every button in the row is hidden.
    return shown;
}

// The widget in the same grid row right of the label with that text.
QWidget* besideLabel(QWidget* dialog, const QString& text)
{
    // Every grid layout under the dialog is searched and the first label whose text matches
    // exactly wins, so two labels with the same text would always give the widget beside the first
    // one found.
    for (QGridLayout* grid : dialog->findChildren<QGridLayout*>()) {
        for (int r = 0; r < grid->rowCount(); ++r) {
            // Stops one column short of the end, so that the cell at c + 1 can exist; a label in
            // the last column never matches.
            for (int c = 0; c + 1 < grid->columnCount(); ++c) {
                // itemAtPosition returns null for empty cells, which the next line guards against
                // before asking for the widget.
                QLayoutItem* item = grid->itemAtPosition(r, c);
                auto* label = item ? qobject_cast<QLabel*>(item->widget()) : nullptr;
                if (label && label->text() == text) {
                    // The cell right of the label may be empty or hold a layout rather than a
                    // widget; both give nullptr.
                    QLayoutItem* next = grid->itemAtPosition(r, c + 1);
                    return next ? next->widget() : nullptr;
                }
            }
        }
    }
    // No grid holds a label with that text.
    return nullptr;
}

// A free port that the proxy dialog's port box can hold.
quint16 freeLowPort()
{
    // The starting point depends on the process id so that parallel test runs tend to probe
    // different ports; for example pid 12345 gives 12345 % 6000 = 345 and a start of 3345.
    const int start = 3000 + int(QCoreApplication::applicationPid() % 6000);
    // At most 6000 attempts, walking upward from the start and wrapping.
    for (int i = 0; i < 6000; ++i) {
        // The offset wraps modulo 6999, so every port tried lies between 3000 and 9998; from the
        // start 3345 the tries are 3345, 3346 and so on.
        const quint16 port = quint16(3000 + (start - 3000 + i) % 6999);
        // The probe is destroyed at the end of each iteration, which stops it listening and leaves
        // the port free for the proxy that the caller starts on it.
        QTcpServer probe;
        if (probe.listen(QHostAddress::LocalHost, port))
            return port;
    }
    // Zero when no port in the range could be bound; the caller treats zero as failure.
    return 0;
}

// Serves files of a directory for a given number of requests and then stops listening, so that
// the next connection is refused: a server that goes away in the middle of the fetch chain.
class VanishingServer : public QTcpServer {
public:
    // answers is the number of complete requests served before the server closes; each request
    // counts once, whatever file it asks for.
    VanishingServer(const QString& directory, int answers)
        : directory(directory)
        , answersLeft(answers)
    {
        // Every pending connection is taken in one go, and each socket gets its own readyRead
        // handler.
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = nextPendingConnection())
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { answer(socket); });
        });
    }

private:
    // Answers one request on the socket: waits until the header is complete, serves the named file
    // with status 200 and closes the connection.
    void answer(QTcpSocket* socket)
    {
        // Data may arrive in several pieces, so it is gathered until the blank line that ends an
        // HTTP header appears.
        request += socket->readAll();
        if (!request.contains("\r\n\r\n"))
            return;
        // The request line reads "GET /path HTTP/1.1", so the second space-separated token is the
        // path; a malformed line gives an empty path.
        const QByteArray path = request.split(' ').value(1);
        request.clear();
        // The path is appended to the directory as it stands, so "/sm_task-midchain.xml" becomes
        // directory + "/sm_task-midchain.xml".
        QFile file(directory + QString::fromLatin1(path));
        // A file that cannot be opened still gets a 200 answer, with an empty body.
        const QByteArray body = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        // Content-Length and Connection: close let the client know where the body ends without
        // waiting for more.
        socket->write("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: "
            + QByteArray::number(body.size()) + "\r\n\r\n" + body);
        // One request per connection: the socket is closed after each answer.
        socket->disconnectFromHost();
        // Once the count reaches zero the server stops listening, so the next connection attempt
        // is refused rather than left waiting; with 3 the fourth request fails.
        if (--answersLeft == 0)
            close();
    }

    // Directory whose files are served; request paths are appended to it.
    QString directory;
    // Requests still to be answered before the server stops listening.
    int answersLeft;
    // Header bytes gathered so far, cleared after each complete request.
    QByteArray request;
};

// Text of the server label on page 0, or an empty string when there is no page or no label yet;
// the failure tests look for serverError in it.
QString startLabelText(const CSetupWindow& w)
{
    // pages.value(0) gives null on an empty list, so a window with no pages yields the empty
    // string rather than a crash.
    auto* start = static_cast<CSetupStartPage*>(w.pages.value(0));
    return start && start->serverLabel ? start->serverLabel->text() : QString();
}

// Left label text of the title page at that index; qobject_cast yields null for pages of another
// type, which then give an empty string.
QString leftLabelText(const CSetupWindow& w, int index)
{
    auto* page = qobject_cast<CSetupTitlePage*>(w.pages.value(index));
    return page && page->leftLabel ? page->leftLabel->text() : QString();
}

// Part of the start page text shown when the server cannot be reached; tests look for it as a
// substring rather than comparing the whole label.
const char* const serverError = "cannot download data from server";

}

// Each test function either calls a static helper of CSetupWindow directly or builds a window from
// a fixture task file chosen by its stamp and checks pages, buttons, focus, fetched data or the
// boxes it shows.
class tst_SetupWindow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void serverDirectory_data();
    void serverDirectory();
    void taskFileAddress_data();
    void taskFileAddress();
    void setBaseURL_data();
    void setBaseURL();
    void checkFetchName_data();
    void checkFetchName();
    void contentDirectory_data();
    void contentDirectory();

    void buttonRow();
    void walk();
    void advanceWithoutNext();
    void focusAfterPageChange_data();
    void focusAfterPageChange();
    void focusAfterCancelDeclined_data();
    void focusAfterCancelDeclined();
    void focusAndWidthOnAnInstallation();
    void pagesMade_data();
    void pagesMade();
    void fetchKeys();
    void noPageMade();
    void failures_data();
    void failures();
    void connectionLostDuringFetch();
    void closeQuestion_data();
    void closeQuestion();
    void finishClosesWithoutQuestion();
    void checkDependencies_data();
    void checkDependencies();
    void proxyQuestionDeclined_data();
    void proxyQuestionDeclined();
    void proxyRetryThroughTinyproxy();

private:
    // A graphical setup window whose task file is sm_task<stamp>.xml of the fixtures.
    CSetupWindow* makeWindow(const QString& stamp, const QUrl& base = QUrl());

    // Keeps the settings that the windows read and write away from the user's own, as checked in
    // initTestCase.
    IsolatedSettings settings;
    // Serves the window fixtures over HTTP for the whole run; started in initTestCase and stopped
    // in cleanupTestCase.
    testpeers::HttpServer server;
    // Windows made by makeWindow, deleted in cleanup after each test function.
    QList<CSetupWindow*> windows;
    // Whether a keyring answered the probe in initTestCase; when false, proxyRetryThroughTinyproxy
    // does not insist that credentials reached it.
    bool keyringAvailable = false;
};

void tst_SetupWindow::initTestCase()
{
    // The isolated settings must be in place before any window reads them.
    QVERIFY(settings.isValid());
    // A service name of its own keeps the test's stored proxy credentials apart from any others.
    CCredentialStore::setServiceName(QStringLiteral("morvsm-test-window"));
    // The keyring counts as there when it takes an entry and gives it back.
    QString user, password;
    // The probe needs a session bus address, a successful write and a read that returns the same
    // user name; all three calls pass the same limit of 5000.
    keyringAvailable = !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")
        && CCredentialStore::writeProxyCredentials(QStringLiteral("probe"), QStringLiteral("p"), 5000)
        && CCredentialStore::readProxyCredentials(user, password, 5000) && user == QLatin1String("probe");
    // Writing empty credentials removes the probe entry again, so the later tests start without
    // stored credentials.
    CCredentialStore::writeProxyCredentials(QString(), QString(), 5000);
    if (!keyringAvailable)
        qWarning("no unlocked Secret Service collection: proxy credentials are checked in memory only");
    // The tests close and hide windows freely; without this, closing the last one would quit the
    // application in the middle of the run.
    QApplication::setQuitOnLastWindowClosed(false);
    // Serves the fixtures/window directory; the error text explains a failed start.
    QVERIFY2(
        server.start(testpaths::fixturesDir() + QStringLiteral("/window")), qPrintable(server.errorString()));
}

void tst_SetupWindow::cleanupTestCase()
{
    // Stops the fixture server started in initTestCase.
    server.stop();
    // Clears whatever credentials proxyRetryThroughTinyproxy stored, so nothing outlives the run.
    CCredentialStore::writeProxyCredentials(QString(), QString());
}

void tst_SetupWindow::cleanup()
{
    // Proxy tests set an application-wide proxy, which would otherwise reach the next test
    // function's requests.
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    for (CSetupWindow* w : windows) {
        // Zero lets the window go without the close question, which would otherwise open a modal
        // box that no script answers.
        w->confirmClose = 0;
        // A window whose frame was never made has no window widget to hide.
        if (w->window)
            w->window->hide();
        delete w;
    }
    // Every window has been deleted, so the list must not keep dangling pointers for the next
    // test.
    windows.clear();
}

CSetupWindow* tst_SetupWindow::makeWindow(const QString& stamp, const QUrl& base)
{
    // The first argument true makes a graphical window; the stamp selects the fixture task file
    // sm_task<stamp>.xml.
    auto* w = new CSetupWindow(true, QStringLiteral("osx64"), -1, false, stamp, nullptr);
    // Recorded before anything can fail, so cleanup deletes the window even if a check aborts the
    // test.
    windows << w;
    // An empty base means the fixture server; failure and proxy tests pass their own.
    w->setBaseURL(base.isEmpty() ? server.url() : base);
    // Showing starts the fetch of the task file, which is why tests then wait with QTRY for pages
    // to appear.
    w->show();
    return w;
}

// Mode 0 is graphical setup and uses the setup directory; modes 1 to 4 all use the same update
// directory.
void tst_SetupWindow::serverDirectory_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("path");

    QTest::newRow("graphical setup") << 0 << "download9/setup/";
    QTest::newRow("silent check") << 2 << "download9/update/macosx-x86_64/";
    QTest::newRow("active check") << 3 << "download9/update/macosx-x86_64/";
    QTest::newRow("automatic update") << 4 << "download9/update/macosx-x86_64/";
    QTest::newRow("automatic update after a question") << 1 << "download9/update/macosx-x86_64/";
}

// Compares serverDirectory(mode) with the built-in server address, normalised to end with one
// slash, plus the row's path.
void tst_SetupWindow::serverDirectory()
{
    QFETCH(int, mode);
    QFETCH(QString, path);
    // The address is fixed when the program is built, through the MORV_SERVER_URL macro.
    QString server = QStringLiteral(MORV_SERVER_URL);
    if (!server.endsWith(QLatin1Char('/')))
        server += QLatin1Char('/');
    // Guards against a build whose server address is not HTTPS.
    QVERIFY2(server.startsWith(QLatin1String("https://")), qPrintable(server));
    QCOMPARE(CSetupWindow::serverDirectory(mode), server + path);
}

// In setup mode the stamp becomes part of the file name, in check modes a query; characters that
// would change the address are percent-encoded.
void tst_SetupWindow::taskFileAddress_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("stamp");
    QTest::addColumn<QString>("address");

    // Ends with a slash; the row without one checks that the slash is added.
    const QString server = QStringLiteral("https://dist.example.org/download9/setup/");
    QTest::newRow("setup, no stamp") << server << 0 << "" << server + "sm_task.xml";
    QTest::newRow("setup, stamp in the name") << server << 0 << "15a" << server + "sm_task15a.xml";
    QTest::newRow("setup, base without slash")
        << "https://dist.example.org/download9/setup" << 0 << "" << server + "sm_task.xml";
    QTest::newRow("active check, stamp as query") << server << 3 << "15a" << server + "sm_task.xml?15a";
    // An empty stamp in a check mode still leaves the "?" that starts the query.
    QTest::newRow("silent check, empty stamp leaves a bare ?")
        << server << 2 << "" << server + "sm_task.xml?";
    // Slashes and # are encoded, so "../../x#y" stays inside the name as
    // "sm_task..%2F..%2Fx%23y.xml" instead of climbing directories or starting a fragment.
    QTest::newRow("setup, stamp cannot leave the name")
        << server << 0 << "../../x#y" << server + "sm_task..%2F..%2Fx%23y.xml";
    // &, = and space are encoded, so the stamp cannot add a second query parameter.
    QTest::newRow("check, stamp cannot add parameters")
        << server << 2 << "a&b=c d" << server + "sm_task.xml?a%26b%3Dc%20d";
    // A file URL base gets the same file name as a web base.
    QTest::newRow("local directory") << "file:///data/mirror" << 0 << ""
                                     << "file:///data/mirror/sm_task.xml";
}

// Calls the static helper directly with the row's base, mode and stamp; no window is made.
void tst_SetupWindow::taskFileAddress()
{
    QFETCH(QString, base);
    QFETCH(int, mode);
    QFETCH(QString, stamp);
    QFETCH(QString, address);
    QCOMPARE(CSetupWindow::taskFileAddress(base, mode, stamp), address);
}

// Local paths become file URLs with any trailing slash dropped, relative ones resolved against the
// current directory with dot segments removed, while web addresses keep their form.
void tst_SetupWindow::setBaseURL_data()
{
    QTest::addColumn<QString>("uri");
    QTest::addColumn<QString>("base");

    QTest::newRow("absolute path") << "/data/mirror"
                                   << "file:///data/mirror";
    QTest::newRow("absolute path with slash") << "/data/mirror/"
                                              << "file:///data/mirror";
    // The expected value is computed from the current directory, so the row holds wherever the
    // test runs.
    QTest::newRow("relative path becomes absolute")
        << "mirror/dist" << QUrl::fromLocalFile(QDir::currentPath() + "/mirror/dist").toString();
    QTest::newRow("dot segments are resolved")
        << "./a/../mirror" << QUrl::fromLocalFile(QDir::currentPath() + "/mirror").toString();
    QTest::newRow("web address unchanged") << "http://example.org/dist/"
                                           << "http://example.org/dist/";
}

// Builds a non-graphical window with no stamp only to read baseUrl back after setBaseURL.
void tst_SetupWindow::setBaseURL()
{
    QFETCH(QString, uri);
    QFETCH(QString, base);
    CSetupWindow w(false, QStringLiteral("osx64"), -1, false, QString(), nullptr);
    // TolerantMode parses the bare paths of the rows as the helper receives them from the command
    // line.
    w.setBaseURL(QUrl(uri, QUrl::TolerantMode));
    QCOMPARE(w.baseUrl.toString(), base);
}

// An empty refusal means the name is accepted; otherwise it is the end of the message
// checkFetchName gives.
void tst_SetupWindow::checkFetchName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("refusal");

    QTest::newRow("plain name") << "listing.txt"
                                << "";
    QTest::newRow("name in a subdirectory") << "data/extra.txt"
                                            << "";
    // Two dots inside a name are not a parent segment, so "a..b" is accepted.
    QTest::newRow("dots inside a name") << "a..b/c.tar.gz"
                                        << "";
    QTest::newRow("absolute") << "/etc/passwd"
                              << "is an absolute path";
    QTest::newRow("parent segment") << "data/../../x"
                                    << "leads out of its directory";
    QTest::newRow("parent segment alone") << ".."
                                          << "leads out of its directory";
    // A backslash separates segments too, so "..\\" is refused just like "../".
    QTest::newRow("backslash parent segment") << "data\\..\\x"
                                              << "leads out of its directory";
    // Percent-encoded dots are decoded before the check, in either case of hex digit, so "%2e%2E"
    // counts as "..".
    QTest::newRow("encoded parent segment") << "data/%2e%2E/x"
                                            << "leads out of its directory";
    // After decoding, "a..b.txt" has dots only inside a name and passes.
    QTest::newRow("encoded dots inside a name") << "a%2e%2eb.txt"
                                                << "";
    QTest::newRow("star") << "*.pck"
                          << "holds wildcard characters";
    QTest::newRow("question mark") << "a?.txt"
                                   << "holds wildcard characters";
    QTest::newRow("brackets") << "a[12].txt"
                              << "holds wildcard characters";
}

// An accepted name gives an empty string; a refused one gives the full message with the name
// HTML-escaped.
void tst_SetupWindow::checkFetchName()
{
    QFETCH(QString, name);
    QFETCH(QString, refusal);
    const QString text = CSetupWindow::checkFetchName(name);
    if (refusal.isEmpty()) {
        QCOMPARE(text, QString());
    } else {
        QCOMPARE(text,
            QStringLiteral("Error in data structure: the fetched file name \"%1\" %2")
                .arg(name.toHtmlEscaped(), refusal));
    }
}

// On the update road the restore tmp directory is used even when a local sm_data exists; on the
// setup road a local sm_data wins and otherwise the per-user tmp directory is used.
void tst_SetupWindow::contentDirectory_data()
{
    QTest::addColumn<bool>("updateRoad");
    QTest::addColumn<QString>("localData");
    QTest::addColumn<QString>("directory");

    QTest::newRow("update road with sm_data") << true << "/inst/bin/sm_data"
                                              << "/inst/restore/tmp";
    QTest::newRow("update road without sm_data") << true << ""
                                                 << "/inst/restore/tmp";
    QTest::newRow("setup road with sm_data") << false << "/x/sm_data"
                                             << "/x/sm_data";
    QTest::newRow("setup road without sm_data") << false << ""
                                                << "/home/u/morvsm_tmp";
}

// The second and fourth arguments are fixed, so each row shows which of them, or the local data
// path, is chosen.
void tst_SetupWindow::contentDirectory()
{
    QFETCH(bool, updateRoad);
    QFETCH(QString, localData);
    QFETCH(QString, directory);
    QCOMPARE(CSetupWindow::contentDirectory(updateRoad, QStringLiteral("/inst/restore/tmp"), localData,
                 QStringLiteral("/home/u/morvsm_tmp")),
        directory);
}

// Checks how the window is laid out: the page stack above the button row, then the row's order,
// stretches, texts and initial states.
void tst_SetupWindow::buttonRow()
{
    CSetupWindow* w = makeWindow(QStringLiteral("-walk"));
    auto* column = qobject_cast<QVBoxLayout*>(w->window->layout());
    QVERIFY(column);
    // Two items: the page stack and the button row.
    QCOMPARE(column->count(), 2);
    QCOMPARE(column->itemAt(0)->widget(), static_cast<QWidget*>(w->stack));
    // The stack takes all spare height (stretch 100) and the row none (stretch 0).
    QCOMPARE(column->stretch(0), 100);
    auto* row = qobject_cast<QHBoxLayout*>(column->itemAt(1)->layout());
    QVERIFY(row);
    QCOMPARE(column->stretch(1), 0);

    // The nullptr stands for the spacer item after the status label; a spacer has no widget, so
    // item->widget() is null there.
    const QList<QWidget*> order {w->stopDownloadButton, w->stopInstallButton, w->statusLabel, nullptr,
        w->clearTempBox, w->showDirsBox, w->backButton, w->nextButton, w->downloadButton, w->installButton,
        w->applyButton, w->cancelButton, w->finishButton};
    QCOMPARE(row->count(), order.size());
    QStringList texts;
    for (int i = 0; i < row->count(); ++i) {
        QLayoutItem* item = row->itemAt(i);
        QCOMPARE(item->widget(), order.at(i));
        // Only the spacer stretches (1000); every widget keeps its own width.
        QCOMPARE(row->stretch(i), order.at(i) ? 0 : 1000);
        if (auto* button = qobject_cast<QAbstractButton*>(item->widget()))
            texts << button->text();
    }
    // The check box texts are included, since check boxes are buttons too.
    QCOMPARE(texts,
        (QStringList {"Stop download", "Stop installation", "clear temporary files", "show installed dirs",
            "Back", "Next", "Download", "Install", "Apply", "Cancel", "Finish"}));
    QCOMPARE(w->statusLabel->text(), QString());
    // Both boxes start checked; walk shows useFinishAsClose(false) clearing the first.
    QVERIFY(w->clearTempBox->isChecked());
    QVERIFY(w->showDirsBox->isChecked());
    // The start page shows only Cancel.
    QCOMPARE(w->stack->currentIndex(), 0);
    QCOMPARE(visibleRow(*w), QStringList {"Cancel"});
}

// Walks the two-page fixture with the buttons and with moveBack and moveForward, then exercises
// the setters for button texts and check box states.
void tst_SetupWindow::walk()
{
    CSetupWindow* w = makeWindow(QStringLiteral("-walk"));
    QCOMPARE(w->stack->currentIndex(), 0);
    QCOMPARE(visibleRow(*w), QStringList {"Cancel"});

    // Page 1 exists only once the task file has been fetched and parsed, hence the wait.
    QTRY_COMPARE(w->stack->count(), 2);
    QCOMPARE(w->stack->currentIndex(), 1);
    QCOMPARE(w->pages.size(), 2);
    QCOMPARE(visibleRow(*w), (QStringList {"Back", "Next", "Cancel"}));
    QVERIFY(w->lastError.isEmpty());
    QVERIFY(!w->isExpired());
    // -1 for both counts: this task fetches no update list.
    QCOMPARE(w->getNofNewUpdates(), -1);
    QCOMPARE(w->getTotalNofUpdates(), -1);
    QCOMPARE(
        leftLabelText(*w, 1), QStringLiteral("<b>Welcome</b> to Version 9 for macOS and Intel processor"));
    // No fetch element: nothing fetched.
    QVERIFY(w->setupData.isEmpty());
    QVERIFY(w->setupFiles.isEmpty());

    // Next on the last page keeps it.
    w->nextButton->click();
    QCOMPARE(w->stack->currentIndex(), 1);

    w->backButton->click();
    QCOMPARE(w->stack->currentIndex(), 0);
    QCOMPARE(visibleRow(*w), QStringList {"Cancel"});
    // moveBack on the first page stays there.
    w->moveBack();
    QCOMPARE(w->stack->currentIndex(), 0);
    w->moveForward();
    QCOMPARE(w->stack->currentIndex(), 1);
    QCOMPARE(visibleRow(*w), (QStringList {"Back", "Next", "Cancel"}));

    w->setInstallButtonText(QStringLiteral("Uninstall"));
    QCOMPARE(w->installButton->text(), QStringLiteral("Uninstall"));
    // false turns Finish into Close and unchecks the clear-temporary-files box; true checks it
    // again.
    w->useFinishAsClose(false);
    QCOMPARE(w->finishButton->text(), QStringLiteral("Close"));
    QCOMPARE(w->clearTempBox->isChecked(), false);
    w->useFinishAsClose(true);
    QCOMPARE(w->clearTempBox->isChecked(), true);
    // false disables the show-installed-dirs box.
    w->activateVerboseCheckBox(false);
    QCOMPARE(w->showDirsBox->isEnabled(), false);
    // No installation page: neither box is shown.
    QCOMPARE(w->clearTempBox->isHidden(), true);
    QCOMPARE(w->showDirsBox->isHidden(), true);
}

// The fixture's page 1 shows only Cancel and moves to page 2 by itself; the 10 second limit allows
// for the page's wait.
void tst_SetupWindow::advanceWithoutNext()
{
    CSetupWindow* w = makeWindow(QStringLiteral("-advance"));
    QTRY_COMPARE(w->stack->count(), 3);
    QCOMPARE(w->stack->currentIndex(), 1);
    QCOMPARE(visibleRow(*w), QStringList {"Cancel"});
    QTRY_COMPARE_WITH_TIMEOUT(w->stack->currentIndex(), 2, 10000);
    QCOMPARE(visibleRow(*w), (QStringList {"Back", "Next", "Cancel"}));
}

// Each row repeats the test once with mouse clicks and once with Return.
void tst_SetupWindow::focusAfterPageChange_data()
{
    QTest::addColumn<bool>("mouse"); // the buttons clicked, else Return pressed where the focus is
    QTest::newRow("keyboard") << false;
    QTest::newRow("mouse") << true;
}

// After every page change the focus rests on the page's first input or its default button, so
// that Return goes on; what the status line said stays with the page that was left.
void tst_SetupWindow::focusAfterPageChange()
{
    // true clicks the button; false presses Return on the focused widget, so the keyboard path
    // works only if focus is right after each page change.
    QFETCH(bool, mouse);
    // The download page makes the per-user directory in the home directory.
    QTemporaryDir home;
    // Both variables are saved and restored by the scope guard, so later tests see the environment
    // as before.
    const QByteArray savedHome = qgetenv("HOME");
    const QByteArray savedCache = qgetenv("XDG_CACHE_HOME");
    qputenv("HOME", home.path().toUtf8());
    // Without XDG_CACHE_HOME the cache is expected to fall under the temporary HOME, which keeps
    // downloads out of the real home directory.
    qunsetenv("XDG_CACHE_HOME");
    const auto restore = qScopeGuard([&] {
        qputenv("HOME", savedHome);
        // An originally unset variable is left unset rather than set to empty.
        if (!savedCache.isEmpty())
            qputenv("XDG_CACHE_HOME", savedCache);
    });

    CSetupWindow* w = makeWindow(QStringLiteral("-keys"));
    QTRY_COMPARE(w->stack->count(), 5);
    // Focus only lands on widgets of the active window, so the window is made active before the
    // first focus check.
    QApplication::setActiveWindow(w->window);
    QVERIFY(QTest::qWaitForWindowActive(w->window));
    const auto focused = [] { return QApplication::focusWidget(); };
    // With the keyboard, Return goes to whatever has focus, or to the window when nothing has.
    const auto go = [&](QPushButton* button) {
        if (mouse)
            QTest::mouseClick(button, Qt::LeftButton);
        else
            QTest::keyClick(focused() ? focused() : w->window, Qt::Key_Return);
    };

    QCOMPARE(w->stack->currentIndex(), 1);
    // The title page puts focus on Next; QTRY allows for focus arriving after activation.
    QTRY_COMPARE(focused(), static_cast<QWidget*>(w->nextButton));
    // The width stays as it is on every page, whatever the status line says.
    const int width = w->window->width();
    QList<int> widths;
    const auto measure = [&] {
        // Posted layout requests are processed first, so a width change caused by new text shows
        // before it is measured.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        widths << w->window->width();
    };

    go(w->nextButton);
    QCOMPARE(w->stack->currentIndex(), 2);
    // Page 2 focuses a line edit on the page itself, not one elsewhere in the window.
    QVERIFY(qobject_cast<QLineEdit*>(focused()) && w->stack->currentWidget()->isAncestorOf(focused()));
    measure();

    go(w->nextButton);
    QCOMPARE(w->stack->currentIndex(), 3);
    // Page 3 puts focus on Download, its default action.
    QCOMPARE(focused(), static_cast<QWidget*>(w->downloadButton));
    measure();

    go(w->downloadButton);
    // Download runs asynchronously; the status line reports the end.
    QTRY_COMPARE(w->statusLabel->text(), QString(" Download finished successfully"));
    QCOMPARE(focused(), static_cast<QWidget*>(w->nextButton));
    measure();
    // A long error text in the status line must not widen the window; the next measure checks
    // that.
    w->statusLabel->setText(
        QStringLiteral("<font color=\"red\">Download data of %1 is corrupt (MD5 sum mismatch); "
                       "go back/cancel and retry</font>")
            .arg(QString("a-package-file-with-a-long-name-").repeated(3)));
    measure();

    go(w->nextButton);
    QCOMPARE(w->stack->currentIndex(), 4);
    // Moving to page 4 clears the status line, since its text belongs to the page that was left.
    QCOMPARE(w->statusLabel->text(), QString());
    QCOMPARE(focused(), static_cast<QWidget*>(w->finishButton));
    measure();
    // Every measured width equals the width on the title page.
    QCOMPARE(widths, QVector<int>(widths.size(), width).toList());

    // Back passes over the download page; a word left in the status line goes with the page.
    w->statusLabel->setText(QStringLiteral("Download interrupted."));
    // Back from page 4 returns to page 2, not to the download page 3.
    QTest::mouseClick(w->backButton, Qt::LeftButton);
    QCOMPARE(w->stack->currentIndex(), 2);
    QCOMPARE(w->statusLabel->text(), QString());
    QVERIFY(qobject_cast<QLineEdit*>(focused()) && w->stack->currentWidget()->isAncestorOf(focused()));
    w->confirmClose = 0;
}

// Rows cover Cancel on the title page and the directories page, and Cancel reached from the
// keyboard.
void tst_SetupWindow::focusAfterCancelDeclined_data()
{
    QTest::addColumn<int>("page"); // the stack index where Cancel is pressed
    QTest::addColumn<bool>("mouse"); // Cancel clicked, else reached with Tab and pressed with Space
    // Names the widget that should hold focus before Cancel and again after the question is
    // declined.
    QTest::addColumn<QString>("focusAfter"); // "Next" or "edit"
    QTest::newRow("title page, Cancel clicked") << 1 << true << "Next";
    QTest::newRow("directories page, Cancel clicked") << 2 << true << "edit";
    QTest::newRow("title page, Cancel from the keyboard") << 1 << false << "Next";
}

// Cancel answered No: the focus is back where it was, and Return goes on instead of asking again.
void tst_SetupWindow::focusAfterCancelDeclined()
{
    // page is the stack index reached with Next before Cancel is pressed.
    QFETCH(int, page);
    QFETCH(bool, mouse);
    QFETCH(QString, focusAfter);
    CSetupWindow* w = makeWindow(QStringLiteral("-keys"));
    QTRY_COMPARE(w->stack->count(), 5);
    QApplication::setActiveWindow(w->window);
    QVERIFY(QTest::qWaitForWindowActive(w->window));
    // Advances one page per click until the stack index reaches the row's page.
    while (w->stack->currentIndex() < page)
        w->nextButton->click();
    // The window's own focus, which it keeps while the question has the screen.
    const auto focusName = [w] {
        // The window's own focus widget stays set while a modal box is active, unlike
        // QApplication::focusWidget.
        QWidget* focused = w->window->focusWidget();
        return focused == w->nextButton         ? QStringLiteral("Next")
            : focused == w->cancelButton        ? QStringLiteral("Cancel")
            : qobject_cast<QLineEdit*>(focused) ? QStringLiteral("edit")
                                                : QStringLiteral("other");
    };
    QTRY_COMPARE(focusName(), focusAfter);

    // A second No is queued so that, if Return were to ask again, the box would still be answered
    // and the seen count would show it.
    ModalScript script({ModalScript::click(QMessageBox::No), ModalScript::click(QMessageBox::No)});
    if (mouse) {
        QTest::mouseClick(w->cancelButton, Qt::LeftButton);
    } else {
        // TabFocusReason puts focus on Cancel as Tab would, so Space presses it from the keyboard.
        w->cancelButton->setFocus(Qt::TabFocusReason);
        QCOMPARE(focusName(), QStringLiteral("Cancel"));
        QTest::keyClick(w->cancelButton, Qt::Key_Space);
    }
    // Exactly one question was asked, and No left the window open.
    QCOMPARE(script.seen.size(), 1);
    QVERIFY(w->window->isVisible());
    // Declining restores focus to where it was before Cancel was pressed.
    QCOMPARE(focusName(), focusAfter);

    // Active again, as the window manager makes it once the question is gone.
    QApplication::setActiveWindow(w->window);
    QVERIFY(QTest::qWaitForWindowActive(w->window));
    // Once active again, the application focus matches the window's own.
    QCOMPARE(QApplication::focusWidget(), w->window->focusWidget());
    // Return now triggers the restored default button and moves one page on; the seen count
    // staying at one shows Cancel was not pressed again.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QCOMPARE(script.seen.size(), 1);
    QCOMPARE(w->stack->currentIndex(), page + 1);
    w->confirmClose = 0;
}

// On a destination that holds everything already, the selection page offers nothing to go on
// with: reached by mouse, the focus must not fall to Cancel (Return would ask to cancel the
// setup) but rests in the list, where the user can choose, and the installed-folder text of the directories
// page wraps instead of widening the window.
void tst_SetupWindow::focusAndWidthOnAnInstallation()
{
    // Builds a destination that looks installed: a restore catalogue and an extra directory under
    // morv-9.
    QTemporaryDir destination;
    QVERIFY(QDir().mkpath(destination.path() + QStringLiteral("/morv-9/restore")));
    QVERIFY(QDir().mkpath(destination.path() + QStringLiteral("/morv-9/a")));
    QFile catalogue(destination.path() + QStringLiteral("/morv-9/restore/restores.xml"));
    QVERIFY(catalogue.open(QIODevice::WriteOnly));
    catalogue.close();
    // The directories page takes its starting destination from this setting.
    QSettings(QStringLiteral("MORV"), QStringLiteral("morvpm"))
        .setValue(QStringLiteral("directories/destination"), destination.path());

    CSetupWindow* w = makeWindow(QStringLiteral("-installed"));
    // This fixture makes six pages, start page included.
    QTRY_COMPARE(w->stack->count(), 6);
    QApplication::setActiveWindow(w->window);
    QVERIFY(QTest::qWaitForWindowActive(w->window));
    // Pending layout requests are applied before the reference width is read.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    const int width = w->window->width();
    QStringList seen;
    // Records "index:focus:width" after each step, so one comparison at the end shows the whole
    // walk.
    const auto look = [&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QWidget* focused = QApplication::focusWidget();
        seen << QStringLiteral("%1:%2:%3")
                    .arg(w->stack->currentIndex())
                    .arg(focused == w->cancelButton                         ? QStringLiteral("Cancel")
                            : focused == w->nextButton                      ? QStringLiteral("Next")
                            : focused && focused == w->currentPage()->frame ? QStringLiteral("page")
                            : qobject_cast<QTreeWidget*>(focused)           ? QStringLiteral("list")
                            : qobject_cast<QLineEdit*>(focused)             ? QStringLiteral("edit")
                                                                            : QStringLiteral("other"))
                    .arg(w->window->width() == width
                            ? QStringLiteral("same width")
                            : QStringLiteral("width %1, was %2").arg(w->window->width()).arg(width));
    };

    look();
    QTest::mouseClick(w->nextButton, Qt::LeftButton);
    look();
    // The directories page has recognised the installation at the destination.
    QVERIFY(w->dirPage->existingInstall);
    QTest::mouseClick(w->nextButton, Qt::LeftButton);
    look();
    // With everything installed there is nothing to choose, so Next stays disabled.
    QVERIFY(!w->nextButton->isEnabled());
    // Return where the focus rests does nothing: no question, the page stays.
    ModalScript script({ModalScript::click(QMessageBox::No)});
    // Return on the list must not trigger Cancel; the queued No would answer a question if one
    // came, and seen would show it.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QCOMPARE(script.seen, QStringList());
    QCOMPARE(w->currentPage(), static_cast<CSetupPage*>(w->selPage));
    QTest::mouseClick(w->backButton, Qt::LeftButton);
    look();
    QTest::mouseClick(w->backButton, Qt::LeftButton);
    look();
    // Focus returns to the same place on each page revisited, and the width never changes.
    QCOMPARE(seen,
        (QStringList {"1:Next:same width", "2:edit:same width", "3:list:same width", "2:edit:same width",
            "1:Next:same width"}));

    // The window stores its destination when it goes; the next tests start from their task's.
    windows.removeOne(w);
    w->confirmClose = 0;
    w->window->hide();
    delete w;
    QSettings(QStringLiteral("MORV"), QStringLiteral("morvpm"))
        .remove(QStringLiteral("directories/destination"));
}

// Each stamp selects a task file; labels are the left label texts of the pages after the start
// page, empty for a page that has none or is not a title page.
void tst_SetupWindow::pagesMade_data()
{
    QTest::addColumn<QString>("stamp");
    QTest::addColumn<QStringList>("labels");
    QTest::addColumn<bool>("expired");

    QTest::newRow("ignored, unknown and switched-off pages")
        << "-skipped" << QStringList {"the one page made"} << false;
    QTest::newRow("conditions resolved in graphical setup")
        << "-conditions" << QStringList {"first", "second"} << false;
    // Both rows of this case give empty labels.
    QTest::newRow("two title pages: the later one counts") << "-twotitles" << QStringList {"", ""} << false;
    QTest::newRow("expired title page") << "-expired" << QStringList {""} << true;
}

void tst_SetupWindow::pagesMade()
{
    QFETCH(QString, stamp);
    QFETCH(QStringList, labels);
    QFETCH(bool, expired);

    CSetupWindow* w = makeWindow(stamp);
    // The stack moves to the first task page once all pages are made.
    QTRY_COMPARE(w->stack->currentIndex(), 1);
    // pages and the stack both include the start page at index 0.
    QCOMPARE(w->pages.size(), 1 + labels.size());
    QCOMPARE(w->stack->count(), 1 + labels.size());
    QStringList shown;
    for (int i = 1; i < w->pages.size(); ++i)
        shown << leftLabelText(*w, i);
    QCOMPARE(shown, labels);
    // The expired fixture's title page marks the window as expired.
    QCOMPARE(w->isExpired(), expired);
}

// The task file names four fetches; setupFiles maps each key to its file name and setupData holds
// the fetched bytes under the same keys.
void tst_SetupWindow::fetchKeys()
{
    CSetupWindow* w = makeWindow(QStringLiteral("-fetches"));
    QTRY_COMPARE(w->stack->count(), 2);

    // An empty key is the fetch without a key; "directory,extra" shows a composite key kept as
    // written.
    const QMap<QString, QString> files {{"", "listing.txt"}, {"directory", "listing2.txt"},
        {"directory,extra", "data/extra.txt"}, {"updates_list", "updates.xml"}};
    QCOMPARE(w->setupFiles, files);
    QCOMPARE(w->setupData.keys(), files.keys());
    QCOMPARE(w->setupData.value("directory"), QByteArray("second listing\n"));
    // The fetched bytes are kept as they are, including the NUL byte: ten bytes in all.
    QCOMPARE(w->setupData.value("directory,extra"), QByteArray("extra\0tail", 10));
    QCOMPARE(w->setupData.value(""), QByteArray("0123456789ABCDEF0123456789ABCDEF 12 pkg-a.tar.gz\n"));
}

void tst_SetupWindow::noPageMade()
{
    // A task file that makes no page leaves only the start page, with no error shown.
    CSetupWindow* w = makeWindow(QStringLiteral("-nopages"));
    // Page creation sets the time-out to -1; a value of its own shows when it has run.
    w->timeout = 5;
    // Waits until page creation has run, which sets the time-out back to -1.
    QTRY_COMPARE(w->timeout, -1);
    QCOMPARE(w->pages.size(), 1);
    QCOMPARE(w->stack->count(), 1);
    QCOMPARE(w->stack->currentIndex(), 0);
    QCOMPARE(visibleRow(*w), QStringList {"Cancel"});
    QVERIFY(!startLabelText(*w).contains(serverError));
    QVERIFY(w->lastError.isEmpty());
    QVERIFY(!w->isExpired());
    // With no page after the start page, moveForward keeps the index at 0.
    w->moveForward();
    QCOMPARE(w->stack->currentIndex(), 0);
    QCOMPARE(visibleRow(*w), QStringList {"Cancel"});
}

// Each row names the box text expected, the setupData keys fetched before the failure, and a
// server path to use as base when the task file is not one of the fixtures.
void tst_SetupWindow::failures_data()
{
    QTest::addColumn<QString>("stamp");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QString>("base"); // a path of the server; empty: the fixtures

    QTest::newRow("corrupt task file")
        << "-corrupt"
        << "|Download error|Download data is corrupt, try again." << QStringList() << "";
    QTest::newRow("task file without page") << "-nopage"
                                            << "|Download error|Connection problems: apparent request "
                                               "redirection. Check your network/proxy settings."
                                            << QStringList() << "";
    // The %1 in the box text is replaced with the address of the missing file before comparing.
    QTest::newRow("fetched file missing on the server")
        << "-fetch404"
        << "File not found on server|Setup has not found a file on the server:<h3><i>Error transferring %1 - "
           "server "
           "replied: File not found </i></h3>The file is not on the server: the distribution there is "
           "incomplete.<br><br><i>Please tell the maker of the distribution, or try again once it is "
           "complete.</i>|"
        << QStringList {"directory"} << "";
    // The name is refused before any request is made for it; the earlier "directory" fetch is
    // kept.
    QTest::newRow("fetched name leading out of the directory")
        << "-fetchunsafe"
        << "|Setup error|Error in data structure: the fetched file name \"../sm_task-walk.xml\" leads out of "
           "its directory"
        << QStringList {"directory"} << "";
    // Deep enough to overflow the stack inside QDom.
    QTest::newRow("task file nested 50000 deep")
        << ""
        << "|Download error|Download data is corrupt, try again." << QStringList() << "/special/deep/";
    // The answer never ends; the transfer is stopped once it passes 16777216 bytes.
    QTest::newRow("task file without end")
        << ""
        << "Connection error|Setup has encountered a network problem:<h3><i>The answer from %1 is larger "
           "than 16777216 bytes: the transfer was stopped </i></h3>This is likely to be due to an "
           "intermittent<br>unavailability of one of the web-servers.<br><br><i>Please try again later "
           "on.</i>|"
        << QStringList() << "/special/endless/";
}

// Every failure shows one box, puts serverError in the start page, keeps only the start page and
// leaves the window open.
void tst_SetupWindow::failures()
{
    QFETCH(QString, stamp);
    QFETCH(QString, box);
    QFETCH(QStringList, keys);
    QFETCH(QString, base);
    // With the fixtures the failing file is /missing.xml; with a special base it is the task file
    // under that path.
    box.replace(QStringLiteral("%1"),
        base.isEmpty() ? server.url(QStringLiteral("/missing.xml")).toString()
                       : server.url(base + QStringLiteral("sm_task.xml")).toString());

    // The script is made before the window so that it is ready for a box that opens while the task
    // file loads.
    ModalScript script({ModalScript::click(QMessageBox::Ok)});
    CSetupWindow* w = makeWindow(stamp, base.isEmpty() ? QUrl() : server.url(base));
    QTRY_COMPARE(script.seen.size(), 1);
    QCOMPARE(script.seen.first(), box);
    QVERIFY2(startLabelText(*w).contains(serverError), qPrintable(startLabelText(*w)));
    QCOMPARE(w->setupData.keys(), keys);
    // The box must be gone before the window is checked.
    QTRY_VERIFY(!QApplication::activeModalWidget());
    QCOMPARE(w->stack->count(), 1);
    QCOMPARE(w->stack->currentIndex(), 0);
    QVERIFY(w->window->isVisible());
}

// The fixture's task file names several fetches; the server closes after three answers, so the
// following request is refused in the middle of the chain.
void tst_SetupWindow::connectionLostDuringFetch()
{
    // The task file and two setup data files are served; the third is refused.
    VanishingServer vanishing(testpaths::fixturesDir() + QStringLiteral("/window"), 3);
    // Port 0 lets the system choose a free port, read back below through serverPort.
    QVERIFY(vanishing.listen(QHostAddress::LocalHost, 0));
    ModalScript script({ModalScript::click(QMessageBox::Ok)});
    CSetupWindow* w = makeWindow(QStringLiteral("-midchain"),
        QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(vanishing.serverPort())));
    // Up to 15 seconds for the refused connection to be reported.
    QTRY_COMPARE_WITH_TIMEOUT(script.seen.size(), 1, 15000);
    // A network problem while setup data loads shows the box; the proxy question is only for the task file.
    QCOMPARE(script.seen.first(),
        QStringLiteral("Connection error|Setup has encountered a network problem:<h3><i>Connection refused "
                       "</i></h3>This is likely to be due to an intermittent<br>unavailability of one of the "
                       "web-servers.<br><br><i>Please try again later on.</i>|"));
    QTRY_VERIFY(!QApplication::activeModalWidget());
    QVERIFY2(startLabelText(*w).contains(serverError), qPrintable(startLabelText(*w)));
    // setupFiles and setupData keep only what arrived before the refusal.
    QCOMPARE(w->setupFiles,
        (QMap<QString, QString> {{"directory", "listing.txt"}, {"updates_list", "updates.xml"}}));
    QCOMPARE(w->setupData.value("updates_list"),
        QByteArray("<?xml version=\"1.0\"?>\n<updates version=\"v1.02\"/>\n"));
    QCOMPARE(w->stack->count(), 1);
    QCOMPARE(w->stack->currentIndex(), 0);
    QVERIFY(w->window->isVisible());
}

// Closing the window asks first; the answer decides whether it stays open.
void tst_SetupWindow::closeQuestion_data()
{
    QTest::addColumn<QMessageBox::StandardButton>("answer");
    QTest::addColumn<bool>("stays");

    QTest::newRow("No keeps the window") << QMessageBox::No << true;
    QTest::newRow("Yes closes it") << QMessageBox::Yes << false;
}

void tst_SetupWindow::closeQuestion()
{
    QFETCH(QMessageBox::StandardButton, answer);
    QFETCH(bool, stays);

    CSetupWindow* w = makeWindow(QStringLiteral("-walk"));
    QTRY_COMPARE(w->stack->count(), 2);
    ModalScript script({ModalScript::click(answer)});
    // close() triggers the question synchronously; the script answers it before close returns.
    w->window->close();
    QCOMPARE(script.seen,
        QStringList {"|Cancel Setup|The Setup is about to be aborted. If you say yes, the software will "
                     "not be installed. Cancel Setup?"});
    QCOMPARE(w->window->isVisible(), stays);
}

// finishSetup hides the window and sets confirmClose to 0 without asking, so the queued No is
// never used.
void tst_SetupWindow::finishClosesWithoutQuestion()
{
    CSetupWindow* w = makeWindow(QStringLiteral("-walk"));
    QTRY_COMPARE(w->stack->count(), 2);
    ModalScript script({ModalScript::click(QMessageBox::No)});
    w->finishSetup();
    QCOMPARE(w->window->isVisible(), false);
    QCOMPARE(w->confirmClose, 0);
    QCOMPARE(script.seen, QStringList());
}

// missing lists each absent name followed by a space, in the order given, HTML-escaped; empty
// means none is missing.
void tst_SetupWindow::checkDependencies_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("missing");

    QTest::newRow("nothing required") << QStringList() << "";
    QTest::newRow("all present") << QStringList {"sh", "ls"} << "";
    // sh and ls are expected to be on any test machine, so only the invented names count as
    // missing.
    QTest::newRow("one of two missing") << QStringList {"sh", "morv-no-such-tool"} << "morv-no-such-tool ";
    QTest::newRow("two missing, in order")
        << QStringList {"morv-missing-b", "sh", "morv-missing-a"} << "morv-missing-b morv-missing-a ";
    QTest::newRow("markup in a name is shown as text") << QStringList {"<i>x"} << "&lt;i&gt;x ";
}

// checkDependencies returns true only when nothing is missing, shows the box only then, and leaves
// the page where it was.
void tst_SetupWindow::checkDependencies()
{
    QFETCH(QStringList, names);
    QFETCH(QString, missing);

    CSetupWindow* w = makeWindow(QStringLiteral("-walk"));
    QTRY_COMPARE(w->stack->count(), 2);
    ModalScript script({ModalScript::click(QMessageBox::Ok)});
    QCOMPARE(w->checkDependencies(names), missing.isEmpty());
    if (missing.isEmpty()) {
        QCOMPARE(script.seen, QStringList());
    } else {
        QCOMPARE(script.seen,
            QStringList {"|Missing dependencies|The following component(s) are not found on your "
                         "system:<p><b>"
                + missing
                + "</b><p>Setup cannot proceed further until these "
                  "components are installed. Please cancel setup, install listed components and "
                  "restart setup."});
    }
    QCOMPARE(w->stack->currentIndex(), 1);
}

// Every row ends with the proxy question declined, by No or by cancelling the proxy dialog, and
// checks that the application proxy is unchanged afterwards.
void tst_SetupWindow::proxyQuestionDeclined_data()
{
    QTest::addColumn<bool>("openDialog");
    // "refused": nothing listens; "login": tinyproxy wants one and gets none; "password": tinyproxy
    // gets a wrong one; "silent": a server that never answers, at an address with "&" in it;
    // "stalled": the same server, ended by the floor of the transfer rate before the time-out
    QTest::addColumn<QString>("peer");
    // %1 in the text is replaced by the fully encoded task file address before it is HTML-escaped.
    QTest::addColumn<QString>("errorText"); // as the question shows it; %1 the task file address
    QTest::newRow("No to the question") << false << "refused"
                                        << "Connection refused";
    QTest::newRow("Yes, then cancel in the dialog") << true << "refused"
                                                    << "Connection refused";
    QTest::newRow("proxy asks for a login") << false << "login"
                                            << "Proxy requires authentication";
    QTest::newRow("proxy refuses the password") << false << "password"
                                                << "Host requires authentication";
    // The address holds "&", "<" and ">", so the question must escape the error text rather than
    // render it.
    QTest::newRow("error text escaped in the question")
        << false << "silent"
        << "No data received from %1 for 1.5 seconds: the transfer was stopped";
    QTest::newRow("stalled task file transfer") << false << "stalled"
                                                << "Fewer than 1024 bytes received from %1 in 0.7 seconds: "
                                                   "the connection stalled and the transfer was "
                                                   "stopped";
}

// Builds the peer the row names, points a window at it and checks the proxy question and what
// follows.
void tst_SetupWindow::proxyQuestionDeclined()
{
    QFETCH(bool, openDialog);
    QFETCH(QString, peer);
    QFETCH(QString, errorText);

    // The first step answers the proxy question; with openDialog a second step closes the proxy
    // dialog with its cancel button.
    QList<ModalScript::Step> steps {ModalScript::click(openDialog ? QMessageBox::Yes : QMessageBox::No)};
    if (openDialog) {
        steps << [](QWidget* dialog) {
            for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
                if (button->text() == QLatin1String("cancel"))
                    button->click();
            }
        };
    }
    // By default the base is a free port where nothing listens, so the task file request is
    // refused.
    QUrl base(QStringLiteral("http://127.0.0.1:%1/").arg(testpeers::freePort()));
    testpeers::TinyProxy proxy;
    QTcpServer silent;
    // Requests reach the proxy only for a host name that Qt sends through a proxy, hence the skip
    // when there is none.
    if (peer == QLatin1String("login") || peer == QLatin1String("password")) {
        const QString host = testpeers::proxyReachableHost();
        if (host.isEmpty())
            QSKIP("no name of this machine that Qt sends through a proxy");
        // The proxy wants the user morv with password s3cret; "login" sends no credentials,
        // "password" sends a wrong one.
        QVERIFY2(
            proxy.start(QStringLiteral("morv"), QStringLiteral("s3cret")), qPrintable(proxy.errorString()));
        QNetworkProxy::setApplicationProxy(
            proxy.proxy(peer == QLatin1String("password") ? QStringLiteral("morv") : QString(),
                peer == QLatin1String("password") ? QStringLiteral("wrong") : QString()));
        base = server.url(QStringLiteral("/"), host);
    } else if (peer == QLatin1String("silent") || peer == QLatin1String("stalled")) {
        // The silent server accepts connections but never answers, so only a time-out ends the
        // request.
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        base = QUrl(QStringLiteral("http://127.0.0.1:%1/a&b<c>/").arg(silent.serverPort()));
    }
    // Taken after any proxy was set, so the final check compares with the proxy the window started
    // under.
    const QNetworkProxy proxyBefore = QNetworkProxy::applicationProxy();
    ModalScript script(steps);
    CSetupWindow* w = makeWindow(QStringLiteral("-walk"), base);
    // Only the silent server needs the short limit; a loaded machine may take longer through the proxy.
    if (peer == QLatin1String("silent"))
        w->manager.setTransferTimeout(1500);
    // Fewer than 1024 bytes in 0.7 seconds counts as stalled.
    if (peer == QLatin1String("stalled"))
        w->manager.setStallLimit(1024, 700);
    // Up to 15 seconds for the fetch to fail and the start page to report it.
    QTRY_VERIFY_WITH_TIMEOUT(startLabelText(*w).contains(serverError), 15000);
    QCOMPARE(script.seen.size(), openDialog ? 2 : 1);
    // The address as the window reports it: the base plus the task file name, fully encoded.
    const QString address
        = QUrl(base.toString() + QStringLiteral("sm_task-walk.xml")).toString(QUrl::FullyEncoded);
    QCOMPARE(script.seen.first(),
        QStringLiteral("|Connection error|Setup has encountered a network problem that may relate to proxy "
                       "settings:<h3><i>%1 </i></h3>Would you like to revise your network<br>proxy "
                       "settings now?")
            .arg(QString(errorText).replace(QLatin1String("%1"), address).toHtmlEscaped()));
    if (openDialog)
        QCOMPARE(script.seen.at(1), QStringLiteral("Proxy settings"));
    QTRY_VERIFY(!QApplication::activeModalWidget());
    QCOMPARE(w->stack->count(), 1);
    // Declining must not leave a proxy in force that the window set.
    QCOMPARE(QNetworkProxy::applicationProxy(), proxyBefore);
}

// The direct request fails, the user accepts the proxy question and fills the dialog, and the
// retry through an authenticating proxy succeeds; then stored settings and credentials are
// checked.
void tst_SetupWindow::proxyRetryThroughTinyproxy()
{
    const QString host = testpeers::proxyReachableHost();
    if (host.isEmpty())
        QSKIP("no name of this machine that Qt sends through a proxy");

    const QString user = QStringLiteral("morv");
    const QString password = QStringLiteral("pr0xy-s3cret");
    // freeLowPort gives a port the dialog's port box can hold.
    const quint16 proxyPort = freeLowPort();
    QVERIFY(proxyPort > 0);
    testpeers::TinyProxy proxy;
    QVERIFY2(proxy.start(user, password, proxyPort), qPrintable(proxy.errorString()));

    // Nothing listens on the server's port at first: the direct attempt is refused, and the
    // server is started while the question is open, so only the retry can reach it.
    const quint16 serverPort = testpeers::freePort();
    // The server is started only while the question is open, by the first script step.
    QProcess lateServer;
    const auto startServer = [&] {
        lateServer.start(QStringLiteral("python3"),
            {testpaths::testsDir() + QStringLiteral("/common/httpserver.py"), QStringLiteral("--port"),
                QString::number(serverPort), QStringLiteral("--dir"),
                testpaths::fixturesDir() + QStringLiteral("/window")});
        // Waits for the server's first output, up to 15 seconds, before the retry can run.
        QVERIFY(lateServer.waitForReadyRead(15000));
    };

    const auto fillDialog = [&](QWidget* dialog) {
        // The proxy type combo box stores each type as item data, so HTTP is selected by data
        // rather than by text.
        auto* type = dialog->findChild<QComboBox*>();
        QVERIFY(type);
        type->setCurrentIndex(type->findData(int(QNetworkProxy::HttpProxy)));
        auto* userEdit = qobject_cast<QLineEdit*>(besideLabel(dialog, QStringLiteral("User Id")));
        auto* passwordEdit = qobject_cast<QLineEdit*>(besideLabel(dialog, QStringLiteral("Password")));
        QVERIFY(userEdit && passwordEdit);
        // Every other line edit gets the proxy host 127.0.0.1.
        for (QLineEdit* edit : dialog->findChildren<QLineEdit*>()) {
            if (edit != userEdit && edit != passwordEdit)
                edit->setText(QStringLiteral("127.0.0.1"));
        }
        // The dialog's first spin box takes the port and its first check box is clicked; the test
        // expects exactly these to set the port and enable the login fields.
        dialog->findChild<QSpinBox*>()->setValue(proxyPort);
        dialog->findChild<QCheckBox*>()->click();
        userEdit->setText(user);
        passwordEdit->setText(password);
        // Apply must be enabled once the fields are filled; clicking it closes the dialog and
        // starts the retry.
        for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
            if (button->text() == QLatin1String("apply")) {
                QVERIFY(button->isEnabled());
                button->click();
            }
        }
    };

    // First step: start the server, then answer Yes; second step: fill the proxy dialog.
    ModalScript script({[&](QWidget* box) {
                            startServer();
                            ModalScript::click(QMessageBox::Yes)(box);
                        },
        fillDialog});
    const QUrl base(QStringLiteral("http://%1:%2/").arg(host).arg(serverPort));
    CSetupWindow* w = makeWindow(QStringLiteral("-walk"), base);
    // Two pages mean the task file arrived through the retry; up to 20 seconds.
    QTRY_COMPARE_WITH_TIMEOUT(w->stack->count(), 2, 20000);
    QCOMPARE(w->stack->currentIndex(), 1);
    // Exactly the question and the dialog were seen.
    QCOMPARE(script.seen.size(), 2);
    QVERIFY(script.seen.first().startsWith("|Connection error|"));
    QVERIFY2(!startLabelText(*w).contains(serverError), qPrintable(startLabelText(*w)));

    // The retry went through the proxy, which asks for the credentials.
    QVERIFY2(
        proxy.log().contains(QStringLiteral("GET http://%1:%2/sm_task-walk.xml").arg(host).arg(serverPort)),
        qPrintable(proxy.log()));
    const QNetworkProxy inForce = QNetworkProxy::applicationProxy();
    QCOMPARE(inForce.type(), QNetworkProxy::HttpProxy);
    QCOMPARE(inForce.port(), proxyPort);

    // sync writes the window's settings out before they are read back.
    w->settings->sync();
    QCOMPARE(w->settings->value("ptype").toInt(), int(QNetworkProxy::HttpProxy));
    QCOMPARE(w->settings->value("proxy").toString(), QStringLiteral("127.0.0.1"));
    QCOMPARE(w->settings->value("port").toInt(), int(proxyPort));
    // Neither credential key is stored in the settings, and no stored value contains the password.
    QVERIFY(!w->settings->contains("pxu"));
    QVERIFY(!w->settings->contains("pxw"));
    for (const QString& key : w->settings->allKeys())
        QVERIFY2(!w->settings->value(key).toString().contains(password), qPrintable(key));
    QString storedUser, storedPassword;
    // Credentials are read from the credential store; the keyring must have answered only when
    // initTestCase found one.
    const bool answered = CCredentialStore::readProxyCredentials(storedUser, storedPassword);
    QCOMPARE(storedUser + QLatin1Char('|') + storedPassword, user + QLatin1Char('|') + password);
    if (keyringAvailable)
        QVERIFY2(answered, "the credentials did not reach the keyring");

    // The late server and the proxy are stopped here, since no cleanup owns them.
    lateServer.kill();
    lateServer.waitForFinished(5000);
    proxy.stop();
}

QTEST_MAIN(tst_SetupWindow)
#include "tst_setupwindow.moc"
