#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

class CSetupDownloadDirectory;
class CSetupInstPage;

// Where the installation writes its own files (parameters script, log, copies of the unpack
// files) when the setup data comes from "sm_data" next to the program: into "sm_data" when it
// can be written, else into the per-user directory, which then also takes the unpack files while
// the packages stay in "sm_data". Only what the setup wrote aside from "sm_data" is its own to
// clear at Finish.
class CSetupLocalDataRules {
    Q_DISABLE_COPY(CSetupLocalDataRules)

public:
    // localDataDir is the window's, read at each call: the task file download sets it; the
    // per-user directory is the run's one.
    CSetupLocalDataRules(const QString& localDataDir, CSetupDownloadDirectory& userDirectory);

    // "sm_data" when it is in use and can be written, else the per-user directory.
    QString installDirectory() const;
    // The temporary directory handed to the installation page; empty until then.
    QString installTmpDir() const { return tmpDir; }
    void setInstallTmpDir(const QString& dir) { tmpDir = dir; }
    // What the setup wrote lies in a directory of its own, so that it may be cleared at Finish.
    bool setupFilesAreOurs() const;
    // Working aside from "sm_data", the installation page writes the unpack files itself and
    // takes the packages from "sm_data".
    void handOverLocalData(
        CSetupInstPage* page, QMap<QString, QByteArray>& setupData, QMap<QString, QString>& setupFiles) const;

private:
    // "sm_data" is used but cannot be written: the installation works in the per-user directory.
    bool installsAsideFromLocalData() const;

    const QString& localDataDir;
    CSetupDownloadDirectory& userDirectory;
    QString tmpDir;
};
