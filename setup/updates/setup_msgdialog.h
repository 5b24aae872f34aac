#pragma once

#include <QDialog>
#include <QString>

class QPushButton;
class QTextEdit;

// Collects the notices that updates carry, in a window of its own beside the wizard; it is
// never run modally, and closing it only hides it.
class CSetupMsgDialog : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY(CSetupMsgDialog)

public:
    explicit CSetupMsgDialog(QWidget* parent);

    // Appends one notice written in brace markup as a new paragraph.
    void addMessage(const QString& text);
    // Every notice so far as plain text.
    QString getMessage() const;

    QTextEdit* noticeText = nullptr;
    QPushButton* closeButton = nullptr;

private slots:
    void closeClicked();
};
