#pragma once

#include <QFont>
#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>

// What one modal widget showed when its turn came.
struct BoxSeen {
    QString className;
    QString windowTitle;
    int icon = -1;
    QString text;
    QString informativeText;
    int buttons = 0;
    int defaultButton = 0;
    // The cell of the main text: its minimum width and its text.
    int labelMinimumWidth = -1;
    QString labelText;
    QFont font;
};

// Answers the modal widgets that appear, one step per widget in turn, and keeps what each showed:
// the tests' one way to answer a message box or a dialog from inside its own event loop.
class ModalScript : public QObject {
public:
    using Step = std::function<void(QWidget*)>;

    explicit ModalScript(QList<Step> steps = {});

    // Clicks the box's standard button.
    static Step click(QMessageBox::StandardButton button);

    // "title|text|informative text" of each box, the window title of any other widget.
    QStringList seen;
    QList<BoxSeen> boxes;
    QList<Step> steps;

private:
    QTimer timer;
    QPointer<QWidget> last;
};
