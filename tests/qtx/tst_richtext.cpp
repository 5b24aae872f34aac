/*
 * Checks qtx::getHTMLString against markup from outside the program: its brace tags must become
 * HTML that keeps the program's own images, colours and links, drops every reference that would
 * load a foreign resource, and caps table nesting at qtx::maxTableNesting. Most tests render the
 * result through Qt's rich-text widgets while a FifoGuard holds a FIFO whose openings it counts.
 * Any attempt by a widget to load it therefore shows as a count above zero. ResourceRecorder
 * inspects the produced HTML, and plainOf checks that the visible words survive the filtering.
 */
#include "common/fifoguard.h"
#include "common/hostilemarkup.h"
#include "common/resourcerecorder.h"
#include <QLabel>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QToolTip>
#include <QtTest>

#include "qtx/richtext.h"
#include "qtx/xmlhelpers.h"

class tst_RichText : public QObject {
    Q_OBJECT
private slots:
    void outsideMarkup_data();
    void outsideMarkup();
    void ownMarkupKept_data();
    void ownMarkupKept();
    void nestedTables_data();
    void nestedTables();
    void resourceNames_data();
    void resourceNames();
};

// Renders the markup through QTextDocument and collapses all white space, so a check for words
// such as "deep text" holds whether the break tag became a newline or a blank.
static QString plainOf(const QString& markup)
{
    QTextDocument doc;
    doc.setHtml(markup);
    return doc.toPlainText().simplified();
}

void tst_RichText::outsideMarkup_data()
{
    // Rows come from hostilemarkup::addRows, which supplies the "markup" column fetched below.
    hostilemarkup::addRows();
}

// Each way a label, a message box, a tooltip or a text view meets the text: none opens the FIFO.
void tst_RichText::outsideMarkup()
{
    QFETCH(QString, markup);
    QTemporaryDir dir;
    // The FIFO gets an image file name inside a fresh temporary directory; isReady is checked
    // first so that a failed setup cannot pass as a zero count.
    FifoGuard fifo(dir.filePath(QStringLiteral("probe.png")));
    QVERIFY(fifo.isReady());
    // The bold prefix gives the output known text next to whatever withResource builds from the
    // row's markup and the FIFO path.
    const QString shown = qtx::getHTMLString(
        QStringLiteral("{b}Hello{/b} ") + hostilemarkup::withResource(markup, fifo.path()));

    // The HTML itself must name no foreign resource, before any widget gets a chance to load one.
    QCOMPARE(ResourceRecorder::foreignResourcesOf(shown), QStringList());
    // The word "word" must survive the filtering; on failure the produced HTML is printed.
    QVERIFY2(plainOf(shown).contains(QLatin1String("word")), qPrintable(shown));

    // Each widget is shown and grabbed so that its rich text is laid out and painted, giving it
    // every chance to load a resource.
    QLabel label(shown);
    label.show();
    label.grab();
    QMessageBox box(QMessageBox::Information, QStringLiteral("Information"), shown);
    box.setInformativeText(shown);
    box.show();
    box.grab();
    QTextEdit view;
    // insertHtml at a cursor is a different entry point from setHtml, which resourceNames uses.
    view.textCursor().insertHtml(shown);
    view.show();
    view.grab();
    label.setToolTip(shown);
    QToolTip::showText(label.mapToGlobal(QPoint(2, 2)), shown, &label);
    // The tooltip appears through the event loop, so pending events are processed before it is
    // hidden.
    QCoreApplication::processEvents();
    QToolTip::hideText();
    // Zero openings after all four widgets is the check that ties the run to the FIFO.
    QCOMPARE(fifo.openings(), 0);
}

void tst_RichText::ownMarkupKept_data()
{
    QTest::addColumn<QString>("markup");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QStringList>("resources");
    // Expected output is the brace form with each brace turned into an angle bracket; resources
    // lists what ResourceRecorder must find.
    QTest::newRow("own image") << "{b}a{/b}{img src=\":/images/tick.png\" width=\"16\"}"
                               << "<b>a</b><img src=\":/images/tick.png\" width=\"16\">"
                               << QStringList {":/images/tick.png"};
    // The qrc: URL is listed under its ":/" path, so the recorder reports both spellings the same
    // way.
    QTest::newRow("own image by qrc")
        << "{img src=\"qrc:/images/morvsetup.png\"}"
        << "<img src=\"qrc:/images/morvsetup.png\">" << QStringList {":/images/morvsetup.png"};
    QTest::newRow("colours, fonts and a link")
        << "{font color=\"red\" size=\"5\"}R{/font} {span style=\"background-color:#eee\"}g{/span} "
           "{a href=\"https://example.org/\"}l{/a}"
        << "<font color=\"red\" size=\"5\">R</font> <span style=\"background-color:#eee\">g</span> "
           "<a href=\"https://example.org/\">l</a>"
        << QStringList();
    // Exactly qtx::maxTableNesting levels is the deepest nesting kept unchanged; nestedTables
    // covers one level more.
    QTest::newRow("tables as deep as kept") << QString("{table}{tr}{td}").repeated(qtx::maxTableNesting) + "x"
            + QString("{/td}{/tr}{/table}").repeated(qtx::maxTableNesting)
                                            << QString("<table><tr><td>").repeated(qtx::maxTableNesting) + "x"
            + QString("</td></tr></table>").repeated(qtx::maxTableNesting)
                                            << QStringList();
}

