/*
 * Tests CSetupMsgDialog, a non-modal read-only window that collects notices. Each addMessage
 * appends a paragraph in which {b} markers become bold and angle-bracket tags are dropped. Closing
 * only hides the dialog, which keeps its text. Markup with local resources, checked through a FIFO
 * that counts openings, must not make the dialog read any file.
 */
#include "common/fifoguard.h"
#include "common/hostilemarkup.h"
#include "updates/setup_msgdialog.h"

#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QtTest>

class tst_MsgDialog : public QObject {
    Q_OBJECT

private slots:
    void collectsNotices();
    void closingOnlyHides();
    void neverModal();
    void localResourcesNotRead_data() { hostilemarkup::addRows(); }
    void localResourcesNotRead();
};

void tst_MsgDialog::collectsNotices()
{
    CSetupMsgDialog dialog(nullptr);
    QCOMPARE(dialog.getMessage(), QString(" "));
    QCOMPARE(dialog.windowTitle(), QString("Information"));
    QCOMPARE(dialog.minimumSize(), QSize(500, 350));
    QVERIFY(dialog.noticeText->isReadOnly());
    QCOMPARE(dialog.noticeText->wordWrapMode(), QTextOption::WordWrap);

    dialog.addMessage("{b}First{/b} notice");
    dialog.addMessage("Second <one>");
    // The text starts as a single space, and each notice adds a newline, its plain text and
    // another newline. That is how "Second <one>" becomes "Second " with its tag gone.
    QCOMPARE(dialog.getMessage(), QString(" \nFirst notice\n\nSecond \n"));

    // The title is shown in bold, the rest plain; each notice is a paragraph of its own.
    const QTextDocument* document = dialog.noticeText->document();
    QCOMPARE(document->blockCount(), 3);
    const QTextBlock first = document->findBlockByNumber(1);
    QTextCursor cursor(first);
    // Offset 2 lies inside "First", and offset 8 lies inside "notice".
    cursor.setPosition(first.position() + 2);
    QCOMPARE(cursor.charFormat().fontWeight(), int(QFont::Bold));
    cursor.setPosition(first.position() + 8);
    QCOMPARE(cursor.charFormat().fontWeight(), int(QFont::Normal));
    // The notice's closing newline stays inside its paragraph as a Unicode line separator.
    QCOMPARE(document->findBlockByNumber(2).text(), QString("Second ") + QChar(QChar::LineSeparator));
}

void tst_MsgDialog::closingOnlyHides()
{
    QWidget parent;
    CSetupMsgDialog* dialog = new CSetupMsgDialog(&parent);
    QPointer<CSetupMsgDialog> alive(dialog);
    dialog->addMessage("kept");
    dialog->show();
    QVERIFY(dialog->isVisible());
    dialog->closeButton->click();
    // Both the Close button and close() leave the dialog alive and hidden, as the QPointer and the
    // kept text show.
    QVERIFY(!dialog->isVisible());
    dialog->show();
    dialog->close();
    QVERIFY(alive);
    QVERIFY(!dialog->isVisible());
    QCOMPARE(dialog->getMessage(), QString(" \nkept\n"));
    QCOMPARE(dialog->findChildren<QLabel*>().first()->text(), QString("Please read before closing:"));
}

void tst_MsgDialog::neverModal()
{
    CSetupMsgDialog dialog(nullptr);
    dialog.show();
    QVERIFY(!dialog.isModal());
    QVERIFY(!QApplication::activeModalWidget());
    // The event loop goes on with the dialog open.
    bool ran = false;
    // A zero-delay timer only runs if the event loop keeps turning while the dialog is shown.
    QTimer::singleShot(0, [&] { ran = true; });
    QTRY_VERIFY(ran);
}

// A notice of markup from the server shows its words and opens no file, a FIFO included.
void tst_MsgDialog::localResourcesNotRead()
{
    QFETCH(QString, markup);
    QTemporaryDir dir;
    FifoGuard fifo(dir.filePath("probe.png"));
    QVERIFY(fifo.isReady());
    CSetupMsgDialog dialog(nullptr);
    dialog.addMessage("{b}Notice{/b} " + hostilemarkup::withResource(markup, fifo.path()));
    dialog.show();
    // grab() forces a paint, which is when images in the markup would be loaded.
    dialog.grab();
    QVERIFY2(dialog.getMessage().contains("word"), qPrintable(dialog.getMessage()));
    QCOMPARE(fifo.openings(), 0);
}

QTEST_MAIN(tst_MsgDialog)
#include "tst_msgdialog.moc"
