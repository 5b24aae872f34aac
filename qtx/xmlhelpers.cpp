/*
 * Reads and writes small XML documents through QDom, checking input from outside first.
 * setXMLContent runs a stream reader over the whole input for well-formedness and depth, and only
 * then lets QDom build its tree. The readers find a named child, take its first child node or an
 * attribute, and fall back to the caller's default, clearing ok, when that part is absent or
 * unreadable.
 */
#include "qtx/xmlhelpers.h"

#include "qtx/richtext.h"

#include <QFile>
#include <QXmlStreamReader>

#include <climits>
#include <cmath>

namespace qtx {

namespace {

bool isTextNode(const QDomNode& node)
{
    return node.isText() || node.isCDATASection();
}

bool isCSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// -1 for anything that is not a hex digit, the terminating NUL included, which ends every digit
// loop below.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool startsWithNoCase(const char* s, const char* word)
{
    for (; *word; ++s, ++word) {
        char c = *s;
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        if (c != *word)
            return false;
    }
    return true;
}

// Reads a number from the start of text the way strtod does in the "C" locale, whatever
// the process locale is (strtod itself would stop at "." under a comma-decimal locale).
// Returns false when no number starts the text.
bool parseLeadingDouble(const QByteArray& text, double& value)
{
    // constData is NUL-terminated, so each look-ahead below stops at the terminator; p[3] is read
    // only after p[2] is '.'.
    const char* p = text.constData();
    while (isCSpace(*p))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = (*p == '-');
        ++p;
    }

    // Hex form only when a hex digit follows "0x", directly or after a point; otherwise "0x" falls
    // through and reads as 0. Example "0x1.8p1": mantissa 1, then 24 with exponent -4, plus 1 from
    // p1, gives ldexp(24, -3) = 3.
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')
        && (hexValue(p[2]) >= 0 || (p[2] == '.' && hexValue(p[3]) >= 0))) {
        const char* q = p + 2;
        double mantissa = 0;
        long exponent = 0;
        for (; hexValue(*q) >= 0; ++q)
            mantissa = mantissa * 16 + hexValue(*q);
        if (*q == '.') {
            for (++q; hexValue(*q) >= 0; ++q) {
                mantissa = mantissa * 16 + hexValue(*q);
                exponent -= 4;
            }
        }
        if ((*q == 'p' || *q == 'P')) {
            const char* e = q + 1;
            bool expNegative = false;
            if (*e == '+' || *e == '-') {
                expNegative = (*e == '-');
                ++e;
            }
            if (isDigit(*e)) {
                long given = 0;
                for (; isDigit(*e); ++e)
                    given = given < 100000 ? given * 10 + (*e - '0') : given;
                exponent += expNegative ? -given : given;
            }
        }
        value = std::ldexp(mantissa, int(qBound(-100000L, exponent, 100000L)));
        if (negative)
            value = -value;
        return true;
    }

    // Any text beginning with inf or nan matches, "infinity" included; the remaining letters are
    // left unread.
    if (startsWithNoCase(p, "inf")) {
        value = negative ? -HUGE_VAL : HUGE_VAL;
        return true;
    }
    if (startsWithNoCase(p, "nan")) {
        value = std::nan("");
        return true;
    }

    QByteArray number;
    const char* q = p;
    for (; isDigit(*q); ++q)
        number += *q;
    QByteArray fraction;
    if (*q == '.') {
        for (++q; isDigit(*q); ++q)
            fraction += *q;
    }
    // A lone point or sign is no number. ".5" becomes "0.5", and "5." stays "5".
    if (number.isEmpty() && fraction.isEmpty())
        return false;
    if (number.isEmpty())
        number = "0";
    if (!fraction.isEmpty())
        number += '.' + fraction;
    if (*q == 'e' || *q == 'E') {
        const char* e = q + 1;
        QByteArray exponent = "e";
        // The exponent is kept only when a digit follows, so "1e" or "1e+" reads as 1, as strtod
        // does.
        if (*e == '+' || *e == '-')
            exponent += *e++;
        if (isDigit(*e)) {
            for (; isDigit(*e); ++e)
                exponent += *e;
            number += exponent;
        }
    }
    // QByteArray::toDouble always reads the "C" form. The text is a valid number, so it
    // fails only out of range, and then gives infinity or 0 as strtod does.
    value = number.toDouble();
    if (negative)
        value = -value;
    return true;
}

// Returns as soon as the count passes maxDepth; otherwise it reads to the end, which a reader
// error also reaches, and reports that error.
bool withinDepth(QXmlStreamReader& reader, int maxDepth)
{
    int depth = 0;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement && ++depth > maxDepth)
            return false;
        if (token == QXmlStreamReader::EndElement)
            --depth;
    }
    return !reader.hasError();
}

} // namespace

bool setXMLContent(QDomDocument& doc, const QByteArray& bytes, int maxDepth)
{
    QXmlStreamReader reader(bytes);
    // QDom runs only after the whole input has passed the check, so it never sees a document
    // nesting deeper than maxDepth.
    return withinDepth(reader, maxDepth) && doc.setContent(bytes, false);
}

bool setXMLContent(QDomDocument& doc, const QString& text, int maxDepth)
{
    QXmlStreamReader reader(text);
    return withinDepth(reader, maxDepth) && doc.setContent(text, false);
}

