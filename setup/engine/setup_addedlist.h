#pragma once

#include <QString>
#include <QStringList>

// What an update added to the installation, as package paths, kept in the restore directory
// beside its record ("<id>.added") when the update's way back is a restore package of its
// publisher: such a package names a directory that the update made, not what the update put in
// it, and its rollback takes out only those entries, so that what others put there stays.
namespace addedlist {

// The list of the update id in the restore directory.
QString pathOf(const QString& restoreDir, const QString& id);
// Writes the removals of the update's own restore package (the entries that the update adds,
// then the directories that it makes) as the list at path, synced with its directory: empty on
// success, else the cause.
QString writeFromRestorePackage(const QString& restorePackage, const QString& path);
// The entries of the list at path; false when there is none (an update installed by an earlier
// version, or in local-restore mode, whose restore packages name every entry themselves).
// A list that is there and cannot be read gives no entries.
bool read(const QString& path, QStringList& entries);

} // namespace addedlist
