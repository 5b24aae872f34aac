#include "engine/setup_threads.h"

#include <QThread>

std::vector<std::unique_ptr<QThread>> startThreads(int count, const std::function<void()>& body)
{
    std::vector<std::unique_ptr<QThread>> threads;
    for (int i = 0; i < count; ++i) {
        std::unique_ptr<QThread> thread(QThread::create(body));
        thread->start();
        // A thread that the system refused never runs; one that ran already has finished.
        if (!thread->isRunning() && !thread->isFinished())
            break;
        threads.push_back(std::move(thread));
    }
    return threads;
}
