#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

// The installation and the served directories of the automatic-update tests: a small suite with
// a log of an earlier run, and distributions of updates made with the package tool.
namespace autosuite {

using Tree = QMap<QString, QByteArray>;

// What "update.log" holds before the first run of a test.
extern const QByteArray earlierLog;
// The suite's files below morv-9 as installed, and as the first update changes them.
extern const Tree installedSuite;
extern const Tree firstUpdate;

// The installation tree at root with the installed suite, the earlier log and an empty catalogue.
bool makeSuite(const QString& root);

// One update: the package tool packs files (below morv-9) into dir/id.pck and records it in
// dir's updates.xml.
bool addUpdate(const QString& dir, const QString& id, const QString& description, const Tree& files,
    const QString& date);
// The first update, u001 "Faster solver" of 2026-01-05.
bool addFirstUpdate(const QString& dir);

// A served directory name below served, with the task file and an empty catalogue, or one that
// lists the first update; empty when it cannot be made.
QString newDistribution(const QString& served, const QString& name, bool withFirstUpdate = false);

}
