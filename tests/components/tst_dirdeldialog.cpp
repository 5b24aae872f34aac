#include <QtTest>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTableWidget>
#include <QTimer>

#include "components/setup_dirdeldialog.h"

namespace {

enum Action { PressContinue, PressCancel, CloseWindow, PressEscape };

// Runs the dialog modally; once it shows, ticks the given may-delete rows and ends it.
QStringList runDialog(CSetupDirDelDialog& dialog, const QList<int>& tickRows, Action action)
{
    QTimer::singleShot(0, &dialog, [&dialog, tickRows, action] {
        QTRY_VERIFY(dialog.isVisible());
        auto* table = dialog.findChild<QTableWidget*>();
        for (int row : tickRows)
            table->item(row, 0)->setCheckState(Qt::Checked);
        const QString button = action == PressCancel ? "Cancel" : "Continue";
        switch (action) {
        case PressContinue:
        case PressCancel:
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
    void explanationText_data();
    void explanationText();
    void longListFitsWithoutScrolling();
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
    QTest::addColumn<bool>("cancelled");

    QTest::newRow("only must-delete paths, Continue")
        << QStringList {"/d/morv-9", "/d/x"} << QStringList {} << QList<int> {} << int(PressContinue)
        << QStringList {"/d/morv-9", "/d/x"} << false;
    QTest::newRow("two of three may-delete ticked, Continue keeps table order")
        << QStringList {"/d/morv-9"} << QStringList {"/d/old1", "/d/old2", "/d/old3"} << QList<int> {3, 1}
        << int(PressContinue) << QStringList {"/d/morv-9", "/d/old1", "/d/old3"} << false;
    QTest::newRow("Cancel clears every tick, locked ones too")
        << QStringList {"/d/morv-9"} << QStringList {"/d/old1"} << QList<int> {1} << int(PressCancel)
        << QStringList {} << true;
    QTest::newRow("window close leaves ticks but stays cancelled")
        << QStringList {"/d/morv-9"} << QStringList {"/d/old1"} << QList<int> {1} << int(CloseWindow)
        << QStringList {"/d/morv-9", "/d/old1"} << true;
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
    dialog.setupDialog(true);
    dialog.lookup(&must, &may);
    QCOMPARE(runDialog(dialog, ticks, Action(action)), result);
    QCOMPARE(dialog.cancelled, cancelled);
}

void tst_DirDelDialog::rowsLockedAndFree()
{
    CSetupDirDelDialog dialog(nullptr);
    dialog.setupDialog(false);
    QStringList must {"/a"}, may {"/b"};
    dialog.lookup(&must, &may);
    QCOMPARE(dialog.windowTitle(), QString("Delete Directories and Files"));
    auto* table = dialog.findChild<QTableWidget*>();
    QCOMPARE(table->rowCount(), 2);
    QCOMPARE(table->item(0, 0)->flags(), Qt::NoItemFlags);
    QCOMPARE(table->item(0, 0)->checkState(), Qt::Checked);
    QCOMPARE(table->item(1, 0)->flags(), Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    QCOMPARE(table->item(1, 0)->checkState(), Qt::Unchecked);
    QCOMPARE(table->item(1, 1)->text(), QString("/b"));
    QCOMPARE(table->selectionMode(), QAbstractItemView::NoSelection);
    QVERIFY(dialog.cancelled);
}

void tst_DirDelDialog::explanationText_data()
{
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

void tst_DirDelDialog::longListFitsWithoutScrolling()
{
    CSetupDirDelDialog dialog(nullptr);
    dialog.setupDialog(true);
    QStringList must, may;
    for (int i = 0; i < 40; ++i)
        may << QString("/dest/old-version-%1").arg(i);
    dialog.lookup(&must, &may);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto* table = dialog.findChild<QTableWidget*>();
    QVERIFY(table->rowViewportPosition(39) + table->rowHeight(39) <= table->viewport()->height());
    QCOMPARE(dialog.minimumSize(), dialog.maximumSize());
    QVERIFY(dialog.height() > 350);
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
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, table) + 1;
    QVERIFY2(
        table->columnWidth(0) >= indicator + margin && table->columnWidth(0) <= indicator + 2 * margin + 2,
        qPrintable(QString("box column %1 px for a %2 px box").arg(table->columnWidth(0)).arg(indicator)));
    const QFontMetrics metrics(table->font());
    for (int row = 0; row < table->rowCount(); ++row) {
        const QString path = table->item(row, 1)->text();
        QVERIFY2(table->columnWidth(1) >= metrics.horizontalAdvance(path) + 2 * margin, qPrintable(path));
        QVERIFY(table->columnViewportPosition(1) + table->columnWidth(1) <= table->viewport()->width());
    }
}

QTEST_MAIN(tst_DirDelDialog)
#include "tst_dirdeldialog.moc"
