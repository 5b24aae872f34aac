#include "setup_focusrules.h"

#include "frame/setup_page.h"

#include <QAbstractItemView>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

void CSetupFocusRules::setButtonRow(QWidget* window_, const QList<QPushButton*>& defaults_,
    QPushButton* cancel_, QPushButton* back_, const QList<QPushButton*>& holders_)
{
    window = window_;
    defaults = defaults_;
    cancel = cancel_;
    back = back_;
    holders = holders_;
    // A click on Cancel leaves the focus where it was; the keyboard still reaches it with Tab.
    if (cancel)
        cancel->setFocusPolicy(Qt::TabFocus);
}

void CSetupFocusRules::afterCancelDeclined(CSetupPage* page)
{
    // Reached from the keyboard, Cancel had the focus itself: it goes to the default button.
    if (window && page)
        keepAfterRedraw(page, window->focusWidget());
}

QPushButton* CSetupFocusRules::defaultButton() const
{
    for (QPushButton* button : defaults) {
        if (button->isVisibleTo(window) && button->isEnabled())
            return button;
    }
    // A Next that is shown but disabled waits for a choice on the page: Return does not go back.
    const bool nextShown = !defaults.isEmpty() && defaults.first()->isVisibleTo(window);
    if (back && !nextShown && back->isVisibleTo(window) && back->isEnabled())
        return back;
    return nullptr;
}

void CSetupFocusRules::focusPage(CSetupPage* page)
{
    focusOwed = false;
    if (!page || !page->frame)
        return;
    for (QLineEdit* edit : page->frame->findChildren<QLineEdit*>()) {
        if (edit->isVisibleTo(page->frame) && edit->isEnabled() && !edit->isReadOnly()) {
            edit->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
    if (QPushButton* button = defaultButton())
        button->setFocus(Qt::OtherFocusReason);
    else
        restFocusOnPage(page, true);
}

void CSetupFocusRules::keepAfterRedraw(CSetupPage* page, QWidget* focused)
{
    // Cancel keeps the focus only when nothing else can take Return: a focus that rested there
    // while the start page showed nothing else would cancel the setup at the first Return.
    // A focus that had to leave a button while the page offered no other (during a download) is
    // handed on once the page offers one.
    const bool rowButton = qobject_cast<QPushButton*>(focused) && focused->window() == window;
    const bool lost = rowButton && (focused->isHidden() || !focused->isEnabled() || focused == cancel);
    const bool resting
        = focused && (focused == page->frame || holders.contains(qobject_cast<QPushButton*>(focused)));
    if (!focused || lost || (focusOwed && (rowButton || resting))) {
        if (QPushButton* button = defaultButton()) {
            button->setFocus();
            focusOwed = false;
        } else if (lost) {
            restFocusOnPage(page, false);
        }
    }
}

void CSetupFocusRules::restFocusOnPage(CSetupPage* page, bool onList)
{
    for (QPushButton* holder : holders) {
        if (holder->isVisibleTo(window) && holder->isEnabled()) {
            holder->setFocus(Qt::OtherFocusReason);
            focusOwed = true;
            return;
        }
    }
    if (!page || !page->frame)
        return;
    // The user acts in the list; a choice made there does not take the focus away from it.
    for (QAbstractItemView* view :
        onList ? page->frame->findChildren<QAbstractItemView*>() : QList<QAbstractItemView*>()) {
        if (view->isVisibleTo(page->frame) && view->isEnabled() && (view->focusPolicy() & Qt::TabFocus)) {
            view->setFocus(Qt::OtherFocusReason);
            focusOwed = false;
            return;
        }
    }
    page->frame->setFocus(Qt::OtherFocusReason);
    focusOwed = true;
}
