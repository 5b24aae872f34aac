#pragma once

#include <QMessageBox>
#include <QString>

class QWidget;

// The kind of a message; a value outside these is treated like an information.
typedef int MSG_TYPE;
enum : int { MSG_ERROR = 0, MSG_INFORMATION = 1, MSG_QUESTION = 2, MSG_WARNING = 3, MSG_PLAIN = 4 };

// The run mode that the window owns and every page reads through a pointer.
enum : int {
    RUN_SETUP = 0, // graphical setup
    RUN_AUTO_ASKED = 1, // automatic update that had to ask a question
    RUN_CHECK_SILENT = 2,
    RUN_CHECK_ACTIVE = 3,
    RUN_AUTO = 4 // automatic update
};

// The checks and the automatic update start without a window; the setup, and an automatic
// update once it had to ask, have one.
inline bool startsWithoutWindow(int runMode)
{
    return runMode == RUN_CHECK_SILENT || runMode == RUN_CHECK_ACTIVE || runMode == RUN_AUTO;
}

// A modal box over parent while the run has a window, console lines otherwise, and
// nothing at all in the silent check. Console answers are always Ok.
QMessageBox::StandardButton message1(QWidget* parent, MSG_TYPE kind, int runMode, const QString& title,
    const QString& text, QMessageBox::StandardButtons buttons = QMessageBox::Ok,
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
