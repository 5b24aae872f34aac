#pragma once

#include <QString>

namespace qtx {

// The deepest nesting of tables that rich text from outside keeps: Qt's layout time grows
// exponentially with it, so deeper tables are flattened into the text of their cell.
const int maxTableNesting = 4;

// The markup without what would make Qt's text documents read a resource other than the
// program's own: images whose source is not a "qrc:" or ":/" resource, linked, inline and imported
// style sheets, and background images (attributes, or style that may hold url()). Qt reads such
// names as local files, a device or a FIFO included. A first, textual pass: see containedRichText.
QString dropForeignResources(const QString& html);

// Rich text from outside as a label, box, tooltip or view may show it: it asks for no resource but
// the program's own and nests no table deeper than maxTableNesting. Patterns over markup cannot
// promise that, so Qt's own parse decides: the markup passes as dropForeignResources leaves it when
// the parse asks for nothing foreign; otherwise it is rebuilt from that parse with foreign images and
// background images dropped and deep tables flattened, and failing that it becomes plain text.
// Without a graphical application no document can show it, and the textual pass alone applies.
QString containedRichText(const QString& html);

// Whether a resource name is one of the program's own: "qrc:/..." or ":/..." without empty, "."
// or ".." steps, naming a file that the program carries among its resources.
bool isOwnResource(const QString& name);

} // namespace qtx
