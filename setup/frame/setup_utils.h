#pragma once

#include <QPalette>
#include <QString>
#include <QtGlobal>

// What writeAccess finds for the nearest existing directory of a path.
enum WriteAccess : int {
    AccessNone = 0, // its owner lacks read, write or execute permission, or none exists
    AccessRootOwned = 1, // owned by "root"
    AccessOtherOwner = 2, // owned by someone other than $USER
    AccessOwnedByUser = 3 // owned by $USER
};
WriteAccess writeAccess(QString path);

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
