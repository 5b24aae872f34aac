/*
 * Drives the setup title page through task reading and checks what its two labels show. Each case
 * wraps child elements in a title page with pageElement and builds a CSetupTitlePage with a run
 * mode and an OS key. For the screen cases it then calls makePageFrame, setupPage and
 * readSetupTask, in that order, before reading leftLabel and rightLabel. initTestCase writes a 600
 * by 200 red image beside the program and sends file and https links to a UrlCatcher;
 * cleanupTestCase undoes both. The last case renders markup that names a FIFO and counts whether
 * anything opened it.
 */
#include "common/fifoguard.h"
#include "common/hostilemarkup.h"
#include "common/urlcatcher.h"
#include <QDesktopServices>
#include <QDomDocument>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QPixmap>
#include <QScreen>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QtTest>

#include "frame/setup_titlepage.h"
#include "frame/setup_utils.h"

// Wraps children in the title page of a task and returns that page element. The result of
// setContent is not checked, so children that fail to parse leave a null element for
// readSetupTask. The caller owns doc and keeps it for the whole case.
static QDomElement pageElement(QDomDocument& doc, const QString& children)
{
    doc.setContent(QStringLiteral("<sm_task><page template=\"title\">%1</page></sm_task>").arg(children));
    return doc.documentElement().firstChildElement(QStringLiteral("page"));
}

class tst_TitlePage : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void textLabel_data();
    void textLabel();
    void imageLabel_data();
    void imageLabel();
    void missingChildren();
    void expired_data();
    void expired();
    void consoleRun();
    void linksChecked();
    void localResourcesNotRead_data();
    void localResourcesNotRead();

private:
    QString dataDir;
    // True only when initTestCase had to create the data directory, so cleanup removes it only
    // then and leaves one that other tests made.
    bool madeDataDir = false;
    // Bare file name of the test image; the page rows give it relative to the data directory.
    QString wideImage;
    // Registered for the file and https schemes in initTestCase, so its opened list collects the
    // URLs handed to QDesktopServices. It is shared by every case, which is why linksChecked
    // clears it first.
    UrlCatcher catcher;
};

void tst_TitlePage::initTestCase()
{
    // Images come from "data" beside the program; names carry the process id since other
    // tests share the directory.
    dataDir = getAppFilePath(QStringLiteral("data"));
    // Checked before mkpath, since afterwards the directory always exists and the flag could no
    // longer tell who made it.
    madeDataDir = !QFileInfo(dataDir).isDir();
    QVERIFY(QDir().mkpath(dataDir));
    wideImage = QStringLiteral("titlepage-%1.png").arg(QCoreApplication::applicationPid());
    // The 3 to 1 shape lets the image rows predict scaled sizes: a width of 300 gives 300 by 100,
    // and 150 gives 150 by 50.
    QImage image(600, 200, QImage::Format_RGB32);
    image.fill(Qt::red);
    QVERIFY(image.save(dataDir + QLatin1Char('/') + wideImage));
    // Links opened through QDesktopServices for these schemes go to catcher rather than to the
    // desktop, so linksChecked can see which ones were opened.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
}

void tst_TitlePage::cleanupTestCase()
{
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QFile::remove(dataDir + QLatin1Char('/') + wideImage);
    // rmdir removes only an empty directory, and this runs only for one this test created.
    if (madeDataDir)
        QDir().rmdir(dataDir);
}

