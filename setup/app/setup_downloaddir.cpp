/*
 * Caches the first non-empty directory that CSetupDirPage returns; while none is kept, each path
 * or refusal call asks again.
 */
#include "app/setup_downloaddir.h"

#include "components/setup_dirpage.h"

QString CSetupDownloadDirectory::path()
{
    check();
    return kept;
}

QString CSetupDownloadDirectory::refusal()
{
    check();
    return lastRefusal;
}

void CSetupDownloadDirectory::check()
{
    if (!kept.isEmpty())
        return;
    lastRefusal.clear();
    kept = CSetupDirPage::getTmpDirectory(&lastRefusal);
}
