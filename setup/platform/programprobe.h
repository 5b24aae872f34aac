#pragma once

#include <QStringList>

// The names among the given ones that "which" does not find. The probes run side by side under one
// shared deadline of msecs; a probe still running then counts as missing and is stopped, so none
// outlives the call. The order of the names is kept.
QStringList findMissingPrograms(const QStringList& names, int msecs = 1000);
