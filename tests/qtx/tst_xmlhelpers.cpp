/*
 * Tests the qtx XML helpers. The readers take a child's text or attribute as a boolean, integer or
 * string, with a default and an ok flag; readXMLFile and setXMLContent parse files, bytes and text
 * under a depth limit. The add* writers build documents, and getHTMLString turns brace tags into
 * HTML and drops markup that would load a local file. Reader tests parse a fixture inside an <r>
 * root through parsed and start with ok set, so a cleared flag shows. initTestCase builds a
 * comma-decimal locale in a temporary directory, and readXMLIntAttrCommaLocale reruns the
 * integer-attribute rows under it.
 */
#include <QtTest>

#include <QDomDocument>
#include <QLocale>
#include <QProcess>
#include <QTemporaryDir>

#include <climits>
#include <clocale>
#include <cstdlib>

#include "common/testpaths.h"
#include "qtx/xmlhelpers.h"

namespace {

// The document must outlive the elements taken from it.
QDomDocument parsed(const QString& inner)
{
    // Each fixture is wrapped in an <r> root, so several sibling elements form one well-formed
    // document.
    QDomDocument doc;
    const bool ok = doc.setContent(QStringLiteral("<r>") + inner + QStringLiteral("</r>"));
    // QVERIFY cannot be used in a function that returns a value, so a bad fixture only warns, and
    // the test then fails on its readings.
    if (!ok)
        qWarning("fixture does not parse: %s", qPrintable(inner));
    return doc;
}

}

class tst_XmlHelpers : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();

    void readXMLBoolean_data();
    void readXMLBoolean();
    void readXMLInteger_data();
    void readXMLInteger();
    void readXMLString_data();
    void readXMLString();
    void readXMLStrAttr_data();
    void readXMLStrAttr();
    void readXMLIntAttr_data();
    void readXMLIntAttr();
    void readXMLIntAttrCommaLocale_data();
    void readXMLIntAttrCommaLocale();
    void readXMLIntAttrOfChild_data();
    void readXMLIntAttrOfChild();

    void okFlagIsNeverSet_data();
    void okFlagIsNeverSet();
    void okFlagStaysClearedInBatch();

    void readXMLFile_data();
    void readXMLFile();
    void outsideDocuments_data();
    void outsideDocuments();

    void writers();
    void roundTrip_data();
    void roundTrip();

    void getHTMLString_data();
    void getHTMLString();

private:
    // Owns the compiled locale for the whole run, so it is removed only after the last test.
    QTemporaryDir localeDir;
    // Name of the compiled locale inside localeDir; LocaleScope passes it to setlocale.
    QString commaLocale;
};

void tst_XmlHelpers::initTestCase()
{
    // A comma-decimal locale of our own, so the test does not depend on what the machine has generated.
    QVERIFY(localeDir.isValid());
    // localedef compiles the de_DE definition into the temporary directory; LocaleScope later
    // points LOCPATH there so that setlocale finds it.
    QProcess localedef;
    localedef.start(QStringLiteral("localedef"),
        {QStringLiteral("-i"), QStringLiteral("de_DE"), QStringLiteral("-f"), QStringLiteral("UTF-8"),
            localeDir.filePath(QStringLiteral("de_DE.UTF-8"))});
    QVERIFY2(localedef.waitForFinished(60000), "localedef did not finish");
    commaLocale = QStringLiteral("de_DE.UTF-8");
    // Success is judged by the output directory existing; localedef's error output becomes the
    // failure message.
    QVERIFY2(QFileInfo(localeDir.filePath(commaLocale)).isDir(),
        qPrintable(QString::fromLocal8Bit(localedef.readAllStandardError())));
}

void tst_XmlHelpers::readXMLBoolean_data()
{
    QTest::addColumn<QString>("inner");
    QTest::addColumn<bool>("defaultValue");
    QTest::addColumn<bool>("expected");
    QTest::addColumn<bool>("okAfter");

    // Only the exact text "yes" reads true. Any other text, including "Yes", " yes" and "true",
    // reads false and still leaves ok set.
    QTest::newRow("yes") << "<b>yes</b>" << false << true << true;
    QTest::newRow("no") << "<b>no</b>" << true << false << true;
    QTest::newRow("Yes is false") << "<b>Yes</b>" << true << false << true;
    QTest::newRow("leading blank is false") << "<b> yes</b>" << true << false << true;
    QTest::newRow("other text is false") << "<b>true</b>" << true << false << true;
    QTest::newRow("cdata yes") << "<b><![CDATA[yes]]></b>" << false << true << true;
    // No text child, a missing element or an element as the first child all give the default and
    // clear ok.
    QTest::newRow("empty element") << "<b/>" << true << true << false;
    QTest::newRow("missing element") << "<c>yes</c>" << true << true << false;
    QTest::newRow("first child is element") << "<b><i>yes</i></b>" << true << true << false;
    // Only direct children of the root are searched, so with default false the nested b gives
    // false and clears ok.
    QTest::newRow("grandchild not searched") << "<c><b>yes</b></c>" << false << false << false;
    // The first matching child is used and later ones are ignored.
    QTest::newRow("first of two") << "<b>no</b><b>yes</b>" << true << false << true;
}

