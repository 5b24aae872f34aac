#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>

#include <cstdio>
#include <functional>

// For test programs that drive the real window in a child process: a failed check ends the
// child with code 1 and names the line, since QTest's macros only work inside a test slot.
#define CHILD_CHECK(cond)                                                                                    \
    do {                                                                                                     \
        if (!(cond)) {                                                                                       \
            std::fprintf(stderr, "check failed at line %d: %s\n", __LINE__, #cond);                          \
            return 1;                                                                                        \
        }                                                                                                    \
    } while (0)

namespace childcheck {

// Runs the event loop until the condition holds; false when the time ran out first.
inline bool waitFor(const std::function<bool()>& condition, int msecs)
{
    QDeadlineTimer deadline(msecs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

}
