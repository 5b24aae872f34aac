/*
 * Tests qtx::ProxyDialog through its named child widgets: its layout and texts, its own slots, the
 * state it opens in from the application proxy, when apply is enabled, which rows show for each
 * type, and what apply, cancel, escape and close do to the application proxy. init resets the
 * application proxy to no proxy before every row, so each dialog opens from the same start and an
 * earlier apply cannot leak into the next. Tests that need the dialog's own event loop go through
 * runModal; the others use a dialog that is only constructed or shown.
 */
#include "common/modalscript.h"
#include <QtTest>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <functional>

#include "qtx/proxydialog.h"

Q_DECLARE_METATYPE(QNetworkProxy::ProxyType)

namespace {

// Holds what qInstallMessageHandler returned in initTestCase; every message that is not dropped
// goes on to it unchanged.
QtMessageHandler previousHandler = nullptr;

// The offscreen plugin warns on every resize of a shown dialog; that says nothing about it.
void dropSizeHintWarning(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    // Only warnings whose text contains propagateSizeHints are dropped; other warnings and other
    // message types with that text pass through.
    if (type == QtWarningMsg && text.contains(QLatin1String("propagateSizeHints")))
        return;
    previousHandler(type, context, text);
}

// Finds a child of type T by object name. On a miss it still returns null but first logs the name,
// so a renamed or retyped widget is reported by name.
template <typename T> T* widget(QWidget* dialog, const char* name)
{
    T* found = dialog->findChild<T*>(QString::fromLatin1(name));
    if (!found)
        qWarning("no widget %s", name);
    return found;
}

// Runs the dialog modally and acts on it from inside its own event loop, as a user would.
int runModal(qtx::ProxyDialog& dialog, const std::function<void(qtx::ProxyDialog*)>& act)
{
    // Stays false unless the script saw this dialog, so a dialog that never showed gives -2 rather
    // than a result that could look like a real one.
    bool acted = false;
    ModalScript script({[&](QWidget* shown) {
        if (shown == &dialog) {
            acted = true;
            act(&dialog);
        }
        // When the act left the dialog open, done(-1) ends exec so the test cannot hang; -1 is
        // neither Accepted nor Rejected, so the callers' comparisons fail.
        if (dialog.isVisible())
            dialog.done(-1);
    }});
    const int result = dialog.exec();
    return acted ? result : -2;
}

// Shown only with a proxy type selected and authBox checked; proxyWidgets are hidden only for the
// no proxy type.
const char* const credentialWidgets[] = {"userLabel", "passwordLabel", "userEdit", "passwordEdit"};
const char* const proxyWidgets[]
    = {"hostLabel", "portLabel", "schemeLabel", "hostEdit", "portBox", "authBox"};

}

class tst_ProxyDialog : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void layoutAndTexts();
    void slotsAndSignals();
    void opensOnApplicationProxy_data();
    void opensOnApplicationProxy();
    void applyEnabled_data();
    void applyEnabled();
    void visibility_data();
    void visibility();
    void applyMakesApplicationProxy_data();
    void applyMakesApplicationProxy();
    void applyEndsSystemConfiguration();
    void cancelAndCloseLeaveProxy_data();
    void cancelAndCloseLeaveProxy();
};

// Installed once for the whole run, before any dialog is shown.
void tst_ProxyDialog::initTestCase()
{
    previousHandler = qInstallMessageHandler(dropSizeHintWarning);
}

// Runs before every row of every test, so each dialog reads no proxy unless the test sets another
// one first.
void tst_ProxyDialog::init()
{
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
}

void tst_ProxyDialog::cleanupTestCase()
{
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
}

