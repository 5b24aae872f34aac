/*
 * Turns a key press that types a backslash into a slash press with the same modifiers, repeat and
 * count; every other key passes unchanged.
 */
#include "setup_customlineedit.h"

#include <QKeyEvent>

void CustomLineEdit::keyPressEvent(QKeyEvent* event)
{
    if (event->text() == QLatin1String("\\")) {
        QKeyEvent slash(event->type(), Qt::Key_Slash, event->modifiers(), QStringLiteral("/"),
            event->isAutoRepeat(), event->count());
        QLineEdit::keyPressEvent(&slash);
        event->setAccepted(slash.isAccepted());
        return;
    }
    QLineEdit::keyPressEvent(event);
}
