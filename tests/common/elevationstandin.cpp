#include "common/elevationstandin.h"

#include "common/testfiles.h"

#include <QDir>
#include <QFile>

bool ElevationStandIn::make(const QByteArray& body)
{
    // The script is run by others too, but writable by its owner alone.
    return tools.isValid()
        && QFile::setPermissions(
            tools.path(), QFile::permissions(tools.path()) | QFileDevice::ExeOther | QFileDevice::ReadOther)
        && testfiles::writeFile(program(), "#!/bin/sh\n" + body, 0705) && QDir(tools.path()).mkdir("work")
        && QFile::setPermissions(work(), QFileDevice::Permissions(0x7777));
}
