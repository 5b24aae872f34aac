#pragma once

#include <QString>

namespace qtx {

// The markup without what would make Qt's text documents read a resource other than the
// program's own: images whose source is not a "qrc:" or ":/" resource, linked, inline and imported
// style sheets, and background images (attributes, or style that may hold url()). Qt reads such
// names as local files, a device or a FIFO included.
QString dropForeignResources(const QString& html);

} // namespace qtx
