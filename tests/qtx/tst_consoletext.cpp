/*
 * Checks how outside text is prepared for a terminal. consoleText replaces control, invisible and
 * direction-changing characters with visible escapes and leaves letters, tabs and line ends as
 * they are. consoleBytes encodes that result in the locale's codec, and any character the codec
 * cannot hold becomes its escape. writeConsole is expected to write exactly those bytes to stdout.
 * plainText turns rich-text messages into one line without tags or entity references. Every
 * hostile row has friendly twins that must pass through unchanged.
 */
#include "common/stdoutcapture.h"

#include "qtx/consoletext.h"

#include <QTextCodec>
#include <QtTest>

// What reaches a terminal from outside: control characters shown, never obeyed.
class tst_ConsoleText : public QObject {
    Q_OBJECT

private slots:
    void controls_data();
    void controls();
    void writtenBytes_data();
    void writtenBytes();
    void plainText_data();
    void plainText();
};

void tst_ConsoleText::controls_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");

    // C0 controls, ESC and BEL among them, become \x with two upper-case hex digits, so none of
    // the sequences can reach the terminal.
    QTest::newRow("title, clear and colour sequences")
        << QStringLiteral("a\x1b]0;PWNED-TITLE\x07\x1b[2J\x1b[31mRED")
        << QStringLiteral("a\\x1B]0;PWNED-TITLE\\x07\\x1B[2J\\x1B[31mRED");
    // A bare carriage return would let the text after it overwrite what came before on the same
    // line, so it is shown rather than obeyed.
    QTest::newRow("carriage return that would overwrite the line")
        << QStringLiteral("ok\rfake") << QStringLiteral("ok\\x0Dfake");
    // The length 5 is given explicitly: without a length, fromUtf16 stops at the first zero, and
    // the row would lose everything after the NUL.
    QTest::newRow("NUL and backspace")
        << QString::fromUtf16(u"a\u0000b\u0008c", 5) << QStringLiteral("a\\x00b\\x08c");
    QTest::newRow("DEL") << QStringLiteral("a\x7f") << QStringLiteral("a\\x7F");
    // The C1 range is escaped as \x as well; the next row pins its upper end at 0x9F.
    QTest::newRow("C1 control sequence introducer")
        << QString::fromUtf16(u"a\u009b31m") << QStringLiteral("a\\x9B31m");
    QTest::newRow("last C1 control") << QString::fromUtf16(u"\u009f") << QStringLiteral("\\x9F");
    QTest::newRow("right-to-left override in an id")
        << QString::fromUtf16(u"1\u202e01") << QStringLiteral("1\\u202E01");
    QTest::newRow("zero-width space, joiner and byte order mark")
        << QString::fromUtf16(u"a\u200bb\u200dc\ufeffd") << QStringLiteral("a\\u200Bb\\u200Dc\\uFEFFd");
    QTest::newRow("bidirectional isolates and marks") << QString::fromUtf16(u"\u2066x\u2069\u200f\u061c")
                                                      << QStringLiteral("\\u2066x\\u2069\\u200F\\u061C");
    // The friendly twins: what a message may hold stands as it is.
    QTest::newRow("line ends and tabs kept") << QStringLiteral("a\tb\nc\n") << QStringLiteral("a\tb\nc\n");
    // The no-break space U+00A0 and U+00FF sit just past the C1 range and are kept, so escaping in
    // Latin-1 stops at 0x9F.
    QTest::newRow("Latin-1 letters kept")
        << QString::fromUtf16(u"K\u00f6ln \u00a0\u00ff") << QString::fromUtf16(u"K\u00f6ln \u00a0\u00ff");
    QTest::newRow("Cyrillic, Hebrew and Japanese letters kept")
        << QString::fromUtf16(u"\u0444\u0430\u0439\u043b \u05e9\u05dc\u05d5\u05dd \u65e5\u672c")
        << QString::fromUtf16(u"\u0444\u0430\u0439\u043b \u05e9\u05dc\u05d5\u05dd \u65e5\u672c");
    QTest::newRow("plain text unchanged") << QStringLiteral(" --- applying update 004 '~/x'")
                                          << QStringLiteral(" --- applying update 004 '~/x'");
    // A null string gives a null string, not an escape.
    QTest::newRow("empty") << QString() << QString();
}

void tst_ConsoleText::controls()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    // A single call must give the whole shown form, since writeConsole and the error messages are
    // expected to rely on it.
    QCOMPARE(qtx::consoleText(text), shown);
}

