/*
 * Makes text from outside fit for a terminal or a plain log. consoleText escapes, one UTF-16 unit
 * at a time, the controls and the invisible format characters. consoleBytes encodes that result in
 * the locale's codec and escapes whatever the codec cannot hold, and writeConsole sends those
 * bytes to standard output. decodeEntities and plainText turn markup into one line of plain text,
 * with tags removed before references are decoded.
 */
#include "qtx/consoletext.h"

#include <QHash>
#include <QRegularExpression>
#include <QTextCodec>

#include <cstdio>

namespace qtx {

namespace {

bool isControl(ushort u)
{
    // C0 except line end and tab, DEL and C1: a carriage return is escaped too, so no line can be
    // overwritten from its start.
    return (u < 0x20 && u != '\n' && u != '\t') || (u >= 0x7F && u <= 0x9F);
}

// Characters that show nothing themselves and change how the text around them reads: zero-width
// ones, the marks, embeddings, overrides and isolates of bidirectional text, and the byte order
// mark. A name "1\u202E01" would read as another name.
bool isInvisibleFormat(ushort u)
{
    // 0x2028 and 0x2029 are the line and paragraph separators; every listed range lies in the
    // first plane, so single units suffice.
    return (u >= 0x200B && u <= 0x200F) || (u >= 0x2028 && u <= 0x202E) || (u >= 0x2060 && u <= 0x2069)
        || u == 0x061C || u == 0xFEFF;
}

QString escaped(ushort u)
{
    if (u <= 0xFF)
        return QStringLiteral("\\x") + QString::number(u, 16).toUpper().rightJustified(2, QLatin1Char('0'));
    return QStringLiteral("\\u") + QString::number(u, 16).toUpper().rightJustified(4, QLatin1Char('0'));
}

} // namespace

QString consoleText(const QString& text)
{
    QString out;
    out.reserve(text.size());
    // A surrogate, paired or not, is neither control nor format here and passes unchanged.
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (isControl(u) || isInvisibleFormat(u))
            out += escaped(u);
        else
            out += c;
    }
    return out;
}

QByteArray consoleBytes(const QString& text)
{
    const QString shown = consoleText(text);
    QTextCodec* codec = QTextCodec::codecForLocale();
    QByteArray out;
    out.reserve(shown.size());
    // Start of the run of encodable characters not yet handed to the codec.
    int from = 0;
    // Runs that the locale's encoding holds go as they are; a character that it cannot hold
    // becomes its escape instead of a "?" that no reader can tell from another.
    const auto flush = [&](int to) {
        if (to > from)
            out += codec->fromUnicode(shown.constData() + from, to - from);
    };
    for (int i = 0; i < shown.size(); ++i) {
        const QChar c = shown.at(i);
        // A valid pair is tested as one character; a lone surrogate is tested alone.
        const bool pair = c.isHighSurrogate() && i + 1 < shown.size() && shown.at(i + 1).isLowSurrogate();
        const QString character = pair ? shown.mid(i, 2) : QString(c);
        if (codec->canEncode(character)) {
            if (pair)
                ++i;
            continue;
        }
        flush(i);
        if (pair) {
            // The code point is rebuilt from the pair, so U+1F600 becomes "\U0001F600".
            out += (QStringLiteral("\\U")
                + QString::number(QChar::surrogateToUcs4(c, shown.at(i + 1)), 16)
                      .toUpper()
                      .rightJustified(8, QLatin1Char('0')))
                       .toLatin1();
            ++i;
        } else {
            out += escaped(c.unicode()).toLatin1();
        }
        // In an ASCII locale "aéb" goes: flush(1) gives "a", "é" gives "\xE9", from becomes 2, and
        // the final flush adds "b".
        from = i + 1;
    }
    flush(shown.size());
    return out;
}

QString decodeEntities(const QString& text)
{
    // "&#;" or a name without its semicolon does not match and stays as written.
    static const QRegularExpression reference(
        QStringLiteral("&(#[0-9]{1,7}|#[xX][0-9A-Fa-f]{1,6}|[A-Za-z]+);"));
    QString out;
    int from = 0;
    auto it = reference.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        const QString name = match.captured(1);
        QString decoded;
        if (name.startsWith(QLatin1Char('#'))) {
            bool ok = false;
            const bool hex
                = name.size() > 1 && (name.at(1) == QLatin1Char('x') || name.at(1) == QLatin1Char('X'));
            const uint code = hex ? name.midRef(2).toUInt(&ok, 16) : name.midRef(1).toUInt(&ok, 10);
            // Zero, values past 0x10FFFF, surrogate code points and digits too many for a uint (ok
            // false) give no character; "&#x41;" gives 65, "A".
            if (ok && code > 0 && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF))
                decoded = QString::fromUcs4(&code, 1);
        } else {
            static const QHash<QString, QString> named {{QStringLiteral("amp"), QStringLiteral("&")},
                {QStringLiteral("lt"), QStringLiteral("<")}, {QStringLiteral("gt"), QStringLiteral(">")},
                {QStringLiteral("quot"), QStringLiteral("\"")}, {QStringLiteral("apos"), QStringLiteral("'")},
                {QStringLiteral("nbsp"), QStringLiteral(" ")}};
            decoded = named.value(name);
        }
        // The reference stays in the output, because the next copy starts from the previous end
        // and takes it along.
        if (decoded.isEmpty())
            continue;
        out += text.midRef(from, match.capturedStart() - from);
        out += decoded;
        from = match.capturedEnd();
    }
    out += text.midRef(from);
    return out;
}

QString plainText(const QString& html)
{
    // A tag begins with a letter, "/", "!" or "?": "1 < 2 and 3 > 2" is text.
    static const QRegularExpression tag(QStringLiteral("<[A-Za-z/!?][^>]*>"));
    QString text = html;
    // A blank, not nothing, so that words on both sides of "<br>" stay apart; tags go before
    // decoding so that "&lt;b&gt;" survives as the text "<b>".
    text.replace(tag, QStringLiteral(" "));
    // Simplified again because a decoded reference such as "&#10;" can bring new whitespace.
    return decodeEntities(text.simplified()).simplified();
}

void writeConsole(const QString& text)
{
    const QByteArray bytes = consoleBytes(text);
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    // The bytes carry no added line end; the flush puts them out before anything written later.
    std::fflush(stdout);
}

} // namespace qtx
