#pragma once

#include <QString>

// The per-user directory of a run's downloads and installation files, checked once: the first
// answer that passes is kept for the whole run, by its resolved path, so that every page works in
// the one directory that was checked, whatever a link on the way to it says later. A refusal is
// not kept, so that the user can mend the directory and try again.
class CSetupDownloadDirectory {
    Q_DISABLE_COPY(CSetupDownloadDirectory)

public:
    CSetupDownloadDirectory() = default;

    // The directory; empty while it is refused.
    QString path();
    // Why the last check refused it; empty once a directory is kept.
    QString refusal();

private:
    void check();

    QString kept;
    QString lastRefusal;
};
