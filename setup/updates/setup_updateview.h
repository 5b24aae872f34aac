#pragma once

#include <QString>

class QTextEdit;

// The log view of an update run, in one form wherever a run shows one: its text is the run's block
// of "update.log".
namespace updateview {

// Read-only and unwrapped, greeting the user until a run writes to it.
QTextEdit* makeLogView();
// The text at the end of the view as it stands, and the view kept at its last line.
void insertAtEnd(QTextEdit* view, const QString& text);

}
