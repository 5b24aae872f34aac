/*
 * Tests the dialog that lists paths to delete. Must-delete paths appear as checked rows the user
 * cannot change, may-delete paths as rows the user may tick. Each test calls setupDialog, fills
 * the dialog with lookup, and then either reads its table and labels directly or runs it modally,
 * with a zero-delay timer that acts once the dialog shows. The cases cover the returned list and
 * the cancelled flag for each way of ending, locked and free cells, paths that cannot be edited,
 * keyboard focus order, the two explanation texts, fit on screen and the width of the box column.
 */
#include <QtTest>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTableWidget>
#include <QTimer>
#include <QWheelEvent>

#include "components/setup_dirdeldialog.h"

namespace {

// How runDialog ends the dialog; Continue and Cancel are found by their button text.
enum Action { PressContinue, PressCancel, CloseWindow, PressEscape };

// Runs the dialog modally; once it shows, ticks the given may-delete rows and ends it.
QStringList runDialog(CSetupDirDelDialog& dialog, const QList<int>& tickRows, Action action)
{
    // The timer fires only once exec has started its event loop, so the lambda first waits for the
    // dialog to show and then acts. tickRows and action are captured by value.
    QTimer::singleShot(0, &dialog, [&dialog, tickRows, action] {
        QTRY_VERIFY(dialog.isVisible());
        auto* table = dialog.findChild<QTableWidget*>();
        // Rows count across the whole table with must-delete rows first, so with one must path the
        // first may path is row 1.
        for (int row : tickRows)
            table->item(row, 0)->setCheckState(Qt::Checked);
        const QString button = action == PressCancel ? "Cancel" : "Continue";
        switch (action) {
        case PressContinue:
        case PressCancel:
            // Clicks every button that carries the chosen label.
            for (auto* b : dialog.findChildren<QPushButton*>()) {
                if (b->text() == button)
                    b->click();
            }
            break;
        case CloseWindow:
            dialog.close();
            break;
        case PressEscape:
            QTest::keyClick(&dialog, Qt::Key_Escape);
            break;
        }
    });
    // Blocks until the lambda ends the dialog. The list is read afterwards, so it shows what each
    // way of ending left behind.
    dialog.exec();
    return dialog.getDirDelList();
}

}

class tst_DirDelDialog : public QObject {
    Q_OBJECT
private slots:
    void choice_data();
    void choice();
    void rowsLockedAndFree();
    void pathsCannotBeEdited_data();
    void pathsCannotBeEdited();
    void keyboardWalk();
    void explanationText_data();
    void explanationText();
    void everyRowCanBeSeen_data();
    void everyRowCanBeSeen();
    void boxBesidePath_data();
    void boxBesidePath();
};

void tst_DirDelDialog::choice_data()
{
    QTest::addColumn<QStringList>("must");
    QTest::addColumn<QStringList>("may");
    QTest::addColumn<QList<int>>("ticks");
    QTest::addColumn<int>("action");
    QTest::addColumn<QStringList>("result");
    // Expected value of the dialog's cancelled flag after it ends.
    QTest::addColumn<bool>("cancelled");

    QTest::newRow("only must-delete paths, Continue")
        << QStringList {"/d/morv-9", "/d/x"} << QStringList {} << QList<int> {} << int(PressContinue)
        << QStringList {"/d/morv-9", "/d/x"} << false;
    // Ticks {3, 1} with one must path select old3 and old1, yet the result follows table order:
    // morv-9, old1, old3.
    QTest::newRow("two of three may-delete ticked, Continue keeps table order")
        << QStringList {"/d/morv-9"} << QStringList {"/d/old1", "/d/old2", "/d/old3"} << QList<int> {3, 1}
        << int(PressContinue) << QStringList {"/d/morv-9", "/d/old1", "/d/old3"} << false;
    // Cancel empties the list, including the locked must path.
    QTest::newRow("Cancel clears every tick, locked ones too")
        << QStringList {"/d/morv-9"} << QStringList {"/d/old1"} << QList<int> {1} << int(PressCancel)
        << QStringList {} << true;
    // Closing the window keeps the ticked paths in the list but sets cancelled, so a caller has to
    // look at the flag and not only at the list.
    QTest::newRow("window close leaves ticks but stays cancelled")
        << QStringList {"/d/morv-9"} << QStringList {"/d/old1"} << QList<int> {1} << int(CloseWindow)
        << QStringList {"/d/morv-9", "/d/old1"} << true;
    // Escape gives the same result as closing the window.
    QTest::newRow("Escape is a close") << QStringList {"/d/morv-9"} << QStringList {} << QList<int> {}
                                       << int(PressEscape) << QStringList {"/d/morv-9"} << true;
}

