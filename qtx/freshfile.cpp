#include "qtx/freshfile.h"

#include <QFile>
#include <QFileInfo>

namespace qtx {

bool openFreshFile(QFile& file, QIODevice::OpenMode mode)
{
    const QFileInfo entry(file.fileName());
    // A directory is nobody's file to remove: the open fails with the system's reason.
    if (entry.isDir() && !entry.isSymLink())
        return file.open(mode);
    if (entry.exists() || entry.isSymLink())
        QFile::remove(file.fileName());
    // NewOnly is O_CREAT | O_EXCL, which follows no link.
    return file.open(mode | QIODevice::NewOnly);
}

} // namespace qtx
