#pragma once

#include <QString>

// Adds the suite's environment set-up to one shell start-up file: lines that source the set-up
// script of an older installation directory become comments, and the line that sources the
// current one is appended unless the file holds it. Returns true when the file was changed; the
// previous version is then kept beside it with ".back" appended. A missing file stays missing.
// command is "." or "source", kind "sh" or "csh", binDir the installation's "bin" directory. A
// change that cannot be written (a full disk) leaves the file as it was and sets failure to the
// cause.
bool editStartupFile(const QString& rcPath, const QString& binDir, const QString& command,
    const QString& kind, QString* failure = nullptr);

// Takes out of one start-up file the block that editStartupFile added for binDir (its comment
// line and the set-up line after it), for an installation that is gone; the user's own lines,
// a set-up line without the comment among them, stay as they are. Returns true when the file was
// changed, with the previous version kept beside it as by editStartupFile and the mode kept.
bool removeStartupBlock(const QString& rcPath, const QString& binDir, const QString& command,
    const QString& kind, QString* failure = nullptr);

// The set-up line, with its line end.
QString startupLine(const QString& binDir, const QString& command, const QString& kind);
