/*
 * Exercises CSetupPage's button word, page frame and message routine, plus the free message1
 * function, through data-driven QtTest cases. Each of the nine buttons in the table owns a pair of
 * bits in buttonWord: a shown bit, and a disabled bit directly above it. The show queries report 0
 * for hidden, 1 for shown and enabled, and 2 for shown and disabled. An activate or enable call
 * that changes the word emits buttonsChanged once. Messages either go to stdout as prefixed,
 * wrapped plain text or open a QMessageBox, depending on the run mode and on whether a parent is
 * given, and a page question can rewrite the mode integer the page was given. Boxes are answered
 * by ModalScript and console output is read back through StdoutCapture.
 */
#include "common/modalscript.h"
#include "common/stdoutcapture.h"
#include "common/urlcatcher.h"
#include <QDomDocument>
#include <QTextCodec>
#include <QtTest>
#include <QtWidgets>

#include "frame/setup_page.h"
#include "frame/setup_utils.h"

#include <cstdio>
#include <functional>
#include <unistd.h>

namespace {

using Setter = std::function<void(CSetupPage&, bool)>;
using State = std::function<int(const CSetupPage&)>;

} // namespace

// Registering both std::function aliases lets addColumn and QFETCH carry member functions, wrapped
// as Setter and State, through the data table.
Q_DECLARE_METATYPE(Setter)
Q_DECLARE_METATYPE(State)

class tst_SetupPage : public QObject {
    Q_OBJECT
private slots:
    void buttons_data();
    void buttons();
    void disabledWhileHidden();
    void repeatEmitsOnce();
    void readTaskButtons_data();
    void readTaskButtons();
    void frame();
    void console_data();
    void console();
    void pageQuestionInAutoUpdate();
    void box_data();
    void box();
    void boxLabelWidth_data();
    void boxLabelWidth();
    void boxLinks_data();
    void boxLinks();
};

// One row per button: its activate and enable members, its show query, and the two bits it owns.
// The pairs rise from 0x1/0x2 up to 0x10000/0x20000, so all eighteen bits together make 0x3FFFF.
void tst_SetupPage::buttons_data()
{
    QTest::addColumn<Setter>("activate");
    QTest::addColumn<Setter>("enable");
    QTest::addColumn<State>("state");
    QTest::addColumn<int>("shownBit");
    QTest::addColumn<int>("disabledBit");

    QTest::newRow("Back") << Setter(&CSetupPage::activateBackButton) << Setter(&CSetupPage::enableBackButton)
                          << State(&CSetupPage::showBackButton) << 0x1 << 0x2;
    QTest::newRow("Next") << Setter(&CSetupPage::activateNextButton) << Setter(&CSetupPage::enableNextButton)
                          << State(&CSetupPage::showNextButton) << 0x4 << 0x8;
    QTest::newRow("Cancel") << Setter(&CSetupPage::activateCancelButton)
                            << Setter(&CSetupPage::enableCancelButton) << State(&CSetupPage::showCancelButton)
                            << 0x10 << 0x20;
    QTest::newRow("Download") << Setter(&CSetupPage::activateStartDnlButton)
                              << Setter(&CSetupPage::enableStartDnlButton)
                              << State(&CSetupPage::showStartDnlButton) << 0x40 << 0x80;
    // An empty Setter converts to false, which buttons() uses to take the branch that sets the
    // disabled bit by hand.
    QTest::newRow("Stop download") << Setter(&CSetupPage::activateStopDnlButton) << Setter()
                                   << State(&CSetupPage::showStopDnlButton) << 0x100 << 0x200;
    QTest::newRow("Install") << Setter(&CSetupPage::activateStartInstButton)
                             << Setter(&CSetupPage::enableStartInstButton)
                             << State(&CSetupPage::showStartInstButton) << 0x400 << 0x800;
    QTest::newRow("Apply") << Setter(&CSetupPage::activateStartUpdateButton)
                           << Setter(&CSetupPage::enableStartUpdateButton)
                           << State(&CSetupPage::showStartUpdateButton) << 0x1000 << 0x2000;
    QTest::newRow("Stop installation") << Setter(&CSetupPage::activateStopInstButton) << Setter()
                                       << State(&CSetupPage::showStopInstButton) << 0x4000 << 0x8000;
    QTest::newRow("Finish") << Setter(&CSetupPage::activateFinishButton)
                            << Setter(&CSetupPage::enableFinishButton) << State(&CSetupPage::showFinishButton)
                            << 0x10000 << 0x20000;
}

