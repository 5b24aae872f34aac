/*
 * Reads a package header from a QDataStream: a format number, four texts and seven lists, plus an
 * eighth list only when the format is above 1. A text is a byte count followed by big-endian
 * 16-bit characters, and a list is an entry count followed by texts. Each count is checked against
 * the bytes the device still holds before any buffer is sized, so a damaged count fails instead of
 * allocating.
 */
#include "engine/setup_packageformat.h"

#include "engine/setup_fileops.h"

#include <limits>

namespace {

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
    // The null count yields a null QString, unlike count 0, which yields an empty one.
    if (bytes == packageNullCount) {
        text = QString();
        return true;
    }
    // An odd count cannot hold whole 16-bit characters, and one above int's range cannot size the
    // buffer. For example, count 6 gives three characters.
    if ((bytes & 1) || bytes > quint32(std::numeric_limits<int>::max())
        || qint64(bytes) > engine::bytesLeft(stream.device(), end))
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
        || qint64(count) * 4 > engine::bytesLeft(stream.device(), end))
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
    // The end is taken once and shared by every read, so each count is checked against the same
    // limit.
    const qint64 end = engine::deviceEnd(stream.device());
    bool ok = readText(stream, header.id, end) && readText(stream, header.date, end)
        && readText(stream, header.description, end) && readText(stream, header.message, end)
        && readList(stream, header.removeList, end) && readList(stream, header.conditionList, end)
        && readList(stream, header.permissionList, end) && readList(stream, header.linkList, end)
        && readList(stream, header.targetList, end) && readList(stream, header.carriedList, end)
        && readList(stream, header.contentList, end);
    // Cleared first, so that a format-1 package leaves no entries from a header read before into
    // the same struct.
    header.condContentList.clear();
    if (ok && header.format > 1)
        ok = readList(stream, header.condContentList, end);
    return ok;
}

const QLatin1String exactLinkWord("asis");
