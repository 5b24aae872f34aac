#pragma once

#include <QByteArray>
#include <QString>

namespace qtx {

// The text as it may reach a terminal or a log read with cat: every control character but the
// line end and the tab (C0, DEL and C1) becomes a visible escape "\xHH", and every invisible
// character that changes how text reads (zero-width ones, bidirectional marks and overrides, the
// byte order mark) an escape "\uHHHH", so that names and messages from outside cannot retitle,
// clear or recolour the terminal nor pass for other names.
QString consoleText(const QString& text);

// consoleText(text) in the locale's encoding, as the terminal shows it; a character that the
// encoding cannot hold becomes its escape "\uHHHH" ("\UHHHHHHHH" above the first plane).
QByteArray consoleBytes(const QString& text);

// Character references made characters again: the named ones that markup of this program and its
// servers uses (amp, lt, gt, quot, apos, nbsp as a blank) and every numeric one; others stay as
// written.
QString decodeEntities(const QString& text);

// Markup made the text a reader sees, on one line: tags dropped (a line break or a block as a blank),
// blanks simplified, references decoded. For lines of their own on the console; html2plain wraps.
QString plainText(const QString& html);

// Writes consoleBytes(text) to standard output and flushes it.
void writeConsole(const QString& text);

} // namespace qtx
