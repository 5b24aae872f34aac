#pragma once

#include <QLineEdit>

class QKeyEvent;

// A line edit for paths: a typed backslash enters as a slash. Pasted text is left as it is.
class CustomLineEdit : public QLineEdit {
    Q_OBJECT

public:
    using QLineEdit::QLineEdit;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};
