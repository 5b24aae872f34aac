#pragma once

// Under a file-size limit (ulimit -f) the system ends a process that writes past it, silently.
// With the signal ignored the write fails instead, with its reason ("File too large"), which the
// program reports like any other failed write. Called once at start.
void ignoreFileSizeSignal();
