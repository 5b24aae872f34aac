/*
 * Builds a dialog that sets the application-wide network proxy from a type, a host, a port and an
 * optional user and password. setupDialog creates the widgets, lays them out, fills them from the
 * current application proxy and connects their signals. It then runs show_authentification and
 * proxy_changed once so that visibility and the apply button match the starting state.
 * proxy_changed runs on every edit of host, port or type, and apply turns the fields into a
 * QNetworkProxy before accepting; cancel rejects and changes nothing.
 */
#include "qtx/proxydialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkProxy>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace qtx {

namespace {

// A label holding one space fills otherwise empty grid cells and pads the button row, so the
// stretch factors have widgets to act on; each call makes a new label, owned by the dialog once
// laid out.
QLabel* blankLabel()
{
    return new QLabel(QStringLiteral(" "));
}

}

ProxyDialog::ProxyDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint)
{
    setupDialog();
    setMinimumWidth(400);
    setWindowTitle(QStringLiteral("Proxy settings"));
}

void ProxyDialog::setupDialog()
{
    hostLabel = new QLabel(QStringLiteral("Proxy host"));
    portLabel = new QLabel(QStringLiteral("Port"));
    schemeLabel = new QLabel(QStringLiteral("<i>http://</i>"));
    schemeLabel->setAlignment(Qt::AlignRight | Qt::AlignHCenter | Qt::AlignVCenter);
    userLabel = new QLabel(QStringLiteral("User Id"));
    passwordLabel = new QLabel(QStringLiteral("Password"));

    typeBox = new QComboBox;
    typeBox->addItem(QStringLiteral("No proxy (direct connection)"), int(QNetworkProxy::NoProxy));
    typeBox->addItem(QStringLiteral("HTTP proxy"), int(QNetworkProxy::HttpProxy));
    typeBox->addItem(QStringLiteral("HTTP caching proxy"), int(QNetworkProxy::HttpCachingProxy));
    typeBox->addItem(QStringLiteral("SOCKS5 proxy"), int(QNetworkProxy::Socks5Proxy));

    hostEdit = new QLineEdit;
    portBox = new QSpinBox;
    // Ports above 9999 cannot be entered; at 0 the apply button stays disabled for every proxy
    // type but the direct one.
    portBox->setRange(0, 9999);
    portBox->setAlignment(Qt::AlignRight);
    userEdit = new QLineEdit;
    passwordEdit = new QLineEdit;
    passwordEdit->setEchoMode(QLineEdit::Password);
    authBox = new QCheckBox(QStringLiteral("requires user autentification"));
    applyButton = new QPushButton(QStringLiteral("apply"));
    cancelButton = new QPushButton(QStringLiteral("cancel"));

    // Object names let tests and style sheets reach the widgets.
    hostLabel->setObjectName(QStringLiteral("hostLabel"));
    portLabel->setObjectName(QStringLiteral("portLabel"));
    schemeLabel->setObjectName(QStringLiteral("schemeLabel"));
    userLabel->setObjectName(QStringLiteral("userLabel"));
    passwordLabel->setObjectName(QStringLiteral("passwordLabel"));
    typeBox->setObjectName(QStringLiteral("typeBox"));
    hostEdit->setObjectName(QStringLiteral("hostEdit"));
    portBox->setObjectName(QStringLiteral("portBox"));
    userEdit->setObjectName(QStringLiteral("userEdit"));
    passwordEdit->setObjectName(QStringLiteral("passwordEdit"));
    authBox->setObjectName(QStringLiteral("authBox"));
    applyButton->setObjectName(QStringLiteral("applyButton"));
    cancelButton->setObjectName(QStringLiteral("cancelButton"));

    auto* proxyGrid = new QGridLayout;
    proxyGrid->setContentsMargins(0, 0, 0, 0);
    proxyGrid->setColumnStretch(0, 0);
    // The host column takes nearly all extra width, the port column a little, the label column
    // none.
    proxyGrid->setColumnStretch(1, 100);
    proxyGrid->setColumnStretch(2, 1);
    proxyGrid->addWidget(new QLabel(QStringLiteral("Proxy type")), 0, 0);
    proxyGrid->addWidget(typeBox, 0, 1);
    proxyGrid->addWidget(blankLabel(), 0, 2);
    proxyGrid->addWidget(blankLabel(), 1, 0);
    proxyGrid->addWidget(hostLabel, 1, 1);
    proxyGrid->addWidget(portLabel, 1, 2);
    proxyGrid->addWidget(schemeLabel, 2, 0);
    proxyGrid->addWidget(hostEdit, 2, 1);
    proxyGrid->addWidget(portBox, 2, 2);

    auto* credentialsGrid = new QGridLayout;
    credentialsGrid->setContentsMargins(0, 0, 0, 0);
    credentialsGrid->setColumnStretch(0, 1);
    credentialsGrid->setColumnStretch(1, 10);
    credentialsGrid->setColumnStretch(2, 100);
    // The check box spans the label and edit columns, so its text is not cut to the label width.
    credentialsGrid->addWidget(authBox, 0, 0, 1, 2);
    credentialsGrid->addWidget(blankLabel(), 0, 2);
    credentialsGrid->addWidget(userLabel, 1, 0);
    credentialsGrid->addWidget(userEdit, 1, 1);
    credentialsGrid->addWidget(blankLabel(), 1, 2);
    credentialsGrid->addWidget(passwordLabel, 2, 0);
    credentialsGrid->addWidget(passwordEdit, 2, 1);
    credentialsGrid->addWidget(blankLabel(), 2, 2);

    auto* frameBox = new QVBoxLayout;
    frameBox->addLayout(proxyGrid);
    frameBox->addSpacing(20);
    frameBox->addLayout(credentialsGrid);
    auto* frame = new QFrame;
    frame->setFrameStyle(QFrame::Panel | QFrame::Raised);
    frame->setLineWidth(2);
    frame->setLayout(frameBox);

    auto* buttonRow = new QHBoxLayout;
    // Equal stretch on both sides centres the two buttons.
    buttonRow->addWidget(blankLabel(), 100);
    buttonRow->addWidget(applyButton, 1);
    buttonRow->addWidget(cancelButton, 1);
    buttonRow->addWidget(blankLabel(), 100);

    auto* dialogBox = new QVBoxLayout;
    dialogBox->addWidget(frame);
    dialogBox->addLayout(buttonRow);
    setLayout(dialogBox);

    const QNetworkProxy proxy = QNetworkProxy::applicationProxy();
    hostEdit->setText(proxy.hostName());
    portBox->setValue(proxy.port());
    // Opening on "No proxy" would hide the very fields the user came to fill in.
    const int index = typeBox->findData(int(proxy.type()));
    // findData gives -1 for a type not offered here and 0 for NoProxy; both open on item 1, the
    // HTTP proxy.
    typeBox->setCurrentIndex(index > 0 ? index : 1);
    // Credentials always start hidden, and the current proxy's user and password are not loaded
    // into the fields.
    authBox->setChecked(false);

    // clicked comes only from the user, not from setChecked, so the state set above reaches
    // show_authentification through the call below.
    connect(authBox, &QCheckBox::clicked, this, &ProxyDialog::show_authentification);
    connect(applyButton, &QPushButton::clicked, this, &ProxyDialog::apply);
    connect(cancelButton, &QPushButton::clicked, this, &ProxyDialog::reject);
    // qOverload picks one of the two proxy_changed overloads; the int one drops the signal's
    // value.
    connect(hostEdit, &QLineEdit::textChanged, this, qOverload<>(&ProxyDialog::proxy_changed));
    connect(
        portBox, qOverload<int>(&QSpinBox::valueChanged), this, qOverload<int>(&ProxyDialog::proxy_changed));
    connect(typeBox, qOverload<int>(&QComboBox::currentIndexChanged), this,
        qOverload<int>(&ProxyDialog::proxy_changed));

    // The fields were filled before the connections existed, so no signal has yet updated
    // visibility or the apply button.
    show_authentification();
    proxy_changed();
}

