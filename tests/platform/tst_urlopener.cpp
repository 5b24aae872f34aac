/*
 * Checks that links reach the desktop only when they are web or mail addresses. Every scheme under
 * test, refused ones included, is routed through QDesktopServices to a UrlCatcher, so no real
 * program starts and a refusal shows up as an empty list. Each row compares what isOpenableUrl and
 * openExternalUrl answer with what the catcher received. Labels are checked after
 * openLinksExternally takes over their link handling, and mail links are checked for which query
 * fields survive the handover. init empties the catcher before each row, so its list belongs to
 * that row alone.
 */
#include "common/urlcatcher.h"
#include <QDesktopServices>
#include <QLabel>
#include <QtTest>

#include "platform/urlopener.h"

// Refused schemes are registered too: if one of them were handed to the desktop, the catcher would
// record it and the empty-list comparison would fail.
static const QStringList caughtSchemes
    = {"http", "https", "mailto", "file", "javascript", "ftp", "data", "smb", "morv", "x-apple-helpviewer"};

class tst_UrlOpener : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init() { catcher.opened.clear(); }
    void schemes_data();
    void schemes();
    void labelLinks_data();
    void labelLinks();
    void labelRoutedOnce();
    void mailLinks_data();
    void mailLinks();

private:
    UrlCatcher catcher;
};

void tst_UrlOpener::initTestCase()
{
    // QDesktopServices calls the named slot "open" on the catcher with the URL in place of
    // launching a handler.
    for (const QString& scheme : caughtSchemes)
        QDesktopServices::setUrlHandler(scheme, &catcher, "open");
}

void tst_UrlOpener::cleanupTestCase()
{
    // The handlers are unset before the catcher, a member of this object, is destroyed, so
    // QDesktopServices keeps no pointer to it.
    for (const QString& scheme : caughtSchemes)
        QDesktopServices::unsetUrlHandler(scheme);
}

void tst_UrlOpener::schemes_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("openable");
    QTest::newRow("http") << "http://www.morv.example.org/" << true;
    QTest::newRow("https") << "https://www.morv.example.org/docs?page=1#top" << true;
    QTest::newRow("mailto") << "mailto:help@morv.example.org" << true;
    // A scheme spelt in capitals is expected to be accepted as https.
    QTest::newRow("upper-case scheme") << "HTTPS://www.morv.example.org/" << true;
    QTest::newRow("file") << "file:///etc/passwd" << false;
    QTest::newRow("local path") << "/Applications/Calculator.app" << false;
    QTest::newRow("relative") << "docs/index.html" << false;
    QTest::newRow("javascript") << "javascript:alert(1)" << false;
    QTest::newRow("ftp") << "ftp://ftp.morv.example.org/pub" << false;
    QTest::newRow("data") << "data:text/html,<b>x</b>" << false;
    QTest::newRow("smb share") << "smb://fileserver.example.org/share" << false;
    QTest::newRow("custom handler") << "morv://install?all" << false;
    QTest::newRow("helpviewer") << "x-apple-helpviewer://search" << false;
    // This scheme only begins with "https", so it must be refused: the whole scheme has to match,
    // not a prefix of it.
    QTest::newRow("scheme look-alike") << "https-evil:foo" << false;
    QTest::newRow("empty") << "" << false;
    // The scheme is http, but a space in the host and a port above 65535 make the URL invalid, so
    // it is refused.
    QTest::newRow("invalid") << "http://exa mple.org:99999/" << false;
}

void tst_UrlOpener::schemes()
{
    QFETCH(QString, address);
    QFETCH(bool, openable);
    const QUrl url(address);
    QCOMPARE(isOpenableUrl(url), openable);
    QCOMPARE(openExternalUrl(url), openable);
    // Because a handler exists for every scheme, an empty list shows that openExternalUrl never
    // passed the refused URL on.
    QCOMPARE(catcher.opened, openable ? QList<QUrl> {url} : QList<QUrl> {});
}

