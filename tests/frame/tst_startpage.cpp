/*
 * Tests CSetupStartPage, the page with ID 1, both in a graphical run and in run mode 2. With a
 * frame, setupPage builds a logo, a rich-text welcome label and a server status label, laid out as
 * a row holding a column, and shows only an enabled Cancel button. downloadFailed then rewrites
 * the status label and prints nothing. Without a frame no labels are made, Cancel stays hidden,
 * and downloadFailed prints its line to stdout instead. Links in the welcome text go through the
 * page's own opener rather than being opened by the label.
 */
#include "common/stdoutcapture.h"
#include "common/urlcatcher.h"
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QTemporaryFile>
#include <QVBoxLayout>
#include <QtTest>
#include <cstdio>
#include <unistd.h>

#include "frame/setup_startpage.h"

class tst_StartPage : public QObject {
    Q_OBJECT
private slots:
    void withFrame();
    void downloadFailedWithFrame();
    void downloadFailedOnConsole();
    void welcomeLinksChecked();
};

void tst_StartPage::withFrame()
{
    int runMode = 0;
    CSetupStartPage page(&runMode, nullptr);
    QCOMPARE(page.pageID(), 1);
    // The frame has no parent, so the scoped pointer owns it and deletes it.
    QScopedPointer<QFrame> frame(page.makePageFrame(nullptr));
    QSignalSpy buttons(&page, &CSetupPage::buttonsChanged);
    page.setupPage();
    // The whole setup produces a single emission of buttonsChanged.
    QCOMPARE(buttons.count(), 1);
    QCOMPARE(page.showCancelButton(), 1);
    QCOMPARE(page.showBackButton() + page.showNextButton() + page.showFinishButton()
            + page.showStartDnlButton() + page.showStartInstButton() + page.showStartUpdateButton(),
        0);

    // 269 is the pixel height of the logo as loaded from the resources.
    QCOMPARE(page.logoLabel->pixmap(Qt::ReturnByValue).height(), 269);
    QCOMPARE(page.textLabel->textFormat(), Qt::RichText);
    const QString text = page.textLabel->text();
    QVERIFY(text.startsWith(QStringLiteral("<b>")));
    QVERIFY(text.contains(QStringLiteral("<font size=\"-1\">")));
    QVERIFY(text.contains(QStringLiteral("href=\"https://www.morv.example.org/\"")));
    QVERIFY(text.endsWith(QStringLiteral(
        "<br><h1>MORV Software Suite</h1><h2>Setup</h2><br><br>This program will help you to configure and "
        "install<br>MORV Software Suite on your computer.<br> ")));
    QCOMPARE(page.serverLabel->text(),
        QStringLiteral(
            "<font color=\"blue\"><i>Now communicating with MORV server, please wait ...</i></font>"));

    auto* row = qobject_cast<QHBoxLayout*>(frame->layout());
    QVERIFY(row);
    QCOMPARE(row->itemAt(0)->widget(), page.logoLabel);
    auto* column = qobject_cast<QVBoxLayout*>(row->itemAt(1)->layout());
    QVERIFY(column);
    QCOMPARE(column->itemAt(0)->widget(), page.textLabel);
    QCOMPARE(column->itemAt(1)->widget(), page.serverLabel);
}

void tst_StartPage::downloadFailedWithFrame()
{
    int runMode = 0;
    CSetupStartPage page(&runMode, nullptr);
    QScopedPointer<QFrame> frame(page.makePageFrame(nullptr));
    page.setupPage();
    const QByteArray printed = captureStdout([&] { page.downloadFailed(); });
    QCOMPARE(
        page.serverLabel->text(), QStringLiteral("<h3><i>Error: cannot download data from server</i></h3>"));
    QCOMPARE(printed, QByteArray());
}

void tst_StartPage::downloadFailedOnConsole()
{
    int runMode = 2;
    CSetupStartPage page(&runMode, nullptr);
    page.setupPage();
    // Run mode 2 with no frame leaves all three label pointers null and Cancel hidden.
    QVERIFY(!page.logoLabel && !page.textLabel && !page.serverLabel);
    QCOMPARE(page.showCancelButton(), 0);
    QCOMPARE(captureStdout([&] { page.downloadFailed(); }),
        QByteArray(" +++ Error: cannot download data from server\n"));
}

void tst_StartPage::welcomeLinksChecked()
{
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
    int runMode = 0;
    CSetupStartPage page(&runMode, nullptr);
    QScopedPointer<QFrame> frame(page.makePageFrame(nullptr));
    page.setupPage();
    QVERIFY(!page.textLabel->openExternalLinks());
    emit page.textLabel->linkActivated(QStringLiteral("https://www.morv.example.org/"));
    emit page.textLabel->linkActivated(QStringLiteral("file:///etc/hosts"));
    // Unset before comparing, so a failed check cannot leave the handlers pointing at the
    // destroyed catcher.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    // Only the https link reached the handler; the file link was dropped.
    QCOMPARE(catcher.opened, QList<QUrl> {QUrl(QStringLiteral("https://www.morv.example.org/"))});
}

QTEST_MAIN(tst_StartPage)
#include "tst_startpage.moc"
