#pragma once

#include <QDataStream>
#include <QString>
#include <QStringList>

class QIODevice;

// The binary layout shared by update (".pck") and restore (".rst") packages.
static const int packageStreamVersion = 12;   // QDataStream::Qt_4_8
static const qint32 packageFormatNumber = 2;

// Fields 1 to 13 of a package, everything before the contents.
struct CPackageHeader
{
    qint32 format = packageFormatNumber;
    QString id;
    QString date;
    QString description;
    QString message;
    QStringList removeList;
    QStringList conditionList;
    QStringList permissionList;
    QStringList linkList;
    QStringList targetList;
    QStringList carriedList;
    QStringList contentList;
    QStringList condContentList;
};

// Reads the header from a stream on a file; false when the file ends early or a count
// announces more bytes than the file still holds (lists are then incomplete).
bool readPackageHeader(QDataStream& stream, CPackageHeader& header);

// True when the id can serve as a file name: one path component of letters, digits,
// ".", "_" and "-" that does not begin with ".".
bool isValidUpdateId(const QString& id);

// False for a relative package path that leaves the base directory through "..".
bool isSafePackagePath(const QString& path);

// As isSafePackagePath, and also false for a relative path that names the base directory
// itself (empty, "." or "morv-9/.."): removing it would take every installation with it.
bool isSafeRemovalPath(const QString& path);

// The value of a permission word: "exe…" and "dat…" in any case, else hexadecimal digits.
// ok is cleared (never set) when the word is none of these.
int permissionFromWord(const QString& word, int exePerm, int datPerm, bool& ok);

// Writes the content of in as one byte array holding Qt's compressed form at level 9
// (4-byte big-endian length + zlib stream), streamed in chunks; the array's count and the
// length are filled in afterwards, so out must be seekable. Adds the bytes read to inBytes.
enum { ContentOk = 0, ContentReadFailed, ContentWriteFailed, ContentTooLarge, ContentDamaged };
int writeCompressedContent(QIODevice* out, QIODevice* in, quint64& inBytes);

// Reads one compressed content from in and writes it, decompressed in chunks, to out;
// with out null the content is skipped. ContentDamaged for a truncated or corrupt content,
// ContentWriteFailed when out takes fewer bytes than given.
int readCompressedContent(QIODevice* in, QIODevice* out);