void tst_DirDelDialog::choice()
{
    QFETCH(QStringList, must);
    QFETCH(QStringList, may);
    QFETCH(QList<int>, ticks);
    QFETCH(int, action);
    QFETCH(QStringList, result);
    QFETCH(bool, cancelled);

    QWidget parent;
    CSetupDirDelDialog dialog(&parent);
    // setupDialog(true) is the fresh-installation mode, per explanationText; lookup fills the
    // table with the must paths, then the may paths.
    dialog.setupDialog(true);
    dialog.lookup(&must, &may);
    QCOMPARE(runDialog(dialog, ticks, Action(action)), result);
    // Of the four actions, only Continue is expected to leave cancelled false.
    QCOMPARE(dialog.cancelled, cancelled);
}

void tst_DirDelDialog::rowsLockedAndFree()
{
    CSetupDirDelDialog dialog(nullptr);
    // Inspected without being shown; false selects the uninstallation text.
    dialog.setupDialog(false);
    QStringList must {"/a"}, may {"/b"};
    dialog.lookup(&must, &may);
    QCOMPARE(dialog.windowTitle(), QString("Delete Directories and Files"));
    auto* table = dialog.findChild<QTableWidget*>();
    QCOMPARE(table->rowCount(), 2);
    // The locked row's box has no flags at all, so it can be neither toggled nor selected, and it
    // stays checked.
    QCOMPARE(table->item(0, 0)->flags(), Qt::NoItemFlags);
    QCOMPARE(table->item(0, 0)->checkState(), Qt::Checked);
    // The free row can be toggled and starts unchecked.
    QCOMPARE(table->item(1, 0)->flags(), Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    QCOMPARE(table->item(1, 0)->checkState(), Qt::Unchecked);
    QCOMPARE(table->item(1, 1)->text(), QString("/b"));
    QCOMPARE(table->selectionMode(), QAbstractItemView::NoSelection);
    // cancelled is already true before the dialog runs.
    QVERIFY(dialog.cancelled);
}

// Ways a user might try to edit a path cell; some of them need a step before the typing.
enum PathEdit { DoubleClickAndType, F2AndType, TypeOnCell, SpaceOnCell, ReturnOnCell };

void tst_DirDelDialog::pathsCannotBeEdited_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("how");
    QTest::newRow("double-click on a locked path, Ctrl+A, a new path, Return")
        << 0 << int(DoubleClickAndType);
    QTest::newRow("double-click on a free path, Ctrl+A, a new path, Return") << 1 << int(DoubleClickAndType);
    QTest::newRow("F2 on a locked path, then a new path") << 0 << int(F2AndType);
    QTest::newRow("F2 on a free path, then a new path") << 1 << int(F2AndType);
    QTest::newRow("typing on a focused path cell") << 0 << int(TypeOnCell);
    QTest::newRow("Space on a focused locked path cell") << 0 << int(SpaceOnCell);
    QTest::newRow("Return on a focused path cell") << 0 << int(ReturnOnCell);
}