// Each row gives the OS key, the rhs element and the expected right label text. The rows expect
// __VERSION__ to become Version 9 plus a suffix chosen by the exact, case-sensitive key. An
// unknown key leaves only a trailing blank. Every occurrence is replaced, braces become angle
// brackets, white space is simplified and CDATA is kept as text. A child element or a leading
// comment yields XML error, and only the first rhs counts.
void tst_TitlePage::textLabel_data()
{
    QTest::addColumn<QString>("oskey");
    QTest::addColumn<QString>("rhs");
    QTest::addColumn<QString>("text");
    QTest::newRow("version, intel") << "osx64"
                                    << "<rhs>Welcome to __VERSION__</rhs>"
                                    << "Welcome to Version 9 for macOS and Intel processor";
    QTest::newRow("version, arm") << "arm64"
                                  << "<rhs type=\"text\">__VERSION__</rhs>"
                                  << "Version 9 for macOS and ARM processor";
    QTest::newRow("version, linux") << "lin64"
                                    << "<rhs>__VERSION__</rhs>"
                                    << "Version 9 for Linuces";
    QTest::newRow("version, windows") << "win64"
                                      << "<rhs>__VERSION__</rhs>"
                                      << "Version 9 for Windows";
    QTest::newRow("version, unknown key") << "sparc"
                                          << "<rhs>Hi __VERSION__</rhs>"
                                          << "Hi Version 9 ";
    QTest::newRow("version, key case-sensitive") << "OSX64"
                                                 << "<rhs>__VERSION__</rhs>"
                                                 << "Version 9 ";
    QTest::newRow("marker case-sensitive") << "osx64"
                                           << "<rhs>__version__</rhs>"
                                           << "__version__";
    QTest::newRow("twice") << "win64"
                           << "<rhs>__VERSION__/__VERSION__</rhs>"
                           << "Version 9 for Windows/Version 9 for Windows";
    QTest::newRow("braces") << "osx64"
                            << "<rhs>{b}MORV{/b} {br}Setup</rhs>"
                            << "<b>MORV</b> <br>Setup";
    QTest::newRow("white space simplified") << "osx64"
                                            << "<rhs>\n   Two \n\t words  </rhs>"
                                            << "Two words";
    QTest::newRow("cdata") << "osx64"
                           << "<rhs><![CDATA[ a < b ]]></rhs>"
                           << "a < b";
    QTest::newRow("empty element") << "osx64"
                                   << "<rhs/>"
                                   << "";
    QTest::newRow("element inside") << "osx64"
                                    << "<rhs><b>bold</b></rhs>"
                                    << "XML error";
    QTest::newRow("comment first") << "osx64"
                                   << "<rhs><!-- note -->text</rhs>"
                                   << "XML error";
    QTest::newRow("first of two") << "osx64"
                                  << "<rhs>first</rhs><rhs>second</rhs>"
                                  << "first";
}

void tst_TitlePage::textLabel()
{
    QFETCH(QString, oskey);
    QFETCH(QString, rhs);
    QFETCH(QString, text);
    // The page keeps runMode by address, so the variable must outlive page; both are locals of
    // this case.
    int runMode = 0;
    CSetupTitlePage page(&runMode, oskey, nullptr);
    // The frame is made before setupPage and before the task is read, and the scoped pointer
    // deletes it when the case ends.
    QScopedPointer<QFrame> frame(page.makePageFrame(nullptr));
    page.setupPage();
    QDomDocument doc;
    QVERIFY(page.readSetupTask(pageElement(doc, QStringLiteral("<lhs>left</lhs>") + rhs)));
    QCOMPARE(page.rightLabel->text(), text);
    QCOMPARE(page.leftLabel->text(), QStringLiteral("left"));
    // setupPage leaves a pixmap on the left label (see missingChildren), so this checks that
    // reading text as lhs removes it.
    QVERIFY(page.leftLabel->pixmap(Qt::ReturnByValue).isNull());
}

// Each row gives an lhs naming an image and the pixmap size expected, or an invalid QSize when
// none should load. A positive size scales the 600 by 200 image to that width and keeps its shape.
// Zero, negative or absent sizes keep the natural size. A png type or an empty type also counts as
// an image, and a trailing unit after the number is ignored.
void tst_TitlePage::imageLabel_data()
{
    QTest::addColumn<QString>("lhs");
    QTest::addColumn<QSize>("size");
    const QString name = QStringLiteral("titlepage-%1.png").arg(QCoreApplication::applicationPid());
    QTest::newRow("scaled to width") << QStringLiteral("<lhs type=\"image\" size=\"300\">%1</lhs>").arg(name)
                                     << QSize(300, 100);
    // A width past the screen is held to the screen's width, with the height rounded from a third
    // of it: a 1920 wide screen expects 1920 by 640.
    const int screenWidth = QGuiApplication::primaryScreen()->geometry().width();
    QTest::newRow("width bounded by the screen")
        << QStringLiteral("<lhs type=\"image\" size=\"30000\">%1</lhs>").arg(name)
        << QSize(screenWidth, qRound(screenWidth / 3.0));
    QTest::newRow("width with unit") << QStringLiteral("<lhs type=\"png\" size=\"150px\">%1</lhs>").arg(name)
                                     << QSize(150, 50);
    QTest::newRow("size 0") << QStringLiteral("<lhs type=\"image\" size=\"0\">%1</lhs>").arg(name)
                            << QSize(600, 200);
    QTest::newRow("negative size") << QStringLiteral("<lhs type=\"image\" size=\"-4\">%1</lhs>").arg(name)
                                   << QSize(600, 200);
    // Blanks around the file name are expected to be trimmed.
    QTest::newRow("no size") << QStringLiteral("<lhs type=\"image\">  %1 </lhs>").arg(name)
                             << QSize(600, 200);
    QTest::newRow("empty type is an image")
        << QStringLiteral("<lhs type=\"\">%1</lhs>").arg(name) << QSize(600, 200);
    // A file that is not there leaves no pixmap and, as imageLabel checks, no text either.
    QTest::newRow("missing file") << QStringLiteral("<lhs type=\"image\" size=\"300\">absent.png</lhs>")
                                  << QSize();
    // A relative name leading from the data directory to an existing file in the source tree; the
    // next row expects it not to load.
    const QString climb = QDir(getAppFilePath(QStringLiteral("data")))
                              .relativeFilePath(QStringLiteral(MORV_SOURCE_DIR "/resources/images/tick.png"));
    QTest::newRow("name climbing out of the data directory")
        << QStringLiteral("<lhs type=\"image\">%1</lhs>").arg(climb) << QSize();
    // Two dots that lead back into the data directory resolve to the test image, so this one
    // loads.
    QTest::newRow("name climbing out and back in")
        << QStringLiteral("<lhs type=\"image\">../data/%1</lhs>").arg(name) << QSize(600, 200);
    // An absolute path to an existing file outside the data directory is also expected not to
    // load.
    QTest::newRow("not beside the program")
        << QStringLiteral("<lhs type=\"image\">%1/resources/images/tick.png</lhs>").arg(MORV_SOURCE_DIR)
        << QSize();
}

