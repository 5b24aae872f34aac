#include "engine/setup_packageformat.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QIODevice>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>
#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const qint64 chunkSize = 256 * 1024;
const quint32 nullCount = 0xFFFFFFFFu;

// One deflate and one inflate state for the whole run: resetting them is far cheaper
// than setting up zlib's window again for each of many small files.
struct ZlibStates
{
    z_stream deflater {};
    z_stream inflater {};
    bool deflaterReady = false;
    bool inflaterReady = false;
    std::vector<char> inBuffer = std::vector<char>(chunkSize);
    std::vector<char> outBuffer = std::vector<char>(chunkSize);

    ~ZlibStates()
    {
        if (deflaterReady)
            deflateEnd(&deflater);
        if (inflaterReady)
            inflateEnd(&inflater);
    }

    z_stream* deflateStream()
    {
        if (deflaterReady) {
            deflateReset(&deflater);
            return &deflater;
        }
        // The parameters of compress2 at level 9, so that the bytes match qCompress.
        if (deflateInit(&deflater, 9) != Z_OK)
            return nullptr;
        deflaterReady = true;
        return &deflater;
    }

    z_stream* inflateStream()
    {
        if (inflaterReady) {
            inflateReset(&inflater);
            return &inflater;
        }
        if (inflateInit(&inflater) != Z_OK)
            return nullptr;
        inflaterReady = true;
        return &inflater;
    }
};

ZlibStates& zlibStates()
{
    static thread_local ZlibStates states;
    return states;
}

void putBigEndian(char* target, quint32 value)
{
    target[0] = char((value >> 24) & 0xFF);
    target[1] = char((value >> 16) & 0xFF);
    target[2] = char((value >> 8) & 0xFF);
    target[3] = char(value & 0xFF);
}

quint32 getBigEndian(const char* source)
{
    const uchar* bytes = reinterpret_cast<const uchar*>(source);
    return (quint32(bytes[0]) << 24) | (quint32(bytes[1]) << 16) | (quint32(bytes[2]) << 8)
        | quint32(bytes[3]);
}

bool writeAll(QIODevice* out, const char* data, qint64 size)
{
    return out->write(data, size) == size;
}

// Where the device ends; asked once per header or content, since each size() is a stat.
qint64 endOf(QIODevice* device)
{
    return device->isSequential() ? std::numeric_limits<qint64>::max() : device->size();
}

qint64 remainingBytes(QIODevice* device, qint64 end)
{
    return device->isSequential() ? std::numeric_limits<qint64>::max() : end - device->pos();
}

bool readCount(QDataStream& stream, quint32& count)
{
    stream >> count;
    return stream.status() == QDataStream::Ok;
}

bool readText(QDataStream& stream, QString& text, qint64 end)
{
    quint32 bytes = 0;
    if (!readCount(stream, bytes))
        return false;
    if (bytes == nullCount) {
        text = QString();
        return true;
    }
    if ((bytes & 1) || bytes > quint32(std::numeric_limits<int>::max())
        || qint64(bytes) > remainingBytes(stream.device(), end))
        return false;
    QByteArray raw(int(bytes), Qt::Uninitialized);
    if (stream.readRawData(raw.data(), int(bytes)) != int(bytes))
        return false;
    text = QString(int(bytes / 2), Qt::Uninitialized);
    QChar* chars = text.data();
    const uchar* source = reinterpret_cast<const uchar*>(raw.constData());
    for (int i = 0; i < int(bytes / 2); ++i)
        chars[i] = QChar(ushort((source[2 * i] << 8) | source[2 * i + 1]));
    return true;
}

bool readList(QDataStream& stream, QStringList& list, qint64 end)
{
    list.clear();
    quint32 count = 0;
    if (!readCount(stream, count))
        return false;
    // Each entry takes at least its own count: a larger number can only be damage.
    if (count > quint32(std::numeric_limits<int>::max())
        || qint64(count) * 4 > remainingBytes(stream.device(), end))
        return false;
    list.reserve(int(count));
    for (quint32 i = 0; i < count; ++i) {
        QString text;
        if (!readText(stream, text, end))
            return false;
        list.append(text);
    }
    return true;
}

} // namespace

