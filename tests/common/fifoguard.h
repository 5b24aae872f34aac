#pragma once

#include <QFile>
#include <QString>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// A FIFO that tells whether anyone opened it for reading. A thread waits in open() for its writing
// end: a reader that opens it releases that wait and then reads an empty file, so the code under
// test goes on instead of hanging, and the opening is counted before the reader can go on.
class FifoGuard {
public:
    explicit FifoGuard(const QString& path)
        : name(QFile::encodeName(path))
    {
        made = ::mkfifo(name.constData(), 0600) == 0;
        if (made)
            waiter = std::thread([this] { waitForReaders(); });
    }
    ~FifoGuard() { release(); }
    FifoGuard(const FifoGuard&) = delete;
    FifoGuard& operator=(const FifoGuard&) = delete;

    bool isReady() const { return made; }
    QString path() const { return QFile::decodeName(name); }

    // The number of openings by others; the guard stops watching.
    int openings()
    {
        release();
        return opened;
    }

private:
    void waitForReaders()
    {
        while (!released) {
            const int fd = ::open(name.constData(), O_WRONLY);
            if (!released)
                ++opened;
            if (fd >= 0)
                ::close(fd);
        }
    }

    void release()
    {
        if (!waiter.joinable())
            return;
        released = true;
        // Held until the thread has ended, so that its last open() cannot wait for another reader.
        const int reader = ::open(name.constData(), O_RDONLY | O_NONBLOCK);
        waiter.join();
        if (reader >= 0)
            ::close(reader);
    }

    QByteArray name;
    bool made = false;
    std::atomic<bool> released {false};
    std::atomic<int> opened {0};
    std::thread waiter;
};
