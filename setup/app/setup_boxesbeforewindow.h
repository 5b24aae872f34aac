#pragma once

#include <QtGlobal>

class QWidget;

// While a run's window is not shown yet (an active check recovering a killed update), a message
// box is the only window there is: closing it would end the program before the window opens.
// For as long as this object lives, closing the last window does not quit the application.
class BoxesBeforeWindow {
    Q_DISABLE_COPY(BoxesBeforeWindow)

public:
    explicit BoxesBeforeWindow(const QWidget* window);
    ~BoxesBeforeWindow();

private:
    bool active = false;
    bool quitOnLastWindowClosed = true;
};
