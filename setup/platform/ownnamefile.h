#pragma once

#include <QByteArray>
#include <QString>

// Writes bytes as the whole content of the file named path, at that name only, for a path that
// may lie in a directory that others can write (the result file of a check that root runs from
// cron). Nothing under the name is followed: a link there is refused, and so is a file of another
// account in a directory that others can write, so that no one can point the write at a file of
// their choice. A new or plain file is written aside and renamed into place; a named pipe or a
// device named as it stands is written as it is, and so is one of the process's own descriptors
// named as /dev/fd/N (what a script's process substitution hands over). Empty on success, else
// the reason, nothing having been changed then.
QString writeAtOwnName(const QString& path, const QByteArray& bytes);
