/*
 * Locates, writes and reads the added-list file of an update in the restore directory. The list
 * holds the removal list from the header of the update's own restore package, one UTF-8 entry per
 * line. It is written through the restore directory's file writer, after which the directory's
 * entries are synced; read splits it back into entries.
 */
#include "engine/setup_addedlist.h"

#include "engine/setup_fileops.h"
#include "engine/setup_packageformat.h"
#include "engine/setup_restoredir.h"
#include "platform/systemerror.h"

#include <QDataStream>
#include <QFile>
#include <QFileInfo>

namespace addedlist {

QString pathOf(const QString& restoreDir, const QString& id)
{
    return restoredir::joined(restoreDir, id + restoredir::addedListExt);
}

QString writeFromRestorePackage(const QString& restorePackage, const QString& path)
{
    QFile package(restorePackage);
    CPackageHeader header;
    if (!package.open(QIODevice::ReadOnly))
        return QStringLiteral("Cannot open restore package '") + restorePackage
            + QStringLiteral("' for reading: ") + package.errorString();
    QDataStream stream(&package);
    stream.setVersion(packageStreamVersion);
    // Without a readable header there is no removal list, so nothing is written.
    if (!readPackageHeader(stream, header))
        return QStringLiteral("Corrupt restore package '") + restorePackage + QLatin1Char('\'');
    QByteArray bytes;
    for (const QString& entry : qAsConst(header.removeList))
        bytes += entry.toUtf8() + '\n';
    QString reason = restoredir::writeRestoreFile(path, bytes);
    // The containing directory is synced only after the write succeeded, so that the new entry
    // survives a crash; a failed sync's errno becomes the reason in the same message.
    if (reason.isEmpty()) {
        const int cause = engine::syncDirectoryEntries(QFileInfo(path).absolutePath());
        if (cause != 0)
            reason = platform::systemReason(cause);
    }
    if (!reason.isEmpty())
        return QStringLiteral("Cannot write file '") + path + QStringLiteral("': ") + reason;
    return QString();
}

bool read(const QString& path, QStringList& entries)
{
    entries.clear();
    QFile file(path);
    // One that is there and cannot be read names nothing to take out: what its directories
    // hold stays.
    if (!file.open(QIODevice::ReadOnly))
        return QFileInfo::exists(path);
    for (const QByteArray& line : file.readAll().split('\n')) {
        // Empty lines, including the one after the final newline, are dropped.
        if (!line.isEmpty())
            entries.append(QString::fromUtf8(line));
    }
    return true;
}

} // namespace addedlist
