#pragma once

class QByteArray;
class QString;
class QTextEdit;

namespace qtx {

// A line of a log written by a script or another program: UTF-8 where it is valid, else Latin-1,
// so that every byte stays visible.
QString decodeLogLine(const QByteArray& line);

// Appends the text to the view as a paragraph of its own in plain text: log lines carry names
// from packages and servers, which must never be read as markup.
void appendPlainParagraph(QTextEdit* view, const QString& text);

// Puts the cursor at the start of the view's last line and shows it there: in a view that does not
// wrap, one long line would otherwise leave the view scrolled sideways, every later line cut at
// its start.
void showLastLineStart(QTextEdit* view);

// When the view gets smaller (a status of more lines beside it takes height), a cursor that was
// in sight stays in sight: a log keeps showing its last line, after a failure the advice.
void keepCursorInSightOnResize(QTextEdit* view);

} // namespace qtx
