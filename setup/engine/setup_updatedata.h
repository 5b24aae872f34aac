#pragma once

#include "engine/setup_packageapplier.h"

#include <QByteArrayList>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

class CUpdateItem;
class QDataStream;
class QDomDocument;
class QTextEdit;

// An update catalogue ("updates.xml", "restores.xml" or the download list) with the
// package writer and the package applier that work on it.
class CUpdateData : public QObject, public CPackageApplier {
    Q_OBJECT
    Q_DISABLE_COPY(CUpdateData)

public:
    explicit CUpdateData(QObject* parent = nullptr);
    ~CUpdateData() override;

    void clear();
    int n_updates() const;
    QString getHighestID() const;
    CUpdateItem* findUpdate(const QString& id) const;
    // Takes the record out of items and deletes it; false, deleting nothing, when items does not
    // hold it.
    bool dropRecord(CUpdateItem* record);
    // Position of the first record with that id, or -1.
    int indexOf(const QString& id) const;
    void leaveToBlocking(const QString& highestId, bool expert);
    bool haveNoR() const;

    QString readUpdates(const QString& path);
    QString getUpdates(const QString& text);
    QString processXML(const QDomDocument& document);
    QString getXML() const;
    QString writeUpdates(const QString& path);
    QString initUpdateDir(const QString& version, const QString& directory, bool verbose);
    QString removeUpdate(const QString& id, const QString& directory, bool verbose);
    void Copy(CUpdateData* other);

    // The update page's log view, or null; every report line goes there as well.
    void setDisplay(QTextEdit* view);
    // A report line; one that says a directory was kept adds its reason to keptReasons.
    void printMessage(const QString& text, bool toStdout);
    // Why each directory that a rollback of this run kept was kept, one reason per directory, so
    // that the run's end can say it in one line where a long log would bury it.
    QStringList keptReasons;

    // Package writer.
    QString makeUpdateBundle(const QString& outDir, const QString& id, bool onhold, bool blocking,
        const QString& date, const QString& description, const QStringList& contentDests,
        const QStringList& contentSources, const QStringList& condDests, const QStringList& condSources,
        const QStringList& removeList, const QStringList& conditionList, const QStringList& permissionList,
        const QStringList& linkList, const QStringList& targetList, const QStringList& carriedList,
        const QString& message, bool verbose);
    // Note the order: the id comes before the output directory here.
    QString makeRestoreBundle(const QString& id, const QString& outDir, const QString& baseDir,
        const QString& date, const QString& description, const QStringList& contentList,
        const QStringList& condContentList, const QStringList& removeList, const QStringList& conditionList,
        const QStringList& permissionList, const QStringList& linkList, const QStringList& carriedList,
        const QString& message, bool verbose);
    // Removes what a killed run left in a restore directory: its one unrecorded restore
    // package (killedRunLeftover) and unfinished saves of packages or of the catalogue file.
    void cleanRestoreDir(const QString& directory);
    // Removes from the download directory the packages (id + packageExt) of the updates that
    // this catalogue records, except the one named by except: a run killed after it recorded
    // an update leaves its package there, and nothing needs it any more.
    void dropFinishedDownloads(
        const QString& downloadDir, const QString& packageExt, const QString& except) const;
    // File names of the packages in the directory that this catalogue does not record.
    QStringList unrecordedPackages(const QString& directory) const;
    // The one unrecorded package that a killed run can leave, when that is all there is;
    // else empty.
    QString killedRunLeftover(const QString& directory) const;
    // Why the records cannot stand for the installed updates in the server's order: a repeated
    // id, or records out of that order; with samePlaces each record must also be the server's
    // at its position, where the server has one. Empty when they can.
    QString orderError(const CUpdateData& server, bool samePlaces) const;
    // The sources come out in UTF-8: a package of many files holds every source path until
    // its contents are written, and half the bytes of a path keep that list small.
    void makeFileList(const QStringList& destinations, const QStringList& sources, QByteArrayList& sourceOut,
        QStringList& destOut, bool verbose, QString& error);
    void packFiles(
        const QByteArrayList& sources, quint64& total, QDataStream& stream, bool verbose, QString& error);
    QString permissions_line(int value) const;
    bool isAllowed(const QString& path) const;
    bool isAllowedAbs(const QString& path) const;

    QString version;
    QString fileName;
    QString ext;
    QList<CUpdateItem*> items;
    QTextEdit* display = nullptr;
    int exePerm = 0x7775;
    int datPerm = 0x6664;
    int exeMask = 0x1111;
    // Set when reading stopped at a record whose id only its length keeps from naming a
    // package file; the records before it are read.
    QString tooLongId;
};
