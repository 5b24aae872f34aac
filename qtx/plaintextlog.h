#pragma once

class QString;
class QTextEdit;

namespace qtx {

// Appends the text to the view as a paragraph of its own in plain text: log lines carry names
// from packages and servers, which must never be read as markup.
void appendPlainParagraph(QTextEdit* view, const QString& text);

} // namespace qtx