// Whatever the user does to a path cell, it shows the path it was given, and Continue deletes
// the listed paths only.
void tst_DirDelDialog::pathsCannotBeEdited()
{
    QFETCH(int, row);
    QFETCH(int, how);
    QWidget parent;
    CSetupDirDelDialog dialog(&parent);
    dialog.setupDialog(true);
    QStringList must {"/home/u/apps/morv-9"}, may {"/home/u/apps/morv-8.1"};
    dialog.lookup(&must, &may);
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    // Key clicks reach the table only while the dialog is the active window.
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    auto* table = dialog.findChild<QTableWidget*>();
    const QTableWidgetItem* cell = table->item(row, 1);
    const QPoint centre = table->visualItemRect(cell).center();
    table->setFocus();
    // Puts the current cell on the path column, column 1, of the chosen row.
    table->setCurrentCell(row, 1);
    switch (how) {
    case DoubleClickAndType:
        QTest::mouseDClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, centre);
        break;
    case F2AndType:
        QTest::keyClick(table, Qt::Key_F2);
        break;
    case SpaceOnCell:
        QTest::keyClick(table, Qt::Key_Space);
        break;
    default:
        break;
    }
    // An editor, had one opened, would hold the focus; the typing goes to whatever has focus, or
    // else to the table.
    QWidget* typedInto = QApplication::focusWidget() ? QApplication::focusWidget() : table;
    if (how == ReturnOnCell) {
        QTest::keyClick(typedInto, Qt::Key_Return);
    } else {
        // Ctrl+A followed by a new path would replace an open editor's whole text.
        QTest::keyClick(typedInto, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(typedInto, "/home/u/victim-work");
        // Focus is looked up again because the typing may have moved it.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : table, Qt::Key_Return);
    }
    // Both rows are checked whichever row was tried, so an edit that landed on the other row fails
    // too.
    QCOMPARE(table->item(0, 1)->text(), QString("/home/u/apps/morv-9"));
    QCOMPARE(table->item(1, 1)->text(), QString("/home/u/apps/morv-8.1"));
    // No editor opens for a path by any way, the view's own slot included.
    for (int r = 0; r < table->rowCount(); ++r) {
        // editItem is the view's direct editing slot; it skips the edit triggers that the key and
        // mouse steps went through.
        table->editItem(table->item(r, 1));
        for (const QLineEdit* editor : table->findChildren<QLineEdit*>())
            QVERIFY(!editor->isVisible());
    }
    // The free row is never ticked here, so only the locked path is returned.
    QCOMPARE(dialog.getDirDelList(), QStringList {"/home/u/apps/morv-9"});

    // A cell's text changed behind the dialog's back changes nothing either.
    table->item(0, 1)->setText("/home/u/victim-work");
    // The list follows the paths given to lookup, not the cells' text.
    QCOMPARE(dialog.getDirDelList(), QStringList {"/home/u/apps/morv-9"});
}

// The list is one Tab stop with the focus at the first free row, the buttons the next, Continue
// the default: Space ticks a free row from the keyboard, Return continues.
void tst_DirDelDialog::keyboardWalk()
{
    QWidget parent;
    CSetupDirDelDialog dialog(&parent);
    dialog.setupDialog(true);
    QStringList must, may;
    // 30 locked rows and then 31 free ones, so the first free row is row 30.
    for (int i = 0; i < 30; ++i)
        must << QString("/d/current-%1").arg(i);
    for (int i = 0; i < 31; ++i)
        may << QString("/d/old-%1").arg(i);
    dialog.lookup(&must, &may);
    QStringList result;
    // Runs inside exec once the dialog is active.
    QTimer::singleShot(0, &dialog, [&] {
        QTRY_VERIFY(dialog.isActiveWindow());
        auto* table = dialog.findChild<QTableWidget*>();
        QTRY_COMPARE(QApplication::focusWidget(), table);
        // The focus starts at the first free row, skipping the 30 locked ones.
        QCOMPARE(table->currentRow(), 30);
        // Space ticks old-0, Down moves to old-1 and Right to its path column, where Space still
        // ticks that row's box.
        QTest::keyClick(table, Qt::Key_Space);
        QTest::keyClick(table, Qt::Key_Down);
        QTest::keyClick(table, Qt::Key_Right);
        QTest::keyClick(table, Qt::Key_Space);
        // Tab leaves the whole table for Continue, then Cancel, then comes back to the table, so
        // the table is a single Tab stop.
        QTest::keyClick(table, Qt::Key_Tab);
        auto* focused = qobject_cast<QPushButton*>(QApplication::focusWidget());
        QVERIFY(focused);
        QCOMPARE(focused->text(), QString("Continue"));
        QTest::keyClick(focused, Qt::Key_Tab);
        focused = qobject_cast<QPushButton*>(QApplication::focusWidget());
        QVERIFY(focused);
        QCOMPARE(focused->text(), QString("Cancel"));
        QTest::keyClick(focused, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), table);
        // Return in the table triggers Continue as the default button, which ends exec.
        QTest::keyClick(table, Qt::Key_Return);
    });
    dialog.exec();
    QVERIFY(!dialog.cancelled);
    // The locked paths first, then the ticked free paths in table order.
    QCOMPARE(dialog.getDirDelList(), must + QStringList({"/d/old-0", "/d/old-1"}));
}