void tst_XmlHelpers::readXMLBoolean()
{
    QFETCH(QString, inner);
    QFETCH(bool, defaultValue);
    QFETCH(bool, expected);
    QFETCH(bool, okAfter);
    const QDomDocument doc = parsed(inner);
    // ok starts true because the readers only ever clear it, as okFlagIsNeverSet shows.
    bool ok = true;
    QCOMPARE(qtx::readXMLBoolean(doc.documentElement(), QStringLiteral("b"), defaultValue, ok), expected);
    QCOMPARE(ok, okAfter);
}

void tst_XmlHelpers::readXMLInteger_data()
{
    QTest::addColumn<QString>("inner");
    QTest::addColumn<int>("expected");
    QTest::addColumn<bool>("okAfter");

    QTest::newRow("plain") << "<n>42</n>" << 42 << true;
    // Surrounding white space is trimmed, a sign is allowed, and leading zeros do not switch to
    // octal.
    QTest::newRow("surrounding blanks") << "<n>  42 \n</n>" << 42 << true;
    QTest::newRow("plus sign") << "<n>+5</n>" << 5 << true;
    QTest::newRow("negative") << "<n>-17</n>" << -17 << true;
    QTest::newRow("leading zeros are decimal") << "<n>010</n>" << 10 << true;
    QTest::newRow("int max") << "<n>2147483647</n>" << INT_MAX << true;
    QTest::newRow("int min") << "<n>-2147483648</n>" << INT_MIN << true;
    // Any other text left over, or a value outside int, gives the default -1 and clears ok. For
    // example, "2147483648" is INT_MAX + 1.
    QTest::newRow("inner blank") << "<n>4 2</n>" << -1 << false;
    QTest::newRow("hexadecimal") << "<n>0x10</n>" << -1 << false;
    QTest::newRow("beyond int") << "<n>2147483648</n>" << -1 << false;
    QTest::newRow("fraction") << "<n>2.5</n>" << -1 << false;
    QTest::newRow("group separator") << "<n>1,000</n>" << -1 << false;
    QTest::newRow("trailing unit") << "<n>12 px</n>" << -1 << false;
    QTest::newRow("empty element") << "<n/>" << -1 << false;
    QTest::newRow("blank element") << "<n> </n>" << -1 << false;
    QTest::newRow("missing") << "<m>3</m>" << -1 << false;
    QTest::newRow("first child is element") << "<n><i>3</i></n>" << -1 << false;
    QTest::newRow("first of two") << "<n>1</n><n>2</n>" << 1 << true;
}

void tst_XmlHelpers::readXMLInteger()
{
    QFETCH(QString, inner);
    QFETCH(int, expected);
    QFETCH(bool, okAfter);
    const QDomDocument doc = parsed(inner);
    bool ok = true;
    QCOMPARE(qtx::readXMLInteger(doc.documentElement(), QStringLiteral("n"), -1, ok), expected);
    QCOMPARE(ok, okAfter);
}

