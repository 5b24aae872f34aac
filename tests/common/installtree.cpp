/*
 * Derives the paths of an installation below a root, copies the built program into it, and runs
 * that copy with an environment kept inside the root. Call make before run, because run starts the
 * copy at program(root).
 */
#include "installtree.h"

#include "testpaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace installtree {

QString installDir(const QString& root)
{
    return root + QStringLiteral("/morv-9");
}

QString restoreDir(const QString& root)
{
    return installDir(root) + QStringLiteral("/restore");
}

QString program(const QString& root)
{
    return installDir(root) + QStringLiteral("/bin/morvsm");
}

bool make(const QString& root, bool restore)
{
    if (!QDir().mkpath(installDir(root) + QStringLiteral("/bin")))
        return false;
    if (restore && !QDir().mkpath(restoreDir(root)))
        return false;
    // QFile::copy does not overwrite an existing file, so the old copy is removed first; a second
    // make on the same root then replaces the program.
    QFile::remove(program(root));
    return QFile::copy(testpaths::morvsm(), program(root));
}

QProcessEnvironment environment(const QString& root)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), root + QStringLiteral("/home"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // The session bus address and MORV are dropped from the outer environment, so the child does
    // not inherit them.
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    env.remove(QStringLiteral("MORV"));
    return env;
}

Run run(const QString& root, const QStringList& arguments, int timeoutMs)
{
    programrun::Options options;
    options.environment = environment(root);
    options.workingDirectory = root;
    options.timeoutMs = timeoutMs;
    return programrun::run(program(root), arguments, options);
}

}
