/*
 * Turns MD5 sums into upper-case hexadecimal text, for bytes in memory or for a file streamed into
 * the hash.
 */
#include "filesums.h"

#include <QCryptographicHash>
#include <QFile>

namespace testsums {

QString md5(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toUpper());
}

QString md5File(const QString& path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Md5);
    // Unreadable files give empty text.
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return QString();
    return QString::fromLatin1(hash.result().toHex().toUpper());
}

}
