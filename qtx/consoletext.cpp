#include "qtx/consoletext.h"

#include <QHash>
#include <QRegularExpression>

#include <cstdio>

namespace qtx {

namespace {

bool isControl(ushort u)
{
    return (u < 0x20 && u != '\n' && u != '\t') || (u >= 0x7F && u <= 0x9F);
}

} // namespace

QString consoleText(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (isControl(u))
            out += QStringLiteral("\\x")
                + QString::number(u, 16).toUpper().rightJustified(2, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

QString decodeEntities(const QString& text)
{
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
            if (ok && code > 0 && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF))
                decoded = QString::fromUcs4(&code, 1);
        } else {
            static const QHash<QString, QString> named {{QStringLiteral("amp"), QStringLiteral("&")},
                {QStringLiteral("lt"), QStringLiteral("<")}, {QStringLiteral("gt"), QStringLiteral(">")},
                {QStringLiteral("quot"), QStringLiteral("\"")}, {QStringLiteral("apos"), QStringLiteral("'")},
                {QStringLiteral("nbsp"), QStringLiteral(" ")}};
            decoded = named.value(name);
        }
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
    text.replace(tag, QStringLiteral(" "));
    return decodeEntities(text.simplified()).simplified();
}

void writeConsole(const QString& text)
{
    const QByteArray bytes = consoleText(text).toLatin1();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

} // namespace qtx