// Both overloads on the same element "s": once read through its name from the root,
// once passed as the node itself.
void tst_XmlHelpers::readXMLString_data()
{
    QTest::addColumn<QString>("inner");
    QTest::addColumn<QString>("byName");
    QTest::addColumn<bool>("okByName");
    QTest::addColumn<QString>("asNode");
    QTest::addColumn<bool>("okAsNode");

    const QString dflt = QStringLiteral("dflt");
    QTest::newRow("text") << "<s>hello</s>"
                          << "hello" << true << "hello" << true;
    // Unlike the integer reader, the string reader keeps white space as written.
    QTest::newRow("blanks kept") << "<s>  two  words </s>"
                                 << "  two  words " << true << "  two  words " << true;
    QTest::newRow("entities decoded") << "<s>a &lt;b&gt; &amp; c</s>"
                                      << "a <b> & c" << true << "a <b> & c" << true;
    QTest::newRow("cdata") << "<s><![CDATA[<b>x</b>]]></s>"
                           << "<b>x</b>" << true << "<b>x</b>" << true;
    // An empty element reads as an empty, non-null string by name. Passed as the node itself, it
    // gives the default and clears ok.
    QTest::newRow("empty element") << "<s/>"
                                   << "" << true << dflt << false;
    // A first child that is an element or a comment gives the default and clears ok in both forms,
    // even with text after it.
    QTest::newRow("first child is element") << "<s><i>x</i>tail</s>" << dflt << false << dflt << false;
    QTest::newRow("first child is comment") << "<s><!-- c -->x</s>" << dflt << false << dflt << false;
    QTest::newRow("first of two") << "<s>one</s><s>two</s>"
                                  << "one" << true << "one" << true;
}

void tst_XmlHelpers::readXMLString()
{
    QFETCH(QString, inner);
    QFETCH(QString, byName);
    QFETCH(bool, okByName);
    QFETCH(QString, asNode);
    QFETCH(bool, okAsNode);
    const QDomDocument doc = parsed(inner);
    const QDomElement root = doc.documentElement();

    bool ok = true;
    const QString readByName = qtx::readXMLString(root, QStringLiteral("s"), QStringLiteral("dflt"), ok);
    QCOMPARE(readByName, byName);
    // Checked on its own because QString compares null and empty as equal, so QCOMPARE alone would
    // not tell them apart.
    QCOMPARE(readByName.isNull(), false);
    QCOMPARE(ok, okByName);

    ok = true;
    QCOMPARE(
        qtx::readXMLString(root.firstChildElement(QStringLiteral("s")), QStringLiteral("dflt"), ok), asNode);
    QCOMPARE(ok, okAsNode);
}

void tst_XmlHelpers::readXMLStrAttr_data()
{
    QTest::addColumn<QString>("inner");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("okAfter");

    QTest::newRow("attribute") << "<c a=\" v w \"/>"
                               << " v w " << true;
    QTest::newRow("empty attribute") << "<c a=\"\"/>"
                                     << "" << true;
    // A present child without the attribute gives the default but keeps ok; only a missing child
    // clears it.
    QTest::newRow("child without attribute") << "<c b=\"v\"/>"
                                             << "dflt" << true;
    QTest::newRow("child missing") << "<d a=\"v\"/>"
                                   << "dflt" << false;
    QTest::newRow("first of two") << "<c a=\"1\"/><c a=\"2\"/>"
                                  << "1" << true;
    // Only the first c child is consulted, so the attribute on the second is never reached.
    QTest::newRow("first of two lacks it") << "<c/><c a=\"2\"/>"
                                           << "dflt" << true;
}

void tst_XmlHelpers::readXMLStrAttr()
{
    QFETCH(QString, inner);
    QFETCH(QString, expected);
    QFETCH(bool, okAfter);
    const QDomDocument doc = parsed(inner);
    bool ok = true;
    QCOMPARE(qtx::readXMLStrAttr(
                 doc.documentElement(), QStringLiteral("c"), QStringLiteral("a"), QStringLiteral("dflt"), ok),
        expected);
    QCOMPARE(ok, okAfter);
}

