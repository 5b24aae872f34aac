#include "engine/setup_contentpacker.h"

#include "engine/setup_packagecontent.h"

#include <QFile>
#include <QThread>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Two threads at level 9 keep ahead of the writer and of the reads of a cold disk; each more
// holds a zlib state of some 300 KiB and takes a core from the rest of the machine.
const int maxThreads = 2;
// Contents done ahead of the writer, each of a file below heldContentLimit.
const int contentsAhead = 16;

// The file's next bytes into buffer, which holds size; fewer at its end, -1 when reading fails.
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

// Up to count threads, each running body once; those that could be started. The caller waits
// for each before it lets them go.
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
    // Past the count no thread would ever fill the slot, and the wait below would not end.
    Q_ASSERT_X(taken < count, "CContentPacker::next", "called past the count");
    if (threads.empty())
        return pack(pathAt(taken++));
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
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        roomMade.wait(
            lock, [&] { return isStopping || claimed >= count || claimed < taken + contentsAhead; });
        if (isStopping || claimed >= count)
            return;
        const int index = claimed++;
        lock.unlock();
        Content content = pack(pathAt(index));
        lock.lock();
        ahead[size_t(index % contentsAhead)] = std::move(content);
        isReady[size_t(index % contentsAhead)] = true;
        contentReady.notify_all();
    }
}

CContentPacker::Content CContentPacker::pack(const QString& path) const
{
    Content content;
    content.path = path;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return content;
    // A directory opens, but is no file to read, as QFile has it.
    struct stat st;
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return content;
    }
    engine::ContentResult result = engine::ContentTooLarge;
    if (st.st_size < engine::heldContentLimit) {
        result = engine::packSmallContent(
            qint64(st.st_size), [fd](char* buffer, qint64 size) { return readUpTo(fd, buffer, size); },
            content.bytes, content.fileBytes);
    }
    ::close(fd);
    switch (result) {
    case engine::ContentOk:
        content.status = Packed;
        break;
    case engine::ContentReadFailed:
        content.status = ReadFailed;
        break;
    case engine::ContentTooLarge:
        content.status = LeftToStream;
        content.bytes.clear();
        break;
    default:
        content.status = CompressFailed;
        break;
    }
    return content;
}
