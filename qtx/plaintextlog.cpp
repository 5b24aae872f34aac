#include "qtx/plaintextlog.h"

#include <QScrollBar>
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
    showLastLineStart(view);
}

void showLastLineStart(QTextEdit* view)
{
    if (!view)
        return;
    view->moveCursor(QTextCursor::End);
    view->moveCursor(QTextCursor::StartOfLine);
    view->horizontalScrollBar()->setValue(view->horizontalScrollBar()->minimum());
}

} // namespace qtx
