#include "engine/setup_packagecontent.h"

#include "engine/setup_fileops.h"
#include "engine/setup_packageformat.h"

#include <QCoreApplication>
#include <QIODevice>

#include <cerrno>
#include <cstring>
#include <vector>
#include <zlib.h>

#include <unistd.h>

namespace {

const qint64 chunkSize = 256 * 1024;
// A content is the byte array's count, the length of the content, then the zlib stream.
const int countBytes = 4;
const int headBytes = 2 * countBytes;
// The length holds the low 32 bits of the size for contents of 4 GiB and more.
const quint32 lengthMask = 0xFFFFFFFFu;
// Qt's compression level, at which the bytes match qCompress.
const int compressionLevel = 9;
// A large file takes seconds to pack or unpack: the window answers every few MiB meanwhile.
const int chunksBetweenEvents = 16;

// Counts the chunks of one content and lets pending events run after every few.
class EventPause {
public:
    void chunkDone()
    {
        if (++chunks % chunksBetweenEvents == 0)
            QCoreApplication::processEvents();
    }

private:
    int chunks = 0;
};

// One deflate and one inflate state for the whole run: resetting them is far cheaper
// than setting up zlib's window again for each of many small files.
struct ZlibStates {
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
        // The parameters of compress2, so that the bytes match qCompress.
        if (deflateInit(&deflater, compressionLevel) != Z_OK)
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

// A short write (a disk that fills) is tried again for the rest, so that the write that fails
// leaves its reason on the device.
bool writeAll(QIODevice* out, const char* data, qint64 size)
{
    while (size > 0) {
        const qint64 written = out->write(data, size);
        if (written <= 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}

} // namespace

namespace {

// qCompress writes an empty content as its length alone, with no zlib stream.
ContentResult writeEmptyContent(QIODevice* out)
{
    char head[headBytes];
    putBigEndian(head, countBytes);
    putBigEndian(head + countBytes, 0);
    return writeAll(out, head, headBytes) ? ContentOk : ContentWriteFailed;
}

// A content that fits in one chunk is compressed in one piece and written without seeking back.
ContentResult writeWholeContent(QIODevice* out, z_stream* zs, char* inBuffer, qint64 got, quint64& inBytes)
{
    std::vector<char> whole(deflateBound(zs, uLong(got)) + headBytes);
    zs->next_in = reinterpret_cast<Bytef*>(inBuffer);
    zs->avail_in = uInt(got);
    zs->next_out = reinterpret_cast<Bytef*>(whole.data() + headBytes);
    zs->avail_out = uInt(whole.size() - headBytes);
    if (deflate(zs, Z_FINISH) != Z_STREAM_END)
        return ContentWriteFailed;
    const qint64 packed = qint64(zs->total_out);
    putBigEndian(whole.data(), quint32(packed + countBytes));
    putBigEndian(whole.data() + countBytes, quint32(quint64(got) & lengthMask));
    inBytes += quint64(got);
    return writeAll(out, whole.data(), packed + headBytes) ? ContentOk : ContentWriteFailed;
}

// Compresses what the input buffer holds (got bytes) into out, the last input with atEnd;
// adds the bytes written to packed.
ContentResult deflateChunk(
    QIODevice* out, z_stream* zs, char* inBuffer, qint64 got, bool atEnd, quint64& packed)
{
    char* outBuffer = zlibStates().outBuffer.data();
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
    return atEnd && rc != Z_STREAM_END ? ContentWriteFailed : ContentOk;
}

// A larger content is compressed chunk by chunk behind a placeholder head, which gets the
// count and the length once they are known. readTotal holds the bytes of the first chunk.
ContentResult writeStreamedContent(
    QIODevice* out, QIODevice* in, z_stream* zs, char* inBuffer, qint64 got, quint64& readTotal)
{
    const qint64 countPos = out->pos();
    char head[headBytes];
    memset(head, 0, sizeof head);
    if (!writeAll(out, head, headBytes))
        return ContentWriteFailed;
    quint64 packed = 0;
    bool atEnd = false;
    EventPause pause;
    for (;;) {
        const ContentResult result = deflateChunk(out, zs, inBuffer, got, atEnd, packed);
        if (result != ContentOk)
            return result;
        if (atEnd)
            break;
        pause.chunkDone();
        got = in->read(inBuffer, chunkSize);
        if (got < 0)
            return ContentReadFailed;
        readTotal += quint64(got);
        atEnd = got == 0 || in->atEnd();
    }
    // The byte array's count is 32 bits, and its largest value means a null array.
    if (packed + countBytes >= packageNullCount)
        return ContentTooLarge;
    const qint64 endPos = out->pos();
    putBigEndian(head, quint32(packed + countBytes));
    putBigEndian(head + countBytes, quint32(readTotal & lengthMask));
    if (!out->seek(countPos) || !writeAll(out, head, headBytes) || !out->seek(endPos))
        return ContentWriteFailed;
    return ContentOk;
}

} // namespace

ContentResult writeCompressedContent(QIODevice* out, QIODevice* in, quint64& inBytes)
{
    char* inBuffer = zlibStates().inBuffer.data();
    const qint64 got = in->read(inBuffer, chunkSize);
    if (got < 0)
        return ContentReadFailed;
    if (got == 0)
        return writeEmptyContent(out);
    z_stream* zs = zlibStates().deflateStream();
    if (!zs)
        return ContentWriteFailed;
    if (got < chunkSize && in->atEnd())
        return writeWholeContent(out, zs, inBuffer, got, inBytes);
    quint64 readTotal = quint64(got);
    const ContentResult result = writeStreamedContent(out, in, zs, inBuffer, got, readTotal);
    if (result == ContentOk)
        inBytes += readTotal;
    return result;
}

namespace {

// Sink: bool(const char* data, qint64 size), or null to skip the content.
template <typename Sink> ContentResult inflateContent(QIODevice* in, const Sink* sink, qint64 end)
{
    if (end < 0)
        end = deviceEnd(in);
    char head[headBytes];
    if (in->read(head, countBytes) != countBytes)
        return ContentDamaged;
    const quint32 count = getBigEndian(head);
    if (count == packageNullCount || count < quint32(countBytes) || qint64(count) > bytesLeft(in, end))
        return ContentDamaged;
    if (in->read(head + countBytes, countBytes) != countBytes)
        return ContentDamaged;
    const quint32 expected = getBigEndian(head + countBytes);
    qint64 left = qint64(count) - countBytes;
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
    EventPause pause;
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
                rc = Z_OK; // all input taken and nothing pending: the next chunk is needed
                break;
            }
            if (rc != Z_OK && rc != Z_STREAM_END)
                return ContentDamaged;
            const qint64 have = chunkSize - zs->avail_out;
            if (have > 0 && !(*sink)(outBuffer, have))
                return ContentWriteFailed;
            produced += quint64(have);
            pause.chunkDone();
        } while (rc != Z_STREAM_END && (zs->avail_out == 0 || zs->avail_in > 0));
    }
    if (rc != Z_STREAM_END)
        return ContentDamaged;
    // Bytes after the end of the zlib stream are passed over, as qUncompress does.
    if (left > 0 && !in->seek(in->pos() + left))
        return ContentDamaged;
    return quint32(produced & lengthMask) == expected ? ContentOk : ContentDamaged;
}

} // namespace

ContentResult readCompressedContent(QIODevice* in, QIODevice* out, qint64 end)
{
    const auto sink = [out](const char* data, qint64 size) { return writeAll(out, data, size); };
    return inflateContent(in, out ? &sink : nullptr, end);
}

ContentResult readCompressedContentToFile(QIODevice* in, int fd, qint64 end)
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
