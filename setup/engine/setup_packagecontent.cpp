#include "engine/setup_packagecontent.h"

#include "engine/setup_fileops.h"
#include "engine/setup_packageformat.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QIODevice>

#include <cerrno>
#include <cstring>
#include <memory>
#include <zlib.h>

#include <unistd.h>

namespace engine {

namespace {

// The piece in which contents are read, compressed and inflated; zlib's bytes do not depend on
// it, and what a thread holds for it stays small.
const qint64 chunkSize = 64 * 1024;
// What packSmallContent reads at a time: zlib takes its input in pieces without changing a byte
// of what it writes, and a thread that packs small files need not hold a whole chunk.
const qint64 smallPieceSize = 16 * 1024;
// A content is the byte array's count, the length of the content, then the zlib stream.
const int countBytes = 4;
const int headBytes = 2 * countBytes;
// The length holds the low 32 bits of the size for contents of 4 GiB and more.
const quint32 lengthMask = 0xFFFFFFFFu;
// Qt's compression level, at which the bytes match qCompress.
const int compressionLevel = 9;
// A large file takes seconds to pack or unpack: the window answers every few MiB meanwhile.
const int chunksBetweenEvents = 64;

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

// One deflate and one inflate state for the whole run of each thread: resetting them is far
// cheaper than setting up zlib's window again for each of many small files. The buffers are
// made when first used and left unfilled, so that a thread that packs small files only
// occupies the memory that they take.
struct ZlibStates {
    z_stream deflater {};
    z_stream inflater {};
    bool deflaterReady = false;
    bool inflaterReady = false;
    std::unique_ptr<char[]> inChunk;
    std::unique_ptr<char[]> outChunk;
    std::unique_ptr<char[]> smallPiece;

    ~ZlibStates()
    {
        if (deflaterReady)
            deflateEnd(&deflater);
        if (inflaterReady)
            inflateEnd(&inflater);
    }

    char* inBuffer()
    {
        if (!inChunk)
            inChunk.reset(new char[chunkSize]);
        return inChunk.get();
    }

    char* smallPieceBuffer()
    {
        if (!smallPiece)
            smallPiece.reset(new char[smallPieceSize]);
        return smallPiece.get();
    }

