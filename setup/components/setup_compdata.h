#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class CPackage;
class CServerListing;
class QDomElement;
class QProgressBar;
class QTreeWidgetItem;

// One component of the task file's composition page with its packages; the selection page owns it,
// the download and installation pages read and write its fields.
class CCompData : public QObject {
    Q_OBJECT

public:
    // A select value of the task file and of the selection page.
    enum : int { NotSelected = 0, Selected = 1, Must = 2 };

    CCompData() = default;
    ~CCompData() override;

    // Reads an item element, its packages matched against the listing. ok is cleared when a named
    // child falls back to its default. Answers an empty text, or why the component cannot be
    // installed; the caller then tells the user and drops it.
    QString readItem(const QDomElement& item, const CServerListing& listing, bool& ok);
    // Whether the component is to be downloaded and installed: chosen and not installed.
    bool isWanted() const { return select > NotSelected && !fixed; }
    // It has packages, and none of them has a file on the server.
    bool filesMissing() const;
    // Whether it may be ticked for installation: it is installed, or nothing keeps it out.
    bool isChoosable() const { return fixed || unavailable.isEmpty(); }

    QString name;
    QString ref;
    QString desc;
    qint64 size = 0;
    QStringList erase;
    QStringList uninstall;
    QString subdir;
    QString openUrl;
    int select = NotSelected;
    bool fixed = false;
    CPackage* package = nullptr;
    QList<CPackage*> packages;
    QProgressBar* progressBar = nullptr;
    QTreeWidgetItem* listItem = nullptr;
    QTreeWidgetItem* downloadItem = nullptr;
    QStringList checkComponent;
    QStringList checkDependency;
    QStringList verify;
    int initialSelect = NotSelected;
    // Why it cannot be installed (its files are not on the server, or it needs a component whose
    // files are not); empty when it can.
    QString unavailable;

private:
    Q_DISABLE_COPY(CCompData)
};
