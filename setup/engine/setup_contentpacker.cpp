#include "engine/setup_contentpacker.h"

#include "engine/setup_packagecontent.h"
#include "engine/setup_threads.h"

#include <QFile>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Level 9 costs far more than the reads; a few threads keep up with a writer, and more would
// only take cores from the rest of the machine.
const int maxThreads = 4;
// Contents done ahead of the writer, each below a piece.
const int contentsAhead = 16;

// The file's bytes into buffer, which holds size; -1 when reading fails.
qint64 readUpTo(int fd, char* buffer, qint64 size)
{
    qint64 got = 0;
    while (got < size) {
        const ssize_t done = ::read(fd, buffer + got, size_t(size - got));
        if (done < 0 && errno == EINTR)
            continue;
        if (done < 0)
            return -1;
        if (done == 0)
            break;
        got += done;
    }
    return got;
}

} // namespace

CContentPacker::CContentPacker(int count, std::function<QString(int)> pathAt)
    : count(count)
    , pathAt(std::move(pathAt))
    , ahead(contentsAhead)
    , isReady(contentsAhead, false)
{
    const int wanted = std::min({maxThreads, std::max(1, QThread::idealThreadCount()), count});
    threads = startThreads(wanted, [this] { work(); });
}

CContentPacker::~CContentPacker()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        isStopping = true;
    }
    roomMade.notify_all();
    for (const auto& thread : threads)
        thread->wait();
}

CContentPacker::Content CContentPacker::next()
{
    if (threads.empty()) {
        ReadBuffer buffer;
        return pack(pathAt(taken++), buffer);
    }
    std::unique_lock<std::mutex> lock(mutex);
    const int slot = taken % contentsAhead;
    contentReady.wait(lock, [&] { return bool(isReady[size_t(slot)]); });
    Content content = std::move(ahead[size_t(slot)]);
    ahead[size_t(slot)] = Content();
    isReady[size_t(slot)] = false;
    ++taken;
    lock.unlock();
    roomMade.notify_all();
    return content;
}

void CContentPacker::work()
{
    ReadBuffer buffer;
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        roomMade.wait(
            lock, [&] { return isStopping || claimed >= count || claimed < taken + contentsAhead; });
        if (isStopping || claimed >= count)
            return;
        const int index = claimed++;
        lock.unlock();
        Content content = pack(pathAt(index), buffer);
        lock.lock();
        ahead[size_t(index % contentsAhead)] = std::move(content);
        isReady[size_t(index % contentsAhead)] = true;
        contentReady.notify_all();
    }
}

CContentPacker::Content CContentPacker::pack(const QString& path, ReadBuffer& buffer) const
{
    Content content;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return content;
    // A directory opens, but is no file to read, as QFile has it.
    struct stat st;
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return content;
    }
    if (st.st_size >= contentChunkSize) {
        ::close(fd);
        content.status = LeftToStream;
        return content;
    }
    // One byte more than its size tells a file that has grown since.
    const qint64 room = qint64(st.st_size) + 1;
    const qint64 got = readUpTo(fd, buffer.atLeast(room), room);
    ::close(fd);
    if (got < 0) {
        content.status = ReadFailed;
        return content;
    }
    if (got == room) {
        content.status = LeftToStream;
        return content;
    }
    content.status = packWholeContent(buffer.data.get(), got, content.bytes) ? Packed : CompressFailed;
    content.fileBytes = quint64(got);
    return content;
}
