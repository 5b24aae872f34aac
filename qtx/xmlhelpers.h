#pragma once

#include <QDomDocument>
#include <QDomElement>
#include <QDomNode>
#include <QString>

// Readers and writers for the small XML vocabularies of task files and catalogues.
// Named child = first direct child element of that name; booleans are "yes"/"no";
// every reader takes a default and an ok flag that it only ever clears.
namespace qtx {

QDomElement addXMLElement(QDomDocument& doc, QString name);
QDomElement addXMLElement(QDomDocument& doc, QDomElement& parent, QString name);
void addXMLInteger(QDomDocument& doc, QDomElement& parent, QString name, int value);
void addXMLString(QDomDocument& doc, QDomElement& parent, QString name, QString value);
void addXMLBoolean(QDomDocument& doc, QDomElement& parent, QString name, bool value);

// The deepest element nesting taken from outside input; task files and catalogues need a few levels.
const int maxXMLDepth = 256;

// Parses a document from outside (a download, a file) without namespace processing; false when it
// is not well-formed or nests deeper than maxDepth. QDom builds and frees its tree recursively, so a
// deep document would overflow the stack: a stream reader checks it first, and that check also
// refuses what QDom lets through, such as NUL characters.
bool setXMLContent(QDomDocument& doc, const QByteArray& bytes, int maxDepth = maxXMLDepth);
bool setXMLContent(QDomDocument& doc, const QString& text, int maxDepth = maxXMLDepth);

// 0 on success, 1 when the file cannot be opened, 2 when it is not well-formed XML (or too deep).
int readXMLFile(QString fileName, QDomDocument& doc);

int readXMLIntAttr(const QDomElement& element, QString attribute, int defaultValue, bool& ok);
int readXMLIntAttr(
    const QDomElement& element, QString childName, QString attribute, int defaultValue, bool& ok);
QString readXMLStrAttr(
    const QDomElement& element, QString childName, QString attribute, QString defaultValue, bool& ok);
int readXMLInteger(const QDomNode& node, QString name, int defaultValue, bool& ok);
QString readXMLString(const QDomNode& node, QString defaultValue, bool& ok);
QString readXMLString(const QDomNode& node, QString name, QString defaultValue, bool& ok);
bool readXMLBoolean(const QDomNode& node, QString name, bool defaultValue, bool& ok);

// Brace markup: "{b}" stands for "<b>" so that tags need no escaping in XML text. What would load
// a resource other than the program's own, or nest tables too deeply, is dropped (containedRichText).
QString getHTMLString(QString text);

} // namespace qtx
