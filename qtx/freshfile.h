#pragma once

#include <QIODevice>

class QFile;

namespace qtx {

// Opens the file as a new one: whatever has its name (a file, or a link, which is removed and not
// followed) goes first, and the open fails rather than write through a name that appeared since.
bool openFreshFile(QFile& file, QIODevice::OpenMode mode = QIODevice::WriteOnly);

} // namespace qtx
