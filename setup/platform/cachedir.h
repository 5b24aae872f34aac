#pragma once

#include <QString>

// The per-user cache directory for downloaded packages, without a trailing "/": "Library/Caches/MORVSM"
// in the home directory on macOS, "MORVSM" in the XDG cache directory ($XDG_CACHE_HOME when it is an
// absolute path, else ~/.cache) elsewhere. Empty when the platform names none. Nothing is made.
QString userCacheDirectory();

// Makes the directory when it is missing (every missing step with mode 0700, whatever the umask)
// and checks that it is fit to hold files that are run later, perhaps as root: a real directory,
// not a link, owned by the running user and writable by nobody else, reached through entries
// that belong to root or the user and lie in directories that no other account can change (owned
// by root or the user, not writable by group or others unless sticky; a group with no member but
// the directory's owner, a user private group, counts as the owner's). The path counts as given,
// links and the directories they lead through alike. The one check of the setup's own
// directories. Empty when fit, else the reason, naming the directory; when fit, resolved takes the
// path with every link resolved, which is the one to use from then on. cannotBeMade tells a
// directory that is not there and could not be made (a file in the way, a read-only parent) from
// one that is refused.
QString ensurePrivateDirectory(
    const QString& path, QString* resolved = nullptr, bool* cannotBeMade = nullptr);
