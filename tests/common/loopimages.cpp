/*
 * Makes, mounts and copies small ext4 images on loop devices through the external tools mkfs.ext4,
 * mount, umount, cp and sync, each run by runTool with a two-minute limit. unavailableReason tries
 * the whole chain once on a probe image. mountedInstallation puts a template installation on a
 * fresh image and records its mount point. cutCopy copies a mounted image's file and mounts the
 * copy. Every recorded mount point is unmounted by unmount or by the destructor.
 */
#include "common/loopimages.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <unistd.h>

namespace {

const int toolTimeoutMs = 120000;

} // namespace

LoopImages::LoopImages(const QString& workDir, qint64 imageSize, const QString& mountOptions)
    : workDir(workDir)
    , imageSize(imageSize)
    , mountOptions(mountOptions)
{
}

LoopImages::~LoopImages()
{
    for (const QString& root : qAsConst(mounts))
        runTool(QStringLiteral("umount"), {root});
}

int LoopImages::runTool(const QString& program, const QStringList& arguments, QString* output)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // A timeout or a crash gives -1, so callers that compare against zero treat both as failure.
    // The output is read only after the program ends, with errors merged into it.
    if (!process.waitForFinished(toolTimeoutMs) || process.exitStatus() != QProcess::NormalExit)
        return -1;
    if (output)
        *output = QString::fromLocal8Bit(process.readAll()).trimmed();
    return process.exitCode();
}

QString LoopImages::loopOptions() const
{
    // For example, the options "noatime" give "loop,noatime".
    return mountOptions.isEmpty() ? QStringLiteral("loop") : QStringLiteral("loop,") + mountOptions;
}

QString LoopImages::unavailableReason()
{
    if (::geteuid() != 0)
        return QStringLiteral("not run as root: no ext4 image can be mounted");
    QString output;
    const QString probe = QDir(workDir).filePath(QStringLiteral("probe.img"));
    const QString mountPoint = QDir(workDir).filePath(QStringLiteral("probe"));
    QFile image(probe);
    QString reason;
    // The checks run in order and stop at the first failure. The probe is unmounted only when it
    // was mounted, and the probe file is removed whatever happened.
    if (!QDir().mkpath(mountPoint) || !image.open(QIODevice::WriteOnly) || !image.resize(imageSize))
        reason = QStringLiteral("cannot make an image file");
    else if (runTool(QStringLiteral("mkfs.ext4"), {"-q", "-F", probe}, &output) != 0)
        reason = QStringLiteral("mkfs.ext4 cannot make an ext4 image: ") + output;
    else if (runTool(QStringLiteral("mount"), {"-o", loopOptions(), probe, mountPoint}, &output) != 0)
        reason = QStringLiteral("cannot mount an ext4 image on a loop device: ") + output;
    else
        runTool(QStringLiteral("umount"), {mountPoint});
    image.close();
    QFile::remove(probe);
    return reason;
}

QString LoopImages::mountedInstallation(const QString& name, const QString& templateRoot, QString* image)
{
    *image = QDir(workDir).filePath(name + QStringLiteral(".img"));
    const QString root = QDir(workDir).filePath(name);
    QFile file(*image);
    if (!QDir().mkpath(root) || !file.open(QIODevice::WriteOnly) || !file.resize(imageSize))
        return QString();
    file.close();
    if (runTool(QStringLiteral("mkfs.ext4"), {"-q", "-F", *image}) != 0
        || runTool(QStringLiteral("mount"), {"-o", loopOptions(), *image, root}) != 0)
        return QString();
    // The mount point is recorded as soon as the mount succeeds, so the destructor unmounts it
    // even when the copy or sync below fails.
    mounts << root;
    // What the test put there is on disk before the run begins.
    if (runTool(QStringLiteral("cp"), {"-a", templateRoot + "/morv-9", root + "/morv-9"}) != 0
        || runTool(QStringLiteral("sync"), {"-f", root + "/morv-9"}) != 0)
        return QString();
    return root;
}

QString LoopImages::cutCopy(const QString& image, const QString& name)
{
    const QString copy = QDir(workDir).filePath(name + QStringLiteral("-cut.img"));
    const QString root = QDir(workDir).filePath(name + QStringLiteral("-cut"));
    // Read through the loop device's backing file, the copy holds what the file system has
    // written to its device, and nothing that waits in its own cache: a power cut's disk.
    if (!QDir().mkpath(root) || runTool(QStringLiteral("cp"), {image, copy}) != 0
        || runTool(QStringLiteral("mount"), {"-o", "loop", copy, root}) != 0)
        return QString();
    mounts << root;
    return root;
}

void LoopImages::unmount(const QString& root)
{
    runTool(QStringLiteral("umount"), {root});
    mounts.removeAll(root);
}
