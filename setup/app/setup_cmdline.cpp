/*
 * Turns the program's arguments into a SetupCommandLine and builds the usage and version texts.
 * parseCommandLine reads the arguments left to right. Either -version or any unknown word throws
 * away what was read and returns at once. Options that take a value consume the next argument. In
 * a check mode, every option is followed by a skipped pair that only -timeout fills.
 * readCommandLineInt reads that timeout, and boundedField trims the -oskey and -stamp values.
 */
#include "setup_cmdline.h"

#include "frame/setup_page.h"

#include <climits>

namespace {

// The platform key and the stamp go into fixed fields of 100 bytes; longer texts are
// cut at a character boundary so that at most 99 bytes of UTF-8 remain.
QString boundedField(const QString& text)
{
    const int maxBytes = 99;
    QByteArray bytes = text.toUtf8();
    // Text within the limit comes back as given, without a round trip through UTF-8.
    if (bytes.size() <= maxBytes)
        return text;
    int end = maxBytes;
    // Bytes of the form 10xxxxxx continue a character, so stepping back over them leaves end on a
    // lead byte and left(end) drops a split character whole: 98 ASCII bytes followed by a 3-byte
    // character at 98 to 100 give end 98, keeping only the ASCII.
    while (end > 0 && (static_cast<unsigned char>(bytes.at(end)) & 0xC0) == 0x80)
        --end;
    return QString::fromUtf8(bytes.left(end));
}

// Holds seven "%s" marks, all replaced by usageText; the text is plain ASCII, read as Latin-1.
const char usageTemplate[]
    = "\n MORV Package Manager\n ~~~~~~~~~~~~~~~~~~~~\n\n Usage:\n \n"
      " In the following, square brackets denote optional argument, and\n"
      " arguments' order of appearance is fixed.\n \n"
      " %s [-uri URI] [-stamp stamp]\n"
      " - instructs Package Manager to use given URI instead of the\n"
      " hardcoded one. The URI may be path to local directory with full\n"
      " update package\n \n"
      " %s [-uri URI] [-expert] [-pre] [-stamp stamp]\n"
      " - starts Package Manager in graphical mode. If '-expert' keyword\n"
      " is given, Package Manager will show 'hidden' (on-hold) updates,\n"
      " which are issued prior public updates for testing\n \n"
      " %s -version\n"
      " - prints Package Manager's version\n \n"
      " %s [-uri URI] [-expert] [-pre] [-stamp stamp] -check-silent [filename [-timeout n]]\n"
      " - starts Package Manager in hidden mode. After finishing, file\n"
      " 'filename' will contain '-1' if internet connection cannot be\n"
      " established, and number of new updates and total number of\n"
      " updates otherwise. If timeout is specified, Package Manager will\n"
      " terminate after 'n' milliseconds\n \n"
      " %s [-uri URI] [-expert] [-pre] [-stamp stamp] -check-active [-timeout n]\n"
      " - starts Package Manager in hidden mode, but turns it into\n"
      " graphical mode if new updates are found. If timeout is\n"
      " specified, Package Manager will terminate after 'n' milliseconds,\n"
      " unless progressed into the active (graphical) mode\n\n"
      " %s [-uri URI] [-expert] [-pre] [-stamp stamp] -auto\n"
      " - starts Package Manager in auto mode, which is checking for new\n"
      " updates and installing new ones in non-graphical mode.\n\n"
      " %s [-uri URI] [-expert] [-pre] [-stamp stamp] -download-only\n"
      " - starts Package Manager in download-only, which is used in a wrapper\n"
      " script, where changes are applied in a separate process,\n";

// These are the six characters that C's isspace accepts in the default locale, so blanks are
// skipped as atoi skips them.
bool isCSpace(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\v')
        || c == QLatin1Char('\f') || c == QLatin1Char('\r');
}

} // namespace