    char* outBuffer()
    {
        if (!outChunk)
            outChunk.reset(new char[chunkSize]);
        return outChunk.get();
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

} // namespace

bool writeAllBytes(QIODevice* out, const char* data, qint64 size)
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

bool packWholeContent(const char* data, qint64 size, QByteArray& packed)
{
    // qCompress writes an empty content as its length alone, with no zlib stream.
    if (size == 0) {
        packed = QByteArray(headBytes, Qt::Uninitialized);
        putBigEndian(packed.data(), countBytes);
        putBigEndian(packed.data() + countBytes, 0);
        return true;
    }
    z_stream* zs = zlibStates().deflateStream();
    if (!zs || size >= heldContentLimit)
        return false;
    packed = QByteArray(int(deflateBound(zs, uLong(size)) + headBytes), Qt::Uninitialized);
    zs->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    zs->avail_in = uInt(size);
    zs->next_out = reinterpret_cast<Bytef*>(packed.data() + headBytes);
    zs->avail_out = uInt(packed.size() - headBytes);
    if (deflate(zs, Z_FINISH) != Z_STREAM_END)
        return false;
    const qint64 zipped = qint64(zs->total_out);
    putBigEndian(packed.data(), quint32(zipped + countBytes));
    putBigEndian(packed.data() + countBytes, quint32(quint64(size) & lengthMask));
    packed.resize(int(zipped + headBytes));
    return true;
}

namespace {

// Deflates what zs holds as input into packed behind its head, which grows when zlib asks for
// room; zipped counts the bytes written so far.
bool deflateInto(z_stream* zs, int flush, QByteArray& packed, qint64& zipped)
{
    for (;;) {
        if (zipped + headBytes == packed.size())
            packed.resize(packed.size() * 2);
        zs->next_out = reinterpret_cast<Bytef*>(packed.data() + headBytes + zipped);
        zs->avail_out = uInt(packed.size() - headBytes - zipped);
        const int rc = deflate(zs, flush);
        zipped = qint64(zs->total_out);
        if (rc == Z_STREAM_ERROR || (rc == Z_BUF_ERROR && zs->avail_out > 0))
            return false;
        if (flush == Z_FINISH ? rc == Z_STREAM_END : zs->avail_in == 0)
            return true;
    }
}

} // namespace

ContentResult packSmallContent(
    qint64 sizeHint, const std::function<qint64(char*, qint64)>& read, QByteArray& packed, quint64& fileBytes)
{
    char* piece = zlibStates().smallPieceBuffer();
    qint64 got = read(piece, smallPieceSize);
    if (got < 0)
        return ContentReadFailed;
    fileBytes = quint64(got);
    if (got == 0)
        return packWholeContent(piece, 0, packed) ? ContentOk : ContentWriteFailed;
    z_stream* zs = zlibStates().deflateStream();
    if (!zs)
        return ContentWriteFailed;
    packed = QByteArray(
        int(deflateBound(zs, uLong(qBound(got, sizeHint, heldContentLimit))) + headBytes), Qt::Uninitialized);
    qint64 zipped = 0;
    while (got > 0) {
        zs->next_in = reinterpret_cast<Bytef*>(piece);
        zs->avail_in = uInt(got);
        if (!deflateInto(zs, Z_NO_FLUSH, packed, zipped))
            return ContentWriteFailed;
        got = read(piece, smallPieceSize);
        if (got < 0)
            return ContentReadFailed;
        fileBytes += quint64(got);
        if (fileBytes >= quint64(heldContentLimit))
            return ContentTooLarge;
    }
    if (!deflateInto(zs, Z_FINISH, packed, zipped))
        return ContentWriteFailed;
    putBigEndian(packed.data(), quint32(zipped + countBytes));
    putBigEndian(packed.data() + countBytes, quint32(fileBytes & lengthMask));
    packed.resize(int(zipped + headBytes));
    return ContentOk;
}

namespace {

// A content that fits in one chunk is compressed in one piece and written without seeking back.
ContentResult writeWholeContent(QIODevice* out, const char* inBuffer, qint64 got, quint64& inBytes)
{
    QByteArray packed;
    if (!packWholeContent(inBuffer, got, packed))
        return ContentWriteFailed;
    inBytes += quint64(got);
    return writeAllBytes(out, packed.constData(), packed.size()) ? ContentOk : ContentWriteFailed;
}

// Compresses what the input buffer holds (got bytes) into out, the last input with atEnd;
// adds the bytes written to packed.
ContentResult deflateChunk(
    QIODevice* out, z_stream* zs, char* inBuffer, qint64 got, bool atEnd, quint64& packed)
{
    char* outBuffer = zlibStates().outBuffer();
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
        if (have > 0 && !writeAllBytes(out, outBuffer, have))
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
    if (!writeAllBytes(out, head, headBytes))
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
    if (!out->seek(countPos) || !writeAllBytes(out, head, headBytes) || !out->seek(endPos))
        return ContentWriteFailed;
    return ContentOk;
}

} // namespace

ContentResult writeCompressedContent(QIODevice* out, QIODevice* in, quint64& inBytes)
{
    char* inBuffer = zlibStates().inBuffer();
    const qint64 got = in->read(inBuffer, chunkSize);
    if (got < 0)
        return ContentReadFailed;
    if (got == 0 || (got < chunkSize && in->atEnd()))
        return writeWholeContent(out, inBuffer, got, inBytes);
    z_stream* zs = zlibStates().deflateStream();
    if (!zs)
        return ContentWriteFailed;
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
    char* inBuffer = states.inBuffer();
    char* outBuffer = states.outBuffer();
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
    const auto sink = [out](const char* data, qint64 size) { return writeAllBytes(out, data, size); };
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

ContentResult compareCompressedContent(QIODevice* in, int fd, bool& same, qint64 end)
{
    same = false;
    off_t offset = 0;
    QByteArray onDisk;
    bool differs = false;
    const auto sink = [&](const char* data, qint64 size) {
        onDisk.resize(int(size));
        qint64 got = 0;
        while (got < size) {
            const ssize_t done = ::pread(fd, onDisk.data() + got, size_t(size - got), offset + off_t(got));
            if (done < 0 && errno == EINTR)
                continue;
            if (done <= 0)
                break;
            got += done;
        }
        offset += off_t(got);
        // The first difference ends the inflation: the content is not read further.
        differs = got != size || std::memcmp(onDisk.constData(), data, size_t(size)) != 0;
        return !differs;
    };
    const ContentResult result = inflateContent(in, &sink, end);
    if (differs)
        return ContentOk;
    if (result != ContentOk)
        return result;
    char beyond;
    ssize_t more;
    do
        more = ::pread(fd, &beyond, 1, offset);
    while (more < 0 && errno == EINTR);
    same = more == 0;
    return ContentOk;
}

} // namespace engine
