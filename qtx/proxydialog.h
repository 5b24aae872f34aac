#pragma once

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace qtx {

// Edits the application-wide network proxy; "apply" puts the edited proxy in force for the
// whole process. The dialog stores nothing: the owner reads the outcome from exec() and
// from QNetworkProxy::applicationProxy().
class ProxyDialog : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY(ProxyDialog)

public:
    explicit ProxyDialog(QWidget* parent = nullptr);

    void setupDialog();

public slots:
    void apply();
    void show_authentification();
    void proxy_changed(int port);
    void proxy_changed();

private:
    bool isDirectConnection() const;

    QLabel* hostLabel = nullptr;
    QLabel* portLabel = nullptr;
    QLabel* schemeLabel = nullptr;
    QLabel* userLabel = nullptr;
    QLabel* passwordLabel = nullptr;
    QComboBox* typeBox = nullptr;
    QLineEdit* hostEdit = nullptr;
    QSpinBox* portBox = nullptr;
    QLineEdit* userEdit = nullptr;
    QLineEdit* passwordEdit = nullptr;
    QCheckBox* authBox = nullptr;
    QPushButton* applyButton = nullptr;
    QPushButton* cancelButton = nullptr;
};

} // namespace qtx
