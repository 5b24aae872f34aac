#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

// A shell script standing in for pkexec, for a test program run again as nobody: it lies in a
// directory that others may enter and read, beside a directory "work" that everyone may write.
class ElevationStandIn {
public:
    // The script's body after its "#!/bin/sh" line; false when anything could not be made.
    bool make(const QByteArray& body);

    QString program() const { return tools.filePath(QStringLiteral("pkexec-stand-in")); }
    QString work() const { return tools.filePath(QStringLiteral("work")); }

private:
    QTemporaryDir tools;
};
