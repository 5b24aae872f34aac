/*
 * Builds the window that collects update notices: a caption, a read-only word-wrapped text box
 * that grows with the window, and a Close button that only hides the dialog. addMessage appends
 * each notice at the end of the box as HTML. getMessage returns everything shown as plain text.
 */
#include "setup_msgdialog.h"

#include "qtx/xmlhelpers.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

CSetupMsgDialog::CSetupMsgDialog(QWidget* parent)
    : QDialog(parent)
{
    // Non-modal, so the wizard behind it stays usable while notices are read.
    setModal(false);

    noticeText = new QTextEdit;
    noticeText->setReadOnly(true);
    noticeText->setWordWrapMode(QTextOption::WordWrap);
    noticeText->setPlainText(QStringLiteral(" "));
    closeButton = new QPushButton(QStringLiteral("Close"));

    QHBoxLayout* row = new QHBoxLayout;
    // The stretch factors 10, 1 and 10 give the blank labels most of the width, which keeps the
    // button narrow and centred.
    row->addWidget(new QLabel(QStringLiteral(" ")), 10);
    row->addWidget(closeButton, 1);
    row->addWidget(new QLabel(QStringLiteral(" ")), 10);

    QVBoxLayout* layout = new QVBoxLayout;
    layout->addWidget(new QLabel(QStringLiteral("Please read before closing:")), 0);
    layout->addWidget(noticeText, 100);
    layout->addLayout(row, 1);
    setLayout(layout);

    connect(closeButton, &QPushButton::clicked, this, &CSetupMsgDialog::closeClicked);
    setMinimumWidth(500);
    setMinimumHeight(350);
    setWindowTitle(QStringLiteral("Information"));
}

void CSetupMsgDialog::addMessage(const QString& text)
{
    // Always read as HTML: append() would take a notice whose first tag it does not know for
    // plain text and show its markup.
    QTextCursor cursor(noticeText->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertBlock();
    cursor.insertHtml(qtx::getHTMLString(text) + QStringLiteral("<br>"));
}

QString CSetupMsgDialog::getMessage() const
{
    return noticeText->toPlainText();
}

void CSetupMsgDialog::closeClicked()
{
    hide();
}
