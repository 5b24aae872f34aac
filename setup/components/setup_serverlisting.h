#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVector>

// The server file listing: one file a line, either "MD5 size name" or the nine fields of a long
// directory listing (size fifth, name ninth, no sum). Every line is split once; names are then
// found by prefix through a sorted index, so matching many patterns stays fast on long listings.
class CServerListing {
public:
    struct Entry {
        QString md5;
        qint64 size = 0;
        QString name;
    };

    CServerListing() = default;
    explicit CServerListing(const QString& text);

    // The listing's bytes up to the first NUL byte, as UTF-8 text.
    static QString textOf(const QByteArray& bytes);
    // A size field: a decimal 64-bit number with an optional "-"; anything else reads as 0.
    static qint64 readSize(const QString& field);

    const QVector<Entry>& entries() const { return files; }
    // The positions of the entries whose name begins with prefix, in listing order.
    QVector<int> matching(const QString& prefix) const;
    // Empty when the entry's file can be downloaded; otherwise why not: its name leads out of the
    // download directory, or another listed name would be stored under the same local name.
    QString refusal(int position) const;

private:
    QVector<Entry> files;
    // Positions into files, ordered by name and, for equal names, by position.
    QVector<int> byName;
    // For each entry, the first other listed name stored under its local name; mostly empty.
    QVector<QString> clashes;
};
