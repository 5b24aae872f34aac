#pragma once

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QThread;

// Reads and compresses the files of a list on threads of its own, a few files ahead of the
// one who writes them into a package, and hands the contents back in the order of the list:
// a package of many small files then waits neither for each read from a cold disk nor for
// each compression in turn. A file of heldContentLimit or more is left for the writer to stream, so
// that what is held at once stays small.
class CContentPacker {
public:
    enum Status { Packed, OpenFailed, ReadFailed, CompressFailed, LeftToStream };
    struct Content {
        Status status = OpenFailed;
        // The content as it stands in the package, when Packed.
        QByteArray bytes;
        // The bytes read from the file, when Packed.
        quint64 fileBytes = 0;
        // The file's path, as pathAt gave it.
        QString path;
    };

    // pathAt gives the path of file i (0 <= i < count); it is called on the packer's threads,
    // and must only read what does not change while the packer lives.
    CContentPacker(int count, std::function<QString(int)> pathAt);
    // Waits for the threads, which stop after the file they are at. Where no thread can start,
    // each file is packed when it is asked for.
    ~CContentPacker();
    CContentPacker(const CContentPacker&) = delete;
    CContentPacker& operator=(const CContentPacker&) = delete;

    // The content of the next file of the list, once it is ready.
    Content next();

private:
    void work();
    Content pack(const QString& path) const;

    const int count;
    const std::function<QString(int)> pathAt;
    std::mutex mutex;
    std::condition_variable contentReady;
    std::condition_variable roomMade;
    // Files are claimed in the order of the list, and a thread claims one only while fewer
    // than ahead.size() contents wait for the writer.
    std::vector<Content> ahead;
    std::vector<bool> isReady;
    int claimed = 0;
    int taken = 0;
    bool isStopping = false;
    std::vector<std::unique_ptr<QThread>> threads;
};