void tst_ProxyDialog::layoutAndTexts()
{
    qtx::ProxyDialog dialog(nullptr);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Proxy settings"));
    QCOMPARE(dialog.minimumWidth(), 400);
    QVERIFY(dialog.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QCOMPARE(dialog.windowType(), Qt::Dialog);

    // The grids and rows, cell by cell: a named widget by its name, a plain label by its text.
    auto* dialogBox = qobject_cast<QVBoxLayout*>(dialog.layout());
    QVERIFY(dialogBox);
    QCOMPARE(dialogBox->count(), 2);
    auto* frame = qobject_cast<QFrame*>(dialogBox->itemAt(0)->widget());
    QVERIFY(frame);
    QCOMPARE(frame->frameShape(), QFrame::Panel);
    QCOMPARE(frame->frameShadow(), QFrame::Raised);
    QCOMPARE(frame->lineWidth(), 2);
    auto* frameBox = qobject_cast<QVBoxLayout*>(frame->layout());
    QVERIFY(frameBox);
    QCOMPARE(frameBox->count(), 3);
    auto* proxyGrid = qobject_cast<QGridLayout*>(frameBox->itemAt(0)->layout());
    auto* credentialsGrid = qobject_cast<QGridLayout*>(frameBox->itemAt(2)->layout());
    QVERIFY(proxyGrid && credentialsGrid);
    QVERIFY(frameBox->itemAt(1)->spacerItem());
    QCOMPARE(frameBox->itemAt(1)->spacerItem()->sizeHint().height(), 20);
    QCOMPARE(proxyGrid->contentsMargins(), QMargins());
    QCOMPARE(credentialsGrid->contentsMargins(), QMargins());

    // Names each cell row by row: "-" for an empty cell, the object name when set, otherwise a
    // label's text, otherwise "?". For proxyGrid the nine names read as three rows: Proxy type,
    // typeBox, a blank label; a blank label, hostLabel, portLabel; schemeLabel, hostEdit, portBox.
    const auto cells = [](QGridLayout* grid) {
        QStringList names;
        for (int row = 0; row < grid->rowCount(); ++row)
            for (int column = 0; column < grid->columnCount(); ++column) {
                QLayoutItem* item = grid->itemAtPosition(row, column);
                QWidget* w = item ? item->widget() : nullptr;
                const auto* label = qobject_cast<QLabel*>(w);
                names << (!w                         ? QStringLiteral("-")
                        : !w->objectName().isEmpty() ? w->objectName()
                        : label                      ? label->text()
                                                     : QStringLiteral("?"));
            }
        return names;
    };
    // Reads only the first three columns, which is all either grid uses in the expected cells.
    const auto stretches = [](QGridLayout* grid) {
        return QList<int>({grid->columnStretch(0), grid->columnStretch(1), grid->columnStretch(2)});
    };
    QCOMPARE(cells(proxyGrid),
        QStringList({"Proxy type", "typeBox", " ", " ", "hostLabel", "portLabel", "schemeLabel", "hostEdit",
            "portBox"}));
    QCOMPARE(stretches(proxyGrid), QList<int>({0, 100, 1}));
    // authBox fills the first two cells of row 0 because itemAtPosition returns the same item for
    // every cell it spans.
    QCOMPARE(cells(credentialsGrid),
        QStringList(
            {"authBox", "authBox", " ", "userLabel", "userEdit", " ", "passwordLabel", "passwordEdit", " "}));
    QCOMPARE(stretches(credentialsGrid), QList<int>({1, 10, 100}));

    // The two blank labels have stretch 100 and the buttons 1, so nearly all spare width goes in
    // equal shares to both sides of the buttons.
    auto* buttonRow = qobject_cast<QHBoxLayout*>(dialogBox->itemAt(1)->layout());
    QVERIFY(buttonRow);
    QStringList row;
    QList<int> rowStretch;
    for (int i = 0; i < buttonRow->count(); ++i) {
        QWidget* w = buttonRow->itemAt(i)->widget();
        const auto* label = qobject_cast<QLabel*>(w);
        // w is used without a check, so every item in this row must be a widget; a spacer item
        // here would give null.
        row << (!w->objectName().isEmpty() ? w->objectName() : label ? label->text() : "?");
        rowStretch << buttonRow->stretch(i);
    }
    QCOMPARE(row, QStringList({" ", "applyButton", "cancelButton", " "}));
    QCOMPARE(rowStretch, QList<int>({100, 1, 1, 100}));

    QCOMPARE(widget<QLabel>(&dialog, "hostLabel")->text(), QStringLiteral("Proxy host"));
    QCOMPARE(widget<QLabel>(&dialog, "portLabel")->text(), QStringLiteral("Port"));
    QCOMPARE(widget<QLabel>(&dialog, "schemeLabel")->text(), QStringLiteral("<i>http://</i>"));
    QCOMPARE(widget<QLabel>(&dialog, "userLabel")->text(), QStringLiteral("User Id"));
    QCOMPARE(widget<QLabel>(&dialog, "passwordLabel")->text(), QStringLiteral("Password"));
    QCOMPARE(widget<QLabel>(&dialog, "schemeLabel")->alignment(),
        Qt::AlignRight | Qt::AlignHCenter | Qt::AlignVCenter);

    // Each item's data is the QNetworkProxy::ProxyType as an int, in the order no proxy, HTTP,
    // HTTP caching, SOCKS5; the data rows below pick types by these indexes 0 to 3.
    auto* typeBox = widget<QComboBox>(&dialog, "typeBox");
    QStringList items;
    QList<int> types;
    for (int i = 0; i < typeBox->count(); ++i) {
        items << typeBox->itemText(i);
        types << typeBox->itemData(i).toInt();
    }
    QCOMPARE(items,
        QStringList({"No proxy (direct connection)", "HTTP proxy", "HTTP caching proxy", "SOCKS5 proxy"}));
    QCOMPARE(types,
        QList<int>({QNetworkProxy::NoProxy, QNetworkProxy::HttpProxy, QNetworkProxy::HttpCachingProxy,
            QNetworkProxy::Socks5Proxy}));

    // The range 0 to 9999 is why the dialog opens with 9999 for stored ports of 10000 and 65535.
    auto* portBox = widget<QSpinBox>(&dialog, "portBox");
    QCOMPARE(portBox->minimum(), 0);
    QCOMPARE(portBox->maximum(), 9999);
    QCOMPARE(portBox->alignment(), Qt::Alignment(Qt::AlignRight));
    QCOMPARE(widget<QLineEdit>(&dialog, "userEdit")->text(), QString());
    QCOMPARE(widget<QLineEdit>(&dialog, "passwordEdit")->text(), QString());
    QCOMPARE(widget<QLineEdit>(&dialog, "passwordEdit")->echoMode(), QLineEdit::Password);
    auto* authBox = widget<QCheckBox>(&dialog, "authBox");
    QCOMPARE(authBox->text(), QStringLiteral("requires user autentification"));
    QCOMPARE(authBox->isChecked(), false);
    QCOMPARE(widget<QPushButton>(&dialog, "applyButton")->text(), QStringLiteral("apply"));
    QCOMPARE(widget<QPushButton>(&dialog, "cancelButton")->text(), QStringLiteral("cancel"));
}

// Starting at methodOffset skips the methods QDialog and its bases declare, so the list holds only
// the dialog's own methods, in declaration order. Signals get a suffix, and none is expected.
void tst_ProxyDialog::slotsAndSignals()
{
    qtx::ProxyDialog dialog(nullptr);
    const QMetaObject* meta = dialog.metaObject();
    QStringList ownMethods;
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        ownMethods << QString::fromLatin1(method.methodSignature())
                + (method.methodType() == QMetaMethod::Signal ? " signal" : "");
    }
    QCOMPARE(ownMethods,
        QStringList({"apply()", "show_authentification()", "proxy_changed(int)", "proxy_changed()"}));

    // The argument is ignored: the slot reads the port box itself.
    widget<QLineEdit>(&dialog, "hostEdit")->setText(QStringLiteral("proxy.example.org"));
    // Blocked so that setting 0 does not run proxy_changed by itself; only the explicit call below
    // sees the box at 0.
    widget<QSpinBox>(&dialog, "portBox")->blockSignals(true);
    widget<QSpinBox>(&dialog, "portBox")->setValue(0);
    auto* applyButton = widget<QPushButton>(&dialog, "applyButton");
    QVERIFY(QMetaObject::invokeMethod(&dialog, "proxy_changed", Q_ARG(int, 8080)));
    QCOMPARE(applyButton->isEnabled(), false);
}

