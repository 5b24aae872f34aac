/*
 * The installation-destination page builds a title, a path editor with a browse button and status
 * line, and an optional environment check box. It checks each typed or browsed path and enables
 * Next only for a usable one. A folder counts as an existing installation when the catalogue file
 * lies at a fixed relative path inside it. setupPage must run first, because it makes the title
 * and layout that readSetupTask fills. readSetupTask creates the path editor that readSettings,
 * validatePath and the getters need. getCoreDirectory answers only after a validation has found an
 * existing installation.
 */
#include "setup_dirpage.h"

#include "components/setup_customlineedit.h"
#include "engine/setup_restoredir.h"
#include "platform/cachedir.h"
#include "platform/urlopener.h"
#include "qtx/xmlhelpers.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QDomElement>
#include <QDomNodeList>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QVBoxLayout>

namespace {

const QString settingsGroup = QStringLiteral("directories");
const QString settingsKey = QStringLiteral("destination");

QLabel* marginlessLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setMargin(0);
    label->setContentsMargins(0, 0, 0, 0);
    return label;
}

// A typed "~" or "~/..." stands for the home directory, as in the task file's defaults; "~name"
// and a "~" further on belong to a name.
QString withHomeExpanded(const QString& path)
{
    if (path == QLatin1String("~") || path.startsWith(QLatin1String("~/")))
        return QDir::homePath() + path.mid(1);
    return path;
}

} // namespace

// catalogueRelPath is the catalogue's path relative to a destination folder, so holdsInstallation
// only has to join it to a candidate.
CSetupDirPage::CSetupDirPage(int* runMode, QObject* parent)
    : CSetupPage(runMode, parent)
    , installDirName(restoredir::installationDirName)
    , catalogueRelPath(restoredir::cataloguePath(restoredir::restoreDirOf(restoredir::installationDirName)))
{
}

int CSetupDirPage::pageID()
{
    return PAGE_DIR;
}

// Without a frame from the base page no widget is made, and every later method that needs one
// returns early on its null pointer.
void CSetupDirPage::setupPage()
{
    CSetupPage::setupPage();
    if (!frame)
        return;
    titleLabel = new QLabel(frame);
    titleLabel->setWordWrap(true);
    openLinksExternally(titleLabel);
    pageLayout = new QVBoxLayout;
    pageLayout->addWidget(titleLabel);
    frame->setLayout(pageLayout);
}

// The task buttons are read even when there is no frame. Each call makes new labels, button and
// editor, while the grid is made once and reused.
bool CSetupDirPage::readSetupTask(const QDomElement& page)
{
    readTaskButtons(page);
    if (!frame)
        return true;

    if (!pathGrid) {
        pathGrid = new QGridLayout;
        pathGrid->setContentsMargins(0, 0, 0, 0);
    }

    // ok gathers every read: the title result is stored first, and the integer read below may
    // clear it.
    bool ok = true;
    bool titleOk = true;
    const QString title
        = qtx::readXMLString(page, QStringLiteral("title"), QStringLiteral("Choose locations:"), titleOk)
              .simplified();
    ok = titleOk;
    titleLabel->setText(titleOk ? qtx::getHTMLString(title) : QStringLiteral("XML error"));

    captionLabel = marginlessLabel(QString(), frame);
    browseButton = new QPushButton(QStringLiteral("browse"), frame);
    browseButton->setContentsMargins(0, 0, 0, 0);
    pathEdit = new CustomLineEdit(frame);
    pathEdit->setContentsMargins(0, 0, 0, 0);
    noteLabel = marginlessLabel(QString(), frame);
    pathStatusLabel = marginlessLabel(QString(), frame);
    // The installed-folder text is long: it wraps, and the window keeps its width.
    pathStatusLabel->setWordWrap(true);
    // The spacer row takes the grid's spare height through its row stretch.
    QLabel* spacer = marginlessLabel(QStringLiteral("<font size=\"-5\"> </font>"), frame);

    pathGrid->addWidget(captionLabel, 0, 0, 1, 1);
    pathGrid->addWidget(browseButton, 1, 2, 1, 1);
    pathGrid->addWidget(pathEdit, 1, 0, 1, 2);
    pathGrid->addWidget(noteLabel, 2, 2, 1, 1, Qt::AlignCenter);
    pathGrid->addWidget(pathStatusLabel, 2, 0, 1, 2);
    pathGrid->addWidget(spacer, 3, 0, 1, 3);
    pathGrid->setRowStretch(3, 1);
    for (QWidget* widget : {static_cast<QWidget*>(captionLabel), static_cast<QWidget*>(browseButton),
             static_cast<QWidget*>(pathEdit), static_cast<QWidget*>(noteLabel),
             static_cast<QWidget*>(pathStatusLabel), static_cast<QWidget*>(spacer)})
        widget->setVisible(true);

    // Only a "directory" element named "destination" with a "default" attribute replaces the
    // fallback. elementsByTagName searches all descendants, and the last match wins: defaults
    // "/opt" then "~/x" leave "~/x".
    QString path = QStringLiteral("/Applications");
    const QDomNodeList directories = page.elementsByTagName(QStringLiteral("directory"));
    for (int i = 0; i < directories.count(); ++i) {
        const QDomElement directory = directories.item(i).toElement();
        if (directory.attribute(QStringLiteral("name")) == QLatin1String("destination")
            && directory.hasAttribute(QStringLiteral("default")))
            path = directory.attribute(QStringLiteral("default"));
    }
    pathEdit->setText(path);

    // Columns 0 and 1 share the width; column 2, which holds the button and the note, keeps its
    // natural size.
    pathGrid->setColumnStretch(0, 1);
    pathGrid->setColumnStretch(1, 1);
    pathGrid->setColumnStretch(2, 0);
    pageLayout->addLayout(pathGrid, 1);
    pageLayout->addStretch(1000);
    envCheckBox = new QCheckBox(QStringLiteral("modify command line environment"), frame);
    envCheckBox->setToolTip(QStringLiteral("If this checkbox is checked, the installer will\n"
                                           "include MORV environment into your shell's\n"
                                           "start-up settings. Upon uninstallation of MORV,\n"
                                           "you will have to revert these settings manually."));
    pageLayout->addWidget(envCheckBox);

    // A value of 1 shows the box ticked, 2 or more shows it unticked, and 0 or less (also the
    // default when absent) hides it unticked, so modifyGlobalEnv answers false.
    const int modify = qtx::readXMLInteger(page, QStringLiteral("modify_global_env"), 0, ok);
    envCheckBox->setChecked(modify == 1);
    envCheckBox->setVisible(modify > 0);

    connect(browseButton, &QPushButton::clicked, this, &CSetupDirPage::browseClicked);
    // textEdited fires only for user typing; the setText calls in readSettings and browseClicked
    // run their own validation.
    connect(pathEdit, &QLineEdit::textEdited, this, &CSetupDirPage::onTextEdited);
    return ok;
}