bool readPackageHeader(QDataStream& stream, CPackageHeader& header)
{
    stream >> header.format;
    if (stream.status() != QDataStream::Ok)
        return false;
    const qint64 end = endOf(stream.device());
    bool ok = readText(stream, header.id, end) && readText(stream, header.date, end)
        && readText(stream, header.description, end) && readText(stream, header.message, end)
        && readList(stream, header.removeList, end) && readList(stream, header.conditionList, end)
        && readList(stream, header.permissionList, end) && readList(stream, header.linkList, end)
        && readList(stream, header.targetList, end) && readList(stream, header.carriedList, end)
        && readList(stream, header.contentList, end);
    header.condContentList.clear();
    if (ok && header.format > 1)
        ok = readList(stream, header.condContentList, end);
    return ok;
}

bool isValidUpdateId(const QString& id)
{
    // Anchored to the very end: "$" alone would also accept a trailing line end.
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_-][A-Za-z0-9._-]*")));
    return pattern.match(id).hasMatch();
}

bool isSafePackagePath(const QString& path)
{
    if (QDir::isAbsolutePath(path))
        return true;
    const QString clean = QDir::cleanPath(path);
    return clean != QLatin1String("..") && !clean.startsWith(QLatin1String("../"));
}

bool isSafeRemovalPath(const QString& path)
{
    if (QDir::isAbsolutePath(path))
        return true;
    const QString clean = QDir::cleanPath(path);
    return isSafePackagePath(path) && !clean.isEmpty() && clean != QLatin1String(".");
}

int permissionFromWord(const QString& word, int exePerm, int datPerm, bool& ok)
{
    if (word.startsWith(QLatin1String("exe"), Qt::CaseInsensitive))
        return exePerm;
    if (word.startsWith(QLatin1String("dat"), Qt::CaseInsensitive))
        return datPerm;
    static const QRegularExpression hexNumber(
        QRegularExpression::anchoredPattern(QStringLiteral("(?:0[xX])?0*([0-9A-Fa-f]{1,4})")));
    const QRegularExpressionMatch match = hexNumber.match(word);
    if (!match.hasMatch()) {
        ok = false;
        return 0;
    }
    return match.captured(1).toInt(nullptr, 16);
}

int permissionsFromMode(unsigned mode)
{
    int value = 0;
    if (mode & S_IRUSR)
        value |= 0x4400;
    if (mode & S_IWUSR)
        value |= 0x2200;
    if (mode & S_IXUSR)
        value |= 0x1100;
    if (mode & S_IRGRP)
        value |= 0x40;
    if (mode & S_IWGRP)
        value |= 0x20;
    if (mode & S_IXGRP)
        value |= 0x10;
    if (mode & S_IROTH)
        value |= 0x4;
    if (mode & S_IWOTH)
        value |= 0x2;
    if (mode & S_IXOTH)
        value |= 0x1;
    return value;
}

unsigned modeFromPermissions(int value)
{
    unsigned mode = 0;
    if (value & 0x4400)
        mode |= S_IRUSR;
    if (value & 0x2200)
        mode |= S_IWUSR;
    if (value & 0x1100)
        mode |= S_IXUSR;
    if (value & 0x40)
        mode |= S_IRGRP;
    if (value & 0x20)
        mode |= S_IWGRP;
    if (value & 0x10)
        mode |= S_IXGRP;
    if (value & 0x4)
        mode |= S_IROTH;
    if (value & 0x2)
        mode |= S_IWOTH;
    if (value & 0x1)
        mode |= S_IXOTH;
    return mode;
}

int permissionsOfFile(const QString& path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return permissionsFromMode(unsigned(st.st_mode));
}

QString linkText(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    QByteArray buffer(256, Qt::Uninitialized);
    for (;;) {
        const ssize_t n = ::readlink(native.constData(), buffer.data(), size_t(buffer.size()));
        if (n < 0)
            return QString();
        if (n < buffer.size())
            return QFile::decodeName(buffer.left(int(n)));
        buffer.resize(buffer.size() * 4);
    }
}

const QLatin1String exactLinkWord("asis");