void tst_SetupPage::buttons()
{
    QFETCH(Setter, activate);
    QFETCH(Setter, enable);
    QFETCH(State, state);
    QFETCH(int, shownBit);
    QFETCH(int, disabledBit);

    int mode = 0;
    CSetupPage page(&mode);
    QSignalSpy changed(&page, &CSetupPage::buttonsChanged);
    QCOMPARE(page.buttonWord, 0);
    // A fresh page has a zero word, so this button starts hidden with no disabled bit.
    QCOMPARE(state(page), 0);

    activate(page, true);
    QCOMPARE(page.buttonWord, shownBit);
    QCOMPARE(state(page), 1);
    // One emission for the one change of the word.
    QCOMPARE(changed.count(), 1);

    if (enable) {
        enable(page, false);
        QCOMPARE(page.buttonWord, shownBit | disabledBit);
        QCOMPARE(state(page), 2);
        QCOMPARE(changed.count(), 2);
        // Hiding keeps the disabled bit for when the button comes back.
        activate(page, false);
        // Only the shown bit is cleared, and the state reads 0 even though the button is still
        // disabled.
        QCOMPARE(page.buttonWord, disabledBit);
        QCOMPARE(state(page), 0);
        activate(page, true);
        QCOMPARE(state(page), 2);
        enable(page, true);
        QCOMPARE(page.buttonWord, shownBit);
        QCOMPARE(state(page), 1);
        // Five emissions in all: the first show, then the disable, hide, show and enable, each of
        // which changed the word.
        QCOMPARE(changed.count(), 5);
    } else {
        // The stop buttons have no enable function; their disabled bit still reads.
        page.buttonWord |= disabledBit;
        // The state is read straight from buttonWord, so a disabled bit set by hand next to the
        // shown bit gives 2.
        QCOMPARE(state(page), 2);
    }
}

// Disabling a hidden button still changes the word and emits. The button reports hidden until it
// is shown, then comes up disabled with word 0x4 | 0x8 = 0xC.
void tst_SetupPage::disabledWhileHidden()
{
    int mode = 0;
    CSetupPage page(&mode);
    QSignalSpy changed(&page, &CSetupPage::buttonsChanged);
    page.enableNextButton(false);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(page.showNextButton(), 0);
    page.activateNextButton(true);
    QCOMPARE(page.showNextButton(), 2);
    QCOMPARE(page.buttonWord, 0xC);
}

void tst_SetupPage::repeatEmitsOnce()
{
    int mode = 0;
    CSetupPage page(&mode);
    QSignalSpy changed(&page, &CSetupPage::buttonsChanged);
    page.activateCancelButton(true);
    page.activateCancelButton(true);
    page.enableCancelButton(true);
    page.activateBackButton(false);
    // Only the first call changed the word; a second show, enabling an enabled button and hiding a
    // hidden one each leave it equal and emit nothing.
    QCOMPARE(changed.count(), 1);
}

// Each row gives a page element, the word before reading and the word expected after. Only direct
// children named back, next, cancel, finish, download and update are read; the values 1, 2 and 3
// show the button with its disabled bit clear, while 0, negatives, non-numbers and empty text
// leave it hidden.
void tst_SetupPage::readTaskButtons_data()
{
    QTest::addColumn<QString>("xml");
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("word");

    QTest::newRow("next 0 and back 1: Back only") << "<page><next>0</next><back>1</back></page>" << 0 << 0x1;
    QTest::newRow("update 2 shows Apply") << "<page><update>2</update></page>" << 0 << 0x1000;
    QTest::newRow("all six") << "<page><back>1</back><next>1</next><cancel>1</cancel><finish>1</finish>"
                                "<download>1</download><update>1</update></page>"
                             << 0 << (0x1 | 0x4 | 0x10 | 0x10000 | 0x40 | 0x1000);
    QTest::newRow("negative, not a number, empty: hidden")
        << "<page><back>-1</back><next>yes</next><cancel></cancel></page>" << 0 << 0;
    // Starting from 0x3FFFF, every bit set, the result is only the finish shown bit 0x10000, so
    // reading rebuilds the word from zero rather than merging into it.
    QTest::newRow("earlier word is reset, disabled bits too")
        << "<page><finish>3</finish></page>" << (0x3FFFF) << 0x10000;
    QTest::newRow("only direct children count")
        << "<page><group><next>1</next></group><cancel>1</cancel></page>" << 0 << 0x10;
    // With two next children only the first, holding 0, is consulted, so Next stays hidden.
    QTest::newRow("first of two children counts") << "<page><next>0</next><next>1</next></page>" << 0 << 0;
    QTest::newRow("stop and install buttons are not read")
        << "<page><install>1</install><stop>1</stop></page>" << 0 << 0;
}

