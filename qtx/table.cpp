/*
 * Copies the selected cells as text on the platform's Copy key, and sizes the table to its
 * content. clipboardText writes a header line listing every column, then one line per selected row
 * that starts with its row header and holds only that row's selected cells.
 */
#include "qtx/table.h"

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QKeyEvent>
#include <QKeySequence>
#include <QModelIndexList>
#include <QScrollBar>
#include <QTableWidgetItem>

#include <algorithm>

namespace qtx {

namespace {

// Header texts go on one line; cell texts are copied as they stand.
QString headerText(const QTableWidgetItem* item, const QString& missing)
{
    if (!item)
        return missing;
    QString text = item->data(Qt::DisplayRole).toString();
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

} // namespace

Table::Table(QWidget* parent, int fontSize)
    : QTableWidget(parent)
{
    setSelectionBehavior(QAbstractItemView::SelectRows);
    if (fontSize > 0)
        setStyleSheet(QStringLiteral("font-size: %1pt;").arg(fontSize));
}

void Table::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Copy)) {
        copyToClipboard();
        // Returning before the base handler keeps the key from also going to QTableWidget's own
        // handling.
        event->accept();
        return;
    }
    QTableWidget::keyPressEvent(event);
}

void Table::copyToClipboard()
{
    const QString text = clipboardText();
    if (!text.isEmpty())
        QApplication::clipboard()->setText(text);
}

QString Table::clipboardText() const
{
    // The selection model's list holds hidden columns too, unlike selectedIndexes().
    QModelIndexList selected = selectionModel() ? selectionModel()->selectedIndexes() : QModelIndexList();
    if (selected.isEmpty())
        return QString();
    // Sorting puts each row's cells together in column order, which the loop below relies on to
    // start a new line only when the row changes.
    std::sort(selected.begin(), selected.end(), [](const QModelIndex& a, const QModelIndex& b) {
        return a.row() != b.row() ? a.row() < b.row() : a.column() < b.column();
    });

    const QString separator = QStringLiteral(" \t");
    // Example: columns A and B, and row 0 with header 1 holding x and y, both selected, give " \tA
    // \tB \t", a newline, "1\tx \ty" and a final newline.
    QString text = separator;
    for (int column = 0; column < columnCount(); ++column)
        text += headerText(horizontalHeaderItem(column), QString()) + separator;

    int row = -1;
    for (const QModelIndex& index : selected) {
        if (index.row() != row) {
            row = index.row();
            text += QLatin1Char('\n') + headerText(verticalHeaderItem(row), QStringLiteral(" "))
                + QLatin1Char('\t');
        } else {
            text += separator;
        }
        text += index.data(Qt::DisplayRole).toString();
    }
    text += QLatin1Char('\n');
    return text;
}

void Table::setFullSize(bool limitWidth, bool limitHeight)
{
    // A limited dimension may show a scroll bar, and its thickness is added to the other
    // dimension: a limited width adds the horizontal bar's height to the height.
    int extraHeight = 0;
    if (limitWidth) {
        setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        extraHeight = horizontalScrollBar()->height();
    } else {
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }
    int extraWidth = 0;
    if (limitHeight) {
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        extraWidth = verticalScrollBar()->width();
    } else {
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }

    int width = extraWidth + verticalHeader()->width() + 2;
    for (int column = 0; column < columnCount(); ++column)
        width += columnWidth(column);
    int height = extraHeight + horizontalHeader()->height() + 2;
    for (int row = 0; row < rowCount(); ++row)
        height += rowHeight(row);

    // Only dimensions that are not limited are pinned, by equal minimum and maximum; a limited one
    // keeps its former bounds.
    if (!limitWidth) {
        setMinimumWidth(width);
        setMaximumWidth(width);
    }
    if (!limitHeight) {
        setMinimumHeight(height);
        setMaximumHeight(height);
    }
}

} // namespace qtx
