#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class CUpdateData;

// The package applier's part of a catalogue: every catalogue is one, so that a package is
// applied through the catalogue whose ext names its file and whose printMessage reports.
// What it leaves (the exclusions of the last package, whether changes began) is read by the
// package writer and by the update run.
class CPackageApplier {
public:
    // With an empty checksum a restore package is still checked against the sum that this
    // catalogue records for the id, when it records one.
    QString applyUpdate(const QString& id, const QString& checksum, const QString& packageDir,
        const QString& baseDir, CUpdateData* restoreCatalogue, const QString& restoreOutDir, bool verbose,
        bool isRestore);
    void removePaths(const QString& directory, const QStringList& paths, bool verbose);

    QStringList excluded;
    QStringList excludedAbs;
    // Set by applyUpdate once it has begun to change the installation: a failure after that
    // leaves the installation half changed.
    bool changesStarted = false;
    // Set for a restore package applied over an update that was only partly applied: a path
    // that it removes and that is not there was never written, which is no failure.
    bool absencesExpected = false;
    // Called by applyUpdate right before its first change, when set: a failure (its cause)
    // ends the run with nothing changed.
    std::function<QString()> beforeChanges;
    // After a restore package: the failures counted against it, and of them the files that
    // cannot come back because a directory of the update holding what others put there stands
    // in their place.
    int unrestoredFiles = 0;
    int unrestoredForOthers = 0;

protected:
    CPackageApplier() = default;
    ~CPackageApplier() = default;
    Q_DISABLE_COPY(CPackageApplier)

private:
    CUpdateData& catalogue();
};
