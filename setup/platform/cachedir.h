#pragma once

#include <QString>

// The per-user cache directory for downloaded packages, without a trailing "/": "Library/Caches/MORVSM"
// in the home directory on macOS, "MORVSM" in the XDG cache directory ($XDG_CACHE_HOME, else
// ~/.cache) elsewhere. Empty when the platform names none. Nothing is made.
QString userCacheDirectory();

// Makes the directory when it is missing (its last step with mode 0700) and checks that it is fit
// to hold files that are run later, perhaps as root: a real directory, not a link, owned by the
// running user and writable by nobody else, below directories that no other account can change
// (owned by root or the user, not writable by group or others unless sticky). The one check of the setup's
// own directories. Empty when fit, else the reason, naming the directory.
QString ensurePrivateDirectory(const QString& path);
