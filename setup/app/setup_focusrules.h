#pragma once

#include <QList>

class QPushButton;
class QWidget;
class CSetupPage;

// Where the keyboard focus goes in the window and which button Return presses, as in a dialog:
// the focus never rests where Return would do what nobody meant (Cancel, a hidden button), and
// a focus that had nowhere to go is handed on once the page offers a button to go on with.
class CSetupFocusRules {
    Q_DISABLE_COPY(CSetupFocusRules)

public:
    CSetupFocusRules() = default;

    // The window of the button row, the buttons that Return may press in their order (Next
    // first), the row's Cancel and Back, and the buttons that hold the focus while a step runs
    // (the stops); until then no button is the default.
    void setButtonRow(QWidget* window, const QList<QPushButton*>& defaults, QPushButton* cancel,
        QPushButton* back = nullptr, const QList<QPushButton*>& holders = {});

    // The button that Return presses: the first of the defaults shown and enabled; else Back
    // when the page offers no Next at all, so that Return goes the one way on that the status
    // names; null when there is none.
    QPushButton* defaultButton() const;
    // After a page change: the page's first input takes the focus, else the default button, so
    // that Return goes on from where the focus rests.
    void focusPage(CSetupPage* page);
    // After the row was redrawn for the page: focused is the widget that had the focus before.
    // A focus lost with its button, or resting on Cancel, goes to the default button.
    void keepAfterRedraw(CSetupPage* page, QWidget* focused);
    // After the question of Cancel was answered No: the focus is where it was before, so that
    // Return goes on instead of asking again.
    void afterCancelDeclined(CSetupPage* page);

private:
    // With nothing on the page to go on with, the focus rests on a stop button of a running
    // step, else, when the page has just been entered (onList), on the page's list, where the
    // user can act, else on the page itself, where Return does nothing (Qt would hand it to the
    // next button in the row: Cancel); the default button takes it from a stop or the page once
    // there is one. A page that redraws its buttons one by one passes through states without any.
    void restFocusOnPage(CSetupPage* page, bool onList);

    QWidget* window = nullptr;
    QList<QPushButton*> defaults;
    QPushButton* cancel = nullptr;
    QPushButton* back = nullptr;
    QList<QPushButton*> holders;
    // The focus left a button that was hidden or disabled while no default button was shown.
    bool focusOwed = false;
};
