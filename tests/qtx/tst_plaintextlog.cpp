#include <QtTest>

#include <QScrollBar>
#include <QTextBlock>
#include <QTextEdit>

#include "qtx/plaintextlog.h"

class tst_PlainTextLog : public QObject {
    Q_OBJECT
private slots:
    void laterLinesStartAtTheLeftEdge_data();
    void laterLinesStartAtTheLeftEdge();
    void lastLineStaysInSightWhenTheViewShrinks();
    void textStaysText();
};

void tst_PlainTextLog::laterLinesStartAtTheLeftEdge_data()
{
    QTest::addColumn<QStringList>("appended");
    const QString longLine = QStringLiteral("/dest/morv-9/lib/") + QString(400, QLatin1Char('x'));
    QTest::newRow("a long line, then short ones") << QStringList {longLine, "short one", "short two"};
    QTest::newRow("a long line, then one text of several lines")
        << QStringList {longLine, "first\nsecond\nthird"};
    QTest::newRow("a long line last of its text, then a short one")
        << QStringList {"start\n" + longLine, "end"};
    QTest::newRow("a long line alone") << QStringList {longLine};
    // The first long line brings the horizontal scroll bar, which takes height from the view.
    QStringList filled;
    for (int i = 0; i < 30; ++i)
        filled << QStringLiteral("line %1").arg(i);
    QTest::newRow("lines past the bottom, then the first long one") << (QStringList(filled) << longLine);
    QTest::newRow("lines past the bottom, the first long one, then a short one")
        << (QStringList(filled) << longLine << "short");
}

// A log view that does not wrap: after one long line every appended line is shown from its start.
void tst_PlainTextLog::laterLinesStartAtTheLeftEdge()
{
    QFETCH(QStringList, appended);
    QTextEdit view;
    view.setLineWrapMode(QTextEdit::NoWrap);
    view.setReadOnly(true);
    view.resize(300, 200);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    for (const QString& text : appended)
        qtx::appendPlainParagraph(&view, text);
    QCoreApplication::processEvents();

    QVERIFY(view.horizontalScrollBar()->maximum() > 0);
    QCOMPARE(view.horizontalScrollBar()->value(), 0);
    QCOMPARE(view.textCursor().block(), view.document()->lastBlock());
    // The last line is whole in sight, not half behind the scroll bar.
    QVERIFY2(view.viewport()->rect().contains(view.cursorRect()),
        qPrintable(QStringLiteral("cursor %1..%2, viewport height %3")
                       .arg(view.cursorRect().top())
                       .arg(view.cursorRect().bottom())
                       .arg(view.viewport()->height())));
    QCOMPARE(view.toPlainText(), appended.join(QLatin1Char('\n')));
}

// A status of more lines beside the log takes height from it after the last line was shown; a
// view scrolled up by the user stays where it is.
void tst_PlainTextLog::lastLineStaysInSightWhenTheViewShrinks()
{
    QTextEdit view;
    view.setLineWrapMode(QTextEdit::NoWrap);
    view.setReadOnly(true);
    qtx::keepCursorInSightOnResize(&view);
    view.resize(300, 300);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    for (int i = 0; i < 40; ++i)
        qtx::appendPlainParagraph(&view, QStringLiteral("line %1").arg(i));
    QCoreApplication::processEvents();
    QVERIFY(view.viewport()->rect().contains(view.cursorRect()));
    view.resize(300, 200);
    QTRY_VERIFY(view.viewport()->rect().contains(view.cursorRect()));
    QCOMPARE(view.textCursor().block(), view.document()->lastBlock());

    view.verticalScrollBar()->setValue(0);
    view.resize(300, 150);
    QCoreApplication::processEvents();
    QCOMPARE(view.verticalScrollBar()->value(), 0);
}

void tst_PlainTextLog::textStaysText()
{
    QTextEdit view;
    qtx::appendPlainParagraph(&view, QStringLiteral("<b>bold</b> &amp;"));
    qtx::appendPlainParagraph(&view, QStringLiteral("\u00c6r\u00f8sk\u00f8bing"));
    QCOMPARE(view.toPlainText(), QStringLiteral("<b>bold</b> &amp;\n\u00c6r\u00f8sk\u00f8bing"));
    QCOMPARE(view.document()->blockCount(), 2);
}

QTEST_MAIN(tst_PlainTextLog)
#include "tst_plaintextlog.moc"
