#pragma once

#include "common/testfiles.h"

#include <QFile>
#include <QFileInfo>
#include <QString>

#include <sys/stat.h>
#include <unistd.h>

// Why a row that needs the setuid stand-in skips when installSetuidPkexec gives nothing.
inline const char setuidPkexecUnavailable[]
    = "a setuid program cannot be made here: needs root and a file system without nosuid";

// The stand-in for pkexec made setuid root in dir (which others must be able to search), with the
// shell commands of hook run as the calling user while it "asks"; empty hook: none. Returns its
// path, or an empty text when setuid programs cannot run there (not root, or a nosuid mount).
inline QString installSetuidPkexec(const QString& dir, const QByteArray& hook)
{
    if (::geteuid() != 0)
        return QString();
    const QString program = dir + QStringLiteral("/pkexec");
    QFile::remove(program);
    if (!QFile::copy(QStringLiteral(MORV_FAKE_PKEXEC), program)
        || ::chmod(QFile::encodeName(program).constData(), 04755) != 0)
        return QString();
    if (!hook.isEmpty() && !testfiles::writeFile(dir + QStringLiteral("/hook"), "#!/bin/sh\n" + hook, 0644))
        return QString();
    return program;
}
