#pragma once

#include <QDataStream>
#include <QString>
#include <QStringList>

#include <functional>
#include <initializer_list>

class QFileInfo;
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

// The value of a permission word: "exe…" and "dat…" in any case, else a hexadecimal number
// (with or without "0x" and leading zeros) of at most 0xFFFF. ok is cleared (never set)
// when the word is none of these.
int permissionFromWord(const QString& word, int exePerm, int datPerm, bool& ok);

// Permission values and file modes. A value read from a mode carries the owner's rights in
// both the owner and the current-user bits, whoever runs the program (access() would answer
// yes for an administrator); given to a file, either set of bits sets the owner's.
int permissionsFromMode(unsigned mode);
unsigned modeFromPermissions(int value);
// The value of the file at path (links followed), or -1 when it cannot be read.
int permissionsOfFile(const QString& path);

// The text of the link at path as it is stored, or a null text when path is not a link.
QString linkText(const QString& path);

// The word on a link entry that says its target is the link text exactly as it was, absolute
// or not: restore packages and our own packages carry it, so that a rollback brings back
// "/bin/sh" and "./x" unchanged. Other packages keep having absolute targets made relative.
extern const QLatin1String exactLinkWord;

// Paths of package entries, one rule for the writer and the applier.
// Content, link and permission entries: the parts between colons with empty parts left out;
// the first is the path, the second the permission word.
QStringList entryParts(const QString& entry);
QString entryPath(const QString& entry);
// The path without trailing "/"; "/" alone stays.
QString withoutTrailingSlash(QString path);
// path below the absolute base directory absBase (no trailing "/"), or path itself when it
// is absolute.
QString absolutePackagePath(const QString& absBase, const QString& path);

// The first unsafe entry of a package's lists, with why it is unsafe; entry is empty when
// every path stays inside the base directory and no removal names the base itself.
struct CUnsafeEntry
{
    QString entry;
    QString reason;
    bool isEmpty() const { return reason.isEmpty(); }
};
CUnsafeEntry findUnsafeEntry(const QStringList& removeList,
                             std::initializer_list<const QStringList*> entryLists);

// Calls visit for every entry below directory, hidden ones included, links not followed.
void visitBelow(const QString& directory, const std::function<void(const QFileInfo&)>& visit);
// As visitBelow, passing by every entry for which skip is true together with all below it.
void visitBelow(const QString& directory, const std::function<void(const QFileInfo&)>& visit,
                const std::function<bool(const QFileInfo&)>& skip);

// Makes sure that a directory's entries (renames, new files) are on disk.
bool syncDirectory(const QString& path);

// Writes the content of in as one byte array holding Qt's compressed form at level 9
// (4-byte big-endian length + zlib stream), streamed in chunks; the array's count and the
// length are filled in afterwards, so out must be seekable. Adds the bytes read to inBytes.
enum { ContentOk = 0, ContentReadFailed, ContentWriteFailed, ContentTooLarge, ContentDamaged };
int writeCompressedContent(QIODevice* out, QIODevice* in, quint64& inBytes);

// Reads one compressed content from in and writes it, decompressed in chunks, to out;
// with out null the content is skipped. ContentDamaged for a truncated or corrupt content,
// ContentWriteFailed when out takes fewer bytes than given. end is the size of in, asked of
// the device when it is -1.
int readCompressedContent(QIODevice* in, QIODevice* out, qint64 end = -1);

// As readCompressedContent, writing to an open file descriptor.
int readCompressedContentToFile(QIODevice* in, int fd, qint64 end = -1);
