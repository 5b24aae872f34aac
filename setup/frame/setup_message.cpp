/*
 * Shows a message either as a modal QMessageBox over a parent or as text on standard output,
 * chosen by the run mode and by whether a parent is given. Two lookups turn the message kind into
 * a console prefix and a box icon. A kind outside the known ones gets the information prefix and
 * icon.
 */
#include "setup_message.h"

#include "frame/setup_utils.h"
#include "platform/urlopener.h"
#include "qtx/consoletext.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QLayoutItem>

#include <algorithm>
#include <cstdio>

namespace {

// Errors, questions and warnings start on a new line so they stand apart; information and plain
// text continue the current line.
const char* consolePrefix(MSG_TYPE kind)
{
    switch (kind) {
    case MSG_ERROR:
        return "\n *** ";
    case MSG_INFORMATION:
        return " ... ";
    case MSG_QUESTION:
        return "\n ??? ";
    case MSG_WARNING:
        return "\n +++ ";
    case MSG_PLAIN:
        return "     ";
    default:
        return " ... ";
    }
}

QMessageBox::Icon boxIcon(MSG_TYPE kind)
{
    switch (kind) {
    case MSG_ERROR:
        return QMessageBox::Critical;
    case MSG_QUESTION:
        return QMessageBox::Question;
    case MSG_WARNING:
        return QMessageBox::Warning;
    default:
        return QMessageBox::Information;
    }
}

} // namespace

QMessageBox::StandardButton message1(QWidget* parent, MSG_TYPE kind, int runMode, const QString& title,
    const QString& text, QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    if (runMode == RUN_CHECK_SILENT)
        return QMessageBox::Ok;

    // RUN_AUTO writes to the console even when a parent exists, so the box appears there only once
    // the caller has moved the run to another mode.
    if (parent && runMode != RUN_AUTO) {
        QMessageBox box(parent);
        box.setIcon(boxIcon(kind));
        box.setText(title);
        box.setInformativeText(text);
        box.setStandardButtons(buttons);
        box.setDefaultButton(defaultButton);
        // The box's labels would open any link themselves; texts from outside may carry one.
        for (const char* name : {"qt_msgbox_label", "qt_msgbox_informativelabel"})
            openLinksExternally(box.findChild<QLabel*>(QLatin1String(name)));
        // Widen the main text so that a short title does not squeeze the message below it.
        if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
            // The cell at row 0, column 2 of the box's grid is taken as the main label's; when the
            // layout has no widget there, nothing is widened.
            QLayoutItem* cell = grid->itemAtPosition(0, 2);
            if (cell && cell->widget()) {
                const QFontMetrics metrics(box.font());
                const int titleWidth = metrics.horizontalAdvance(title) + 2;
                const int textWidth = metrics.horizontalAdvance(text) + 2;
                const int capWidth = metrics.horizontalAdvance(QStringLiteral(" w").repeated(20));
                // Width is max(title, min(text, cap)): title 80, text 900 and cap 300 give 300, so
                // a long text is held to the cap, while a text of 150 gives 150.
                cell->widget()->setMinimumWidth(std::max(titleWidth, std::min(textWidth, capWidth)));
            }
        }
        box.exec();
        return box.standardButton(box.clickedButton());
    }

    QByteArray out(consolePrefix(kind));
    // The text goes to html2plain with a five-space indent and 72, then through consoleText;
    // toLatin1 turns characters outside Latin-1 into question marks.
    out += qtx::consoleText(html2plain(text, QStringLiteral("     "), 72)).toLatin1();
    std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
    std::fflush(stdout);
    return QMessageBox::Ok;
}
