/*
 * Sizes a wrapping label as its whole text on one line: the text is laid out in the label's own
 * font, and the height is the one that width needs.
 */
#include "app/setup_statuslabel.h"

#include <QTextDocument>

#include <cmath>

CSetupStatusLabel::CSetupStatusLabel(QWidget* parent)
    : QLabel(parent)
{
    setWordWrap(true);
}

QSize CSetupStatusLabel::sizeHint() const
{
    QTextDocument document;
    document.setDefaultFont(font());
    document.setDocumentMargin(0);
    if (textFormat() == Qt::PlainText || (textFormat() == Qt::AutoText && !Qt::mightBeRichText(text())))
        document.setPlainText(text());
    else
        document.setHtml(text());
    const QMargins margins = contentsMargins();
    const int extra = margins.left() + margins.right() + 2 * margin();
    // The fractional ideal width is rounded up and the margins of both sides added, so that the
    // measured line still fits.
    const int width = int(std::ceil(document.idealWidth())) + extra + 1;
    return QSize(width, heightForWidth(width));
}
