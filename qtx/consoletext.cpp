#include "qtx/consoletext.h"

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

void writeConsole(const QString& text)
{
    const QByteArray bytes = consoleText(text).toLatin1();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

} // namespace qtx
