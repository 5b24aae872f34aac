#include "qtx/plaintextlog.h"

#include <QString>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextEdit>

namespace qtx {

void appendPlainParagraph(QTextEdit* view, const QString& text)
{
    if (!view)
        return;
    QTextCursor cursor(view->document());
    cursor.movePosition(QTextCursor::End);
    // The first paragraph of an empty view is its only block: no empty line above it.
    if (!view->document()->isEmpty())
        cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
    cursor.insertText(text, QTextCharFormat());
    view->moveCursor(QTextCursor::End);
}

} // namespace qtx
