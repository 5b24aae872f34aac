#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <sys/stat.h>

// Whole files as the tests write and read them.
namespace testfiles {

// Set exactly rather than left to the umask, so that a tree's modes are the same on every machine.
const int defaultFileMode = 0664;

// The missing parent directories are made first; the file gets the mode whatever it had before.
inline bool writeFile(const QString& path, const QByteArray& content, int mode = defaultFileMode)
{
    if (!QDir().mkpath(QFileInfo(path).path()))
        return false;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.flush())
        return false;
    file.close();
    return ::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0;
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

} // namespace testfiles