bool CSetupDirPage::holdsInstallation(const QString& directory) const
{
    return QFileInfo::exists(QDir(directory).filePath(catalogueRelPath));
}

// Walks up from the folder of the running program to the root and returns the first folder that
// holds an installation: a program at /opt/a/bin/setup tries /opt/a/bin, /opt/a, /opt and "/".
QString CSetupDirPage::foundInstallation() const
{
    QDir dir = QFileInfo(QFileInfo(QCoreApplication::applicationFilePath()).absoluteFilePath()).dir();
    for (;;) {
        if (holdsInstallation(dir.path()))
            return dir.path();
        if (dir.isRoot() || !dir.cdUp())
            break;
    }

    // Otherwise the parent of the folder the environment variable names is tried; a relative value
    // is first made absolute against the working directory.
    const QString morv = qEnvironmentVariable("MORV");
    if (!morv.isEmpty()) {
        QDir parent(QFileInfo(morv).absoluteFilePath());
        if (parent.cdUp() && holdsInstallation(parent.path()))
            return parent.path();
    }
    return QString();
}

// The saved path, defaulting to the task's default already in the editor, gives way to an
// installation found on disk. It is then validated so that the status and Next match the text.
void CSetupDirPage::readSettings(QSettings* settings)
{
    if (!pathEdit)
        return;
    QString path;
    if (settings) {
        settings->beginGroup(settingsGroup);
        path = settings->value(settingsKey, pathEdit->text()).toString();
        settings->endGroup();
    } else {
        path = pathEdit->text();
    }
    const QString installed = foundInstallation();
    if (!installed.isEmpty())
        path = installed;
    pathEdit->setText(path);
    validatePath(path, false);
}

void CSetupDirPage::writeSettings(QSettings* settings)
{
    if (!pathEdit || !settings)
        return;
    settings->beginGroup(settingsGroup);
    settings->setValue(settingsKey, pathEdit->text());
    settings->endGroup();
}

