#pragma once

#include <QString>

namespace qtx {

// The text as it may reach a terminal: every control character but the line end and the tab
// (C0, DEL and C1) becomes a visible escape "\xHH", so that names and messages from outside cannot
// retitle, clear or recolour the terminal.
QString consoleText(const QString& text);

// Character references made characters again: the named ones that markup of this program and its
// servers uses (amp, lt, gt, quot, apos, nbsp as a blank) and every numeric one; others stay as
// written.
QString decodeEntities(const QString& text);

// Markup made the text a reader sees, on one line: tags dropped (a line break or a block as a blank),
// blanks simplified, references decoded. For lines of their own on the console; html2plain wraps.
QString plainText(const QString& html);

// Writes consoleText(text) to standard output in Latin-1 and flushes it.
void writeConsole(const QString& text);

} // namespace qtx
