#include "qtx/plaintextlog.h"

#include <QByteArray>
#include <QEvent>
#include <QResizeEvent>
#include <QScrollBar>
#include <QString>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCodec>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>

namespace qtx {

namespace {

// Watches the viewport of its view; the view's own handling of the resize sets the new scroll
// range first, so the cursor is shown again after it.
class CursorInSight : public QObject {
public:
    explicit CursorInSight(QTextEdit* view)
        : QObject(view)
        , view(view)
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Resize) {
            const auto* resize = static_cast<QResizeEvent*>(event);
            const QRect before(QPoint(0, 0), resize->oldSize());
            if (resize->size().height() < resize->oldSize().height() && before.contains(view->cursorRect()))
                QTimer::singleShot(0, view, [target = view] { target->ensureCursorVisible(); });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QTextEdit* view;
};

} // namespace

QString decodeLogLine(const QByteArray& line)
{
    QTextCodec::ConverterState state;
    const QString text = QTextCodec::codecForName("UTF-8")->toUnicode(line.constData(), line.size(), &state);
    return state.invalidChars == 0 && state.remainingChars == 0 ? text : QString::fromLatin1(line);
}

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

void keepCursorInSightOnResize(QTextEdit* view)
{
    if (view)
        view->viewport()->installEventFilter(new CursorInSight(view));
}

} // namespace qtx
