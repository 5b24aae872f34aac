#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

// Points the stored settings of the test program, and of every program it starts, at a private
// directory for as long as the object lives; made before the first settings object.
class IsolatedSettings {
public:
    IsolatedSettings();
    ~IsolatedSettings();

    bool isValid() const { return dir.isValid(); }
    QString path() const { return dir.path(); }

private:
    QTemporaryDir dir;
    QByteArray previous;
    bool hadPrevious = false;
};