int readCommandLineInt(const QString& text)
{
    int i = 0;
    const int n = text.size();
    while (i < n && isCSpace(text.at(i)))
        ++i;
    bool negative = false;
    if (i < n && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-'))) {
        negative = text.at(i) == QLatin1Char('-');
        ++i;
    }
    // Accumulate towards the sign's limit so that INT_MIN itself is readable.
    const qint64 limit = negative ? -static_cast<qint64>(INT_MIN) : INT_MAX;
    qint64 value = 0;
    for (; i < n; ++i) {
        const QChar c = text.at(i);
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            break;
        value = value * 10 + (c.unicode() - '0');
        // Each step adds one digit to a value below the limit, so qint64 never overflows; reaching
        // the limit stops the loop: "99999999999" gives INT_MAX and "-99999999999" gives INT_MIN.
        if (value >= limit) {
            value = limit;
            break;
        }
    }
    // Empty text, a lone sign or a leading non-digit leaves value 0.
    return static_cast<int>(negative ? -value : value);
}

SetupCommandLine parseCommandLine(const QStringList& args)
{
    SetupCommandLine cl;
    const int argc = args.size();
    // Index 0 is the program path.
    for (int i = 1; i < argc; ++i) {
        const QString& arg = args.at(i);
        if (arg == QLatin1String("-version")) {
            // A fresh result: options read before -version are dropped.
            SetupCommandLine done;
            done.action = SetupCommandLine::PrintVersion;
            return done;
        } else if (arg == QLatin1String("-uri")) {
            // A -uri with nothing after it sets nothing; the increment then ends the loop.
            if (i + 1 < argc) {
                cl.hasUri = true;
                cl.uri = args.at(i + 1);
            }
            ++i;
        } else if (arg == QLatin1String("-check-silent")) {
            cl.mode = RUN_CHECK_SILENT;
            if (i + 1 < argc) {
                // A next word that looks like an option is not a file name, and it clears a file
                // given by an earlier -check-silent.
                if (!args.at(i + 1).startsWith(QLatin1Char('-'))) {
                    cl.hasResultFile = true;
                    cl.resultFile = args.at(i + 1);
                    ++i;
                } else {
                    cl.hasResultFile = false;
                    cl.resultFile.clear();
                }
            }
        } else if (arg == QLatin1String("-check-active")) {
            cl.mode = RUN_CHECK_ACTIVE;
        } else if (arg == QLatin1String("-expert")) {
            cl.expert = true;
        } else if (arg == QLatin1String("-download-only")) {
            cl.downloadOnly = true;
        } else if (arg == QLatin1String("-oskey")) {
            if (i + 1 < argc)
                cl.oskey = boundedField(args.at(i + 1));
            ++i;
        } else if (arg == QLatin1String("-stamp")) {
            if (i + 1 < argc)
                cl.stamp = boundedField(args.at(i + 1));
            ++i;
        } else if (arg == QLatin1String("-auto")) {
            cl.mode = RUN_AUTO;
        } else {
            // Anything unknown, a stray value included, stops parsing with only PrintUsage set.
            SetupCommandLine done;
            done.action = SetupCommandLine::PrintUsage;
            return done;
        }
        // In a check mode the two arguments after every option form a pair; only
        // "-timeout" n means something.
        if ((cl.mode == RUN_CHECK_SILENT || cl.mode == RUN_CHECK_ACTIVE) && i + 2 < argc) {
            // For example, "-check-silent out.txt -timeout 500" takes out.txt at i 1, then at i 2
            // reads 500 from index 4 and ends at i 4.
            if (args.at(i + 1) == QLatin1String("-timeout"))
                cl.timeout = readCommandLineInt(args.at(i + 2));
            // The pair is skipped whatever it holds, so a word there other than -timeout is
            // dropped without a usage error.
            i += 2;
        }
    }
    return cl;
}

SetupCommandLine parseCommandLine(int argc, char* argv[])
{
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args.append(QString::fromUtf8(argv[i]));
    return parseCommandLine(args);
}

QString usageText(const QString& program)
{
    QString text = QString::fromLatin1(usageTemplate);
    text.replace(QLatin1String("%s"), program);
    return text;
}

QString versionLine()
{
    return QStringLiteral("MORV 9 Package Manager 324 2025-04-23");
}
