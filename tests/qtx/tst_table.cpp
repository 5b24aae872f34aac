/*
 * Tests qtx::Table, a QTableWidget subclass built with a parent and a font size. clipboardText
 * turns the selected rows into tab-separated text with a header line, and the Copy key sequence
 * puts that text on the clipboard. Other keys act as in a plain QTableWidget, and setFullSize
 * fixes the widget to the size of its contents. The fill helper builds a table from a TableContent
 * and selectRows adds whole rows to the selection, so each clipboard case sets up a table, selects
 * rows and compares the text.
 */
#include <QtTest>

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QScrollBar>
#include <QTableWidgetItem>

#include "qtx/table.h"

// A table given as rows of cell texts; a row header or column header of "-" is left without
// an item.
struct TableContent {
    // One text per column; the column count comes from this list.
    QStringList columnHeaders;
    // May be shorter than cells or empty, leaving later rows without a header item.
    QStringList rowHeaders;
    // Cell texts row by row; the row count is cells.size(), and a short row leaves its last cells
    // without items.
    QList<QStringList> cells;
};
// Needed so QTest data columns can hold the struct.
Q_DECLARE_METATYPE(TableContent)
Q_DECLARE_METATYPE(QList<int>)

namespace {

void fill(qtx::Table& table, const TableContent& content)
{
    // Columns follow the header list, so every table here gives one header text per column.
    table.setColumnCount(content.columnHeaders.size());
    table.setRowCount(content.cells.size());
    for (int c = 0; c < content.columnHeaders.size(); ++c) {
        if (content.columnHeaders.at(c) != QLatin1String("-"))
            table.setHorizontalHeaderItem(c, new QTableWidgetItem(content.columnHeaders.at(c)));
    }
    for (int r = 0; r < content.rowHeaders.size(); ++r) {
        if (content.rowHeaders.at(r) != QLatin1String("-"))
            table.setVerticalHeaderItem(r, new QTableWidgetItem(content.rowHeaders.at(r)));
    }
    for (int r = 0; r < content.cells.size(); ++r) {
        for (int c = 0; c < content.cells.at(r).size(); ++c)
            table.setItem(r, c, new QTableWidgetItem(content.cells.at(r).at(c)));
    }
}

void selectRows(qtx::Table& table, const QList<int>& rows)
{
    // MultiSelection makes each selectRow add to the selection instead of replacing it, so a list
    // such as {2, 0} selects both rows.
    table.setSelectionMode(QAbstractItemView::MultiSelection);
    for (int row : rows)
        table.selectRow(row);
}

} // namespace

class tst_Table : public QObject {
    Q_OBJECT

private slots:
    void clipboardText_data();
    void clipboardText();
    void hiddenColumnIsCopied();
    void copyKey();
    void otherKeysBehaveAsInAPlainTable();
    void fontSize();
    void fullSize();
};

void tst_Table::clipboardText_data()
{
    QTest::addColumn<TableContent>("content");
    QTest::addColumn<QList<int>>("rows");
    QTest::addColumn<QString>("expected");

    const TableContent two {
        {"Update", "Date"}, {}, {{"001", "2025-01-01"}, {"002", "2025-02-01"}, {"003", "2025-03-01"}}};
    // With no row selected the text is empty; copyKey shows the clipboard is then left alone.
    QTest::newRow("nothing selected") << two << QList<int>() << QString();
    // The header line starts with a blank for the row-header column and puts " \t" after every
    // column header, the last included. Each data line starts with " \t" when the row has no
    // header, then joins cells with " \t" and ends with a newline only.
    QTest::newRow("one row without row header")
        << two << QList<int> {1} << QString(" \tUpdate \tDate \t\n \t002 \t2025-02-01\n");
    // Rows come out in table order, not selection order, and the unselected row 1 is left out.
    QTest::newRow("rows 0 and 2, row 1 absent")
        << two << QList<int> {2, 0}
        << QString(" \tUpdate \tDate \t\n \t001 \t2025-01-01\n \t003 \t2025-03-01\n");

    TableContent headed = two;
    headed.rowHeaders = QStringList {"first", "-", "third\nrow"};
    // A row header replaces the leading blank, while "-" leaves row 1 with the blank. The line
    // break in "third\nrow" becomes a space.
    QTest::newRow("row header on the first selected row")
        << headed << QList<int> {0, 1, 2}
        << QString(" \tUpdate \tDate \t\nfirst\t001 \t2025-01-01\n \t002 \t2025-02-01\nthird row\t003 "
                   "\t2025-03-01\n");

    const TableContent one {{"Only"}, {}, {{"a"}, {"b"}}};
    QTest::newRow("one column") << one << QList<int> {1} << QString(" \tOnly \t\n \tb\n");

    // Line breaks in header text become spaces while those in cells stay, and a column without a
    // header item still contributes its " \t".
    const TableContent breaks {{"Head\ntwo lines", "-"}, {}, {{"cell\nkeeps it", "x"}}};
    QTest::newRow("line break in header and cell, column without header item")
        << breaks << QList<int> {0} << QString(" \tHead two lines \t \t\n \tcell\nkeeps it \tx\n");
}

void tst_Table::clipboardText()
{
    QFETCH(TableContent, content);
    QFETCH(QList<int>, rows);
    QFETCH(QString, expected);

    // The second argument is the font size; 0 sets no style sheet, as fontSize checks.
    qtx::Table table(nullptr, 0);
    fill(table, content);
    selectRows(table, rows);
    QCOMPARE(table.clipboardText(), expected);
}

