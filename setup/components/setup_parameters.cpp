/*
 * Builds the parameters file for the unpack script. Each setting is a shell assignment of a
 * single-quoted value. The deletion list and the packages are written as quoted blocks spanning
 * several lines, which the script splits by separators that the file also declares.
 * refusedParameter finds a value whose line break would split a line of those blocks.
 */
#include "components/setup_parameters.h"

const char* const parFileName = "sm_parameters.sh";
const char* const logName = "install.log";
const char* const shellMessage = "__STARTED__";

namespace {

const char* const scriptVersion = "324 2025-04-23";
// Written out as sep1 and sep2, so the script splits the blocks by the same characters used here.
const QChar recordSeparator = QLatin1Char('~');
const QChar pathDelimiter = QLatin1Char('^');

// Inside the quotes only the quote itself ends the value; '\'' closes, adds one and reopens.
QString escapedQuotes(const QString& value)
{
    QString escaped = value;
    // For a'b, shellQuoted yields 'a'\''b', which the shell reads back as a'b.
    escaped.replace(QLatin1String("'"), QLatin1String("'\\''"));
    return escaped;
}

QString withoutSeparators(QString text)
{
    // Turns a ~ or ^ in a name or target into a space, so that it cannot end a record or the
    // target field early.
    text.replace(recordSeparator, QLatin1Char(' '));
    text.replace(pathDelimiter, QLatin1Char(' '));
    return text;
}

QString assignment(const char* name, const QString& value)
{
    return QLatin1String(name) + QLatin1Char('=') + shellQuoted(value) + QLatin1Char('\n');
}

QString yesNo(bool on)
{
    return on ? QStringLiteral("yes") : QStringLiteral("no");
}

} // namespace

QString shellQuoted(const QString& value)
{
    return QLatin1Char('\'') + escapedQuotes(value) + QLatin1Char('\'');
}

QString refusedParameter(const CInstallParameters& p)
{
    // Gathers the values that the blocks write one per line and returns the first one holding a
    // line break; empty when none does.
    QStringList values = {p.morvDir, p.logPath, p.dirDelTmp};
    values += p.dirDelList;
    for (const CInstallRecord& record : p.packages) {
        values << record.name << record.target << record.ref;
        values += record.files;
    }
    for (const QString& value : values) {
        if (value.contains(QLatin1Char('\n')))
            return value;
    }
    return QString();
}

QByteArray parametersScript(const CInstallParameters& p)
{
    QString text = QStringLiteral("\n");
    text += assignment("smVersion", QLatin1String(scriptVersion));
    text += assignment("sep1", recordSeparator);
    text += assignment("sep2", pathDelimiter);
    text += assignment("stdOut", QStringLiteral("no"));
    text += assignment("morvDir", p.morvDir);
    text += assignment("logPath", p.logPath);
    text += assignment("expert", yesNo(p.expert));
    text += assignment("verbose", yesNo(p.verbose));
    if (p.elevated)
        text += assignment("startMsg", QLatin1String(shellMessage));
    if (!p.dirDelList.isEmpty()) {
        text += assignment("dirDelTmp", p.dirDelTmp);
        // In the shell, ''' is an empty quoted string followed by an opening quote, so everything
        // up to the closing ''' is one single-quoted value; hence each line is escaped.
        text += QStringLiteral("\ndirDelList='''\n");
        for (const QString& path : p.dirDelList)
            text += escapedQuotes(path) + QLatin1Char('\n');
        text += QStringLiteral("'''\n");
    }
    text += QLatin1Char('\n');
    if (!p.packages.isEmpty()) {
        text += QStringLiteral("packages='''\n");
        // Name N, target T, files f1 and f2, and ref R give the lines N, ^T^, f1, f2, ^R. Every
        // record after the first is preceded by a line holding ~.
        for (int i = 0; i < p.packages.size(); ++i) {
            const CInstallRecord& record = p.packages.at(i);
            if (i > 0)
                text += recordSeparator + QLatin1Char('\n');
            text += escapedQuotes(withoutSeparators(record.name)) + QLatin1Char('\n');
            text += pathDelimiter + escapedQuotes(withoutSeparators(record.target)) + pathDelimiter
                + QLatin1Char('\n');
            for (const QString& file : record.files)
                text += escapedQuotes(file) + QLatin1Char('\n');
            text += pathDelimiter + escapedQuotes(record.ref) + QLatin1Char('\n');
        }
        text += QStringLiteral("'''\n\n");
    }
    return text.toUtf8();
}