// existingInstall is cleared first, so it reflects only the latest path. "~/a/../b" cleans to the
// home path plus "/b". The branches are tried in order, and an installed folder stays usable.
void CSetupDirPage::validatePath(QString path, bool fromBrowse)
{
    existingInstall = false;
    const QString cleaned = QDir::cleanPath(withHomeExpanded(path));
    const QFileInfo info(cleaned);
    QString status;
    bool usable = true;
    if (cleaned.isEmpty()) {
        // An empty path would stand for the working directory of the program.
        status = QStringLiteral("Invalid path (empty)");
        usable = false;
    } else if (QDir::isRelativePath(cleaned)) {
        // It would name a folder in the working directory of the program, wherever that is.
        status = QStringLiteral("Invalid path (not absolute: begin it with \"/\" or \"~/\")");
        usable = false;
    } else if (info.isDir() && holdsInstallation(cleaned)) {
        status = QStringLiteral("MORV is already installed in this folder.\n"
                                "The Setup Manager is locked here until MORV is uninstalled or the folder is "
                                "(re)moved.\n\n"
                                "Press Next to install missing parts or uninstall parts of the current "
                                "installation.");
        existingInstall = true;
    } else if (info.isDir()) {
        status = fromBrowse ? QStringLiteral("Valid path") : QStringLiteral("Valid path (existing folder)");
    } else if (info.exists()) {
        status = QStringLiteral("Invalid path (not a folder)");
        usable = false;
    } else if (QFileInfo::exists(info.absolutePath())) {
        status = QStringLiteral("Valid path (a new folder)");
    } else {
        status = QStringLiteral("Invalid path (non-existent parent for a new folder)");
        usable = false;
    }
    if (pathStatusLabel)
        pathStatusLabel->setText(status);
    // Next follows usable on every path, so an unusable text disables it.
    enableNextButton(usable);
}

void CSetupDirPage::onTextEdited(QString text)
{
    validatePath(text, false);
}

void CSetupDirPage::browseClicked()
{
    // A cancelled dialog answers an empty text, which leaves the path and its status as they were.
    const QString directory = QFileDialog::getExistingDirectory(
        frame, captionLabel->text(), pathEdit->text(), QFileDialog::ShowDirsOnly);
    if (directory.isEmpty())
        return;
    pathEdit->setText(directory);
    validatePath(directory, true);
}

// True means the installation may go on. That needs a non-empty absolute path whose characters all
// match, or a No answer to the question whether to revise it. "/opt/my app" asks, because of its
// space.
bool CSetupDirPage::checkPathChars()
{
    static const QRegularExpression allowed(QStringLiteral("^[/0-9A-Za-z-._]*$"));
    if (!pathEdit)
        return true;
    const QString path = withHomeExpanded(pathEdit->text());
    // A "~" is expanded before both checks, so "~/x" counts as absolute.
    if (QDir::cleanPath(path).isEmpty()) {
        // An empty path would stand for the working directory of the program.
        message(frame, MSG_ERROR, QStringLiteral("Invalid Installation Path"),
            QStringLiteral("Please enter the folder in which MORV is to be installed."));
        return false;
    }
    if (QDir::isRelativePath(path)) {
        message(frame, MSG_ERROR, QStringLiteral("Invalid Installation Path"),
            QStringLiteral("Please enter the folder in which MORV is to be installed as an absolute path, "
                           "beginning with \"/\" or \"~/\"."));
        return false;
    }
    // The pattern is matched against the expanded text as typed, not the cleaned one.
    if (allowed.match(path).hasMatch())
        return true;
    return message(frame, MSG_QUESTION, QStringLiteral("Revise Installation Path"),
               QStringLiteral("Many MORV programs require that the installation path components contain only "
                              "alphanumeric characters, dots, minuses and underscores.\n\nRevise the path?"),
               QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes)
        == QMessageBox::No;
}

QString CSetupDirPage::getDestDirectory() const
{
    // Cleaned once, here: "/opt/", "/opt//" and "/opt/." are the destination "/opt" wherever
    // it is compared or joined.
    if (!pathEdit || pathEdit->text().isEmpty())
        return QString();
    return QDir::cleanPath(withHomeExpanded(pathEdit->text()));
}

// Answers empty unless the last validation found an installation in the destination; the core
// folder is then the installation folder's name joined below it.
QString CSetupDirPage::getCoreDirectory() const
{
    if (!pathEdit || !existingInstall)
        return QString();
    return QDir(getDestDirectory()).filePath(installDirName);
}

bool CSetupDirPage::modifyGlobalEnv() const
{
    return envCheckBox && envCheckBox->isChecked();
}

// Tries the user cache folder, then a folder under home, and skips empty candidates. It answers
// the resolved path of the first one accepted. Otherwise it answers empty, and refusal receives
// the problem of the last candidate tried.
QString CSetupDirPage::getTmpDirectory(QString* refusal)
{
    const QString home = QDir::homePath();
    QString problem;
    for (const QString& candidate : {userCacheDirectory(), home + QStringLiteral("/morvsm_tmp")}) {
        if (candidate.isEmpty())
            continue;
        QString resolved;
        bool cannotBeMade = false;
        problem = ensurePrivateDirectory(candidate, &resolved, &cannotBeMade);
        if (problem.isEmpty())
            return resolved;
        // Only one that cannot be made is passed over for the next: one that is refused (made by
        // someone else, a link, an unsafe way to it) is said, so that the answer does not depend
        // on what an earlier call left.
        if (!cannotBeMade)
            break;
    }
    if (refusal)
        *refusal = problem;
    return QString();
}
