#pragma once

#include "common/testfiles.h"
#include "common/testpaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

// The stand-in for pkexec made setuid root, with the shell commands of hook run as the calling
// user while it "asks" (empty hook: none). It goes into a directory of its own where setuid works
// and that nobody may search: the temporary directory, or a directory of the build tree when the
// temporary directory is on a nosuid mount (as a tmpfs /tmp often is). program() is empty when
// there is no such place, and unavailable() says why, for QSKIP.
class SetuidPkexec {
public:
    explicit SetuidPkexec(const QByteArray& hook)
    {
        if (::geteuid() != 0) {
            why = QStringLiteral("a setuid program cannot be made here: this run is not root");
            return;
        }
        QStringList refused;
        for (const QString& base : {QDir::tempPath(), testpaths::buildDir()}) {
            const QString cause = unfitBase(base);
            if (!cause.isEmpty()) {
                refused << base + QStringLiteral(" ") + cause;
                continue;
            }
            dir = std::make_unique<QTemporaryDir>(base + QStringLiteral("/setuid-XXXXXX"));
            if (dir->isValid() && ::chmod(QFile::encodeName(dir->path()).constData(), 0755) == 0
                && install(hook))
                return;
            refused << base + QStringLiteral(" cannot take the program");
            dir.reset();
        }
        why = QStringLiteral("a setuid program cannot be made here: ") + refused.join(QStringLiteral("; "));
    }

    QString program() const { return path; }
    QString unavailable() const { return why; }

private:
    // Why a setuid program in a new directory below base would not run as root for nobody.
    static QString unfitBase(const QString& base)
    {
        struct statvfs mount;
        if (::statvfs(QFile::encodeName(base).constData(), &mount) != 0)
            return QStringLiteral("cannot be examined");
        if (mount.f_flag & ST_NOSUID)
            return QStringLiteral("is on a nosuid mount");
        for (QString step = QDir::cleanPath(QFileInfo(base).absoluteFilePath());;
             step = QFileInfo(step).path()) {
            struct stat entry;
            if (::stat(QFile::encodeName(step).constData(), &entry) != 0 || !(entry.st_mode & S_IXOTH))
                return QStringLiteral("cannot be searched by others");
            if (step == QLatin1String("/"))
                break;
        }
        return QString();
    }

    bool install(const QByteArray& hook)
    {
        const QString program = dir->path() + QStringLiteral("/pkexec");
        if (!QFile::copy(QStringLiteral(MORV_FAKE_PKEXEC), program)
            || ::chmod(QFile::encodeName(program).constData(), 04755) != 0)
            return false;
        if (!hook.isEmpty()
            && !testfiles::writeFile(dir->path() + QStringLiteral("/hook"), "#!/bin/sh\n" + hook, 0644))
            return false;
        path = program;
        return true;
    }

    std::unique_ptr<QTemporaryDir> dir;
    QString path;
    QString why;
};
