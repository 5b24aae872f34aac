#include "setup_datachunk.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <fcntl.h>

namespace {

const int HashBlockSize = 1000000;

bool isAbsoluteHttp(const QString& name)
{
    return name.startsWith(QLatin1String("http://"), Qt::CaseInsensitive);
}

// The path segments of a listed name: those of the address for an "http://" name.
QStringList segments(const QString& name)
{
    if (isAbsoluteHttp(name))
        return QUrl(name, QUrl::TolerantMode).path(QUrl::FullyDecoded).split(QLatin1Char('/'));
    return name.split(QLatin1Char('/'));
}

// Whether the file at path is intact: a regular file with the listed MD5 sum or, without one,
// within 3 bytes of the listed size. With sum, the file is read whole and sum receives the SHA-256
// of the very bytes that the MD5 sum (or the size) was taken over.
bool isIntact(const QString& path, const QString& md5, qint64 listedSize, CFileSum* sum)
{
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile())
        return false;
    // Sizes are compared in 64 bits: a file 4 GiB larger than listed is not the listed one.
    const auto nearListed = [listedSize](qint64 actual) {
        const qint64 difference = actual - listedSize;
        return listedSize >= 0 && difference <= 3 && difference >= -3;
    };
    // Without a listed sum the size is the check; the file is read only for the SHA-256.
    if (md5.isEmpty() && !nearListed(info.size()))
        return false;
    if (md5.isEmpty() && !sum)
        return true;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // Read once from start to end: a file that is not in the page cache is read ahead further.
    ::posix_fadvise(file.handle(), 0, 0, POSIX_FADV_SEQUENTIAL);
    QCryptographicHash md5Hash(QCryptographicHash::Md5);
    QCryptographicHash sha256Hash(QCryptographicHash::Sha256);
    QByteArray block(HashBlockSize, Qt::Uninitialized);
    qint64 read = 0;
    for (;;) {
        const qint64 got = file.read(block.data(), block.size());
        if (got < 0)
            return false;
        if (got == 0)
            break;
        if (!md5.isEmpty())
            md5Hash.addData(block.constData(), int(got));
        if (sum)
            sha256Hash.addData(block.constData(), int(got));
        read += got;
    }
    if (md5.isEmpty() ? !nearListed(read)
                      : QString::fromLatin1(md5Hash.result().toHex().toUpper()) != md5.toUpper())
        return false;
    if (sum)
        *sum = {QString::fromLatin1(sha256Hash.result().toHex()), read};
    return true;
}

} // namespace

CDataChunk::CDataChunk(const QString& name_, const QString& md5_, qint64 size_)
    : name(name_)
    , md5(md5_)
    , size(size_)
{
}

QString CDataChunk::localName() const
{
    if (isAbsoluteHttp(name))
        return segments(name).constLast();
    return name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
}

QUrl CDataChunk::address(const QUrl& server) const
{
    if (isAbsoluteHttp(name))
        return QUrl(name, QUrl::TolerantMode);
    QString base = server.toString(QUrl::FullyEncoded);
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return QUrl(base + QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(name, "/")),
        QUrl::TolerantMode);
}

QString CDataChunk::refusal(const QString& listed)
{
    const QStringList parts = segments(listed);
    const QString last = parts.constLast();
    if (last.isEmpty() || last == QLatin1String(".") || parts.contains(QStringLiteral("..")))
        return QStringLiteral("The file name \"%1\" in the server file listing leads out of the download "
                              "directory or names no file.")
            .arg(listed.toHtmlEscaped());
    return QString();
}

bool CDataChunk::differ(QString dir) const
{
    return !isIntact(dir + localName(), md5, size, nullptr);
}

bool CDataChunk::differAndRecord(const QString& dir)
{
    CFileSum sum;
    const bool intact = isIntact(dir + localName(), md5, size, &sum);
    checkedSum = intact ? sum : CFileSum();
    return !intact;
}
