#include "engine/setup_wholefile.h"
#include "platform/systemerror.h"

#include <cerrno>

#include <unistd.h>

CWholeFile::CWholeFile(const QString& path)
    : QSaveFile(path)
{
}

bool CWholeFile::open()
{
    syncError.clear();
    return QSaveFile::open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

qint64 CWholeFile::writeData(const char* data, qint64 size)
{
    // A short write is no failure to Qt and sets no reason; the write of the rest that follows it
    // fails with the system's own.
    qint64 done = 0;
    while (done < size) {
        const qint64 written = QSaveFile::writeData(data + done, size - done);
        if (written <= 0)
            return done > 0 ? done : -1;
        done += written;
    }
    return done;
}

QString CWholeFile::finish()
{
    if (!isOpen())
        return reason();
    if (!flush() || error() != QFileDevice::NoError) {
        const QString why = reason();
        cancelWriting();
        return why;
    }
    // commit() syncs too, but takes no notice of a failure.
    if (::fsync(handle()) != 0 && errno != EINVAL) {
        syncError = platform::systemReason(errno);
        cancelWriting();
        return syncError;
    }
    if (!commit())
        return reason();
    return QString();
}

QString CWholeFile::reason() const
{
    return syncError.isEmpty() ? errorString() : syncError;
}

QString writeWholeFile(const QString& path, const QByteArray& bytes, QFileDevice::Permissions permissions)
{
    CWholeFile file(path);
    if (!file.open())
        return file.reason();
    if (permissions != QFileDevice::Permissions())
        file.setPermissions(permissions);
    if (file.write(bytes) != bytes.size()) {
        const QString why = file.reason();
        file.cancelWriting();
        return why;
    }
    return file.finish();
}