void tst_ProxyDialog::opensOnApplicationProxy_data()
{
    QTest::addColumn<QNetworkProxy>("proxy");
    QTest::addColumn<QString>("typeText");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("applyEnabled");

    // Both no proxy and the default type open on the HTTP item with an empty host and port 0, so
    // apply starts disabled.
    QTest::newRow("direct connection opens on HTTP") << QNetworkProxy(QNetworkProxy::NoProxy) << "HTTP proxy"
                                                     << "" << 0 << false;
    QTest::newRow("default type opens on HTTP") << QNetworkProxy(QNetworkProxy::DefaultProxy) << "HTTP proxy"
                                                << "" << 0 << false;
    QTest::newRow("HTTP proxy") << QNetworkProxy(QNetworkProxy::HttpProxy, "proxy.example.org", 3128)
                                << "HTTP proxy"
                                << "proxy.example.org" << 3128 << true;
    QTest::newRow("HTTP caching proxy")
        << QNetworkProxy(QNetworkProxy::HttpCachingProxy, "cache.example.org", 80) << "HTTP caching proxy"
        << "cache.example.org" << 80 << true;
    QTest::newRow("SOCKS5 proxy") << QNetworkProxy(QNetworkProxy::Socks5Proxy, "socks.example.org", 1080)
                                  << "SOCKS5 proxy"
                                  << "socks.example.org" << 1080 << true;
    // FtpCachingProxy has no item, so the box falls back to HTTP while the host and port are still
    // taken from the proxy.
    QTest::newRow("type without an item opens on HTTP")
        << QNetworkProxy(QNetworkProxy::FtpCachingProxy, "ftp.example.org", 21) << "HTTP proxy"
        << "ftp.example.org" << 21 << true;
    QTest::newRow("port 10000 is cut to 9999")
        << QNetworkProxy(QNetworkProxy::HttpProxy, "proxy.example.org", 10000) << "HTTP proxy"
        << "proxy.example.org" << 9999 << true;
    QTest::newRow("port 65535 is cut to 9999")
        << QNetworkProxy(QNetworkProxy::HttpProxy, "proxy.example.org", 65535) << "HTTP proxy"
        << "proxy.example.org" << 9999 << true;
    // The stored user and password are neither filled in nor shown as a checked box.
    QTest::newRow("stored credentials are not shown")
        << QNetworkProxy(QNetworkProxy::HttpProxy, "proxy.example.org", 8080, "alice", "secret")
        << "HTTP proxy"
        << "proxy.example.org" << 8080 << true;
}