void tst_XmlHelpers::readXMLIntAttr_data()
{
    QTest::addColumn<QString>("attribute"); // a null text means the attribute is absent
    QTest::addColumn<int>("expected");
    QTest::addColumn<bool>("okAfter");

    QTest::newRow("integer") << "12" << 12 << true;
    // Reading stops at the first character that cannot continue a number, so trailing units or
    // letters are ignored.
    QTest::newRow("unit after number") << "12 px" << 12 << true;
    QTest::newRow("letters after number") << "7abc" << 7 << true;
    // Halves round down and anything above a half rounds up: 2.5 gives 2, while 2.6 and 2.50001
    // give 3.
    QTest::newRow("half rounds down") << "2.5" << 2 << true;
    QTest::newRow("above half rounds up") << "2.6" << 3 << true;
    QTest::newRow("just above half") << "2.50001" << 3 << true;
    QTest::newRow("leading white space") << " \t 40" << 40 << true;
    QTest::newRow("plus sign") << "+8" << 8 << true;
    // Negative values move toward zero, so -2.6 gives -2, not -3.
    QTest::newRow("negative truncates toward zero") << "-2.6" << -2 << true;
    QTest::newRow("fraction only") << ".6" << 1 << true;
    QTest::newRow("trailing point") << "5.px" << 5 << true;
    // An exponent is applied, 1.5e2 giving 150, while an "e" with no digits after it is not part
    // of the number.
    QTest::newRow("exponent") << "1.5e2" << 150 << true;
    QTest::newRow("exponent without digits ignored") << "3e" << 3 << true;
    // A comma ends the number whatever the locale, so "2,6" gives 2.
    QTest::newRow("comma ends the number") << "2,6" << 2 << true;
    // Hexadecimal is accepted the way strtod reads it, so 0x10 gives 16.
    QTest::newRow("hexadecimal as strtod") << "0x10" << 16 << true;
    QTest::newRow("zero") << "0" << 0 << true;
    // Text with no number at all gives -1 and clears ok.
    QTest::newRow("absent") << QString() << -1 << false;
    QTest::newRow("empty") << "" << -1 << false;
    QTest::newRow("letters") << "wide" << -1 << false;
    QTest::newRow("sign only") << "-" << -1 << false;
    QTest::newRow("point only") << "." << -1 << false;
    QTest::newRow("blank only") << " " << -1 << false;
    // 3000000000 exceeds INT_MAX; infinity, NaN and doubles too large to hold are refused the same
    // way.
    QTest::newRow("beyond int") << "3000000000" << -1 << false;
    QTest::newRow("infinity") << "inf" << -1 << false;
    QTest::newRow("overflowing double") << "1e999" << -1 << false;
    // Values too small to hold read as 0 and count as read, whether written with an exponent or
    // with 400 zeros after the point.
    QTest::newRow("underflowing exponent reads 0") << "1e-400" << 0 << true;
    QTest::newRow("underflowing fraction reads 0")
        << QStringLiteral("0.%1").arg(QString(400, QLatin1Char('0'))) + QStringLiteral("1") << 0 << true;
    QTest::newRow("not a number") << "nan" << -1 << false;
}

void tst_XmlHelpers::readXMLIntAttr()
{
    QFETCH(QString, attribute);
    QFETCH(int, expected);
    QFETCH(bool, okAfter);
    QDomDocument doc;
    QDomElement element = doc.createElement(QStringLiteral("img"));
    // A null text leaves the attribute absent, while an empty one sets it to "", so the two rows
    // differ.
    if (!attribute.isNull())
        element.setAttribute(QStringLiteral("width"), attribute);
    bool ok = true;
    QCOMPARE(qtx::readXMLIntAttr(element, QStringLiteral("width"), -1, ok), expected);
    QCOMPARE(ok, okAfter);
}

void tst_XmlHelpers::readXMLIntAttrCommaLocale_data()
{
    // The same rows as readXMLIntAttr; every expected value must hold under the comma locale too.
    readXMLIntAttr_data();
}