QStringList entryParts(const QString& entry)
{
    return entry.split(QLatin1Char(':'), Qt::SkipEmptyParts);
}

QString entryPath(const QString& entry)
{
    int start = 0;
    while (start < entry.size() && entry.at(start) == QLatin1Char(':'))
        ++start;
    const int end = entry.indexOf(QLatin1Char(':'), start);
    return entry.mid(start, end < 0 ? -1 : end - start);
}

QString withoutTrailingSlash(QString path)
{
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

QString absolutePackagePath(const QString& absBase, const QString& path)
{
    if (QDir::isAbsolutePath(path))
        return path;
    return absBase + QLatin1Char('/') + path;
}

CUnsafeEntry findUnsafeEntry(const QStringList& removeList,
                             std::initializer_list<const QStringList*> entryLists)
{
    const QString leaves = QStringLiteral("leaves the base directory");
    for (const QString& entry : removeList) {
        if (!isSafePackagePath(entry))
            return { entry, leaves };
        if (!isSafeRemovalPath(entry))
            return { entry, QStringLiteral("names the base directory itself") };
    }
    for (const QStringList* list : entryLists) {
        for (const QString& entry : *list) {
            if (!isSafePackagePath(entryPath(entry)))
                return { entry, leaves };
        }
    }
    return {};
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
    QDirIterator it(directory, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        if (skip(info))
            continue;
        visit(info);
        if (info.isDir() && !info.isSymLink())
            visitBelow(info.filePath(), visit, skip);
    }
}

bool syncDirectory(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

int writeCompressedContent(QIODevice* out, QIODevice* in, quint64& inBytes)
{
    ZlibStates& states = zlibStates();
    char* inBuffer = states.inBuffer.data();
    char* outBuffer = states.outBuffer.data();

    qint64 got = in->read(inBuffer, chunkSize);
    if (got < 0)
        return ContentReadFailed;
    char head[8];
    if (got == 0) {
        // qCompress writes an empty content as its length alone, with no zlib stream.
        putBigEndian(head, 4);
        putBigEndian(head + 4, 0);
        return writeAll(out, head, 8) ? ContentOk : ContentWriteFailed;
    }

    z_stream* zs = states.deflateStream();
    if (!zs)
        return ContentWriteFailed;
    quint64 readTotal = quint64(got);
    bool atEnd = got < chunkSize && in->atEnd();

    if (atEnd) {
        // A small file is compressed in one piece and written without seeking back.
        std::vector<char> whole(deflateBound(zs, uLong(got)) + 8);
        zs->next_in = reinterpret_cast<Bytef*>(inBuffer);
        zs->avail_in = uInt(got);
        zs->next_out = reinterpret_cast<Bytef*>(whole.data() + 8);
        zs->avail_out = uInt(whole.size() - 8);
        if (deflate(zs, Z_FINISH) != Z_STREAM_END)
            return ContentWriteFailed;
        const qint64 packed = qint64(zs->total_out);
        putBigEndian(whole.data(), quint32(packed + 4));
        putBigEndian(whole.data() + 4, quint32(readTotal & 0xFFFFFFFFu));
        inBytes += readTotal;
        return writeAll(out, whole.data(), packed + 8) ? ContentOk : ContentWriteFailed;
    }

    const qint64 countPos = out->pos();
    memset(head, 0, sizeof head);
    if (!writeAll(out, head, 8))
        return ContentWriteFailed;
    quint64 packed = 0;
    for (;;) {
        zs->next_in = reinterpret_cast<Bytef*>(inBuffer);
        zs->avail_in = uInt(got);
        const int flush = atEnd ? Z_FINISH : Z_NO_FLUSH;
        int rc = Z_OK;
        do {
            zs->next_out = reinterpret_cast<Bytef*>(outBuffer);
            zs->avail_out = uInt(chunkSize);
            rc = deflate(zs, flush);
            if (rc == Z_STREAM_ERROR)
                return ContentWriteFailed;
            const qint64 have = chunkSize - zs->avail_out;
            if (have > 0 && !writeAll(out, outBuffer, have))
                return ContentWriteFailed;
            packed += quint64(have);
        } while (zs->avail_out == 0);
        if (atEnd) {
            if (rc != Z_STREAM_END)
                return ContentWriteFailed;
            break;
        }
        got = in->read(inBuffer, chunkSize);
        if (got < 0)
            return ContentReadFailed;
        readTotal += quint64(got);
        atEnd = got == 0 || in->atEnd();
    }
    // The byte array's count is 32 bits, and its largest value means a null array.
    if (packed + 4 >= nullCount)
        return ContentTooLarge;
    const qint64 endPos = out->pos();
    putBigEndian(head, quint32(packed + 4));
    putBigEndian(head + 4, quint32(readTotal & 0xFFFFFFFFu));
    if (!out->seek(countPos) || !writeAll(out, head, 8) || !out->seek(endPos))
        return ContentWriteFailed;
    inBytes += readTotal;
    return ContentOk;
}

namespace {

// Sink: bool(const char* data, qint64 size), or null to skip the content.
template<typename Sink>
int inflateContent(QIODevice* in, const Sink* sink, qint64 end)
{
    if (end < 0)
        end = endOf(in);
    char head[8];
    if (in->read(head, 4) != 4)
        return ContentDamaged;
    const quint32 count = getBigEndian(head);
    if (count == nullCount || count < 4 || qint64(count) > remainingBytes(in, end))
        return ContentDamaged;
    if (in->read(head + 4, 4) != 4)
        return ContentDamaged;
    const quint32 expected = getBigEndian(head + 4);
    qint64 left = qint64(count) - 4;
    if (left == 0)
        return expected == 0 ? ContentOk : ContentDamaged;
    if (!sink)
        return in->seek(in->pos() + left) ? ContentOk : ContentDamaged;

    ZlibStates& states = zlibStates();
    char* inBuffer = states.inBuffer.data();
    char* outBuffer = states.outBuffer.data();
    z_stream* zs = states.inflateStream();
    if (!zs)
        return ContentDamaged;
    quint64 produced = 0;
    int rc = Z_OK;
    while (left > 0 && rc != Z_STREAM_END) {
        const qint64 want = qMin(left, chunkSize);
        if (in->read(inBuffer, want) != want)
            return ContentDamaged;
        left -= want;
        zs->next_in = reinterpret_cast<Bytef*>(inBuffer);
        zs->avail_in = uInt(want);
        do {
            zs->next_out = reinterpret_cast<Bytef*>(outBuffer);
            zs->avail_out = uInt(chunkSize);
            rc = inflate(zs, Z_NO_FLUSH);
            if (rc == Z_BUF_ERROR && zs->avail_in == 0) {
                rc = Z_OK;   // all input taken and nothing pending: the next chunk is needed
                break;
            }
            if (rc != Z_OK && rc != Z_STREAM_END)
                return ContentDamaged;
            const qint64 have = chunkSize - zs->avail_out;
            if (have > 0 && !(*sink)(outBuffer, have))
                return ContentWriteFailed;
            produced += quint64(have);
        } while (rc != Z_STREAM_END && (zs->avail_out == 0 || zs->avail_in > 0));
    }
    if (rc != Z_STREAM_END)
        return ContentDamaged;
    // Bytes after the end of the zlib stream are passed over, as qUncompress does.
    if (left > 0 && !in->seek(in->pos() + left))
        return ContentDamaged;
    // The length field holds the low 32 bits of the size for contents of 4 GiB and more.
    return quint32(produced & 0xFFFFFFFFu) == expected ? ContentOk : ContentDamaged;
}

} // namespace

int readCompressedContent(QIODevice* in, QIODevice* out, qint64 end)
{
    const auto sink = [out](const char* data, qint64 size) { return writeAll(out, data, size); };
    return inflateContent(in, out ? &sink : nullptr, end);
}

int readCompressedContentToFile(QIODevice* in, int fd, qint64 end)
{
    const auto sink = [fd](const char* data, qint64 size) {
        while (size > 0) {
            const ssize_t done = ::write(fd, data, size_t(size));
            if (done < 0 && errno == EINTR)
                continue;
            if (done <= 0)
                return false;
            data += done;
            size -= done;
        }
        return true;
    };
    return inflateContent(in, &sink, end);
}
