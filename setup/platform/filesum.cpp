/*
 * Computes a SHA-256 sum and byte count for a file, read in 64 KiB blocks, or for bytes already in
 * memory.
 */
#include "platform/filesum.h"

#include <QCryptographicHash>
#include <QFile>

namespace {

const int HashBlockSize = 1 << 16;

} // namespace

CFileSum fileSumOf(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return CFileSum();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray block(HashBlockSize, Qt::Uninitialized);
    qint64 size = 0;
    for (;;) {
        const qint64 got = file.read(block.data(), block.size());
        // A read error part way through gives the invalid default sum, never a partial one.
        if (got < 0)
            return CFileSum();
        if (got == 0)
            break;
        hash.addData(block.constData(), int(got));
        size += got;
    }
    // An empty readable file is still a valid sum, with size 0.
    return {QString::fromLatin1(hash.result().toHex()), size};
}

CFileSum fileSumOf(const QByteArray& bytes)
{
    return {QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()),
        qint64(bytes.size())};
}