void tst_UrlOpener::labelLinks_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<bool>("opened");
    QTest::newRow("web link") << "https://www.morv.example.org/" << true;
    QTest::newRow("mail link") << "mailto:help@morv.example.org" << true;
    QTest::newRow("file link") << "file:///bin/sh" << false;
    QTest::newRow("script link") << "javascript:void(0)" << false;
}

void tst_UrlOpener::labelLinks()
{
    QFETCH(QString, link);
    QFETCH(bool, opened);
    QLabel label(QStringLiteral("<a href=\"%1\">here</a>").arg(link));
    // Switched on first, so the next check shows that openLinksExternally turns Qt's own opening
    // off; otherwise a click would bypass the scheme check.
    label.setOpenExternalLinks(true);
    openLinksExternally(&label);
    QVERIFY(!label.openExternalLinks());
    // Links must still respond to the mouse once Qt no longer opens them itself.
    QVERIFY(label.textInteractionFlags() & Qt::LinksAccessibleByMouse);
    // Emitting the signal directly stands in for a click on the link.
    emit label.linkActivated(link);
    QCOMPARE(catcher.opened, opened ? QList<QUrl> {QUrl(link)} : QList<QUrl> {});
}

void tst_UrlOpener::labelRoutedOnce()
{
    QLabel label;
    openLinksExternally(&label);
    // A second call must not add a second route, or one click would open the URL twice and the
    // size would be 2.
    openLinksExternally(&label);
    emit label.linkActivated(QStringLiteral("https://www.morv.example.org/"));
    QCOMPARE(catcher.opened.size(), 1);
}

void tst_UrlOpener::mailLinks_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("handedOver");
    // The expectation for mail links: attach, body, cc, bcc and any fragment are dropped, subject
    // is kept with its name in lower case, and a query left with no fields loses its "?".
    QTest::newRow("attachment of a local file") << "mailto:a@b.example?attach=/etc/passwd"
                                                << "mailto:a@b.example";
    QTest::newRow("attachment beside a subject")
        << "mailto:a@b.example?attach=%2Fetc%2Fshadow&subject=Hi%20there"
        << "mailto:a@b.example?subject=Hi%20there";
    // "Attach" in mixed case is dropped like "attach", so field names are matched without regard
    // to case.
    QTest::newRow("body, copies and a second attachment")
        << "mailto:a@b.example?body=run%20this&cc=c@d.example&bcc=e@f.example&Attach=~/.ssh/id_rsa"
        << "mailto:a@b.example";
    QTest::newRow("subject spelt in capitals") << "mailto:a@b.example?SUBJECT=Install"
                                               << "mailto:a@b.example?subject=Install";
    QTest::newRow("fragment") << "mailto:a@b.example#attach=/etc/passwd"
                              << "mailto:a@b.example";
    // The friendly twins: a plain address, two addresses, a subject alone.
    QTest::newRow("address alone") << "mailto:help@morv.example.org"
                                   << "mailto:help@morv.example.org";
    QTest::newRow("two addresses") << "mailto:a@b.example,c@d.example"
                                   << "mailto:a@b.example,c@d.example";
    QTest::newRow("subject alone") << "mailto:help@morv.example.org?subject=MORV%209%20setup"
                                   << "mailto:help@morv.example.org?subject=MORV%209%20setup";
}

// Every place that opens a link from outside goes through openExternalUrl; a label stands for them.
void tst_UrlOpener::mailLinks()
{
    QFETCH(QString, link);
    QFETCH(QString, handedOver);
    QVERIFY(openExternalUrl(QUrl(link)));
    QLabel label(QStringLiteral("<a href=\"%1\">mail us</a>").arg(link));
    openLinksExternally(&label);
    emit label.linkActivated(link);
    // One entry from the direct call and one from the label; both must carry the same cleaned
    // address.
    QCOMPARE(catcher.opened.size(), 2);
    for (const QUrl& opened : catcher.opened)
        QCOMPARE(opened.toString(QUrl::FullyEncoded), handedOver);
}

QTEST_MAIN(tst_UrlOpener)
#include "tst_urlopener.moc"
