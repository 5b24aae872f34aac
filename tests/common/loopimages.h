#pragma once

#include <QString>
#include <QStringList>

// Small ext4 images on loop devices, for tests that look at what a power cut leaves on a disk:
// an installation is copied onto an image of its own, and a copy of the image taken while it is
// mounted holds only what the file system has written to its device. Every mount is undone when
// the object goes.
class LoopImages {
public:
    // Images of imageSize bytes in workDir, mounted with mountOptions (after "loop").
    LoopImages(const QString& workDir, qint64 imageSize, const QString& mountOptions = QString());
    ~LoopImages();
    LoopImages(const LoopImages&) = delete;
    LoopImages& operator=(const LoopImages&) = delete;

    // Why no image can be made and mounted here, or empty when one can (tried once).
    QString unavailableReason();
    // A copy of templateRoot's "morv-9" on a new image, mounted at workDir/name and on disk
    // before it is returned; empty when it cannot be made. image gets the image file.
    QString mountedInstallation(const QString& name, const QString& templateRoot, QString* image);
    // The image as a power cut at this moment leaves it, mounted at a mount point of its own.
    QString cutCopy(const QString& image, const QString& name);
    void unmount(const QString& root);

    // The exit code of a program, with its output; -1 when it did not run or end.
    static int runTool(const QString& program, const QStringList& arguments, QString* output = nullptr);

private:
    QString loopOptions() const;

    const QString workDir;
    const qint64 imageSize;
    const QString mountOptions;
    QStringList mounts;
};
