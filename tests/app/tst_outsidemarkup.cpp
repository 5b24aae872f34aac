/*
 * Feeds each hostile markup row into every text of a served task file and opens a real setup
 * window on it. The markup embeds the path of a FIFO. Every page is made current and grabbed so
 * that its labels get rendered. The test then checks that each label's plain text still begins
 * with its own title word and that the FIFO was never opened. The server starts once; each row
 * rewrites sm_task-m.xml before its window is built.
 */
#include "app/setup_window.h"
#include "components/setup_compdata.h"
#include "components/setup_dirpage.h"
#include "components/setup_dnlpage.h"
#include "components/setup_instpage.h"
#include "components/setup_selpage.h"
#include "frame/setup_titlepage.h"

#include "common/fifoguard.h"
#include "common/hostilemarkup.h"
#include "common/isolatedsettings.h"
#include "common/testfiles.h"
#include "common/testpeers.h"

#include <QApplication>
#include <QLabel>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QtTest>

// Markup from the server in every label of a setup run, as the window shows its pages: none of
// it opens a file, a FIFO included, however the markup hides the resource from a textual filter.
class tst_OutsideMarkup : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void everyPageOfASetup_data();
    void everyPageOfASetup();

private:
    IsolatedSettings settings;
    QTemporaryDir served;
    testpeers::HttpServer server;
};

namespace {

QString plainOf(const QLabel* label)
{
    // Parses the label's rich text and keeps only its plain text, so the checks compare what is
    // shown rather than the markup source.
    QTextDocument doc;
    doc.setHtml(label->text());
    return doc.toPlainText();
}

// Every page that shows a text of the task file, each with its own title around the markup.
QString hostileTask(const QString& markup)
{
    // Gives each text its own title word followed by the markup, for example "{b}About{/b} " +
    // markup, escaped so that it sits inside an XML element. Its label is then expected to read
    // "About " first.
    const auto text = [&markup](const QString& word) {
        return (QStringLiteral("{b}") + word + QStringLiteral("{/b} ") + markup).toHtmlEscaped();
    };
    // Every placeholder is filled by one multi-argument arg call, so a "%1" inside the markup is
    // not replaced again.
    return QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<setup>\n"
        " <fetch type=\"directory\">listing.txt</fetch>\n"
        " <page template=\"title\"><rhs>%1</rhs><next>1</next><cancel>1</cancel></page>\n"
        " <page template=\"composition\"><title>%2</title><back>1</back><next>1</next>\n"
        "  <item select=\"must\"><name>Core</name><ref>core</ref><desc>%3</desc><size>1</size>"
        "<subdir>core</subdir><name_pattern phony=\"yes\">core-</name_pattern></item>\n </page>\n"
        " <page template=\"directories\"><title>%4</title>"
        "<directory name=\"destination\" default=\"/nonexistent-morv\"/><next>1</next></page>\n"
        " <page template=\"downloads\"><title>%5</title><next>1</next></page>\n"
        " <page template=\"install\"><title>%6</title><message>%7</message></page>\n"
        "</setup>\n")
        .arg(text(QStringLiteral("Welcome")), text(QStringLiteral("Components")),
            text(QStringLiteral("About")), text(QStringLiteral("Directories")),
            text(QStringLiteral("Downloads")), text(QStringLiteral("Install")),
            text(QStringLiteral("Message")));
}

} // namespace

void tst_OutsideMarkup::initTestCase()
{
    QVERIFY(settings.isValid());
    QApplication::setQuitOnLastWindowClosed(false);
    QVERIFY(served.isValid());
    // The task's fetch of type "directory" reads this listing from the server.
    QVERIFY(testfiles::writeFile(
        served.filePath(QStringLiteral("listing.txt")), "d41d8cd98f00b204e9800998ecf8427e 0 core-1.tgz\n"));
    QVERIFY2(server.start(served.path()), qPrintable(server.errorString()));
}

void tst_OutsideMarkup::cleanupTestCase()
{
    server.stop();
}

void tst_OutsideMarkup::everyPageOfASetup_data()
{
    hostilemarkup::addRows();
}

void tst_OutsideMarkup::everyPageOfASetup()
{
    QFETCH(QString, markup);
    QTemporaryDir dir;
    // The FIFO sits in a per-row temporary directory, and its guard counts how many times it is
    // opened.
    FifoGuard fifo(dir.filePath(QStringLiteral("probe.png")));
    QVERIFY(fifo.isReady());
    QVERIFY(testfiles::writeFile(served.filePath(QStringLiteral("sm_task-m.xml")),
        hostileTask(hostilemarkup::withResource(markup, fifo.path())).toUtf8()));

    CSetupWindow w(true, QStringLiteral("osx64"), -1, false, QStringLiteral("-m"), nullptr);
    w.setBaseURL(server.url());
    w.show();
    // The task is fetched asynchronously, so the test waits until all six pages are on the stack.
    QTRY_COMPARE(w.stack->count(), 6);
    QVERIFY2(w.lastError.isEmpty(), qPrintable(w.lastError));
    // A label's markup is only laid out and painted when its page is shown, so each page is made
    // current and grabbed in turn.
    for (int i = 0; i < w.stack->count(); ++i) {
        w.stack->setCurrentIndex(i);
        w.window->grab();
    }
    QVERIFY(w.selPage && !w.selPage->components.isEmpty());
    // The description label is filled only when an item becomes current, so the first component is
    // selected before a further grab.
    w.selPage->currentItemHasChanged(w.selPage->components.first()->listItem, nullptr);
    w.window->grab();

    // The install page's label has no member of its own, so the first QLabel under its frame is
    // taken.
    const QList<QPair<QLabel*, QString>> labels {{w.titlePage->rightLabel, QStringLiteral("Welcome")},
        {w.selPage->titleLabel, QStringLiteral("Components")},
        {w.selPage->descLabel, QStringLiteral("About")},
        {w.dirPage->titleLabel, QStringLiteral("Directories")},
        {w.dnlPage->titleLabel, QStringLiteral("Downloads")},
        {w.instPage->frame->findChild<QLabel*>(), QStringLiteral("Install")}};
    for (const auto& label : labels) {
        QVERIFY(label.first);
        QVERIFY2(plainOf(label.first).startsWith(label.second + QLatin1Char(' ')),
            qPrintable(label.first->text()));
    }
    // Zero openings across all pages and grabs is what shows that no markup reached the FIFO.
    QCOMPARE(fifo.openings(), 0);
}

QTEST_MAIN(tst_OutsideMarkup)
#include "tst_outsidemarkup.moc"
