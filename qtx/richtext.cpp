#include "qtx/richtext.h"

#include <QRegularExpression>

namespace qtx {

namespace {

// Where a tag that begins at start ends: past its last character. Qt ends a tag at the first '>'
// outside quotes; the later of that and the first '>' of all covers either reading.
int tagEnd(const QString& html, int start)
{
    const int n = html.size();
    int quoted = -1;
    for (int k = start + 1; k < n; ++k) {
        const QChar c = html.at(k);
        if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            const int close = html.indexOf(c, k + 1);
            if (close < 0)
                break;
            k = close;
        } else if (c == QLatin1Char('>')) {
            quoted = k;
            break;
        }
    }
    const int first = html.indexOf(QLatin1Char('>'), start);
    if (first < 0 || quoted < 0)
        return n;
    return qMax(first, quoted) + 1;
}

QString tagName(const QString& html, int start)
{
    int k = start + 1;
    while (k < html.size() && html.at(k).isSpace())
        ++k;
    const int from = k;
    while (k < html.size() && html.at(k).isLetterOrNumber())
        ++k;
    return html.mid(from, k - from).toLower();
}

// A closing tag, a comment or a declaration.
bool opensMarkup(const QString& html, int start)
{
    int k = start + 1;
    while (k < html.size() && html.at(k).isSpace())
        ++k;
    return k < html.size() && QStringLiteral("/!?").contains(html.at(k));
}

bool isOwnImage(const QString& tag)
{
    static const QRegularExpression own(
        QStringLiteral("^<\\s*img\\s+src\\s*=\\s*([\"'])(qrc:|:)(/[A-Za-z0-9_-][A-Za-z0-9_.-]*)+\\1"
                       "(\\s+(width|height|alt|title|align)\\s*=\\s*([\"'])[^\"'<>&\\\\]*\\6)*\\s*/?\\s*>$"),
        QRegularExpression::CaseInsensitiveOption);
    return own.match(tag).hasMatch();
}

// Attributes that name a resource: a background image, or style that may hold url() or @import
// (also spelt with CSS escapes or character references).
bool loadsThroughAttributes(const QString& tag)
{
    static const QRegularExpression background(
        QStringLiteral("[\\s\"'/]background\\s*="), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression style(
        QStringLiteral("[\\s\"'/]style\\s*=\\s*(\"[^\"]*\"|'[^']*'|[^\\s>]*)"),
        QRegularExpression::CaseInsensitiveOption);
    if (background.match(tag).hasMatch())
        return true;
    auto it = style.globalMatch(tag);
    while (it.hasNext()) {
        const QString value = it.next().captured(1).toLower();
        if (value.contains(QLatin1String("url")) || value.contains(QLatin1String("import"))
            || value.contains(QLatin1Char('\\')) || value.contains(QLatin1Char('&')))
            return true;
    }
    return false;
}

} // namespace

QString dropForeignResources(const QString& html)
{
    QString out;
    out.reserve(html.size());
    int i = 0;
    while (i < html.size()) {
        const int open = html.indexOf(QLatin1Char('<'), i);
        if (open < 0) {
            out += html.midRef(i);
            break;
        }
        out += html.midRef(i, open - i);
        const QString name = tagName(html, open);
        if (name.isEmpty() && !opensMarkup(html, open)) {
            // A '<' before a blank or a digit is text, as in "a < b": nothing to load there.
            out += QLatin1Char('<');
            i = open + 1;
            continue;
        }
        const int end = tagEnd(html, open);
        const QString tag = html.mid(open, end - open);
        if (name == QLatin1String("style")) {
            const int close = html.indexOf(QLatin1String("</style"), end, Qt::CaseInsensitive);
            i = close < 0 ? html.size() : tagEnd(html, close);
            continue;
        }
        // A '<' inside means that Qt, ending the tag earlier, could read another tag there.
        const bool drop = name == QLatin1String("link") || (name == QLatin1String("img") && !isOwnImage(tag))
            || tag.indexOf(QLatin1Char('<'), 1) >= 0 || loadsThroughAttributes(tag);
        if (!drop)
            out += tag;
        i = end;
    }
    return out;
}

} // namespace qtx