namespace {

// Switches the C library and Qt to a locale for one scope, whatever way the scope is left.
class LocaleScope {
public:
    // Saves LOCPATH and the current C locale before switching; setlocale with a null name only
    // queries.
    LocaleScope(const QString& locPath, const QString& name)
        : oldLocPath(qgetenv("LOCPATH"))
        , oldAll(setlocale(LC_ALL, nullptr))
    {
        qputenv("LOCPATH", locPath.toLocal8Bit());
        // Records whether setlocale found the locale, so the test fails instead of running under
        // the old one.
        switched = setlocale(LC_ALL, name.toLatin1().constData()) != nullptr;
        // Qt's default locale is switched as well, so a reader that went through QLocale would
        // also see a comma.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    }
    ~LocaleScope()
    {
        // Runs on every exit from the scope, including an early return from a failed QVERIFY or
        // QCOMPARE.
        setlocale(LC_ALL, oldAll.constData());
        QLocale::setDefault(oldDefault);
        if (oldLocPath.isNull())
            qunsetenv("LOCPATH");
        else
            qputenv("LOCPATH", oldLocPath);
    }
    bool switched = false;

private:
    QByteArray oldLocPath;
    QByteArray oldAll;
    // Constructed before the body changes the default, so it holds the previous default QLocale.
    QLocale oldDefault;
};

}

// The process locale must not change how numbers read: under a comma-decimal locale the
// C library reads "2.6" as 2.
void tst_XmlHelpers::readXMLIntAttrCommaLocale()
{
    LocaleScope scope(localeDir.path(), commaLocale);
    QVERIFY(scope.switched);
    // These checks show that the switch reached both the C library and Qt; without them a passing
    // run could mean the locale never changed.
    QCOMPARE(QByteArray(localeconv()->decimal_point), QByteArray(","));
    QCOMPARE(strtod("2.6", nullptr), 2.0);
    QCOMPARE(QLocale().decimalPoint(), QLatin1Char(','));

    // Calls the plain test body directly; its QFETCH reads the current row supplied by this test's
    // own _data function.
    readXMLIntAttr();
}

void tst_XmlHelpers::readXMLIntAttrOfChild_data()
{
    QTest::addColumn<QString>("inner");
    QTest::addColumn<int>("expected");
    QTest::addColumn<bool>("okAfter");

    // The three-name form reads the attribute of the first direct child with the given name, by
    // the same number rules. Unlike readXMLStrAttr, a child without the attribute also clears ok.
    QTest::newRow("child with attribute") << "<w v=\"12 px\"/>" << 12 << true;
    QTest::newRow("child without attribute") << "<w/>" << -1 << false;
    QTest::newRow("child missing") << "<x v=\"3\"/>" << -1 << false;
    QTest::newRow("first of two") << "<w v=\"4\"/><w v=\"5\"/>" << 4 << true;
    QTest::newRow("grandchild not searched") << "<x><w v=\"3\"/></x>" << -1 << false;
}

void tst_XmlHelpers::readXMLIntAttrOfChild()
{
    QFETCH(QString, inner);
    QFETCH(int, expected);
    QFETCH(bool, okAfter);
    const QDomDocument doc = parsed(inner);
    bool ok = true;
    QCOMPARE(qtx::readXMLIntAttr(doc.documentElement(), QStringLiteral("w"), QStringLiteral("v"), -1, ok),
        expected);
    QCOMPARE(ok, okAfter);
}

// Every reader on a value it can read: a cleared flag stays cleared, a set one stays set.
void tst_XmlHelpers::okFlagIsNeverSet_data()
{
    QTest::addColumn<QString>("reader");
    // One row per reader, each given a value it can read.
    for (const char* reader : {"boolean", "integer", "string by name", "string of node", "string attribute",
             "int attribute", "int attribute of child"})
        QTest::newRow(reader) << QString::fromLatin1(reader);
}

void tst_XmlHelpers::okFlagIsNeverSet()
{
    QFETCH(QString, reader);
    const QDomDocument doc = parsed(QStringLiteral("<b>yes</b><n>3</n><s>t</s><c a=\"v\" w=\"5\"/>"));
    const QDomElement root = doc.documentElement();
    // Each reader runs once with ok false and once with ok true; a successful read must leave
    // either value as it was.
    for (bool start : {false, true}) {
        bool ok = start;
        if (reader == QLatin1String("boolean"))
            QCOMPARE(qtx::readXMLBoolean(root, QStringLiteral("b"), false, ok), true);
        else if (reader == QLatin1String("integer"))
            QCOMPARE(qtx::readXMLInteger(root, QStringLiteral("n"), 0, ok), 3);
        else if (reader == QLatin1String("string by name"))
            QCOMPARE(qtx::readXMLString(root, QStringLiteral("s"), QString(), ok), QStringLiteral("t"));
        else if (reader == QLatin1String("string of node"))
            QCOMPARE(qtx::readXMLString(root.firstChildElement(QStringLiteral("s")), QString(), ok),
                QStringLiteral("t"));
        else if (reader == QLatin1String("string attribute"))
            QCOMPARE(qtx::readXMLStrAttr(root, QStringLiteral("c"), QStringLiteral("a"), QString(), ok),
                QStringLiteral("v"));
        else if (reader == QLatin1String("int attribute"))
            QCOMPARE(
                qtx::readXMLIntAttr(root.firstChildElement(QStringLiteral("c")), QStringLiteral("w"), 0, ok),
                5);
        else
            QCOMPARE(qtx::readXMLIntAttr(root, QStringLiteral("c"), QStringLiteral("w"), 0, ok), 5);
        QCOMPARE(ok, start);
    }
}

void tst_XmlHelpers::okFlagStaysClearedInBatch()
{
    const QDomDocument doc = parsed(QStringLiteral("<b>yes</b><n>3</n><s>t</s>"));
    const QDomElement root = doc.documentElement();

    // The readers share one flag: after a single failure it stays false through later successful
    // reads, so a batch is checked once at its end.
    bool ok = true;
    QCOMPARE(qtx::readXMLBoolean(root, QStringLiteral("b"), false, ok), true);
    QCOMPARE(qtx::readXMLInteger(root, QStringLiteral("n"), 0, ok), 3);
    QCOMPARE(qtx::readXMLString(root, QStringLiteral("s"), QString(), ok), QStringLiteral("t"));
    QCOMPARE(ok, true);

    QCOMPARE(qtx::readXMLInteger(root, QStringLiteral("missing"), 9, ok), 9);
    QCOMPARE(ok, false);
    QCOMPARE(qtx::readXMLBoolean(root, QStringLiteral("b"), false, ok), true);
    QCOMPARE(qtx::readXMLInteger(root, QStringLiteral("n"), 0, ok), 3);
    QCOMPARE(qtx::readXMLString(root, QStringLiteral("s"), QString(), ok), QStringLiteral("t"));
    QCOMPARE(ok, false);
}

void tst_XmlHelpers::readXMLFile_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<int>("expected");

