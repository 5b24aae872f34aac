#pragma once

#include <QString>

// The per-user cache directory for downloaded packages, without a trailing "/": "Library/Caches/MORVSM"
// in the home directory on macOS, "MORVSM" in the XDG cache directory ($XDG_CACHE_HOME, else
// ~/.cache) elsewhere. Empty when the platform names none. Nothing is made.
QString userCacheDirectory();