void tst_SetupPage::readTaskButtons()
{
    QFETCH(QString, xml);
    QFETCH(int, before);
    QFETCH(int, word);
    QDomDocument doc;
    QVERIFY(doc.setContent(xml));
    int mode = 0;
    CSetupPage page(&mode);
    page.buttonWord = before;
    QSignalSpy changed(&page, &CSetupPage::buttonsChanged);
    page.readTaskButtons(doc.documentElement());
    QCOMPARE(page.buttonWord, word);
    // readTaskButtons sets buttonWord directly and emits no buttonsChanged, unlike the activate
    // and enable calls.
    QCOMPARE(changed.count(), 0);
}

// makePageFrame builds the frame once and returns that same frame on later calls, ignoring the new
// parent; setupPage only styles a frame that already exists.
void tst_SetupPage::frame()
{
    int mode = 0;
    CSetupPage page(&mode);
    QCOMPARE(page.pageID(), 0);
    QCOMPARE(page.nextBtnName(), QStringLiteral("Next"));
    page.setupPage(); // no frame: nothing happens
    QWidget parent;
    QFrame* frame = page.makePageFrame(&parent);
    QVERIFY(frame);
    QCOMPARE(frame->parentWidget(), &parent);
    // The frame is a plain child widget, not a top-level window.
    QCOMPARE(int(frame->windowFlags() & Qt::WindowType_Mask), int(Qt::Widget));
    QWidget other;
    QCOMPARE(page.makePageFrame(&other), frame);
    page.setupPage();
    // Once a frame exists, setupPage gives it a sunken panel border two pixels wide.
    QCOMPARE(frame->frameStyle(), int(QFrame::Panel | QFrame::Sunken));
    QCOMPARE(frame->lineWidth(), 2);
}

