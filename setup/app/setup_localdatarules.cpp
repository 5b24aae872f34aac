/*
 * Decides where the installation writes its own files when a local data directory is set, testing
 * whether it can be written by actually creating a file. installDirectory falls back to the
 * per-user directory. Once the installation's temporary directory is recorded, handOverLocalData
 * and setupFilesAreOurs compare it with the local directory to decide who writes the unpack files
 * and what may be cleared.
 */
#include "setup_localdatarules.h"

#include "app/setup_downloaddir.h"
#include "components/setup_instpage.h"

#include <QDir>
#include <QTemporaryFile>

namespace {

// A probe file made and removed: also right on a read-only mount, where the mode bits say yes.
bool canCreateFilesIn(const QString& dir)
{
    QTemporaryFile probe(QDir(dir).filePath(QStringLiteral(".morvsm-XXXXXX")));
    // The probe is removed when it goes out of scope; a failed open counts as not writable.
    return probe.open();
}

bool isSameDirectory(const QString& a, const QString& b)
{
    return QDir::cleanPath(QDir(a).absolutePath()) == QDir::cleanPath(QDir(b).absolutePath());
}

} // namespace

CSetupLocalDataRules::CSetupLocalDataRules(
    const QString& localDataDir_, CSetupDownloadDirectory& userDirectory_)
    : localDataDir(localDataDir_)
    , userDirectory(userDirectory_)
{
}

QString CSetupLocalDataRules::installDirectory() const
{
    if (!localDataDir.isEmpty() && canCreateFilesIn(localDataDir))
        return localDataDir;
    return userDirectory.path();
}

bool CSetupLocalDataRules::installsAsideFromLocalData() const
{
    return !localDataDir.isEmpty() && !tmpDir.isEmpty() && !isSameDirectory(tmpDir, localDataDir);
}

bool CSetupLocalDataRules::setupFilesAreOurs() const
{
    return localDataDir.isEmpty() || installsAsideFromLocalData();
}

void CSetupLocalDataRules::handOverLocalData(
    CSetupInstPage* page, QMap<QString, QByteArray>& setupData, QMap<QString, QString>& setupFiles) const
{
    if (!installsAsideFromLocalData()) {
        page->setPackageDirectory(QString());
        return;
    }
    page->writeSetupFiles(setupData, setupFiles);
    page->setPackageDirectory(localDataDir);
}