void tst_TitlePage::imageLabel()
{
    QFETCH(QString, lhs);
    QFETCH(QSize, size);
    int runMode = 0;
    CSetupTitlePage page(&runMode, QStringLiteral("osx64"), nullptr);
    QScopedPointer<QFrame> frame(page.makePageFrame(nullptr));
    page.setupPage();
    QDomDocument doc;
    QVERIFY(page.readSetupTask(pageElement(doc, lhs)));
    const QPixmap pixmap = page.leftLabel->pixmap(Qt::ReturnByValue);
    // A null pixmap is mapped to an invalid QSize so that rows expecting no image compare equal.
    QCOMPARE(pixmap.isNull() ? QSize() : pixmap.size(), size);
    // An image lhs sets no text, even when the image fails to load.
    QCOMPARE(page.leftLabel->text(), QString());
}

// Checks the state setupPage leaves before any task is read, and that reading a page without lhs
// or rhs then clears both labels.
void tst_TitlePage::missingChildren()
{
    int runMode = 0;
    CSetupTitlePage page(&runMode, QStringLiteral("osx64"), nullptr);
    QScopedPointer<QFrame> frame(page.makePageFrame(nullptr));
    page.setupPage();
    QCOMPARE(page.leftLabel->pixmap(Qt::ReturnByValue).height(), 269);
    QVERIFY(page.rightLabel->text().isEmpty());
    // The frame's layout holds exactly the two labels, the left one first.
    QCOMPARE(frame->layout()->count(), 2);
    QCOMPARE(frame->layout()->itemAt(0)->widget(), page.leftLabel);

    QDomDocument doc;
    // Only expired is given; the checks after it show that reading wipes the default pixmap and
    // texts rather than keeping them.
    QVERIFY(page.readSetupTask(pageElement(doc, QStringLiteral("<expired>yes</expired>"))));
    QVERIFY(page.expired);
    QVERIFY(page.leftLabel->pixmap(Qt::ReturnByValue).isNull());
    QCOMPARE(page.leftLabel->text(), QString());
    QCOMPARE(page.rightLabel->text(), QString());
}

// The flag is expected only for a direct expired child whose text is exactly yes. Another letter
// case, a leading blank, a missing element or one nested in another element all leave it false.
void tst_TitlePage::expired_data()
{
    QTest::addColumn<QString>("children");
    QTest::addColumn<bool>("expired");
    QTest::newRow("yes") << "<expired>yes</expired>" << true;
    QTest::newRow("no") << "<expired>no</expired>" << false;
    QTest::newRow("other case") << "<expired>Yes</expired>" << false;
    QTest::newRow("blank before") << "<expired> yes</expired>" << false;
    QTest::newRow("missing") << "" << false;
    QTest::newRow("nested deeper") << "<group><expired>yes</expired></group>" << false;
}

void tst_TitlePage::expired()
{
    QFETCH(QString, children);
    QFETCH(bool, expired);
    int runMode = 0;
    // No frame and no setupPage here: the flag is read without any labels.
    CSetupTitlePage page(&runMode, QStringLiteral("osx64"), nullptr);
    QDomDocument doc;
    QVERIFY(page.readSetupTask(pageElement(doc, children)));
    QCOMPARE(page.expired, expired);
}

void tst_TitlePage::consoleRun()
{
    // With runMode set to 2 and no frame made, readSetupTask is expected to succeed. It reads the
    // flag and the button values and leaves both label pointers null, even though lhs is given.
    int runMode = 2;
    CSetupTitlePage page(&runMode, QStringLiteral("osx64"), nullptr);
    page.setupPage();
    QDomDocument doc;
    QVERIFY(page.readSetupTask(pageElement(doc,
        QStringLiteral("<expired>yes</expired><lhs>x</lhs><next>1</next><back>0</back><update>2</update>"))));
    QVERIFY(page.expired);
    QVERIFY(!page.leftLabel);
    QVERIFY(!page.rightLabel);
    QCOMPARE(page.showNextButton(), 1);
    QCOMPARE(page.showBackButton(), 0);
    // The update value 2 is expected to show both as a start-update flag of 1 and as the page id.
    QCOMPARE(page.showStartUpdateButton(), 1);
    QCOMPARE(page.pageID(), 2);
}

