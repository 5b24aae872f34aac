#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>
#include <QVector>

class CUpdateData;

// A text that is a part of another one, held with it rather than copied: a removal is most
// often the path of an entry without its word, and a plan for many files so costs little
// beside the package's own lists.
struct CTextPart {
    QString text;
    int from = 0;
    int length = 0;

    QStringView view() const { return QStringView(text).mid(from, length); }
    QString toString() const { return view().toString(); }
};
Q_DECLARE_TYPEINFO(CTextPart, Q_MOVABLE_TYPE);

// What the restore package of one update holds, worked out from the installation as it is
// before the update changes it: the saved files (each a path below the base with its present
// permission word, packed from that same path), the removals in the order that takes them out,
// the permission settings and the links with their targets. No side effects on the files, so
// that what it plans for each kind of entry can be checked alone.
struct CRestorePlan {
    // The base directory, absolute and without trailing "/", below which the saved files lie.
    QString absBase;
    QStringList dests;
    QVector<CTextPart> removals;
    QStringList permissions;
    QStringList links;
    QStringList targets;

    QStringList removalTexts() const;
};

// The plan for the lists of the package about to be applied below baseDir; entries that the
// catalogue's exclusions reject are passed by, and nothing is saved from the restore directories
// (outDir and the installation's own).
CRestorePlan planRestore(const CUpdateData& catalogue, const QString& baseDir, const QString& outDir,
    const QStringList& contentList, const QStringList& condContentList, const QStringList& removeList,
    const QStringList& conditionList, const QStringList& permissionList, const QStringList& linkList);
