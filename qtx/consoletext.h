#pragma once

#include <QString>

namespace qtx {

// The text as it may reach a terminal: every control character but the line end and the tab
// (C0, DEL and C1) becomes a visible escape "\xHH", so that names and messages from outside cannot
// retitle, clear or recolour the terminal.
QString consoleText(const QString& text);

// Writes consoleText(text) to standard output in Latin-1 and flushes it.
void writeConsole(const QString& text);

} // namespace qtx