void tst_TitlePage::linksChecked()
{
    int runMode = 0;
    CSetupTitlePage page(&runMode, QStringLiteral("osx64"), nullptr);
    QScopedPointer<QFrame> frame(page.makePageFrame(nullptr));
    page.setupPage();
    QDomDocument doc;
    QVERIFY(page.readSetupTask(pageElement(doc,
        QStringLiteral("<lhs>{a href=\"file:///bin/sh\"}run{/a}</lhs>"
                       "<rhs>{a href=\"https://www.morv.example.org/\"}site{/a}</rhs>"))));
    // Neither label opens links itself, so a click goes through the page's own handling.
    QVERIFY(!page.leftLabel->openExternalLinks());
    QVERIFY(!page.rightLabel->openExternalLinks());
    // catcher is shared by all cases, so earlier entries are dropped before counting.
    catcher.opened.clear();
    // Emitting linkActivated acts as a click on each link. Only the https link is expected to
    // reach QDesktopServices; the file link is dropped.
    emit page.leftLabel->linkActivated(QStringLiteral("file:///bin/sh"));
    emit page.rightLabel->linkActivated(QStringLiteral("https://www.morv.example.org/"));
    QCOMPARE(catcher.opened, QList<QUrl> {QUrl(QStringLiteral("https://www.morv.example.org/"))});
}

void tst_TitlePage::localResourcesNotRead_data()
{
    // addRows adds the markup column and rows shared with other tests. The rows below add more
    // ways of naming a local file in rich text: an image by URL or path, a background in a style,
    // and an imported style sheet.
    hostilemarkup::addRows(); // @F stands for the FIFO's path
    QTest::newRow("image by file URL") << QStringLiteral("{img src=\"file://@F\"}");
    QTest::newRow("image by path with a width") << QStringLiteral("{img src=\"@F\" width=\"20\"}");
    QTest::newRow("background image in a paragraph's style")
        << QStringLiteral("{p style=\"background-image:url(@F)\"}x{/p}");
    QTest::newRow("imported style sheet") << QStringLiteral("{style}@import url(@F);{/style}x");
}

// A FIFO as the resource: whoever opens it for reading meets the writer that waits in open(), so
// the test sees every attempt and the page never hangs on one.
void tst_TitlePage::localResourcesNotRead()
{
    QFETCH(QString, markup);
    QTemporaryDir dir;
    // The FIFO lives in a temporary directory that is removed when the case ends.
    FifoGuard fifo(dir.filePath(QStringLiteral("probe.png")));
    QVERIFY(fifo.isReady());

    int runMode = 0;
    CSetupTitlePage page(&runMode, QStringLiteral("osx64"), nullptr);
    QScopedPointer<QFrame> frame(page.makePageFrame(nullptr));
    page.setupPage();
    QDomDocument doc;
    // The bold word placed before the resource markup is what the checks at the end look for in
    // the rendered text.
    const QString text = QStringLiteral("{b}Welcome{/b}") + hostilemarkup::withResource(markup, fifo.path());
    // The whole text is escaped so it reaches rhs as element text; a child element would turn the
    // label into XML error.
    QVERIFY(page.readSetupTask(
        pageElement(doc, QStringLiteral("<rhs>") + text.toHtmlEscaped() + QStringLiteral("</rhs>"))));
    // Showing and grabbing the frame makes the label lay out and paint its rich text.
    // processEvents then runs any work queued by that, so any open of the FIFO happens before the
    // count is read.
    frame->resize(600, 300);
    frame->show();
    frame->grab();
    QCoreApplication::processEvents();

    QCOMPARE(fifo.openings(), 0);
    // The words stay, the first in bold.
    QTextDocument shown;
    shown.setHtml(page.rightLabel->text());
    QVERIFY2(shown.toPlainText().startsWith(QStringLiteral("Welcome")), qPrintable(page.rightLabel->text()));
    QTextCursor cursor(shown.begin());
    // charFormat reports the format of the character before the cursor, so placing the cursor one
    // past W reads the W itself.
    cursor.setPosition(shown.toPlainText().indexOf(QLatin1Char('W')) + 1);
    QCOMPARE(cursor.charFormat().fontWeight(), int(QFont::Bold));
}

QTEST_MAIN(tst_TitlePage)
#include "tst_titlepage.moc"