// Rows for the stdout path of message1. Kind picks the prefix: error, question and warning get
// their marks after a blank line, information gets three dots, plain gets five blanks, and unknown
// kinds act as information. Markup is removed, entities are read, continuation lines get a
// five-blank indent, the title is never printed, and mode 2 prints nothing.
void tst_SetupPage::console_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("withParent");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("output");

    // The BR tag becomes a newline followed by the five-blank indent.
    QTest::newRow("error without parent in graphical setup")
        << 0 << 0 << false << "Disk full.<BR>Free some space."
        << QByteArray("\n *** Disk full.\n     Free some space.\n");
    // In mode 4 the text is printed even though a parent widget is passed.
    QTest::newRow("information in the automatic update, parent ignored")
        << 1 << 4 << true << "Checking for updates" << QByteArray(" ... Checking for updates\n");
    QTest::newRow("question") << 2 << 4 << false << "Go on?" << QByteArray("\n ??? Go on?\n");
    QTest::newRow("warning") << 3 << 1 << false << "<b>Careful</b>" << QByteArray("\n +++ Careful\n");
    QTest::newRow("plain") << 4 << 4 << false << "text" << QByteArray("     text\n");
    QTest::newRow("unknown kind 7 as information") << 7 << 4 << false << "x" << QByteArray(" ... x\n");
    // Mode 2 prints nothing on either path, and the answer still comes back Ok.
    QTest::newRow("silent check prints nothing") << 0 << 2 << false << "lost" << QByteArray();
    QTest::newRow("silent check with parent shows nothing") << 2 << 2 << true << "lost" << QByteArray();
    // The console speaks the locale's encoding; what it cannot hold is shown as its escape.
    QTextCodec* codec = QTextCodec::codecForLocale();
    QTest::newRow("letters beyond ASCII in the locale's encoding")
        << 1 << 4 << false << QString::fromUtf8("Café über")
        << (" ... " + codec->fromUnicode(QString::fromUtf8("Café über")) + "\n");
    // The expected bytes are chosen at run time from canEncode, so the row holds both under
    // locales that have the euro sign and under those that lack it; a missing character becomes a
    // backslash-u escape with four uppercase hex digits.
    QTest::newRow("a character the locale's encoding may lack stays whole or escaped")
        << 1 << 4 << false << QString::fromUtf8("5 €")
        << (codec->canEncode(QString::fromUtf8("€"))
                   ? " ... " + codec->fromUnicode(QString::fromUtf8("5 €")) + "\n"
                   : QByteArray(" ... 5 \\u20AC\n"));
    // ESC and BEL below 0x20 and U+009B in the 0x80 to 0x9F range are printed as a backslash-x and
    // two uppercase hex digits, while the printable text around them is kept.
    QTest::newRow("control characters from a server are shown as escapes")
        << 0 << 4 << false
        << QString::fromUtf8("bad\x1b]0;owned\x07 \x1b[2Jname\xc2\x9b"
                             "1m end")
        << QByteArray("\n *** bad\\x1B]0;owned\\x07 \\x1B[2Jname\\x9B1m end\n");
    // The decoded angle brackets survive in the output, so tags are stripped before entities are
    // read; otherwise the decoded text would be removed as a tag.
    QTest::newRow("references are read: the text as a reader of the markup sees it")
        << 1 << 4 << false << "a &lt;b&gt; R&amp;D" << QByteArray(" ... a <b> R&D\n");
    // Empty text prints the prefix alone, without a trailing newline.
    QTest::newRow("empty text: prefix only") << 1 << 4 << false << "" << QByteArray(" ... ");
    const QString longText = QString("word ").repeated(20).trimmed();
    // Twenty four-letter words: fourteen of them with their blanks take 69 characters and a
    // fifteenth would reach 74, over 72, so the line breaks after fourteen. Since the first line
    // is 74 characters counting the five-character prefix, the limit counts the text only. The
    // other six words follow the five-blank indent.
    QTest::newRow("wrapped at 72 with five blanks") << 1 << 4 << false << longText
                                                    << (QString("word ").repeated(14).trimmed() + "\n     "
                                                           + QString("word ").repeated(6).trimmed() + "\n")
                                                           .toLatin1()
                                                           .prepend(" ... ");
}

