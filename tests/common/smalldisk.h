#pragma once

#include <QByteArray>
#include <QString>

// A small file system of its own (a tmpfs) on a directory, for tests of a full disk: mounted when
// the object is made, where the test may mount one (as root in CI), and unmounted when it goes.
class SmallDisk {
public:
    // Makes the directory if it is missing.
    SmallDisk(const QString& directory, qint64 bytes);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool isMounted() const { return mounted; }
    // Why the disk is not mounted, for QSKIP.
    const char* skipReason() const { return reason.constData(); }
    // Before the object goes, for a test that looks at the directory without the disk.
    void unmount();

private:
    const QString directory;
    bool mounted = false;
    QByteArray reason;
};
