#include "platform/cachedir.h"

#include <QDir>
#include <QStandardPaths>

QString userCacheDirectory()
{
#ifdef Q_OS_MACOS
    return QDir::homePath() + QStringLiteral("/Library/Caches/MORVSM");
#else
    // The generic location, so that the name does not follow the program's file name.
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (base.isEmpty())
        return QString();
    return QDir::cleanPath(base) + QStringLiteral("/MORVSM");
#endif
}
