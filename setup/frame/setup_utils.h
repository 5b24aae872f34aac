#pragma once

#include <QPalette>
#include <QString>
#include <QtGlobal>

// For the nearest existing directory of path: 0 when its owner lacks read, write or
// execute permission (or none exists), 1 when owned by "root", 3 when owned by $USER, else 2.
int writeAccess(QString path);

// The path of name in the program's own directory.
QString getAppFilePath(QString name);

// The installation directory holding the program's directory, ending in "morv-9/", or empty.
QString getSetupDir();

// "restore/" inside dir (which ends in "/"), or inside getSetupDir() when dir is empty; empty when neither.
QString getRestoreDir(const QString& dir);

// A byte count in B, KB, MB, GB or TB of 1000-steps.
QString getSizeString(qint64 bytes);

// An HTML message as plain text wrapped at width, continuation lines starting with indent.
QString html2plain(const QString& html, const QString& indent, int width);

// The palette of a log view: light text on black in every colour group, so that the log stays
// readable while another window (a message box) is active, and when the view is disabled.
QPalette logViewPalette(QPalette palette);