void tst_DirDelDialog::explanationText_data()
{
    // The flag given to setupDialog alone selects the explanation; lookup is never called here.
    QTest::addColumn<bool>("fresh");
    QTest::addColumn<QString>("text");
    QTest::newRow("fresh installation")
        << true
        << "Your computer seems to have previous installations of the software you are about to install.\n\n"
           "Any directories containing current versions of the software will be replaced. Optionally, any "
           "directories containing older versions of the software can be deleted.";
    QTest::newRow("uninstallation") << false
                                    << "Uninstallation of some components was requested.\n\nThe following "
                                       "files and directories will be deleted.";
}

void tst_DirDelDialog::explanationText()
{
    QFETCH(bool, fresh);
    QFETCH(QString, text);
    CSetupDirDelDialog dialog(nullptr);
    dialog.setupDialog(fresh);
    QCOMPARE(dialog.findChild<QLabel*>()->text(), text);
}

void tst_DirDelDialog::everyRowCanBeSeen_data()
{
    QTest::addColumn<int>("mustCount");
    QTest::addColumn<int>("mayCount");
    QTest::addColumn<bool>("scrolls");
    // scrolls says whether the vertical scroll bar is expected: 5 rows fit at once, 40 or more do
    // not.
    QTest::newRow("a short list shows every row at once") << 2 << 3 << false;
    QTest::newRow("40 may-delete rows") << 0 << 40 << true;
    QTest::newRow("60 rows") << 30 << 30 << true;
    QTest::newRow("200 rows") << 150 << 50 << true;
}

