#pragma once

#include "frame/setup_page.h"

#include <QString>

class CustomLineEdit;
class QCheckBox;
class QGridLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

// The page of template "directories": the destination directory that holds, or will hold, the
// installation directory "morv-9", checked while it is typed or browsed.
class CSetupDirPage : public CSetupPage {
    Q_OBJECT

public:
    CSetupDirPage(int* runMode, QObject* parent);

    void setupPage() override;
    int pageID() override;
    bool readSetupTask(const QDomElement& page) override;
    void writeSettings(QSettings* settings) override;
    void readSettings(QSettings* settings) override;

    // The destination as typed, cleaned, a leading "~" standing for the home; empty without widgets.
    QString getDestDirectory() const;
    // The installation directory inside the destination when it holds one, else empty.
    QString getCoreDirectory() const;
    // The per-user temporary directory, made when missing and checked, by its resolved path; empty
    // when none can be made or the one there is unfit, and refusal then tells why.
    static QString getTmpDirectory(QString* refusal = nullptr);
    bool modifyGlobalEnv() const;
    // True when the destination may be used; asks first when it holds unusual characters.
    bool checkPathChars();
    void validatePath(QString path, bool fromBrowse);

    QVBoxLayout* pageLayout = nullptr;
    QGridLayout* pathGrid = nullptr;
    QLabel* titleLabel = nullptr;
    QLabel* captionLabel = nullptr;
    QLabel* pathStatusLabel = nullptr;
    QLabel* noteLabel = nullptr;
    CustomLineEdit* pathEdit = nullptr;
    QPushButton* browseButton = nullptr;
    QCheckBox* envCheckBox = nullptr;
    bool existingInstall = false;
    QString installDirName;
    QString catalogueRelPath;

public slots:
    void browseClicked();
    void onTextEdited(QString text);

private:
    Q_DISABLE_COPY(CSetupDirPage)

    // The directory that holds an installation: above the program, else beside MORV; else empty.
    QString foundInstallation() const;
    bool holdsInstallation(const QString& directory) const;
};
