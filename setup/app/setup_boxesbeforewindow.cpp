/*
 * Turns quit-on-last-window-closed off only while a widget exists but is hidden under a
 * QApplication, and the destructor puts back the saved setting.
 */
#include "setup_boxesbeforewindow.h"

#include <QApplication>
#include <QWidget>

BoxesBeforeWindow::BoxesBeforeWindow(const QWidget* window)
    : active(window && !window->isVisible() && qobject_cast<QApplication*>(QCoreApplication::instance()))
{
    if (!active)
        return;
    quitOnLastWindowClosed = QApplication::quitOnLastWindowClosed();
    QApplication::setQuitOnLastWindowClosed(false);
}

BoxesBeforeWindow::~BoxesBeforeWindow()
{
    if (active)
        QApplication::setQuitOnLastWindowClosed(quitOnLastWindowClosed);
}