void tst_ProxyDialog::opensOnApplicationProxy()
{
    QFETCH(QNetworkProxy, proxy);
    QFETCH(QString, typeText);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(bool, applyEnabled);
    // Set before the dialog is built, since the dialog reads the application proxy when it is
    // constructed.
    QNetworkProxy::setApplicationProxy(proxy);

    qtx::ProxyDialog dialog(nullptr);
    QCOMPARE(widget<QComboBox>(&dialog, "typeBox")->currentText(), typeText);
    QCOMPARE(widget<QLineEdit>(&dialog, "hostEdit")->text(), host);
    QCOMPARE(widget<QSpinBox>(&dialog, "portBox")->value(), port);
    QCOMPARE(widget<QPushButton>(&dialog, "applyButton")->isEnabled(), applyEnabled);
    QCOMPARE(widget<QCheckBox>(&dialog, "authBox")->isChecked(), false);
    QCOMPARE(widget<QLineEdit>(&dialog, "userEdit")->text(), QString());
    QCOMPARE(widget<QLineEdit>(&dialog, "passwordEdit")->text(), QString());
}

void tst_ProxyDialog::applyEnabled_data()
{
    QTest::addColumn<int>("typeIndex");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("enabled");

    // Together these rows expect the host to count at least three characters after trimming, with
    // inner blanks squeezed to one, and the port to be above 0; the no proxy type needs neither.
    // Trimming " ab" gives 2 characters and disables apply, while "a   b" counts as "a b", 3
    // characters, and enables it.
    QTest::newRow("two characters") << 1 << "ab" << 8080 << false;
    QTest::newRow("three with a blank at the end") << 1 << "ab " << 8080 << false;
    QTest::newRow("three with a blank at the start") << 1 << " ab" << 8080 << false;
    QTest::newRow("only blanks") << 1 << "     " << 8080 << false;
    QTest::newRow("three characters") << 1 << "abc" << 1 << true;
    QTest::newRow("inner blank counts once") << 1 << "a   b" << 8080 << true;
    QTest::newRow("port 0") << 1 << "proxy.example.org" << 0 << false;
    QTest::newRow("caching proxy") << 2 << "abc" << 3128 << true;
    QTest::newRow("SOCKS5 needs a host too") << 3 << "ab" << 1080 << false;
    QTest::newRow("SOCKS5 with host") << 3 << "abc" << 1080 << true;
    QTest::newRow("no proxy without host or port") << 0 << "" << 0 << true;
}

