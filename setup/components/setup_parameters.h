#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// What one installation run hands the unpack script in "sm_parameters.sh".
struct CInstallRecord {
    QString name; // the component's name
    QString target; // absolute, cleaned directory that receives the component
    QStringList files; // the package's file names as listed on the server
    QString ref;
};

struct CInstallParameters {
    QString morvDir;
    QString logPath;
    bool expert = false;
    bool verbose = false;
    bool elevated = false; // the script must write the start marker
    QString dirDelTmp; // used only with a deletion list
    QStringList dirDelList;
    QList<CInstallRecord> packages;
};

extern const char* const parFileName; // "sm_parameters.sh"
extern const char* const logName; // "install.log"
extern const char* const shellMessage; // "__STARTED__"

// The value in single quotes for a POSIX shell, every quote written as '\''.
QString shellQuoted(const QString& value);

// Empty when every value can be written; otherwise the first value that holds a line end, which
// would split a record or a deletion path into lines of their own.
QString refusedParameter(const CInstallParameters& parameters);

// The script's bytes, UTF-8 with single line feeds.
QByteArray parametersScript(const CInstallParameters& parameters);
