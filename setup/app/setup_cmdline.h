#pragma once

#include <QString>
#include <QStringList>

// What the command line asks for. Reading it has no side effects, so that every
// rule can be checked without starting a run.
struct SetupCommandLine {
    enum Action { Run, PrintVersion, PrintUsage };

    Action action = Run;
    int mode = -1; // -1 graphical setup, else RUN_CHECK_SILENT, RUN_CHECK_ACTIVE or RUN_AUTO
    bool hasUri = false;
    QString uri;
    bool hasResultFile = false; // "-check-silent" followed by a name
    QString resultFile;
    bool expert = false;
    bool downloadOnly = false;
    QString oskey = QStringLiteral("osx64");
    QString stamp;
    int timeout = -1; // milliseconds; 0 or less arms nothing
};

// args[0] is the program's path; the rest are read by the rules of the entry.
SetupCommandLine parseCommandLine(const QStringList& args);
SetupCommandLine parseCommandLine(int argc, char* argv[]);

// Reads a number as atoi does (leading blanks, a sign, digits up to the first other
// character, 0 when nothing is readable) but saturates instead of overflowing.
int readCommandLineInt(const QString& text);

// The usage text with every "%s" replaced by the program's path.
QString usageText(const QString& program);

QString versionLine();