void tst_ProxyDialog::applyEnabled()
{
    QFETCH(int, typeIndex);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(bool, enabled);

    // Starts from a valid HTTP host and port, so the enabled check proves the start state before
    // the row's edits.
    qtx::ProxyDialog dialog(nullptr);
    auto* applyButton = widget<QPushButton>(&dialog, "applyButton");
    widget<QSpinBox>(&dialog, "portBox")->setValue(8080);
    widget<QLineEdit>(&dialog, "hostEdit")->setText(QStringLiteral("proxy.example.org"));
    QCOMPARE(applyButton->isEnabled(), true);

    // Each edit on its own re-evaluates the button.
    widget<QComboBox>(&dialog, "typeBox")->setCurrentIndex(typeIndex);
    widget<QLineEdit>(&dialog, "hostEdit")->setText(host);
    widget<QSpinBox>(&dialog, "portBox")->setValue(port);
    QCOMPARE(applyButton->isEnabled(), enabled);
}

void tst_ProxyDialog::visibility_data()
{
    QTest::addColumn<int>("typeIndex");
    QTest::addColumn<bool>("authChecked");
    QTest::addColumn<bool>("proxyShown");
    QTest::addColumn<bool>("credentialsShown");

    QTest::newRow("HTTP without login") << 1 << false << true << false;
    QTest::newRow("HTTP with login") << 1 << true << true << true;
    QTest::newRow("caching with login") << 2 << true << true << true;
    QTest::newRow("SOCKS5 keeps the scheme label") << 3 << false << true << false;
    QTest::newRow("no proxy hides all but the type row") << 0 << false << false << false;
    QTest::newRow("no proxy hides a checked login") << 0 << true << false << false;
}

