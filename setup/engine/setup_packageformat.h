#pragma once

#include <QDataStream>
#include <QLatin1String>
#include <QString>
#include <QStringList>

// The binary layout shared by update (".pck") and restore (".rst") packages.
static const QDataStream::Version packageStreamVersion = QDataStream::Qt_4_8;
static const qint32 packageFormatNumber = 2;
// The count that stands for a null text or byte array in the stream.
static const quint32 packageNullCount = 0xFFFFFFFFu;

// Fields 1 to 13 of a package, everything before the contents.
struct CPackageHeader {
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

// The word on a link entry that says its target is the link text exactly as it was, absolute
// or not: restore packages and our own packages carry it, so that a rollback brings back
// "/bin/sh" and "./x" unchanged. Other packages keep having absolute targets made relative.
extern const QLatin1String exactLinkWord;
