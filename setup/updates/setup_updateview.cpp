#include "setup_updateview.h"

#include "qtx/plaintextlog.h"

#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextEdit>

namespace updateview {

QTextEdit* makeLogView()
{
    auto* view = new QTextEdit;
    view->setReadOnly(true);
    view->setLineWrapMode(QTextEdit::NoWrap);
    view->setHtml(QStringLiteral("<p><i>Ready to make changes</i></p>"));
    qtx::appendPlainParagraph(view, QStringLiteral(" \n"));
    return view;
}

void insertAtEnd(QTextEdit* view, const QString& text)
{
    // In a format of its own: the text at the end may be the italic greeting.
    QTextCursor cursor(view->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text, QTextCharFormat());
    qtx::showLastLineStart(view);
}

}