void tst_ProxyDialog::visibility()
{
    QFETCH(int, typeIndex);
    QFETCH(bool, authChecked);
    QFETCH(bool, proxyShown);
    QFETCH(bool, credentialsShown);

    qtx::ProxyDialog dialog(nullptr);
    // Shown first because isVisible is false for every child of a window that has not been shown.
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // authBox starts unchecked, so the login rows are hidden before any edit.
    for (const char* name : credentialWidgets)
        QCOMPARE(widget<QWidget>(&dialog, name)->isVisible(), false);

    // Clicked like a user before the type is set, so the no proxy rows show that the type hides
    // even a checked login.
    if (authChecked)
        QTest::mouseClick(widget<QCheckBox>(&dialog, "authBox"), Qt::LeftButton);
    widget<QComboBox>(&dialog, "typeBox")->setCurrentIndex(typeIndex);

    for (const char* name : proxyWidgets)
        QVERIFY2(widget<QWidget>(&dialog, name)->isVisible() == proxyShown, name);
    for (const char* name : credentialWidgets)
        QVERIFY2(widget<QWidget>(&dialog, name)->isVisible() == credentialsShown, name);
    QCOMPARE(widget<QWidget>(&dialog, "typeBox")->isVisible(), true);
    QCOMPARE(widget<QWidget>(&dialog, "applyButton")->isVisible(), true);

    // Back to a proxy type: the login rows follow the box again.
    widget<QComboBox>(&dialog, "typeBox")->setCurrentIndex(1);
    for (const char* name : credentialWidgets)
        QVERIFY2(widget<QWidget>(&dialog, name)->isVisible() == authChecked, name);
}

void tst_ProxyDialog::applyMakesApplicationProxy_data()
{
    QTest::addColumn<int>("typeIndex");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    // The add-column comment already covers the click counts; with 0 or 2 clicks the typed user
    // and password must not reach the proxy.
    QTest::addColumn<int>("authClicks"); // 1 checks the box, 2 checks and unchecks it
    QTest::addColumn<QNetworkProxy>("expected");

    QTest::newRow("HTTP proxy") << 1 << "proxy.example.org" << 3128 << 0
                                << QNetworkProxy(QNetworkProxy::HttpProxy, "proxy.example.org", 3128);
    // The host is applied untrimmed, although the enable check trims it.
    QTest::newRow("host keeps its blanks")
        << 1 << "  proxy.example.org " << 3128 << 0
        << QNetworkProxy(QNetworkProxy::HttpProxy, "  proxy.example.org ", 3128);
    QTest::newRow("with login") << 2 << "cache.example.org" << 8080 << 1
                                << QNetworkProxy(QNetworkProxy::HttpCachingProxy, "cache.example.org", 8080,
                                       "alice", "s3cret word");
    QTest::newRow("login unchecked again sends none")
        << 3 << "socks.example.org" << 1080 << 2
        << QNetworkProxy(QNetworkProxy::Socks5Proxy, "socks.example.org", 1080);
    // The no proxy type gives a bare QNetworkProxy of that type, even with a checked login and a
    // valid host and port.
    QTest::newRow("no proxy drops host, port and login")
        << 0 << "proxy.example.org" << 3128 << 1 << QNetworkProxy(QNetworkProxy::NoProxy);
}

void tst_ProxyDialog::applyMakesApplicationProxy()
{
    QFETCH(int, typeIndex);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(int, authClicks);
    QFETCH(QNetworkProxy, expected);

    qtx::ProxyDialog dialog(nullptr);
    // The edits run inside exec, from the script's callback. The user and password are typed in
    // every row, so rows that leave the box unchecked show that typed text is not sent. The type
    // is set last, just before apply.
    const int result = runModal(dialog, [&](qtx::ProxyDialog* shown) {
        QTest::keyClicks(widget<QLineEdit>(shown, "hostEdit"), host);
        widget<QSpinBox>(shown, "portBox")->setValue(port);
        for (int i = 0; i < authClicks; ++i)
            QTest::mouseClick(widget<QCheckBox>(shown, "authBox"), Qt::LeftButton);
        QTest::keyClicks(widget<QLineEdit>(shown, "userEdit"), QStringLiteral("alice"));
        QTest::keyClicks(widget<QLineEdit>(shown, "passwordEdit"), QStringLiteral("s3cret word"));
        widget<QComboBox>(shown, "typeBox")->setCurrentIndex(typeIndex);
        QTest::mouseClick(widget<QPushButton>(shown, "applyButton"), Qt::LeftButton);
    });
    // Apply ends the dialog as accepted; any other result, including -1 or -2 from runModal, fails
    // here.
    QCOMPARE(result, int(QDialog::Accepted));
    const QNetworkProxy applied = QNetworkProxy::applicationProxy();
    // Compared field by field so that a failure names the field that differs.
    QCOMPARE(applied.type(), expected.type());
    QCOMPARE(applied.hostName(), expected.hostName());
    QCOMPARE(applied.port(), expected.port());
    QCOMPARE(applied.user(), expected.user());
    QCOMPARE(applied.password(), expected.password());
}

