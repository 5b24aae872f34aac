#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class CCompData;

// The paths that uninstalling the component deletes in the installation below base (the
// directory that holds "morv-9"): its uninstall entries, absolute and cleaned, that lie inside
// base; whether they exist is the caller's question. An entry that names base itself or a place
// outside it is left out: nothing there is the component's own.
QStringList uninstallPaths(const CCompData* component, const QString& base);

// Why the chosen removals cannot go ahead: a path that uninstalling one component deletes holds
// an installed component that stays chosen, which would go with it unasked. Empty when none does.
QString removalConflict(const QList<CCompData*>& components, const QString& base);
