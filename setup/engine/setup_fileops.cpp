/*
 * Low-level file helpers for the engine, mostly thin wrappers over POSIX calls that report failure
 * as errno, false or an empty value. Tree walks come in two forms: one recursing through
 * QDirIterator, and one recursing by hand so that a skip test can prune whole subtrees. Sequential
 * devices are given an unbounded end, so callers read until the device stops.
 */
#include "engine/setup_fileops.h"

#include "engine/setup_nofollowtree.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>

#include <cerrno>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace engine {

QString linkText(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    QByteArray buffer(256, Qt::Uninitialized);
    for (;;) {
        // readlink adds no terminator and cuts the text off silently, so a result that fills the
        // buffer may be cut: the buffer grows fourfold (256, 1024, 4096 and so on) until the text
        // fits with room left.
        const ssize_t n = ::readlink(native.constData(), buffer.data(), size_t(buffer.size()));
        if (n < 0)
            return QString();
        if (n < buffer.size())
            return QFile::decodeName(buffer.left(int(n)));
        buffer.resize(buffer.size() * 4);
    }
}

void visitBelow(const QString& directory, const std::function<void(const QFileInfo&)>& visit)
{
    QDirIterator it(directory, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        visit(it.fileInfo());
    }
}

void visitBelow(const QString& directory, const std::function<void(const QFileInfo&)>& visit,
    const std::function<bool(const QFileInfo&)>& skip)
{
    // Without the Subdirectories flag, recursion is by hand, so a skipped directory's contents are
    // never visited.
    QDirIterator it(directory, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        if (skip(info))
            continue;
        visit(info);
        // Symlinked directories are visited but not entered, which keeps the walk inside the tree
        // and out of link cycles.
        if (info.isDir() && !info.isSymLink())
            visitBelow(info.filePath(), visit, skip);
    }
}

unsigned processUmask()
{
    // The umask can only be read by setting it, so it is set to 0 and put back at once; the static
    // initializer runs this once per process.
    static const unsigned mask = [] {
        const mode_t old = ::umask(0);
        ::umask(old);
        return unsigned(old);
    }();
    return mask;
}

int syncDirectoryEntries(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int result = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return result;
}

qint64 deviceEnd(QIODevice* device)
{
    // A sequential device has no known size, so its end, and what is left of it, count as
    // unbounded.
    return device->isSequential() ? std::numeric_limits<qint64>::max() : device->size();
}

qint64 bytesLeft(QIODevice* device, qint64 end)
{
    return device->isSequential() ? std::numeric_limits<qint64>::max() : end - device->pos();
}

bool removeTree(const QString& path)
{
    const QFileInfo entry(QDir::cleanPath(path));
    // The tree is opened at the parent and the entry is removed by its final name; cleanPath first
    // makes "a/b/" give the name "b" rather than an empty one.
    CNoFollowTree tree(entry.absolutePath());
    return tree.removeTree(entry.fileName());
}

bool dropLink(const QString& path)
{
    const QFileInfo entry(path);
    // Anything that is not a symlink, including a missing path, counts as done.
    return !entry.isSymLink() || QFile::remove(path);
}

namespace {

const qint64 sumBlockSize = 64 * 1024;
// Pending events run after this many blocks.
const int sumBlocksBetweenEvents = 64;

} // namespace

QByteArray md5OfDevice(QIODevice* device)
{
    QCryptographicHash hash(QCryptographicHash::Md5);
    QByteArray buffer(int(sumBlockSize), Qt::Uninitialized);
    // Hashes from the device's current position to its end; a read error gives an empty array
    // rather than a partial sum. Every 64th block, that is every 4 MiB, lets pending events run.
    for (int blocks = 1;; ++blocks) {
        const qint64 got = device->read(buffer.data(), buffer.size());
        if (got < 0)
            return QByteArray();
        if (got == 0)
            break;
        hash.addData(buffer.constData(), int(got));
        if (blocks % sumBlocksBetweenEvents == 0)
            QCoreApplication::processEvents();
    }
    return hash.result();
}

} // namespace engine
