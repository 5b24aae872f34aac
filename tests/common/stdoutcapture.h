#pragma once

#include <QByteArray>
#include <QTemporaryFile>

#include <cstdio>
#include <unistd.h>

// Redirects file descriptor 1 into a temporary file, so that what the program prints with
// stdio can be compared byte for byte.
class StdoutCapture {
public:
    StdoutCapture()
    {
        file.open();
        std::fflush(stdout);
        saved = ::dup(1);
        ::dup2(file.handle(), 1);
    }
    ~StdoutCapture() { finish(); }
    QByteArray finish()
    {
        if (saved >= 0) {
            std::fflush(stdout);
            ::dup2(saved, 1);
            ::close(saved);
            saved = -1;
            file.seek(0);
            printed = file.readAll();
        }
        return printed;
    }

private:
    QTemporaryFile file;
    QByteArray printed;
    int saved = -1;
};

// Runs a call with standard output captured and returns what it printed.
template <typename F> QByteArray captureStdout(F call)
{
    StdoutCapture capture;
    call();
    return capture.finish();
}