// Runs message1 with stdout captured. Whatever buttons are offered, the console path answers Ok.
void tst_SetupPage::console()
{
    QFETCH(int, kind);
    QFETCH(int, mode);
    QFETCH(bool, withParent);
    QFETCH(QString, text);
    QFETCH(QByteArray, output);
    QWidget parent;
    StdoutCapture capture;
    const QMessageBox::StandardButton answer = message1(withParent ? &parent : nullptr, kind, mode,
        QStringLiteral("The Title"), text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    const QByteArray printed = capture.finish();
    QCOMPARE(printed, output);
    QCOMPARE(answer, QMessageBox::Ok);
}

void tst_SetupPage::pageQuestionInAutoUpdate()
{
    // The page writes through the pointer to this mode integer, so the caller sees any change the
    // message makes.
    int mode = 4;
    CSetupPage page(&mode);
    StdoutCapture capture;
    const QMessageBox::StandardButton answer = page.message(nullptr, MSG_QUESTION, QStringLiteral("Question"),
        QStringLiteral("Proceed<br>now?"), QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    QCOMPARE(capture.finish(), QByteArray("\n ??? Proceed\n     now?\n"));
    QCOMPARE(answer, QMessageBox::Ok);
    // The printed question switched the shared mode from 4 to 1.
    QCOMPARE(mode, 1);

    // With a frame the question also makes the page visible.
    mode = 4;
    QWidget parent;
    QFrame* frame = page.makePageFrame(&parent);
    frame->hide();
    StdoutCapture capture2;
    page.message(nullptr, MSG_INFORMATION, QStringLiteral("t"), QStringLiteral("info"));
    QCOMPARE(capture2.finish(), QByteArray(" ... info\n"));
    // Information leaves the mode at 4 and the hidden frame untouched.
    QCOMPARE(mode, 4);
    QVERIFY(frame->isHidden());
    StdoutCapture capture3;
    page.message(nullptr, MSG_QUESTION, QStringLiteral("t"), QStringLiteral("q"));
    capture3.finish();
    QCOMPARE(mode, 1);
    // A question both sets mode 1 and shows the page's frame.
    QVERIFY(!frame->isHidden());
}

// Rows where message1 has a parent in mode 0, 1 or 3, so a QMessageBox opens instead of printing.
// Kind maps to the icon: 0 to Critical, 1 to Information, 2 to Question, 3 to Warning, and 4 or
// unknown kinds to Information. Buttons and default button pass through unchanged.
void tst_SetupPage::box_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("buttons");
    QTest::addColumn<int>("defaultButton");
    QTest::addColumn<int>("answer");
    QTest::addColumn<int>("icon");

    QTest::newRow("error, Ok") << 0 << 0 << int(QMessageBox::Ok) << int(QMessageBox::NoButton)
                               << int(QMessageBox::Ok) << int(QMessageBox::Critical);
    QTest::newRow("question answered No in the active check")
        << 2 << 3 << int(QMessageBox::Yes | QMessageBox::No) << int(QMessageBox::Yes) << int(QMessageBox::No)
        << int(QMessageBox::Question);
    QTest::newRow("question answered Yes after the automatic update asked")
        << 2 << 1 << int(QMessageBox::Yes | QMessageBox::No) << int(QMessageBox::No) << int(QMessageBox::Yes)
        << int(QMessageBox::Question);
    QTest::newRow("information") << 1 << 0 << int(QMessageBox::Ok) << int(QMessageBox::Ok)
                                 << int(QMessageBox::Ok) << int(QMessageBox::Information);
    QTest::newRow("warning") << 3 << 0 << int(QMessageBox::Ok | QMessageBox::Cancel)
                             << int(QMessageBox::NoButton) << int(QMessageBox::Cancel)
                             << int(QMessageBox::Warning);
    QTest::newRow("plain kind as information") << 4 << 0 << int(QMessageBox::Ok) << int(QMessageBox::NoButton)
                                               << int(QMessageBox::Ok) << int(QMessageBox::Information);
    QTest::newRow("kind 7 as information") << 7 << 0 << int(QMessageBox::Ok) << int(QMessageBox::NoButton)
                                           << int(QMessageBox::Ok) << int(QMessageBox::Information);
}

void tst_SetupPage::box()
{
    QFETCH(int, kind);
    QFETCH(int, mode);
    QFETCH(int, buttons);
    QFETCH(int, defaultButton);
    QFETCH(int, answer);
    QFETCH(int, icon);

    QWidget parent;
    // The script clicks the row's answer as soon as the box opens, so the modal call returns that
    // button.
    ModalScript script({ModalScript::click(QMessageBox::StandardButton(answer))});
    // Qt's own warnings (the offscreen platform has a few) go to stderr meanwhile.
    const QtMessageHandler testHandler
        = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& msg) {
              std::fprintf(stderr, "%s\n", qPrintable(msg));
          });
    StdoutCapture capture;
    const QMessageBox::StandardButton result = message1(&parent, kind, mode,
        QStringLiteral("Connection error"), QStringLiteral("The <b>server</b> is away."),
        QMessageBox::StandardButtons(buttons), QMessageBox::StandardButton(defaultButton));
    const QByteArray printed = capture.finish();
    // The earlier handler comes back only after capture ends, so no warning raised while the box
    // was open reaches the bytes checked next.
    qInstallMessageHandler(testHandler);
    QCOMPARE(printed, QByteArray());
    QCOMPARE(script.boxes.size(), 1);
    const BoxSeen seen = script.boxes.first();
    QCOMPARE(seen.className, QStringLiteral("QMessageBox"));
    // message1 returns the clicked button unchanged.
    QCOMPARE(int(result), answer);
    QCOMPARE(seen.icon, icon);
    // The title becomes the box's main text, and the message, markup included, becomes its
    // informative text.
    QCOMPARE(seen.text, QStringLiteral("Connection error"));
    QCOMPARE(seen.informativeText, QStringLiteral("The <b>server</b> is away."));
    QCOMPARE(seen.buttons, buttons);
    QCOMPARE(seen.defaultButton, defaultButton);
}

void tst_SetupPage::boxLabelWidth_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::newRow("short title, long text: capped") << "Error" << QString("long words ").repeated(30);
    QTest::newRow("short title, short text") << "Error"
                                             << "A short message here";
    QTest::newRow("long title wins") << QString("A very long title ").repeated(8) << "short";
    // Tags count as characters: the raw string is measured, not the rendered x.
    QTest::newRow("markup is measured too") << "T"
                                            << "<b>x</b>";
}

