#include "common/stdoutcapture.h"

#include "qtx/consoletext.h"

#include <QtTest>

// What reaches a terminal from outside: control characters shown, never obeyed.
class tst_ConsoleText : public QObject {
    Q_OBJECT

private slots:
    void controls_data();
    void controls();
    void writtenBytes();
    void plainText_data();
    void plainText();
};

void tst_ConsoleText::controls_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");

    QTest::newRow("title, clear and colour sequences")
        << QStringLiteral("a\x1b]0;PWNED-TITLE\x07\x1b[2J\x1b[31mRED")
        << QStringLiteral("a\\x1B]0;PWNED-TITLE\\x07\\x1B[2J\\x1B[31mRED");
    QTest::newRow("carriage return that would overwrite the line")
        << QStringLiteral("ok\rfake") << QStringLiteral("ok\\x0Dfake");
    QTest::newRow("NUL and backspace")
        << QString::fromUtf16(u"a\u0000b\u0008c", 5) << QStringLiteral("a\\x00b\\x08c");
    QTest::newRow("DEL") << QStringLiteral("a\x7f") << QStringLiteral("a\\x7F");
    QTest::newRow("C1 control sequence introducer")
        << QString::fromUtf16(u"a\u009b31m") << QStringLiteral("a\\x9B31m");
    QTest::newRow("last C1 control") << QString::fromUtf16(u"\u009f") << QStringLiteral("\\x9F");
    // The friendly twins: what a message may hold stands as it is.
    QTest::newRow("line ends and tabs kept") << QStringLiteral("a\tb\nc\n") << QStringLiteral("a\tb\nc\n");
    QTest::newRow("Latin-1 letters kept")
        << QString::fromUtf16(u"K\u00f6ln \u00a0\u00ff") << QString::fromUtf16(u"K\u00f6ln \u00a0\u00ff");
    QTest::newRow("plain text unchanged") << QStringLiteral(" --- applying update 004 '~/x'")
                                          << QStringLiteral(" --- applying update 004 '~/x'");
    QTest::newRow("empty") << QString() << QString();
}

void tst_ConsoleText::controls()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(qtx::consoleText(text), shown);
}

void tst_ConsoleText::writtenBytes()
{
    StdoutCapture capture;
    qtx::writeConsole(QString::fromUtf16(u"\u00e9\x1b[2J\u009b\n"));
    QCOMPARE(capture.finish(), QByteArray("\xe9\\x1B[2J\\x9B\n"));
}

void tst_ConsoleText::plainText_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("shown");
    QTest::newRow("connection error around an escaped server text")
        << QStringLiteral("MORV has encountered a network problem:<h3><i>Error &lt;b&gt;x&lt;/b&gt; &amp; co "
                          "</i></h3>This is likely<br>to be due.<br><br><i>Please try again later on.</i>")
        << QStringLiteral(
               "MORV has encountered a network problem: Error <b>x</b> & co This is likely to be due. "
               "Please try again later on.");
    QTest::newRow("path with an ampersand") << QStringLiteral("Cannot write '/opt/R&amp;D/morv-9'")
                                            << QStringLiteral("Cannot write '/opt/R&D/morv-9'");
    QTest::newRow("a control character by reference stays a character for consoleText")
        << QStringLiteral("a&#27;[2Jb") << QStringLiteral("a\x1b[2Jb");
    QTest::newRow("plain text unchanged")
        << QStringLiteral("1 < 2 and 3 > 2") << QStringLiteral("1 < 2 and 3 > 2");
}

// The console shows what a reader of the markup sees: no tags, no references.
void tst_ConsoleText::plainText()
{
    QFETCH(QString, html);
    QFETCH(QString, shown);
    QCOMPARE(qtx::plainText(html), shown);
}

QTEST_GUILESS_MAIN(tst_ConsoleText)
#include "tst_consoletext.moc"