    // Return codes are 0 for a parsed file and 1 when the file cannot be opened, a directory
    // included. 2 means the content does not parse.
    const QString dir = testpaths::fixturesDir() + QStringLiteral("/xml/");
    QTest::newRow("well-formed") << dir + "wellformed.xml" << 0;
    QTest::newRow("element never closed") << dir + "unclosed.xml" << 2;
    QTest::newRow("missing file") << dir + "missing.xml" << 1;
    QTest::newRow("directory") << dir << 1;
}

void tst_XmlHelpers::readXMLFile()
{
    QFETCH(QString, fileName);
    QFETCH(int, expected);
    QDomDocument doc;
    QCOMPARE(qtx::readXMLFile(fileName, doc), expected);
    // Only a parsed document is read, checking the title and width values the fixture holds.
    if (expected == 0) {
        bool ok = true;
        const QDomElement page = doc.documentElement().firstChildElement(QStringLiteral("page"));
        QCOMPARE(qtx::readXMLString(page, QStringLiteral("title"), QString(), ok), QStringLiteral("Welcome"));
        QCOMPARE(qtx::readXMLIntAttr(page, QStringLiteral("width"), QStringLiteral("value"), 0, ok), 12);
        QCOMPARE(ok, true);
    }
}

void tst_XmlHelpers::outsideDocuments_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("text"); // of the deepest first element when accepted

    // nested(d) puts b inside d - 1 levels of a, making b the d-th level; with d = maxXMLDepth it
    // sits exactly at the limit.
    const auto nested = [](int depth) {
        return QByteArray("<a>").repeated(depth - 1) + "<b>deep</b>" + QByteArray("</a>").repeated(depth - 1);
    };
    QTest::newRow("plain") << QByteArray("<r><b>x</b></r>") << true << "x";
    QTest::newRow("nested to the limit") << nested(qtx::maxXMLDepth) << true << "deep";
    QTest::newRow("one level past the limit") << nested(qtx::maxXMLDepth + 1) << false << "";
    // Deep enough to overflow the stack inside QDom.
    QTest::newRow("nested 50000 deep") << nested(50000) << false << "";
    // A tower that is never closed must be refused as well.
    QTest::newRow("unclosed 50000 deep") << QByteArray("<a>").repeated(50000) << false << "";
    // The explicit lengths keep the NUL byte, at which a C string would end; a NUL inside or after
    // the document is refused.
    QTest::newRow("NUL byte in a text") << QByteArray("<r><b>a\0b</b></r>", 17) << false << "";
    QTest::newRow("NUL byte after the document") << QByteArray("<r><b>x</b></r>\0", 16) << false << "";
    QTest::newRow("not well-formed") << QByteArray("<r><b>x</r>") << false << "";
    // A declared encoding and a byte-order mark are honoured, so each form decodes to the same
    // text.
    QTest::newRow("declared Latin-1")
        << QByteArray("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r><b>caf\xe9</b></r>") << true
        << QString::fromUtf8("café");
    QTest::newRow("UTF-8 with its mark")
        << QByteArray("\xef\xbb\xbf<r><b>caf\xc3\xa9</b></r>") << true << QString::fromUtf8("café");
    QString utf16Text = QString::fromUtf8("<r><b>café</b></r>");
    QByteArray utf16("\xff\xfe");
    // The string's UTF-16 units are copied raw after the byte-order mark.
    utf16 += QByteArray(reinterpret_cast<const char*>(utf16Text.utf16()), utf16Text.size() * 2);
    QTest::newRow("UTF-16 with its mark") << utf16 << true << QString::fromUtf8("café");
}

