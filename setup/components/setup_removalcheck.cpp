/*
 * Checks whether uninstalling installed components would also delete components that stay.
 * uninstallPaths turns each uninstall entry into an absolute, cleaned path inside base. placesOf
 * gives a component's directory and its verify paths. removalConflict compares every installed,
 * unticked component with every installed, ticked one, and reports the first deleted path that
 * holds a kept place.
 */
#include "components/setup_removalcheck.h"

#include "components/setup_compdata.h"

#include <QDir>

namespace {

QString joinedPath(const QString& base, const QString& path)
{
    return QDir::cleanPath(QDir(base).absoluteFilePath(path));
}

// Whether inner is outer or lies inside it.
bool holds(const QString& outer, const QString& inner)
{
    // The added separator keeps "/a/bc" from counting as inside "/a/b". The root already ends in
    // "/", so it is used as it stands.
    return inner == outer || inner.startsWith(outer == QLatin1String("/") ? outer : outer + QLatin1Char('/'));
}

// The component's directory and what its verify list names there: where its files lie.
QStringList placesOf(const CCompData* component, const QString& base)
{
    const QString dir = joinedPath(base, component->subdir);
    QStringList places {dir};
    for (const QString& path : component->verify)
        places << joinedPath(dir, path);
    return places;
}

} // namespace

QStringList uninstallPaths(const CCompData* component, const QString& base)
{
    const QString dest = QDir::cleanPath(QDir(base).absolutePath());
    QStringList paths;
    for (const QString& text : component->uninstall) {
        const QString path = joinedPath(dest, text);
        // A blank entry resolves to dest itself, and ".." resolves to a directory that holds dest;
        // both are skipped like entries outside dest.
        if (text.trimmed().isEmpty() || holds(path, dest) || !holds(dest, path))
            continue;
        if (!paths.contains(path))
            paths << path;
    }
    return paths;
}

QString removalConflict(const QList<CCompData*>& components, const QString& base)
{
    for (const CCompData* removed : components) {
        // Only an installed component the user has cleared is being removed.
        if (!removed->fixed || removed->select != CCompData::NotSelected)
            continue;
        const QStringList deleted = uninstallPaths(removed, base);
        for (const CCompData* kept : components) {
            if (kept == removed || !kept->fixed || kept->select == CCompData::NotSelected)
                continue;
            for (const QString& place : placesOf(kept, base)) {
                for (const QString& path : deleted) {
                    // The first hit ends the search, so only one conflict is ever reported.
                    if (!holds(path, place))
                        continue;
                    return QStringLiteral("%1 cannot be uninstalled while %2 stays: uninstalling %1 deletes "
                                          "%3, which holds %2. Untick %2 too, or keep %1.")
                        .arg(removed->name, kept->name, path);
                }
            }
        }
    }
    return QString();
}