QDomElement addXMLElement(QDomDocument& doc, QString name)
{
    QDomElement element = doc.createElement(name);
    doc.appendChild(element);
    return element;
}

QDomElement addXMLElement(QDomDocument& doc, QDomElement& parent, QString name)
{
    QDomElement element = doc.createElement(name);
    parent.appendChild(element);
    return element;
}

void addXMLInteger(QDomDocument& doc, QDomElement& parent, QString name, int value)
{
    addXMLString(doc, parent, name, QStringLiteral("%1").arg(value));
}

void addXMLString(QDomDocument& doc, QDomElement& parent, QString name, QString value)
{
    QDomElement element = addXMLElement(doc, parent, name);
    element.appendChild(doc.createTextNode(value));
}

void addXMLBoolean(QDomDocument& doc, QDomElement& parent, QString name, bool value)
{
    addXMLString(doc, parent, name, value ? QStringLiteral("yes") : QStringLiteral("no"));
}

int readXMLFile(QString fileName, QDomDocument& doc)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return 1;
    const QByteArray bytes = file.readAll();
    file.close();
    return setXMLContent(doc, bytes) ? 0 : 2;
}

int readXMLIntAttr(const QDomElement& element, QString attribute, int defaultValue, bool& ok)
{
    const QString text = element.attribute(attribute, QString());
    if (text.isEmpty()) {
        ok = false;
        return defaultValue;
    }
    // Characters outside Latin-1 become '?', which starts no number. Text after the number is
    // ignored: "12px" reads 12.
    const QByteArray latin1 = text.toLatin1();
    double parsed = 0;
    if (!parseLeadingDouble(latin1, parsed)) {
        ok = false;
        return defaultValue;
    }
    // Adds just under one half, then int() truncates toward zero: "7.6" gives 8.09999 and so 8,
    // while "7.5" gives 7.99999 and so 7.
    const float rounded = float(parsed + 0.49999);
    // Out of range (or not a number) has no value of its own: treat it as unreadable.
    if (!(rounded >= -2147483648.0f && rounded < 2147483648.0f)) {
        ok = false;
        return defaultValue;
    }
    return int(rounded);
}

int readXMLIntAttr(
    const QDomElement& element, QString childName, QString attribute, int defaultValue, bool& ok)
{
    const QDomElement child = element.firstChildElement(childName);
    if (child.isNull()) {
        ok = false;
        return defaultValue;
    }
    return readXMLIntAttr(child, attribute, defaultValue, ok);
}

QString readXMLStrAttr(
    const QDomElement& element, QString childName, QString attribute, QString defaultValue, bool& ok)
{
    const QDomElement child = element.firstChildElement(childName);
    if (child.isNull()) {
        ok = false;
        return defaultValue;
    }
    // A child without the attribute gives the default but leaves ok as it is.
    return child.attribute(attribute, defaultValue);
}

int readXMLInteger(const QDomNode& node, QString name, int defaultValue, bool& ok)
{
    const QDomElement child = node.firstChildElement(name);
    if (child.isNull()) {
        ok = false;
        return defaultValue;
    }
    bool converted = false;
    // The text is the first child's value: an empty element, or one that starts with an element,
    // reads as empty and fails. Base 10, so "0x10" fails too.
    const int value = child.firstChild().nodeValue().trimmed().toInt(&converted, 10);
    if (!converted) {
        ok = false;
        return defaultValue;
    }
    return value;
}

QString readXMLString(const QDomNode& node, QString defaultValue, bool& ok)
{
    // Only the first child node is read: text split by a comment or an element returns only its
    // first part.
    const QDomNode first = node.firstChild();
    if (first.isNull() || !isTextNode(first)) {
        ok = false;
        return defaultValue;
    }
    return first.nodeValue();
}

QString readXMLString(const QDomNode& node, QString name, QString defaultValue, bool& ok)
{
    const QDomElement child = node.firstChildElement(name);
    if (child.isNull()) {
        ok = false;
        return defaultValue;
    }
    const QDomNode first = child.firstChild();
    // An empty element gives an empty string with ok untouched, unlike the unnamed form, which
    // gives the default for it.
    if (first.isNull())
        return QString(QLatin1String(""));
    if (!isTextNode(first)) {
        ok = false;
        return defaultValue;
    }
    return first.nodeValue();
}

bool readXMLBoolean(const QDomNode& node, QString name, bool defaultValue, bool& ok)
{
    const QDomElement child = node.firstChildElement(name);
    const QDomNode first = child.firstChild();
    if (child.isNull() || first.isNull() || !isTextNode(first)) {
        ok = false;
        return defaultValue;
    }
    // Only exactly "yes" is true; "Yes", " yes" or any other text is false, and ok stays set.
    return first.nodeValue() == QLatin1String("yes");
}

QString getHTMLString(QString text)
{
    // Every brace is replaced, so a brace meant as text also becomes an angle bracket: "{b}x{/b}"
    // gives "<b>x</b>".
    text.replace(QLatin1Char('{'), QLatin1Char('<'));
    text.replace(QLatin1Char('}'), QLatin1Char('>'));
    // Markup from task files and catalogues comes from the network: it may show, never load.
    return containedRichText(text);
}

} // namespace qtx
