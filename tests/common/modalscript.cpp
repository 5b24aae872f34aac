/*
 * Drives the modal dialogs of a widget test through a list of steps. A timer polls every 10 ms for
 * the active modal widget, records each newly seen one, and hands it to the next step. describe
 * reads a QMessageBox's icon, texts, buttons, default button and the label in cell (0, 2) of its
 * grid layout. click makes a step that presses a standard button.
 */
#include "modalscript.h"

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

namespace {

BoxSeen describe(QWidget* modal)
{
    BoxSeen seen;
    seen.className = QString::fromLatin1(modal->metaObject()->className());
    seen.windowTitle = modal->windowTitle();
    seen.font = modal->font();
    auto* box = qobject_cast<QMessageBox*>(modal);
    if (!box)
        return seen;
    seen.icon = box->icon();
    seen.text = box->text();
    seen.informativeText = box->informativeText();
    seen.buttons = int(box->standardButtons());
    seen.defaultButton = box->defaultButton() ? int(box->standardButton(box->defaultButton())) : 0;
    if (auto* grid = qobject_cast<QGridLayout*>(box->layout())) {
        if (QLayoutItem* cell = grid->itemAtPosition(0, 2)) {
            seen.labelMinimumWidth = cell->widget() ? cell->widget()->minimumWidth() : -1;
            if (auto* label = qobject_cast<QLabel*>(cell->widget()))
                seen.labelText = label->text();
        }
    }
    return seen;
}

} // namespace

ModalScript::ModalScript(QList<Step> steps_)
    : steps(std::move(steps_))
{
    timer.setInterval(10);
    connect(&timer, &QTimer::timeout, this, [this] {
        QWidget* modal = QApplication::activeModalWidget();
        // A modal that was already handled is skipped, so each dialog uses one step. Once the
        // steps run out, further dialogs are neither recorded nor answered.
        if (!modal || modal == last || steps.isEmpty())
            return;
        last = modal;
        const BoxSeen box = describe(modal);
        boxes << box;
        if (qobject_cast<QMessageBox*>(modal))
            seen << box.windowTitle + QLatin1Char('|') + box.text + QLatin1Char('|') + box.informativeText;
        else
            seen << box.windowTitle;
        steps.takeFirst()(modal);
    });
    timer.start();
}

ModalScript::Step ModalScript::click(QMessageBox::StandardButton button)
{
    return [button](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        // QVERIFY returns only from this step, recording a failure in the running test.
        QVERIFY(box);
        QVERIFY(box->button(button));
        box->button(button)->click();
    };
}