void tst_Table::hiddenColumnIsCopied()
{
    qtx::Table table(nullptr, 0);
    fill(table, TableContent {{"A", "B", "C"}, {}, {{"1", "2", "3"}}});
    // Hiding a column changes only the view: the copied text still holds column B.
    table.setColumnHidden(1, true);
    table.selectRow(0);
    QCOMPARE(table.clipboardText(), QString(" \tA \tB \tC \t\n \t1 \t2 \t3\n"));
}

void tst_Table::copyKey()
{
    qtx::Table table(nullptr, 0);
    fill(table, TableContent {{"Update"}, {}, {{"001"}, {"002"}}});
    table.show();
    // A known text on the clipboard lets a Copy that writes nothing be told apart from one that
    // writes an empty string.
    QApplication::clipboard()->setText(QStringLiteral("before"));

    QTest::keySequence(&table, QKeySequence::Copy);
    QCOMPARE(QApplication::clipboard()->text(), QString("before"));

    table.selectRow(1);
    QTest::keySequence(&table, QKeySequence::Copy);
    QCOMPARE(QApplication::clipboard()->text(), QString(" \tUpdate \t\n \t002\n"));
}

void tst_Table::otherKeysBehaveAsInAPlainTable()
{
    const TableContent content {{"Update"}, {}, {{"001"}, {"002"}, {"003"}}};
    qtx::Table table(nullptr, 0);
    QTableWidget plain;
    fill(table, content);
    plain.setColumnCount(1);
    plain.setRowCount(3);
    for (int r = 0; r < 3; ++r)
        plain.setItem(r, 0, new QTableWidgetItem(content.cells.at(r).at(0)));
    plain.setSelectionBehavior(QAbstractItemView::SelectRows);
    // Both tables start at cell (0, 0); qtx::Table selects whole rows by default, so the plain
    // table is set to do the same.
    for (QTableWidget* view : {static_cast<QTableWidget*>(&table), &plain}) {
        view->show();
        view->setCurrentCell(0, 0);
    }
    QApplication::clipboard()->setText(QStringLiteral("before"));
    // Down, Down, Up, Down ends on row 2; after each key the current row must match the plain
    // table, with exactly one row selected.
    for (int key : {int(Qt::Key_Down), int(Qt::Key_Down), int(Qt::Key_Up), int(Qt::Key_Down)}) {
        QTest::keyClick(&table, Qt::Key(key));
        QTest::keyClick(&plain, Qt::Key(key));
        QCOMPARE(table.currentRow(), plain.currentRow());
        QCOMPARE(table.selectionModel()->selectedRows().size(), 1);
    }
    QCOMPARE(table.currentRow(), 2);
    // A bare C without the control modifier must not copy.
    QTest::keyClick(&table, Qt::Key_C);
    QCOMPARE(QApplication::clipboard()->text(), QString("before"));
}

void tst_Table::fontSize()
{
    // A positive size becomes a point-size style sheet, zero and negative sizes set none, and rows
    // are selected whole by default.
    QCOMPARE(qtx::Table(nullptr, 11).styleSheet(), QString("font-size: 11pt;"));
    QCOMPARE(qtx::Table(nullptr, 0).styleSheet(), QString());
    QCOMPARE(qtx::Table(nullptr, -3).styleSheet(), QString());
    QCOMPARE(qtx::Table(nullptr, 0).selectionBehavior(), QAbstractItemView::SelectRows);
}

void tst_Table::fullSize()
{
    qtx::Table table(nullptr, 0);
    fill(table, TableContent {{"Update", "Date"}, {}, {{"001", "2025-01-01"}, {"002", "2025-02-01"}}});
    table.show();
    // Columns and rows are first sized to their contents, and their sums are what setFullSize is
    // expected to take.
    table.resizeColumnsToContents();
    table.resizeRowsToContents();
    const int columns = table.columnWidth(0) + table.columnWidth(1);
    const int rows = table.rowHeight(0) + table.rowHeight(1);

    table.setFullSize();
    QCOMPARE(table.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(table.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    // The fixed size is the cells, plus the header on the other axis, plus 2 pixels, for both
    // minimum and maximum.
    const int width = columns + table.verticalHeader()->width() + 2;
    const int height = rows + table.horizontalHeader()->height() + 2;
    QCOMPARE(table.minimumWidth(), width);
    QCOMPARE(table.maximumWidth(), width);
    QCOMPARE(table.minimumHeight(), height);
    QCOMPARE(table.maximumHeight(), height);

    qtx::Table free(nullptr, 0);
    fill(free, TableContent {{"Update"}, {}, {{"001"}}});
    free.show();
    // With the first argument true the width stays free, a horizontal scroll bar appears as
    // needed, and the fixed height adds that scroll bar to fit one row.
    free.setFullSize(true);
    QCOMPARE(free.horizontalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    QCOMPARE(free.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(free.minimumWidth(), 0);
    QCOMPARE(free.maximumWidth(), QWIDGETSIZE_MAX);
    const int freeHeight
        = free.rowHeight(0) + free.horizontalScrollBar()->height() + free.horizontalHeader()->height() + 2;
    QCOMPARE(free.minimumHeight(), freeHeight);
    QCOMPARE(free.maximumHeight(), freeHeight);

    // The second argument true lets the vertical scroll bar appear as needed too.
    free.setFullSize(true, true);
    QCOMPARE(free.verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
}

QTEST_MAIN(tst_Table)
#include "tst_table.moc"
