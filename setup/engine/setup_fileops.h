#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

class QFileInfo;
class QIODevice;

namespace engine {

// Small operations on files and devices that the package writer and applier share.

// The text of the link at path as it is stored, or a null text when path is not a link.
QString linkText(const QString& path);

// Calls visit for every entry below directory, hidden ones included, links not followed.
void visitBelow(const QString& directory, const std::function<void(const QFileInfo&)>& visit);
// As visitBelow, passing by every entry for which skip is true together with all below it.
void visitBelow(const QString& directory, const std::function<void(const QFileInfo&)>& visit,
    const std::function<bool(const QFileInfo&)>& skip);

// Removes what is at path with everything below it; a link goes as a link, and nothing that a
// link points to is touched. True when nothing is left at path.
bool removeTree(const QString& path);
// Removes a link at path, so that a file saved there takes its place: QSaveFile would write
// what the link points to. False when a link stays there.
bool dropLink(const QString& path);

// The process's file mode creation mask. The system tells it only by setting it, which changes
// it for every thread meanwhile: it is asked once, on the first call, and kept. The program calls
// this at start, before it starts any thread; the mask is never changed after.
unsigned processUmask();

// Makes sure that a directory's entries (renames, new files) are on disk: 0, or the errno.
int syncDirectoryEntries(const QString& path);

// Where the device ends; asked once per header or content, since each size() is a stat. A
// sequential device has no end that can be known.
qint64 deviceEnd(QIODevice* device);
// The bytes left between the device's position and end (as deviceEnd gave it).
qint64 bytesLeft(QIODevice* device, qint64 end);

// The MD5 sum of the device from its position to its end, read in blocks with pending events
// run between them, so that a large package leaves the window answering. Null when a read
// fails.
QByteArray md5OfDevice(QIODevice* device);

} // namespace engine
