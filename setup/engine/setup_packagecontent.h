#pragma once

#include <QtGlobal>

class QByteArray;
class QIODevice;

// The contents after a package's header: each file one byte array in Qt's compressed form
// (4-byte big-endian length + zlib stream), streamed in chunks.

enum ContentResult { ContentOk = 0, ContentReadFailed, ContentWriteFailed, ContentTooLarge, ContentDamaged };

// The piece in which contents are read, compressed and inflated; a file smaller than one
// piece is compressed whole.
static const qint64 contentChunkSize = 256 * 1024;

// Writes the content of in at level 9, the bytes qCompress gives; the array's count and the
// length are filled in afterwards, so out must be seekable. Adds the bytes read to inBytes.
ContentResult writeCompressedContent(QIODevice* out, QIODevice* in, quint64& inBytes);

// The content of a whole file of size bytes (below contentChunkSize) as it stands in a package,
// the same bytes that writeCompressedContent writes for it; false when zlib fails.
bool packWholeContent(const char* data, qint64 size, QByteArray& packed);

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