// What the user sees: the dialog inside the screen, the buttons and the count beside the list,
// never over it, and every row brought into the table's view by scrolling, also with the wheel.
void tst_DirDelDialog::everyRowCanBeSeen()
{
    QFETCH(int, mustCount);
    QFETCH(int, mayCount);
    QFETCH(bool, scrolls);
    QWidget parent;
    CSetupDirDelDialog dialog(&parent);
    dialog.setupDialog(true);
    QStringList must, may;
    for (int i = 0; i < mustCount; ++i)
        must << QString("/dest/current-part-%1").arg(i);
    for (int i = 0; i < mayCount; ++i)
        may << QString("/dest/old-version-%1").arg(i);
    dialog.lookup(&must, &may);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    // availableGeometry leaves out screen areas taken by panels, and the frame, title bar
    // included, has to fit inside what remains.
    const QRect screen = dialog.screen()->availableGeometry();
    QVERIFY2(screen.contains(dialog.frameGeometry()),
        qPrintable(QString("dialog %1x%2 on a %3x%4 screen")
                       .arg(dialog.width())
                       .arg(dialog.height())
                       .arg(screen.width())
                       .arg(screen.height())));
    auto* table = dialog.findChild<QTableWidget*>();
    const QRect tableRect(table->mapTo(&dialog, QPoint(0, 0)), table->size());
    // The buttons and the count label, which is found by the end of its text. Each must be
    // visible, lie within the dialog and not overlap the table.
    QList<QWidget*> beside;
    for (auto* button : dialog.findChildren<QPushButton*>())
        beside << button;
    QLabel* count = nullptr;
    for (auto* label : dialog.findChildren<QLabel*>()) {
        if (label->text().endsWith("will be deleted."))
            beside << (count = label);
    }
    for (QWidget* widget : beside) {
        const QRect rect(widget->mapTo(&dialog, QPoint(0, 0)), widget->size());
        QVERIFY(widget->isVisible());
        QVERIFY2(dialog.rect().contains(rect),
            qPrintable(widget->objectName() + widget->metaObject()->className()));
        QVERIFY(!rect.intersects(tableRect));
    }

    const int rows = mustCount + mayCount;
    QCOMPARE(table->rowCount(), rows);
    QCOMPARE(table->verticalScrollBar()->isVisible(), scrolls);
    for (int row = 0; row < rows; ++row) {
        // When the table scrolls, each row is scrolled to before it is checked; otherwise every
        // row must already lie in the viewport.
        if (scrolls)
            table->scrollToItem(table->item(row, 1));
        QVERIFY2(table->viewport()->rect().contains(table->visualItemRect(table->item(row, 1))),
            qPrintable(QString("row %1").arg(row)));
    }
    if (scrolls) {
        table->scrollToTop();
        const QPoint inside = table->viewport()->rect().center();
        // One wheel notch down, an angle delta of -120, at the viewport centre must move the
        // scroll bar off the top.
        QWheelEvent wheel(inside, table->viewport()->mapToGlobal(inside), QPoint(), QPoint(0, -120),
            Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(table->viewport(), &wheel);
        QVERIFY(table->verticalScrollBar()->value() > 0);
    }

    // The count follows the ticks: the locked rows and what the user adds.
    QVERIFY(count);
    // Locked rows start ticked, so with 30 must and 30 may paths the label reads 30 of the 60.
    QCOMPARE(count->text(), QString("%1 of the %2 listed paths will be deleted.").arg(mustCount).arg(rows));
    // In every data row mayCount is above 0, so the last row is a free one and ticking it raises
    // the count by one.
    table->item(rows - 1, 0)->setCheckState(Qt::Checked);
    QCOMPARE(
        count->text(), QString("%1 of the %2 listed paths will be deleted.").arg(mustCount + 1).arg(rows));
}

void tst_DirDelDialog::boxBesidePath_data()
{
    QTest::addColumn<QStringList>("must");
    QTest::addColumn<QStringList>("may");
    QTest::newRow("locked and free rows") << QStringList {"/d/morv-9"} << QStringList {"/d/old"};
    QTest::newRow("free rows only") << QStringList {}
                                    << QStringList {"/d/old1", "/d/a rather long path/old2"};
}

// The box column is as wide as the box with the views' text margins, no wider: nothing is drawn
// between a box and its path. The path column shows its whole text.
void tst_DirDelDialog::boxBesidePath()
{
    QFETCH(QStringList, must);
    QFETCH(QStringList, may);
    CSetupDirDelDialog dialog(nullptr);
    dialog.setupDialog(true);
    dialog.lookup(&must, &may);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto* table = dialog.findChild<QTableWidget*>();
    QStyle* style = table->style();
    const int indicator = style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, table);
    // The focus frame margin plus one pixel, taken as the margin on each side of a cell's content.
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, table) + 1;
    // Bounds for the box column: at least box plus one margin, at most box plus two margins plus 2
    // px. For example, a 13 px box with a 3 px margin allows 16 to 21 px.
    QVERIFY2(
        table->columnWidth(0) >= indicator + margin && table->columnWidth(0) <= indicator + 2 * margin + 2,
        qPrintable(QString("box column %1 px for a %2 px box").arg(table->columnWidth(0)).arg(indicator)));
    const QFontMetrics metrics(table->font());
    for (int row = 0; row < table->rowCount(); ++row) {
        const QString path = table->item(row, 1)->text();
        // Each path needs its text advance plus a margin on both sides.
        QVERIFY2(table->columnWidth(1) >= metrics.horizontalAdvance(path) + 2 * margin, qPrintable(path));
        // The path column also has to end inside the viewport, so the end of every path is in view
        // without horizontal scrolling.
        QVERIFY(table->columnViewportPosition(1) + table->columnWidth(1) <= table->viewport()->width());
    }
}

// QTEST_MAIN here creates a full application object, which the widget tests need.
QTEST_MAIN(tst_DirDelDialog)
#include "tst_dirdeldialog.moc"
