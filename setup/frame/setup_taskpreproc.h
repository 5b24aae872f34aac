#pragma once

#include <QDomDocument>
#include <QDomElement>
#include <QString>
#include <QStringList>

// Graphical setup adapts the downloaded task file to this machine and command line before any page
// reads it: condition values become "yes"/"no", switched-off elements go, default directories are set.

// Directory holding the enclosing "morv-9" installation of the running program; empty outside one.
extern QString masterDirPath;
// Words that the terms of a condition value are matched against.
extern QStringList conditions;

void taskPreProc(bool expert, QString oskey, QDomDocument doc);
void setConditions(bool expert, QString oskey);
void translateAttributes(QDomElement element);
void filterElements(QDomElement element);
void patchDefaultDirs(QDomElement element);

// The directory that holds the innermost ancestor named "morv-9" of the given program path, or an
// empty text when there is none.
QString findMasterDirectory(const QString& programPath);
// True when the text is a condition value: after trimming it begins with "?".
bool isConditionValue(const QString& value);
// Evaluates a condition value against the given words ("a:b|c" means a and b, or c).
bool evaluateCondition(const QString& value, const QStringList& words);
