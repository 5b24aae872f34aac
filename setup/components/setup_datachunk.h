#pragma once

#include "platform/filesum.h"

#include <QString>
#include <QUrl>

// One downloadable file of a package, as the server file listing names it.
class CDataChunk {
public:
    CDataChunk() = default;
    CDataChunk(const QString& name, const QString& md5, qint64 size);

    // True when the file in dir (ending in "/") must be (re)downloaded: missing, not a regular
    // file, unreadable, another MD5 sum than listed or, without a listed sum, more than 3 bytes
    // off the listed size.
    bool differ(QString dir) const;
    // As differ, for the download page's check: when the file is intact, checkedSum becomes the
    // SHA-256 of the very bytes that passed (taken in the same read); otherwise it is cleared.
    bool differAndRecord(const QString& dir);

    // The one name the file has in the download directory: the last segment of the listed name,
    // also for names with "/", "?" or "#" and for "http://" addresses. The download, the
    // intact-file check and the parameters script all use it.
    QString localName() const;
    // Where the file is fetched: an "http://" name as it stands, any other name below the server
    // directory with "?", "#" and "%" kept as part of the file name.
    QUrl address(const QUrl& server) const;
    // Empty when a listed name can be used; otherwise why it is refused.
    static QString refusal(const QString& name);

    QString name;
    QString md5;
    qint64 size = 0;
    // What the file held when it last passed the download page's check (its MD5 sum on arrival, or
    // the intact-file check); invalid before that. An installation runs only those bytes.
    CFileSum checkedSum;
};
