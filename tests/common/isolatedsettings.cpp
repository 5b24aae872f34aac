#include "isolatedsettings.h"

#include <QSettings>

IsolatedSettings::IsolatedSettings()
    : previous(qgetenv("XDG_CONFIG_HOME"))
    , hadPrevious(qEnvironmentVariableIsSet("XDG_CONFIG_HOME"))
{
    // The environment reaches child processes; the paths cover settings objects of this process
    // whatever their format.
    qputenv("XDG_CONFIG_HOME", dir.path().toUtf8());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.path());
}

IsolatedSettings::~IsolatedSettings()
{
    if (hadPrevious)
        qputenv("XDG_CONFIG_HOME", previous);
    else
        qunsetenv("XDG_CONFIG_HOME");
}