// The terminal gets the locale's encoding; what that cannot hold is shown by its escape.
void tst_ConsoleText::writtenBytes_data()
{
    // The name is looked up with QTextCodec::codecForName and made the locale codec for the row.
    QTest::addColumn<QByteArray>("encoding");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");

    const QString cyrillic = QString::fromUtf16(u"\u0444\u0430\u0439\u043b.txt");
    const QString german = QString::fromUtf16(u"Gr\u00f6\u00dfe");
    const QString ascii = QStringLiteral(" --- applying update 004 '~/x'\n");
    QTest::newRow("UTF-8: a Cyrillic name")
        << QByteArray("UTF-8") << cyrillic << QByteArray("\xd1\x84\xd0\xb0\xd0\xb9\xd0\xbb.txt");
    QTest::newRow("UTF-8: Japanese and a character above the first plane") << QByteArray(
        "UTF-8") << QString::fromUtf16(u"\u65e5\U0001F600") << QByteArray("\xe6\x97\xa5\xf0\x9f\x98\x80");
    QTest::newRow("UTF-8: Latin-1 letters") << QByteArray("UTF-8") << german
                                            << QByteArray("Gr\xc3\xb6\xc3\x9f"
                                                          "e");
    // Under UTF-8 the é passes as its bytes, while the ESC, the C1 introducer and the override
    // come out as ASCII escapes and the line end stays.
    QTest::newRow("UTF-8: controls and an override escaped")
        << QByteArray("UTF-8") << QString::fromUtf16(u"\u00e9\x1b[2J\u009b\u202e\n")
        << QByteArray("\xc3\xa9\\x1B[2J\\x9B\\u202E\n");
    QTest::newRow("UTF-8: ASCII byte for byte") << QByteArray("UTF-8") << ascii << ascii.toLatin1();
    QTest::newRow("Latin-1: Latin-1 letters") << QByteArray("ISO-8859-1") << german
                                              << QByteArray("Gr\xf6\xdf"
                                                            "e");
    QTest::newRow("Latin-1: a Cyrillic name by its escapes")
        << QByteArray("ISO-8859-1") << cyrillic << QByteArray("\\u0444\\u0430\\u0439\\u043B.txt");
    // A character above the first plane becomes one \U escape of eight hex digits, not two escapes
    // for its surrogate halves.
    QTest::newRow("Latin-1: above the first plane by its escape")
        << QByteArray("ISO-8859-1") << QString::fromUtf16(u"a\U0001F600b") << QByteArray("a\\U0001F600b");
    QTest::newRow("Latin-1: ASCII byte for byte") << QByteArray("ISO-8859-1") << ascii << ascii.toLatin1();
}

void tst_ConsoleText::writtenBytes()
{
    QFETCH(QByteArray, encoding);
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    // The old codec is saved so it can be put back before the final comparison and later rows and
    // tests see their usual locale.
    QTextCodec* before = QTextCodec::codecForLocale();
    QTextCodec* codec = QTextCodec::codecForName(encoding);
    QVERIFY(codec);
    QTextCodec::setCodecForLocale(codec);
    // consoleBytes and the captured output are compared with the same bytes, so writeConsole must
    // not encode the text in a different way.
    QCOMPARE(qtx::consoleBytes(text), bytes);
    // Output is captured from here until finish(), which returns what reached stdout.
    StdoutCapture capture;
    qtx::writeConsole(text);
    const QByteArray written = capture.finish();
    QTextCodec::setCodecForLocale(before);
    QCOMPARE(written, bytes);
}

void tst_ConsoleText::plainText_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("shown");
    // Block tags such as h3 and br become single spaces, italics vanish, and the escaped server
    // text is decoded back to its literal <b> and &.
    QTest::newRow("connection error around an escaped server text")
        << QStringLiteral("MORV has encountered a network problem:<h3><i>Error &lt;b&gt;x&lt;/b&gt; &amp; co "
                          "</i></h3>This is likely<br>to be due.<br><br><i>Please try again later on.</i>")
        << QStringLiteral(
               "MORV has encountered a network problem: Error <b>x</b> & co This is likely to be due. "
               "Please try again later on.");
    QTest::newRow("path with an ampersand") << QStringLiteral("Cannot write '/opt/R&amp;D/morv-9'")
                                            << QStringLiteral("Cannot write '/opt/R&D/morv-9'");
    // plainText decodes &#27; into a real ESC and leaves it there; hiding it is left to
    // consoleText, which runs on the result.
    QTest::newRow("a control character by reference stays a character for consoleText")
        << QStringLiteral("a&#27;[2Jb") << QStringLiteral("a\x1b[2Jb");
    // A bare < or > that forms no tag is kept as it is.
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
