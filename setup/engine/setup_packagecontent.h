#pragma once

#include <QtGlobal>

#include <functional>

class QByteArray;
class QIODevice;

namespace engine {

// The contents after a package's header: each file one byte array in Qt's compressed form
// (4-byte big-endian length + zlib stream), streamed in chunks.

enum ContentResult { ContentOk = 0, ContentReadFailed, ContentWriteFailed, ContentTooLarge, ContentDamaged };

// A file below this size is packed whole in memory by packSmallContent; a larger one is
// streamed into the package by writeCompressedContent.
static const qint64 heldContentLimit = 256 * 1024;

// Writes the content of in at level 9, the bytes qCompress gives; the array's count and the
// length are filled in afterwards, so out must be seekable. Adds the bytes read to inBytes.
ContentResult writeCompressedContent(QIODevice* out, QIODevice* in, quint64& inBytes);

// The content of a whole file of size bytes (below heldContentLimit) as it stands in a package,
// the same bytes that writeCompressedContent writes for it; false when zlib fails.
bool packWholeContent(const char* data, qint64 size, QByteArray& packed);

// The content of a file below heldContentLimit as it stands in a package, the same bytes that
// writeCompressedContent writes for it, from what read hands over in small pieces (the bytes
// it put into the buffer, 0 at the end, -1 on failure); sizeHint is the file's size as far as
// it is known. ContentTooLarge when the file turns out to reach the limit, and is to be streamed;
// fileBytes gets the bytes read.
ContentResult packSmallContent(qint64 sizeHint, const std::function<qint64(char*, qint64)>& read,
    QByteArray& packed, quint64& fileBytes);

// Writes all of bytes to out, trying a short write again for the rest, so that the write that
// fails leaves its reason on the device.
bool writeAllBytes(QIODevice* out, const char* data, qint64 size);

// Reads one compressed content from in and writes it, decompressed in chunks, to out;
// with out null the content is skipped. ContentDamaged for a truncated or corrupt content,
// ContentWriteFailed when out takes fewer bytes than given. end is the size of in, asked of
// the device when it is -1.
ContentResult readCompressedContent(QIODevice* in, QIODevice* out, qint64 end = -1);

// As readCompressedContent, writing to an open file descriptor.
ContentResult readCompressedContentToFile(QIODevice* in, int fd, qint64 end = -1);

// Whether the next content of in, inflated, is the whole of the file open at fd (read from its
// start, never written). ContentOk with same set either way, the first difference ending the
// reading, so that in is then left inside the content; else why the content cannot be read.
ContentResult compareCompressedContent(QIODevice* in, int fd, bool& same, qint64 end = -1);

} // namespace engine
