#pragma once

#include <QByteArray>
#include <QString>

// What a file held when it was checked: the SHA-256 of its bytes in lower-case hexadecimal and how
// many bytes that was. A run with administrator rights holds its copies to the sum taken when the
// file passed its check, not to what lies under the name later.
struct CFileSum {
    QString sha256;
    qint64 size = -1;

    bool isValid() const { return size >= 0 && !sha256.isEmpty(); }
    bool operator==(const CFileSum& other) const { return sha256 == other.sha256 && size == other.size; }
    bool operator!=(const CFileSum& other) const { return !(*this == other); }
};

// The sum of the file at path as it is now, read once; invalid when it cannot be read.
CFileSum fileSumOf(const QString& path);
// The sum of bytes held in memory.
CFileSum fileSumOf(const QByteArray& bytes);