void tst_SetupPage::boxLabelWidth()
{
    QFETCH(QString, title);
    QFETCH(QString, text);
    QWidget parent;
    ModalScript script({ModalScript::click(QMessageBox::Ok)});
    message1(&parent, MSG_ERROR, RUN_SETUP, title, text);
    QCOMPARE(script.boxes.size(), 1);
    const BoxSeen seen = script.boxes.first();
    // The widened cell is the one that holds the main text.
    QCOMPARE(seen.labelText, title);
    const QFontMetrics metrics(seen.font);
    // The title label's minimum width is the larger of the title's width plus 2 and the text's
    // width plus 2, with the text term capped at the width of twenty blank-w pairs. Thirty repeats
    // of long words hit the cap; a title of eight long repeats is wider than any capped text and
    // wins.
    const int expected = qMax(metrics.horizontalAdvance(title) + 2,
        qMin(metrics.horizontalAdvance(text) + 2, metrics.horizontalAdvance(QString(" w").repeated(20))));
    QCOMPARE(seen.labelMinimumWidth, expected);
}

void tst_SetupPage::boxLinks_data()
{
    // A link goes either in the title or in the message. Only the web and mail rows are expected
    // to reach a handler; the file link and the link of the other scheme are refused.
    QTest::addColumn<bool>("inTitle");
    QTest::addColumn<QString>("link");
    QTest::addColumn<bool>("opened");
    QTest::newRow("local file in the message") << false << QStringLiteral("file:///etc/shadow") << false;
    QTest::newRow("local file in the title") << true << QStringLiteral("file:///etc/passwd") << false;
    QTest::newRow("handler of another scheme") << false << QStringLiteral("morvx:run") << false;
    QTest::newRow("web page") << false << QStringLiteral("https://www.example.org/help") << true;
    QTest::newRow("mail") << true << QStringLiteral("mailto:help@example.org") << true;
}

// A box's link goes through the one opener and its scheme rule, never through Qt's own.
void tst_SetupPage::boxLinks()
{
    QFETCH(bool, inTitle);
    QFETCH(QString, link);
    QFETCH(bool, opened);
    UrlCatcher catcher;
    // Every scheme the rows use is given to the catcher, so any link opened through
    // QDesktopServices is recorded instead of launched.
    for (const char* scheme : {"file", "morvx", "https", "mailto"})
        QDesktopServices::setUrlHandler(QLatin1String(scheme), &catcher, "open");
    bool routed = false;
    QWidget parent;
    // When the box opens, the script finds Qt's title or informative label by object name, notes
    // whether it leaves external links off, fires the link the way a click would, and then closes
    // the box with Ok.
    ModalScript script({[&](QWidget* box) {
        auto* label = box->findChild<QLabel*>(
            QLatin1String(inTitle ? "qt_msgbox_label" : "qt_msgbox_informativelabel"));
        // routed holds only if the label exists and does not open links by itself, so the link can
        // only travel through linkActivated.
        routed = label && !label->openExternalLinks();
        if (label)
            emit label->linkActivated(link);
        ModalScript::click(QMessageBox::Ok)(box);
    }});
    const QString anchor = QStringLiteral("<a href=\"%1\">this</a>").arg(link);
    message1(&parent, MSG_ERROR, 0, inTitle ? anchor : QStringLiteral("Title"),
        inTitle ? QStringLiteral("Text") : QStringLiteral("Read ") + anchor, QMessageBox::Ok,
        QMessageBox::Ok);
    // The handlers are removed before any check, because a failing QCOMPARE returns early and
    // would leave them pointing at the catcher that dies with this scope.
    for (const char* scheme : {"file", "morvx", "https", "mailto"})
        QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
    QCOMPARE(script.boxes.size(), 1);
    QVERIFY(routed);
    // Expect the row's link exactly once when it is opened, and an empty list when it is refused.
    QCOMPARE(catcher.opened, opened ? QList<QUrl> {QUrl(link)} : QList<QUrl>());
}

// QTEST_MAIN builds a full widget application, which the frames and message boxes need.
QTEST_MAIN(tst_SetupPage)
#include "tst_setuppage.moc"
