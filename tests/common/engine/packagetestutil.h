#pragma once

// Helpers shared by the package tests: packages assembled byte by byte from the layout,
// and snapshots of a directory tree (types, modes, contents, link texts).

#include "common/testfiles.h"
#include "engine/setup_fileops.h"
#include "engine/setup_packageformat.h"

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <sys/stat.h>
#include <unistd.h>

namespace packagetest {

// A package written field by field as the format describes it, without QDataStream.
class GoldenPackage {
public:
    GoldenPackage& int32(quint32 value)
    {
        bytes.append(char(value >> 24))
            .append(char(value >> 16))
            .append(char(value >> 8))
            .append(char(value));
        return *this;
    }
    GoldenPackage& text(const QString& value)
    {
        int32(quint32(value.size() * 2));
        for (QChar c : value)
            bytes.append(char(c.unicode() >> 8)).append(char(c.unicode() & 0xFF));
        return *this;
    }
    GoldenPackage& nullText() { return int32(0xFFFFFFFFu); }
    GoldenPackage& list(const QStringList& values)
    {
        int32(quint32(values.size()));
        for (const QString& value : values)
            text(value);
        return *this;
    }
    // Qt's compressed form: the length in 4 bytes big-endian, then the zlib stream;
    // an empty content is the four zero bytes alone.
    GoldenPackage& content(const QByteArray& data)
    {
        const QByteArray packed = data.isEmpty() ? QByteArray(4, '\0') : qCompress(data, 9);
        int32(quint32(packed.size()));
        bytes.append(packed);
        return *this;
    }
    GoldenPackage& raw(const QByteArray& data)
    {
        bytes.append(data);
        return *this;
    }
    bool save(const QString& path) const { return testfiles::writeFile(path, bytes); }

    QByteArray bytes;
};

// The package tests write and read their trees with the common helpers.
using testfiles::readFile;
using testfiles::writeFile;

inline bool makeLink(const QString& target, const QString& path)
{
    QDir().mkpath(QFileInfo(path).path());
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()) == 0;
}

inline int modeOf(const QString& path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 07777);
}

// One line per entry below root: its relative path, its kind, mode and content or link text.
inline QMap<QString, QString> snapshot(const QString& root)
{
    QMap<QString, QString> result;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(root).relativeFilePath(path);
        const QFileInfo info = it.fileInfo();
        if (info.isSymLink())
            result.insert(relative, QStringLiteral("link -> ") + engine::linkText(path));
        else if (info.isDir())
            result.insert(relative, QStringLiteral("dir %1").arg(modeOf(path), 0, 8));
        else
            result.insert(relative,
                QStringLiteral("file %1 ").arg(modeOf(path), 0, 8)
                    + QString::fromLatin1(readFile(path).toHex()));
    }
    return result;
}

// Writes to the file until its file system is full.
inline void fillUp(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return;
    const QByteArray block(4096, 'f');
    while (file.write(block) == block.size()) { }
    const QByteArray byte(1, 'f');
    while (file.write(byte) == 1) { }
}

// Runs a program (mount, umount) and tells whether it succeeded.
inline bool run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
}

} // namespace packagetest