void tst_XmlHelpers::outsideDocuments()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, accepted);
    QFETCH(QString, text);

    // The same guard for bytes of a download, for decoded text and for a file.
    QDomDocument fromBytes;
    // Bytes and a file with the same content must get the same verdict.
    QCOMPARE(qtx::setXMLContent(fromBytes, bytes), accepted);
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("doc.xml")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    QDomDocument fromFile;
    // readXMLFile returns 2 for content it refuses, the same code as for a file that does not
    // parse.
    QCOMPARE(qtx::readXMLFile(file.fileName(), fromFile), accepted ? 0 : 2);
    if (!accepted)
        return;
    // toString(-1) writes without indentation; parsing that text through the QString overload must
    // give the same b text.
    const QString decoded = fromBytes.toString(-1);
    QDomDocument fromText;
    QVERIFY(qtx::setXMLContent(fromText, decoded));
    for (const QDomDocument* doc : {&fromBytes, &fromFile, &fromText})
        QCOMPARE(doc->elementsByTagName(QStringLiteral("b")).item(0).toElement().text(), text);
}

void tst_XmlHelpers::writers()
{
    QDomDocument doc;
    // The one-name form creates the document element; the other form appends a child to the given
    // parent, in call order.
    QDomElement root = qtx::addXMLElement(doc, QStringLiteral("catalogue"));
    QCOMPARE(doc.documentElement(), root);
    QDomElement item = qtx::addXMLElement(doc, root, QStringLiteral("item"));
    qtx::addXMLInteger(doc, item, QStringLiteral("n"), -42);
    qtx::addXMLInteger(doc, item, QStringLiteral("z"), 0);
    qtx::addXMLString(doc, item, QStringLiteral("s"), QStringLiteral(" a < b "));
    // A null string still writes its element, as <e></e>, while an element never given a child
    // prints as <last/>.
    qtx::addXMLString(doc, item, QStringLiteral("e"), QString());
    // Booleans are written as yes and no, the only texts readXMLBoolean reads.
    qtx::addXMLBoolean(doc, item, QStringLiteral("t"), true);
    qtx::addXMLBoolean(doc, item, QStringLiteral("f"), false);
    qtx::addXMLElement(doc, root, QStringLiteral("last"));
    QCOMPARE(doc.toString(-1),
        QStringLiteral("<catalogue><item><n>-42</n><z>0</z><s> a &lt; b </s><e></e>"
                       "<t>yes</t><f>no</f></item><last/></catalogue>"));
}

void tst_XmlHelpers::roundTrip_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("flag");

    QTest::newRow("negative") << -7 << "plain" << true;
    QTest::newRow("int min") << INT_MIN << "  blanks at both ends  " << false;
    QTest::newRow("int max") << INT_MAX << "markup {b}x{/b} & <i>" << true;
    QTest::newRow("empty string") << 0 << "" << false;
    QTest::newRow("line ends and umlaut") << 12 << QString::fromUtf8("one\ntwo \xc3\xa4") << true;
}

void tst_XmlHelpers::roundTrip()
{
    QFETCH(int, number);
    QFETCH(QString, text);
    QFETCH(bool, flag);

    QDomDocument written;
    QDomElement root = qtx::addXMLElement(written, QStringLiteral("r"));
    qtx::addXMLInteger(written, root, QStringLiteral("n"), number);
    qtx::addXMLString(written, root, QStringLiteral("s"), text);
    qtx::addXMLBoolean(written, root, QStringLiteral("b"), flag);

    QDomDocument reparsed;
    // The written document is also serialized and parsed again, so the readers are checked on both
    // the built tree and the text.
    QVERIFY(reparsed.setContent(written.toString()));

    for (const QDomDocument& doc : {written, reparsed}) {
        const QDomElement element = doc.documentElement();
        bool ok = true;
        // The defaults passed are not the written values, so only a real read can match.
        QCOMPARE(qtx::readXMLInteger(element, QStringLiteral("n"), number + 1, ok), number);
        QCOMPARE(qtx::readXMLString(element, QStringLiteral("s"), QStringLiteral("dflt"), ok), text);
        QCOMPARE(qtx::readXMLBoolean(element, QStringLiteral("b"), !flag, ok), flag);
        QCOMPARE(ok, true);
    }
}

