/*
 * Mounts a tmpfs of the given size on the directory with the mount command, keeps whether that
 * worked and the reason it did not, and lazily unmounts it on request or when the object goes.
 */
#include "common/smalldisk.h"

#include "common/programrun.h"

#include <QDir>

SmallDisk::SmallDisk(const QString& directory, qint64 bytes)
    : directory(directory)
{
    QDir().mkpath(directory);
    const programrun::Run run = programrun::run(QStringLiteral("mount"),
        {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
            QStringLiteral("size=%1").arg(bytes), QStringLiteral("tmpfs"), directory});
    // Only a mount command that ended by itself with code 0 counts; a timeout or crash gives -1
    // and so no disk.
    mounted = run.normalExitCode() == 0;
    if (!mounted) {
        const QByteArray said = run.err.trimmed();
        reason = "mounting a small file system is not permitted here"
            + (said.isEmpty() ? QByteArray() : ": " + said);
    }
}

SmallDisk::~SmallDisk()
{
    unmount();
}

void SmallDisk::unmount()
{
    // Lazily, so that a file the test still holds open cannot keep the disk mounted.
    if (mounted)
        programrun::run(QStringLiteral("umount"), {QStringLiteral("-l"), directory});
    // Cleared even when nothing was mounted, so the destructor after an explicit unmount() runs no
    // second umount.
    mounted = false;
}