// Markup that loads nothing foreign passes as it was written.
void tst_RichText::ownMarkupKept()
{
    QFETCH(QString, markup);
    QFETCH(QString, expected);
    QFETCH(QStringList, resources);
    const QString shown = qtx::getHTMLString(markup);
    // An exact comparison, so no attribute or tag of the program's own markup may be altered.
    QCOMPARE(shown, expected);
    QCOMPARE(ResourceRecorder::resourcesOf(shown), resources);
}

void tst_RichText::nestedTables_data()
{
    QTest::addColumn<int>("depth");
    QTest::addColumn<QString>("around"); // @T stands for the nested tables
    QTest::newRow("one level too deep") << qtx::maxTableNesting + 1 << "@T";
    QTest::newRow("30 levels in a title") << 30 << "{h3}Welcome{/h3}@T{p}after{/p}";
    // The outer table's attribute is written with a character reference and points at a device
    // file; it must be dropped, while its table still adds one level around the tower.
    QTest::newRow("30 levels beside a foreign background")
        << 30 << "{table b&#97;ckground=\"/dev/zero\"}{tr}{td}@T{/td}{/tr}{/table}";
    // Two towers in one text must each be capped.
    QTest::newRow("two deep towers side by side") << 30 << "@T @T";
}

// Deeper tables are flattened into their cell's text: the layout stays quick, the words stay.
void tst_RichText::nestedTables()
{
    QFETCH(int, depth);
    QFETCH(QString, around);
    const QString tower = QString("{table}{tr}{td}").repeated(depth) + QStringLiteral("deep{br}text")
        + QString("{/td}{/tr}{/table}").repeated(depth);
    // QString::replace substitutes every "@T", so the two-tower row gets two full towers.
    const QString shown = qtx::getHTMLString(QString(around).replace(QStringLiteral("@T"), tower));
    // The result must nest exactly as deep as the cap: extra levels are flattened, not the whole
    // tower removed.
    QCOMPARE(ResourceRecorder::tableNesting(shown), qtx::maxTableNesting);
    QCOMPARE(ResourceRecorder::foreignResourcesOf(shown), QStringList());
    QVERIFY2(plainOf(shown).contains(QLatin1String("deep text")), qPrintable(plainOf(shown)));
    // Laid out as a label would: with the tables as deep as written, this would not end.
    QLabel label(shown);
    QVERIFY(label.sizeHint().isValid());
}

void tst_RichText::resourceNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("shown");
    // "shown" tells whether getHTMLString keeps the img tag for this name.
    QTest::newRow("qrc: name of a resource") << "qrc:/images/tick.png" << true;
    QTest::newRow("resource path") << ":/images/tick.png" << true;
    // These names point into the "qrc:" and ":" directories the test creates in the working
    // directory.
    QTest::newRow("qrc: name of a FIFO in the working directory") << "qrc:/fifo" << false;
    QTest::newRow("qrc: name of a picture in the working directory") << "qrc:/pic.png" << false;
    QTest::newRow("resource path of a FIFO in the working directory") << ":/fifo" << false;
    // A resource directory is not an image, so its tag is dropped too.
    QTest::newRow("qrc: name of a resource directory") << "qrc:/images" << false;
}

// Only what the program carries is shown: a qrc: name that is not among its resources would be
// read by Qt's image handler as a file in the working directory, which outside text may choose.
void tst_RichText::resourceNames()
{
    QFETCH(QString, name);
    QFETCH(bool, shown);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The working directory is switched to the temporary one and set back at the end.
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));
    // Directories literally named "qrc:" and ":" make "qrc:/pic.png" and ":/fifo" valid relative
    // file paths as well.
    QVERIFY(QDir().mkdir("qrc:") && QDir().mkdir(":"));
    // A real image copied from the resources gives the qrc:/pic.png row a readable picture, not
    // only a missing file.
    QVERIFY(QFile::copy(":/images/tick.png", "qrc:/pic.png"));
    {
        // The guards take absolute paths built from dir.path() and are destroyed in this block,
        // before the directory is restored.
        FifoGuard qrcFifo(dir.path() + "/qrc:/fifo");
        FifoGuard colonFifo(dir.path() + "/:/fifo");
        QVERIFY(qrcFifo.isReady() && colonFifo.isReady());
        const QString text = qtx::getHTMLString("{p}Welcome{/p}{img src=\"" + name + "\"}");
        // Whether "<img" is present is the test of whether the tag was kept.
        QCOMPARE(text.contains("<img"), shown);
        QLabel label(text);
        label.show();
        label.grab();
        QTextEdit view;
        view.setHtml(text);
        view.show();
        view.grab();
        QCOMPARE(qrcFifo.openings() + colonFifo.openings(), 0);
    }
    QVERIFY(QDir::setCurrent(before));
}

QTEST_MAIN(tst_RichText)
#include "tst_richtext.moc"
