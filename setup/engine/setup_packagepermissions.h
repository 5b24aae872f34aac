#pragma once

#include <QString>

// The permission values of package entries and the file modes they stand for.

// The bits of a file mode that a permission setting may change, set-id and sticky bits included.
static const unsigned modePermissionBits = 07777;

// The value of a permission word: "exe…" and "dat…" in any case, else a hexadecimal number
// (with or without "0x" and leading zeros) of at most 0xFFFF. ok is cleared (never set)
// when the word is none of these.
int permissionFromWord(const QString& word, int exePerm, int datPerm, bool& ok);

// Permission values and file modes. A value read from a mode carries the owner's rights in
// both the owner and the current-user bits, whoever runs the program (access() would answer
// yes for an administrator); given to a file, either set of bits sets the owner's.
int permissionsFromMode(unsigned mode);
unsigned modeFromPermissions(int value);
// The value of the file at path (links followed), or -1 when it cannot be read.
int permissionsOfFile(const QString& path);
