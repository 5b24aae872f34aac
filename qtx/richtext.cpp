#include "qtx/richtext.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextFrame>
#include <QTextTable>
#include <QUrl>

#include <algorithm>
#include <utility>
#include <vector>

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
        QStringLiteral("^<\\s*img\\s+src\\s*=\\s*([\"'])((?:qrc:|:)(?:/[A-Za-z0-9_-][A-Za-z0-9_.-]*)+)\\1"
                       "(\\s+(width|height|alt|title|align)\\s*=\\s*([\"'])[^\"'<>&\\\\]*\\5)*\\s*/?\\s*>$"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = own.match(tag);
    return match.hasMatch() && isOwnResource(match.captured(2));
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

bool isOwnResource(const QString& name)
{
    static const QRegularExpression own(QStringLiteral("^(qrc:|:)((/[A-Za-z0-9_-][A-Za-z0-9_.-]*)+)$"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = own.match(name);
    if (!match.hasMatch())
        return false;
    // Asked for through the resource system only: for a name that is not among the program's
    // resources, Qt's image handler would read a file of that name in the working directory.
    return QFileInfo(QLatin1Char(':') + match.captured(2)).isFile();
}

namespace {

// A document that reads the program's own resources and nothing else, and remembers what else it
// was asked for: Qt asks for style sheets and background images while it parses.
class ContainedDocument : public QTextDocument {
public:
    bool askedForeign = false;

protected:
    QVariant loadResource(int type, const QUrl& name) override
    {
        const QString text = name.toString();
        if (isOwnResource(text))
            return QTextDocument::loadResource(type, name);
        askedForeign = true;
        return QVariant();
    }
};

int tableNesting(QTextFrame* frame)
{
    int deepest = 0;
    for (QTextFrame* child : frame->childFrames())
        deepest = std::max(deepest, tableNesting(child));
    return deepest + (qobject_cast<QTextTable*>(frame) ? 1 : 0);
}

// Images are read by name when the text is laid out, by the image handler itself and not through
// the document, so a foreign one must not be in the text at all.
bool holdsForeignResource(const QTextDocument& doc)
{
    for (const QTextFormat& format : doc.allFormats()) {
        if (format.isImageFormat() && !isOwnResource(format.toImageFormat().name()))
            return true;
        if (format.hasProperty(QTextFormat::BackgroundImageUrl)
            && !isOwnResource(format.property(QTextFormat::BackgroundImageUrl).toString()))
            return true;
        if (format.background().style() == Qt::TexturePattern)
            return true;
    }
    return false;
}

bool isContained(const QString& markup)
{
    ContainedDocument doc;
    doc.setHtml(markup);
    return !doc.askedForeign && !holdsForeignResource(doc)
        && tableNesting(doc.rootFrame()) <= maxTableNesting;
}

template <class Format> bool clearBackgroundImage(Format& format)
{
    if (!format.hasProperty(QTextFormat::BackgroundImageUrl)
        && format.background().style() != Qt::TexturePattern)
        return false;
    format.clearProperty(QTextFormat::BackgroundImageUrl);
    format.clearBackground();
    return true;
}

void dropBackgroundImages(QTextFrame* frame)
{
    QTextFrameFormat frameFormat = frame->frameFormat();
    if (clearBackgroundImage(frameFormat))
        frame->setFrameFormat(frameFormat);
    if (auto* table = qobject_cast<QTextTable*>(frame)) {
        for (int row = 0; row < table->rows(); ++row) {
            for (int column = 0; column < table->columns(); ++column) {
                QTextTableCell cell = table->cellAt(row, column);
                QTextCharFormat cellFormat = cell.format();
                if (clearBackgroundImage(cellFormat))
                    cell.setFormat(cellFormat);
            }
        }
    }
    for (QTextFrame* child : frame->childFrames())
        dropBackgroundImages(child);
}

// Foreign images go, and background images of blocks and characters. What changes is collected
// first: changing a format merges fragments under a running iteration.
void dropForeignFormats(QTextDocument& doc)
{
    struct Change {
        int position;
        int length;
        QTextCharFormat format;
    };
    std::vector<Change> changes;
    std::vector<std::pair<int, QTextBlockFormat>> blockChanges;
    std::vector<int> foreignImages;
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        QTextBlockFormat blockFormat = block.blockFormat();
        if (clearBackgroundImage(blockFormat))
            blockChanges.emplace_back(block.position(), blockFormat);
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            QTextCharFormat charFormat = fragment.charFormat();
            if (charFormat.isImageFormat() && !isOwnResource(charFormat.toImageFormat().name())) {
                for (int k = 0; k < fragment.length(); ++k)
                    foreignImages.push_back(fragment.position() + k);
            } else if (clearBackgroundImage(charFormat)) {
                changes.push_back({fragment.position(), fragment.length(), charFormat});
            }
        }
    }
    QTextCursor cursor(&doc);
    for (const auto& change : blockChanges) {
        cursor.setPosition(change.first);
        cursor.setBlockFormat(change.second);
    }
    for (const Change& change : changes) {
        cursor.setPosition(change.position);
        cursor.setPosition(change.position + change.length, QTextCursor::KeepAnchor);
        cursor.setCharFormat(change.format);
    }
    std::sort(foreignImages.rbegin(), foreignImages.rend());
    for (const int position : foreignImages) {
        cursor.setPosition(position);
        cursor.deleteChar();
    }
    dropBackgroundImages(doc.rootFrame());
}

void collectTooDeep(QTextFrame* frame, int depth, QList<QTextTable*>& tooDeep)
{
    auto* table = qobject_cast<QTextTable*>(frame);
    if (table && depth + 1 > maxTableNesting) {
        tooDeep << table;
        return;
    }
    for (QTextFrame* child : frame->childFrames())
        collectTooDeep(child, table ? depth + 1 : depth, tooDeep);
}

// Each table below the deepest level kept becomes its plain text, in the cell that held it.
void flattenDeepTables(QTextDocument& doc)
{
    QList<QTextTable*> tooDeep;
    collectTooDeep(doc.rootFrame(), 0, tooDeep);
    std::sort(tooDeep.begin(), tooDeep.end(),
        [](const QTextTable* a, const QTextTable* b) { return a->firstPosition() > b->firstPosition(); });
    for (QTextTable* table : qAsConst(tooDeep)) {
        QTextCursor cursor(&doc);
        cursor.setPosition(table->firstPosition() - 1);
        cursor.setPosition(table->lastPosition() + 1, QTextCursor::KeepAnchor);
        const QString text = cursor.selection().toPlainText().simplified();
        cursor.removeSelectedText();
        cursor.insertText(text, QTextCharFormat());
    }
}

// Qt's export names the document's default font on the body; without it the text takes the font
// of the widget that shows it, as the markup did.
QString withoutBodyFont(QString html)
{
    static const QRegularExpression bodyStyle(QStringLiteral("<body style=\"[^\"]*\">"));
    html.replace(bodyStyle, QStringLiteral("<body>"));
    return html;
}

QString rebuilt(const QString& markup)
{
    ContainedDocument doc;
    doc.setHtml(markup);
    dropForeignFormats(doc);
    flattenDeepTables(doc);
    return withoutBodyFont(doc.toHtml());
}

QString plainText(const QString& markup)
{
    ContainedDocument doc;
    doc.setHtml(markup);
    return Qt::convertFromPlainText(doc.toPlainText(), Qt::WhiteSpaceNormal);
}

} // namespace

QString containedRichText(const QString& html)
{
    const QString markup = dropForeignResources(html);
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()) || isContained(markup))
        return markup;
    const QString rebuiltMarkup = rebuilt(markup);
    if (isContained(rebuiltMarkup))
        return rebuiltMarkup;
    return plainText(markup);
}

} // namespace qtx