void tst_XmlHelpers::getHTMLString_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    // Brace tags become angle-bracket tags, and text without braces, real tags included, passes
    // unchanged.
    QTest::newRow("bold word") << "{b}word{/b}"
                               << "<b>word</b>";
    QTest::newRow("no braces") << "plain <i>text</i>"
                               << "plain <i>text</i>";
    QTest::newRow("link with attribute") << "{a href=\"x\"}x{/a}"
                                         << "<a href=\"x\">x</a>";
    // Each brace is replaced on its own, balanced or not, so "}{" becomes "><".
    QTest::newRow("unbalanced") << "}{"
                                << "><";
    QTest::newRow("empty") << ""
                           << "";
    // What would read a local file is dropped; the text around it stays.
    QTest::newRow("image of a local file") << "a{img src=\"file:///dev/zero\"}b"
                                           << "ab";
    QTest::newRow("image by a bare path") << "a{img src=/dev/zero}b"
                                          << "ab";
    QTest::newRow("image by a relative path") << "a{img src=\"data/../../x.png\" width=3}b"
                                              << "ab";
    // Matching ignores case and a blank after "<", and a quoted attribute value may hold ">"
    // without ending the tag.
    QTest::newRow("image tag in capitals and after a blank") << "a< IMG SRC='/dev/zero'>b"
                                                             << "ab";
    QTest::newRow("image whose quoted alt holds a >") << "a{img alt=\">\" src=\"/dev/zero\"}b"
                                                      << "ab";
    // An image tag that is never closed drops everything from it to the end.
    QTest::newRow("image tag never closed") << "a{img src=/dev/zero"
                                            << "a";
    // Resource paths that climb out with ".." or hold an empty step are dropped whole.
    QTest::newRow("resource path climbing out") << "{img src=\"qrc:/images/../../dev/zero\"}"
                                                << "";
    QTest::newRow("resource path with an empty step") << "{img src=\"qrc:///dev/zero\"}"
                                                      << "";
    // Only the opening tag carrying the background or style is removed; its content and end tag
    // stay, so the output can hold an unmatched end tag.
    QTest::newRow("background attribute") << "{table background=\"/dev/zero\"}{tr}{td}x{/td}{/tr}{/table}"
                                          << "<tr><td>x</td></tr></table>";
    QTest::newRow("background image in a style") << "{span style=\"background-image:url(/dev/zero)\"}y{/span}"
                                                 << "y</span>";
    // A url written with a CSS escape is caught as well.
    QTest::newRow("url spelt with a CSS escape") << "{p style=\"background: u\\72l(/dev/zero)\"}y{/p}"
                                                 << "y</p>";
    // A style element is dropped together with its content.
    QTest::newRow("style sheet element with an import") << "{style}@import url(/dev/zero);{/style}z"
                                                        << "z";
    QTest::newRow("linked style sheet") << "{link rel=stylesheet type=\"text/css\" href=\"/dev/zero\"}z"
                                        << "z";
    // The title's quoted value holds an image tag, and the whole b tag, from quote to quote, is
    // dropped with it, leaving only w.
    QTest::newRow("tag that would hide another from a reader ending it early")
        << "{b title='x}{img src=/dev/zero}'}w"
        << "w";
    // The friendly twins: the program's own images, styles without resources, links, text.
    QTest::newRow("own resource image") << "{img src=\":/images/tick.png\" width=\"16\"}"
                                        << "<img src=\":/images/tick.png\" width=\"16\">";
    QTest::newRow("own resource image by qrc") << "{img src=\"qrc:/images/morvsetup.png\"}"
                                               << "<img src=\"qrc:/images/morvsetup.png\">";
    QTest::newRow("colour style and font") << "{span style=\"color:red\"}{font size=7}R{/font}{/span}"
                                           << "<span style=\"color:red\"><font size=7>R</font></span>";
    QTest::newRow("web link") << "{a href=\"https://example.org/url\"}u{/a}"
                              << "<a href=\"https://example.org/url\">u</a>";
    // A lone "<" or ">" that forms no tag is left alone.
    QTest::newRow("a less-than sign in text") << "1 < 2 and 3 > 2"
                                              << "1 < 2 and 3 > 2";
}

void tst_XmlHelpers::getHTMLString()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    // Compared exactly, so dropped markup must leave no trace beyond what each row expects.
    QCOMPARE(qtx::getHTMLString(text), expected);
}

QTEST_GUILESS_MAIN(tst_XmlHelpers)
#include "tst_xmlhelpers.moc"