void tst_ProxyDialog::applyEndsSystemConfiguration()
{
    // Turns on the platform proxy settings, which apply is expected to turn off again.
    QNetworkProxyFactory::setUseSystemConfiguration(true);
    QVERIFY(QNetworkProxyFactory::usesSystemConfiguration());

    qtx::ProxyDialog dialog(nullptr);
    const int result = runModal(dialog, [](qtx::ProxyDialog* shown) {
        widget<QLineEdit>(shown, "hostEdit")->setText(QStringLiteral("proxy.example.org"));
        // The type is left where the dialog opened: HTTP, because init set no proxy. So this
        // applies an HTTP proxy.
        widget<QSpinBox>(shown, "portBox")->setValue(3128);
        widget<QPushButton>(shown, "applyButton")->click();
    });
    QCOMPARE(result, int(QDialog::Accepted));
    QCOMPARE(QNetworkProxyFactory::usesSystemConfiguration(), false);
    // With system configuration off, the factory answers from the application proxy, so the query
    // returns the applied proxy alone.
    const QList<QNetworkProxy> used = QNetworkProxyFactory::proxyForQuery(
        QNetworkProxyQuery(QUrl(QStringLiteral("http://www.example.org/"))));
    QCOMPARE(used.size(), 1);
    QCOMPARE(used.first().hostName(), QStringLiteral("proxy.example.org"));
    QCOMPARE(used.first().port(), quint16(3128));
}

void tst_ProxyDialog::cancelAndCloseLeaveProxy_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("cancel button") << "cancel";
    QTest::newRow("escape key") << "escape";
    QTest::newRow("window closed") << "close";
}

// Each way of leaving changes the type and the host first, so a reject path that applied them
// would change the proxy this test compares.
void tst_ProxyDialog::cancelAndCloseLeaveProxy()
{
    QFETCH(QString, how);
    const QNetworkProxy before(QNetworkProxy::HttpProxy, "proxy.example.org", 3128, "bob", "pw");
    QNetworkProxy::setApplicationProxy(before);

    qtx::ProxyDialog dialog(nullptr);
    const int result = runModal(dialog, [&](qtx::ProxyDialog* shown) {
        widget<QComboBox>(shown, "typeBox")->setCurrentIndex(0);
        widget<QLineEdit>(shown, "hostEdit")->setText(QStringLiteral("other.example.org"));
        if (how == QLatin1String("cancel"))
            QTest::mouseClick(widget<QPushButton>(shown, "cancelButton"), Qt::LeftButton);
        else if (how == QLatin1String("escape"))
            QTest::keyClick(shown, Qt::Key_Escape);
        else
            shown->close();
    });
    // Cancel, escape and closing the window all end exec as rejected.
    QCOMPARE(result, int(QDialog::Rejected));
    // The whole proxy is compared, user and password included, so nothing of the earlier proxy may
    // change.
    QCOMPARE(QNetworkProxy::applicationProxy(), before);
}

QTEST_MAIN(tst_ProxyDialog)
#include "tst_proxydialog.moc"
