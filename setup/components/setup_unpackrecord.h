#pragma once

#include <QString>
#include <QStringList>

class QSettings;

// The components whose unpack was started in an installation directory and has not ended in
// success, kept in the stored settings from the moment the unpack starts. The unpack script
// writes a component's verify files before the rest, so that they alone cannot tell a whole
// component from one that a full disk or a stop cut short.
class CUnpackRecord {
public:
    // Without settings nothing is kept and nothing is known.
    explicit CUnpackRecord(QSettings* settings);

    void started(const QString& installDir, const QStringList& refs);
    void succeeded(const QString& installDir, const QStringList& refs);
    // The refs whose unpack in installDir did not end in success.
    QStringList unfinished(const QString& installDir) const;

private:
    QSettings* settings;
};
