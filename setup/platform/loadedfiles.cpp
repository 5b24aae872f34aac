/*
 * Lists the executable, when a Qt application object exists, then each distinct path named in
 * /proc/self/maps on Linux, in the order first seen.
 */
#include "platform/loadedfiles.h"

#include <QCoreApplication>
#include <QFile>
#include <QSet>

namespace platform {

namespace {

#ifdef Q_OS_LINUX
// The path column of /proc/self/maps: everything after the fifth field, for a mapped file.
void addMappedFiles(QStringList& files, QSet<QString>& seen)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return;
    const QByteArray deleted(" (deleted)");
    for (const QByteArray& line : maps.readAll().split('\n')) {
        // The path starts at the first space followed by a slash; anonymous and bracketed mappings
        // such as [heap] have none and are skipped.
        const int slash = line.indexOf(" /");
        if (slash < 0)
            continue;
        QByteArray path = line.mid(slash + 1);
        // A file replaced on disk is listed under its old name, without the marker the kernel
        // appends to it.
        if (path.endsWith(deleted))
            path.chop(deleted.size());
        const QString name = QFile::decodeName(path);
        if (!seen.contains(name)) {
            seen.insert(name);
            files.append(name);
        }
    }
}
#endif

} // namespace

QStringList loadedFiles()
{
    QStringList files;
    QSet<QString> seen;
    if (QCoreApplication::instance()) {
        const QString executable = QCoreApplication::applicationFilePath();
        files.append(executable);
        seen.insert(executable);
    }
#ifdef Q_OS_LINUX
    addMappedFiles(files, seen);
#endif
    return files;
}

}
