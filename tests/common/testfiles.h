#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

// Whole files as the tests write and read them.
namespace testfiles {

inline bool writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// With the missing parent directories made first.
inline bool writeFileMakingParents(const QString& path, const QByteArray& content)
{
    return QDir().mkpath(QFileInfo(path).path()) && writeFile(path, content);
}

// A null array when the file cannot be read.
inline QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// "<missing>" when the file cannot be read, so that a missing file never equals an empty one.
inline QByteArray readFileOrMissing(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

}
