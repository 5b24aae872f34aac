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
    const QString path = dir + localName();
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile())
        return true;

    if (md5.isEmpty()) {
        // Sizes are compared in 64 bits: a file 4 GiB larger than listed is not the listed one.
        if (size < 0)
            return true;
        const qint64 difference = info.size() - size;
        return difference > 3 || difference < -3;
    }

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return true;
    // Read once from start to end: a file that is not in the page cache is read ahead further.
    ::posix_fadvise(file.handle(), 0, 0, POSIX_FADV_SEQUENTIAL);
    QCryptographicHash hash(QCryptographicHash::Md5);
    QByteArray block(HashBlockSize, Qt::Uninitialized);
    for (;;) {
        const qint64 got = file.read(block.data(), block.size());
        if (got < 0)
            return true;
        if (got == 0)
            break;
        hash.addData(block.constData(), int(got));
    }
    return QString::fromLatin1(hash.result().toHex().toUpper()) != md5.toUpper();
}
