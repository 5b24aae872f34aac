/*
 * Keeps a map under one settings key, from each installation directory's cleaned absolute path to
 * the refs whose unpack started there and has not yet succeeded. started adds refs before an
 * unpack and succeeded removes them after it, each rewriting the whole map and syncing at once;
 * unfinished reads them back.
 */
#include "components/setup_unpackrecord.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QVariantMap>

namespace {

const char recordKey[] = "unpacks/unfinished";

// "dest/morv-9/" and "dest/morv-9" name one installation.
QString keyOf(const QString& installDir)
{
    return QDir::cleanPath(QFileInfo(installDir).absoluteFilePath());
}

} // namespace

CUnpackRecord::CUnpackRecord(QSettings* settings)
    : settings(settings)
{
}

void CUnpackRecord::started(const QString& installDir, const QStringList& refs)
{
    if (!settings || refs.isEmpty())
        return;
    // The whole map is read, changed and written back, so other installations' entries carry over
    // unchanged.
    QVariantMap record = settings->value(QLatin1String(recordKey)).toMap();
    QStringList pending = record.value(keyOf(installDir)).toStringList();
    // A ref already pending is not added again, so starting it twice records it once.
    for (const QString& ref : refs) {
        if (!pending.contains(ref))
            pending << ref;
    }
    record.insert(keyOf(installDir), pending);
    settings->setValue(QLatin1String(recordKey), record);
    // On disk before the unpack writes anything: a power cut must not lose it.
    settings->sync();
}

void CUnpackRecord::succeeded(const QString& installDir, const QStringList& refs)
{
    if (!settings)
        return;
    QVariantMap record = settings->value(QLatin1String(recordKey)).toMap();
    QStringList pending = record.value(keyOf(installDir)).toStringList();
    for (const QString& ref : refs)
        pending.removeAll(ref);
    // An installation with nothing pending loses its entry, and an empty map removes the key
    // itself, so a run that fully succeeded leaves no trace.
    if (pending.isEmpty())
        record.remove(keyOf(installDir));
    else
        record.insert(keyOf(installDir), pending);
    if (record.isEmpty())
        settings->remove(QLatin1String(recordKey));
    else
        settings->setValue(QLatin1String(recordKey), record);
    settings->sync();
}

QStringList CUnpackRecord::unfinished(const QString& installDir) const
{
    // An empty installDir is answered with no refs before any lookup.
    if (!settings || installDir.isEmpty())
        return QStringList();
    return settings->value(QLatin1String(recordKey)).toMap().value(keyOf(installDir)).toStringList();
}