void ProxyDialog::apply()
{
    // The item data is the ProxyType stored as int by addItem.
    const auto type = QNetworkProxy::ProxyType(typeBox->currentData().toInt());
    QNetworkProxy proxy(type);
    // A direct connection carries no host, port or credentials, whatever the hidden fields hold.
    if (type != QNetworkProxy::NoProxy) {
        proxy.setHostName(hostEdit->text());
        proxy.setPort(quint16(portBox->value()));
        if (authBox->isChecked()) {
            proxy.setUser(userEdit->text());
            proxy.setPassword(passwordEdit->text());
        }
    }
    // Also ends the use of the system proxy configuration.
    QNetworkProxy::setApplicationProxy(proxy);
    accept();
}

void ProxyDialog::show_authentification()
{
    const bool shown = authBox->isChecked();
    userLabel->setVisible(shown);
    passwordLabel->setVisible(shown);
    userEdit->setVisible(shown);
    passwordEdit->setVisible(shown);
}

void ProxyDialog::proxy_changed(int)
{
    proxy_changed();
}

void ProxyDialog::proxy_changed()
{
    const bool direct = isDirectConnection();
    // Example: " ab " simplifies to "ab", length 2, so apply stays disabled; "abc" with port 8080
    // enables it.
    applyButton->setEnabled(direct || (hostEdit->text().simplified().length() >= 3 && portBox->value() > 0));

    for (QWidget* widget : {static_cast<QWidget*>(hostLabel), static_cast<QWidget*>(portLabel),
             static_cast<QWidget*>(schemeLabel), static_cast<QWidget*>(hostEdit),
             static_cast<QWidget*>(portBox), static_cast<QWidget*>(authBox)})
        widget->setVisible(!direct);
    // With a direct connection the credential fields hide even if the box is checked; otherwise
    // they follow the box again.
    if (direct) {
        userLabel->setVisible(false);
        passwordLabel->setVisible(false);
        userEdit->setVisible(false);
        passwordEdit->setVisible(false);
    } else {
        show_authentification();
    }
}

bool ProxyDialog::isDirectConnection() const
{
    // Relies on "No proxy" being the first item added.
    return typeBox->currentIndex() == 0;
}

} // namespace qtx
