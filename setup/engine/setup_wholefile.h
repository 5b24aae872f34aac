#pragma once

#include <QByteArray>
#include <QSaveFile>
#include <QString>

// A file written whole under a temporary name, which takes the file's name only once all of it is
// on disk. QSaveFile alone does not promise that: its commit() goes ahead when the flush at its
// close fails, and a write that a full disk cuts short leaves no reason, so on a full disk it can
// put an empty or cut file in place of a sound one and report success. Here the file is written
// unbuffered, each write is tried again for its rest until it is done or fails with the system's
// reason, and finish() flushes, syncs and checks before it commits. Every whole file of the
// program is written through it.
class CWholeFile : public QSaveFile {
    Q_DISABLE_COPY(CWholeFile)

public:
    explicit CWholeFile(const QString& path);

    // Opens the temporary file for writing; false with reason() set when it cannot be made.
    bool open();
    // Flushes, syncs, checks and commits: empty on success, else the reason. On failure nothing
    // has replaced the old file, and the temporary one is gone.
    QString finish();
    // The system's reason for the last failure.
    QString reason() const;

protected:
    qint64 writeData(const char* data, qint64 size) override;

private:
    using QSaveFile::open;
    QString syncError;
};

// Writes bytes as the whole new content of the file at path, with the permissions given (the
// defaults of a new file when there are none): empty on success, else the reason, the old file
// then being as it was.
QString writeWholeFile(const QString& path, const QByteArray& bytes,
    QFileDevice::Permissions permissions = QFileDevice::Permissions());
