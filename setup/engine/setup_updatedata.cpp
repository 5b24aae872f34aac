/*
 * Holds an update catalogue as a list of heap-allocated CUpdateItem records that this object owns
 * and deletes through clear(), so each reload or copy starts by clearing. readUpdates decodes file
 * bytes and getUpdates takes text; both parse into a DOM, and processXML turns each "update"
 * element into a record, stopping at the first bad one with an error text. getXML builds the
 * catalogue text directly, and writeUpdates adds a UTF-8 declaration, saves it through CWholeFile
 * and syncs the directory. The remaining methods trim, search and order-check the records, and
 * removeUpdate rewrites the catalogue before it deletes the package file.
 */
#include "engine/setup_updatedata.h"

#include "engine/setup_fileops.h"
#include "engine/setup_packagepaths.h"
#include "engine/setup_restoredir.h"
#include "engine/setup_updateitem.h"
#include "engine/setup_wholefile.h"

#include "platform/systemerror.h"
#include "qtx/consoletext.h"
#include "qtx/plaintextlog.h"
#include "qtx/xmlhelpers.h"

#include <QCoreApplication>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTextCodec>
#include <QTextEdit>

#include <cerrno>
#include <cstdio>

namespace {

// Names UTF-8 because writeUpdates encodes with toUtf8; decodeCatalogue honours this declaration
// when it reads the file back.
const char* const xmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// Sizes are read like qtx::readXMLInteger, but in 64 bits.
qint64 readXMLSize(const QDomNode& node, const QString& name, qint64 defaultValue, bool& ok)
{
    // Tracks only this read: the caller's ok is only ever cleared here, never set, so one failed
    // field among many leaves it false.
    bool textOk = true;
    const QString text = qtx::readXMLString(node, name, QString(), textOk).trimmed();
    bool converted = false;
    // Text that does not convert, such as empty text or "12kB", clears ok and yields the default;
    // base 10 means "010" reads as ten.
    const qint64 value = text.toLongLong(&converted, 10);
    if (!textOk || !converted) {
        ok = false;
        return defaultValue;
    }
    return value;
}

// A size below 0 is no size: a download or an update count built on it would go wrong.
bool hasNegativeSize(const CUpdateItem& item)
{
    // The sizes are signed 64-bit values read from text, so "-5" converts without complaint and
    // has to be rejected here.
    return item.size < 0 || item.fullsize < 0 || item.rsize < 0 || item.rfullsize < 0;
}

// The catalogue is written as it is read, element by element, in the form that a DOM of it
// printed with an indent of one blank has: the text of "restores.xml" grows with every update,
// and building a tree of it for each write made a run of many updates quadratic.
const int catalogueStartSize = 64;
// Only a reserve estimate; getXML still grows the string past it when records are longer.
const int recordSizeGuess = 400;

QLatin1String yesNo(bool value)
{
    // onhold and blocking are written as "yes" or "no".
    return value ? QLatin1String("yes") : QLatin1String("no");
}

// Element text escaped as the DOM escapes it: "<" and "&" always, ">" where it would close a
// "]]>", and a carriage return, which a reader would otherwise take for a line end.
void appendEscaped(QString& text, const QString& value)
{
    // Example: "a]]>b" becomes "a]]&gt;b" while a lone "a>b" stays as it is; "x\r\ny" becomes
    // "x&#xd;\ny", so the line end survives unchanged.
    for (int i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c == QLatin1Char('<'))
            text += QLatin1String("&lt;");
        else if (c == QLatin1Char('&'))
            text += QLatin1String("&amp;");
        else if (c == QLatin1Char('>') && i >= 2 && value.at(i - 1) == QLatin1Char(']')
            && value.at(i - 2) == QLatin1Char(']'))
            text += QLatin1String("&gt;");
        else if (c == QLatin1Char('\r'))
            text += QLatin1String("&#xd;");
        else
            text += c;
    }
}

// The catalogue's own elements take one blank and each record's children two, one blank per level
// of nesting.
const QLatin1String topIndent(" ");
const QLatin1String recordIndent("  ");

// Example: indent "  ", name "id", value "a<b" gives "  <id>a&lt;b</id>\n"; an empty value gives
// "<id></id>", never a self-closing tag.
void appendElement(QString& text, QLatin1String indent, QLatin1String name, const QString& value)
{
    text += indent;
    text += QLatin1Char('<');
    text += name;
    text += QLatin1Char('>');
    appendEscaped(text, value);
    text += QLatin1String("</");
    text += name;
    text += QLatin1String(">\n");
}

// Catalogues used to be written in Latin-1 without a declaration; such bytes are not
// valid UTF-8 as soon as they hold a non-ASCII character, and are then read as Latin-1.
QString decodeCatalogue(const QByteArray& bytes)
{
    // With a null default this returns a codec only when the bytes begin with a byte order mark.
    if (QTextCodec* marked = QTextCodec::codecForUtfText(bytes, nullptr))
        return marked->toUnicode(bytes);
    // Static so it is compiled once; only the first 256 bytes are searched, read as Latin-1, since
    // a declaration is plain ASCII.
    static const QRegularExpression declaration(
        QStringLiteral("^<\\?xml[^>]*encoding\\s*=\\s*[\"']([^\"']+)[\"']"));
    const QRegularExpressionMatch match = declaration.match(QString::fromLatin1(bytes.left(256)));
    if (match.hasMatch()) {
        // An encoding name Qt does not know falls through to the UTF-8 attempt below.
        if (QTextCodec* declared = QTextCodec::codecForName(match.captured(1).toLatin1()))
            return declared->toUnicode(bytes);
    }
    // The state counts invalid UTF-8 sequences, which decides the Latin-1 fallback.
    QTextCodec::ConverterState state;
    const QString text
        = QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
    // Example: an undeclared file holding byte 0xE9 alone is invalid UTF-8 and reads as Latin-1
    // "é"; a file with a declaration naming an unknown encoding stays UTF-8 even with invalid
    // bytes.
    if (!match.hasMatch() && state.invalidChars > 0)
        return QString::fromLatin1(bytes);
    return text;
}

} // namespace

CUpdateData::CUpdateData(QObject* parent)
    : QObject(parent)
    , version(QStringLiteral("v1.02"))
    , fileName(QStringLiteral("updates.xml"))
    , ext(restoredir::updateExt)
{
}

CUpdateData::~CUpdateData()
{
    // The list holds raw owning pointers, so the records must be deleted here.
    clear();
}

void CUpdateData::clear()
{
    // Deleting before clearing matters: clearing first would lose the pointers and leak every
    // record.
    qDeleteAll(items);
    items.clear();
}

int CUpdateData::n_updates() const
{
    return items.size();
}

QString CUpdateData::getHighestID() const
{
    // The highest id is taken as the last record's, which holds only while records stay in update
    // order, the order that orderError checks.
    return items.isEmpty() ? QString() : items.last()->id;
}

CUpdateItem* CUpdateData::findUpdate(const QString& id) const
{
    for (CUpdateItem* item : items) {
        if (item->id == id)
            return item;
    }
    return nullptr;
}

bool CUpdateData::dropRecord(CUpdateItem* record)
{
    // removeOne compares pointers and removes only the first match.
    if (!items.removeOne(record))
        return false;
    delete record;
    return true;
}

void CUpdateData::leaveToBlocking(const QString& highestId, bool expert)
{
    int n = items.size();
    // Outside expert mode, the first on-hold record and every record after it are dropped.
    if (!expert) {
        for (int i = 0; i < items.size(); ++i) {
            if (items.at(i)->onhold) {
                n = i;
                break;
            }
        }
    }
    // Example: records A, B(blocking), C, D(onhold), E with no highestId and not expert: n is 3,
    // cut is 1 and keep is 2, leaving A and B; with highestId "B", B is not above it, so cut stays
    // 3 and A, B, C remain.
    int cut = n;
    for (int i = 0; i < n; ++i) {
        const CUpdateItem* item = items.at(i);
        // Ids compare as texts by UTF-16 code units, so "10" sorts before "9".
        if (item->blocking && (highestId.isEmpty() || item->id > highestId)) {
            cut = i;
            break;
        }
    }
    const int keep = cut < n ? cut + 1 : n;
    while (items.size() > keep)
        delete items.takeLast();
}

bool CUpdateData::haveNoR() const
{
    for (const CUpdateItem* item : items) {
        // True when any record lacks a restore checksum or a positive restore size; an empty list
        // gives false.
        if (item->rchecksum.isEmpty() || item->rsize < 1 || item->rfullsize < 1)
            return true;
    }
    return false;
}

QString CUpdateData::readUpdates(const QString& path)
{
    QFile file(path);
    // An unopenable file counts as an empty catalogue, not an error: items are cleared and the
    // result is empty.
    if (!file.open(QIODevice::ReadOnly)) {
        clear();
        return QString();
    }
    const QByteArray bytes = file.readAll();
    file.close();
    QDomDocument doc;
    // On malformed XML the records already held stay as they were, since processXML is never
    // reached.
    if (!qtx::setXMLContent(doc, decodeCatalogue(bytes)))
        return QStringLiteral("Wrong XML format");
    return processXML(doc);
}

QString CUpdateData::getUpdates(const QString& text)
{
    // Empty text likewise stands for an empty catalogue.
    if (text.isEmpty()) {
        clear();
        return QString();
    }
    QDomDocument doc;
    if (!qtx::setXMLContent(doc, text))
        return QStringLiteral("Wrong XML format");
    return processXML(doc);
}

QString CUpdateData::processXML(const QDomDocument& document)
{
    // Cleared first, so after a failing record items hold exactly the records read before it.
    clear();
    tooLongId.clear();
    const QDomNode updates = document.elementsByTagName(QStringLiteral("updates")).item(0);
    if (!updates.isNull()) {
        bool ignored = true;
        // A missing version element leaves the current version, which is passed in as the default.
        version = qtx::readXMLString(updates, QStringLiteral("version"), version, ignored);
    }

    // elementsByTagName finds "update" elements at any depth, in document order.
    const QDomNodeList records = document.elementsByTagName(QStringLiteral("update"));
    // A page of a server or proxy in place of the catalogue is well-formed at times.
    if (updates.isNull() && records.isEmpty())
        return QStringLiteral("Not an update catalogue");
    for (int i = 0; i < records.count(); ++i) {
        const QDomNode node = records.item(i);
        auto item = new CUpdateItem;
        // Only the required fields (id, date, description, size, fullsize) feed ok; failed reads
        // of the optional fields below go into a flag that is never checked.
        bool ok = true;
        item->id = qtx::readXMLString(node, QStringLiteral("id"), QString(), ok);
        item->date = qtx::readXMLString(node, QStringLiteral("date"), QString(), ok);
        item->description = qtx::readXMLString(node, QStringLiteral("description"), QString(), ok);
        item->size = readXMLSize(node, QStringLiteral("size"), 0, ok);
        item->fullsize = readXMLSize(node, QStringLiteral("fullsize"), 0, ok);

        bool optional = true;
        item->onhold = qtx::readXMLBoolean(node, QStringLiteral("onhold"), false, optional);
        item->blocking = qtx::readXMLBoolean(node, QStringLiteral("blocking"), false, optional);
        item->message = qtx::readXMLString(node, QStringLiteral("message"), QString(), optional);
        item->checksum = qtx::readXMLString(node, QStringLiteral("checksum"), QString(), optional);
        item->rchecksum = qtx::readXMLString(node, QStringLiteral("rchecksum"), QString(), optional);
        item->rsize = readXMLSize(node, QStringLiteral("rsize"), 0, optional);
        item->rfullsize = readXMLSize(node, QStringLiteral("rfullsize"), 0, optional);

        QString error;
        // Checked in this order and the first match wins: a too-long id gets its own message
        // before the general validity test.
        if (!ok)
            error = QStringLiteral("Corrupt XML");
        else if (item->id.isEmpty())
            error = QStringLiteral("Empty update ID");
        else if (engine::isTooLongUpdateId(item->id))
            error = QStringLiteral(
                "Update ID '%1' is too long: %2 bytes, where a package file name leaves room "
                "for %3")
                        .arg(item->id)
                        .arg(QFile::encodeName(item->id).size())
                        .arg(engine::maxUpdateIdBytes());
        else if (!engine::isValidUpdateId(item->id))
            error = QStringLiteral("Invalid update ID '%1'").arg(item->id);
        else if (item->date.isEmpty())
            error = QStringLiteral("Empty update date");
        else if (hasNegativeSize(*item))
            error = QStringLiteral("Negative size in update '%1'").arg(item->id);
        if (!error.isEmpty()) {
            // The ok test means a corrupt record never sets tooLongId, even when its id is too
            // long.
            if (engine::isTooLongUpdateId(item->id) && ok)
                tooLongId = item->id;
            // The failing record is never appended, and the records after it are not read.
            delete item;
            return error;
        }
        items.append(item);
    }
    return QString();
}

QString CUpdateData::getXML() const
{
    QString text;
    text.reserve(catalogueStartSize + items.size() * recordSizeGuess);
    // No declaration here; writeUpdates prepends it, so getXML text can also be fed straight back
    // to getUpdates.
    text += QLatin1String("<updates>\n");
    appendElement(text, topIndent, QLatin1String("version"), version);
    for (const CUpdateItem* item : items) {
        text += QLatin1String(" <update>\n");
        appendElement(text, recordIndent, QLatin1String("id"), item->id);
        appendElement(text, recordIndent, QLatin1String("onhold"), yesNo(item->onhold));
        appendElement(text, recordIndent, QLatin1String("blocking"), yesNo(item->blocking));
        appendElement(text, recordIndent, QLatin1String("date"), item->date);
        appendElement(text, recordIndent, QLatin1String("description"), item->description);
        appendElement(text, recordIndent, QLatin1String("message"), item->message);
        appendElement(text, recordIndent, QLatin1String("checksum"), item->checksum);
        appendElement(text, recordIndent, QLatin1String("size"), QString::number(item->size));
        appendElement(text, recordIndent, QLatin1String("fullsize"), QString::number(item->fullsize));
        appendElement(text, recordIndent, QLatin1String("rchecksum"), item->rchecksum);
        appendElement(text, recordIndent, QLatin1String("rsize"), QString::number(item->rsize));
        appendElement(text, recordIndent, QLatin1String("rfullsize"), QString::number(item->rfullsize));
        text += QLatin1String(" </update>\n");
    }
    text += QLatin1String("</updates>\n");
    return text;
}

QString CUpdateData::writeUpdates(const QString& path)
{
    // Written aside and renamed over the old file: a crash or a full disk never costs
    // the record of the installed updates. A link there is replaced, never written through.
    engine::dropLink(path);
    CWholeFile file(path);
    if (!file.open())
        return QStringLiteral("Cannot open file '%1' to write: %2").arg(path, file.reason());
    // A nonzero result is a system error code; the writing is cancelled so nothing half-made
    // replaces the old file.
    if (const int code = restoredir::closeToOthers(file.handle())) {
        file.cancelWriting();
        return QStringLiteral("Cannot open file '%1' to write: %2").arg(path, platform::systemReason(code));
    }
    // The declaration and the encoding agree, both UTF-8.
    const QByteArray bytes = QByteArray(xmlDeclaration) + getXML().toUtf8();
    QString reason;
    // A short write counts as a failure; the reason is read before cancelWriting, and finish
    // returns empty on success.
    if (file.write(bytes) != bytes.size()) {
        reason = file.reason();
        file.cancelWriting();
    } else {
        reason = file.finish();
    }
    if (!reason.isEmpty())
        return QStringLiteral("Cannot write file '%1': %2").arg(path, reason);
    // The new name is on disk before the caller's next step (a mark cleared, a package deleted).
    const QString directory = QFileInfo(path).absolutePath();
    // A nonzero cause is a system error code, turned into text by platform::systemReason.
    const int cause = engine::syncDirectoryEntries(directory);
    if (cause != 0)
        return QStringLiteral("Cannot write directory '%1': %2")
            .arg(directory, platform::systemReason(cause));
    return QString();
}

QString CUpdateData::orderError(const CUpdateData& server, bool samePlaces) const
{
    // Duplicates are caught before the order test, so a repeated id gets its own message.
    QSet<QString> seen;
    for (int i = 0; i < items.size(); ++i) {
        const QString& id = items.at(i)->id;
        if (seen.contains(id))
            return QStringLiteral("Update %1 is listed more than once").arg(id);
        seen.insert(id);
        if (i > 0) {
            // Installed updates follow one another as the server lists them; ids that the
            // server does not list follow as texts, as the package writer makes them.
            const QString& before = items.at(i - 1)->id;
            const int at = server.indexOf(id);
            const int beforeAt = server.indexOf(before);
            // Example: with X at server position 2 and Y at 5, X before Y is ordered; when either
            // id is missing from the server list, the two ids compare as texts, so "a" before "b"
            // passes.
            const bool ordered = at >= 0 && beforeAt >= 0 ? beforeAt < at : before < id;
            if (!ordered)
                return QStringLiteral("Update %1 is listed after update %2, out of the order of the updates")
                    .arg(id, before);
        }
    }
    // Bounded by the shorter list, so records beyond the other list's end are never compared.
    for (int i = 0; samePlaces && i < qMin(items.size(), server.items.size()); ++i) {
        if (server.items.at(i)->id != items.at(i)->id)
            return QStringLiteral("Update %1 is listed where the server lists update %2")
                .arg(items.at(i)->id, server.items.at(i)->id);
    }
    return QString();
}

void CUpdateData::dropFinishedDownloads(
    const QString& downloadDir, const QString& packageExt, const QString& except) const
{
    const QDir dir(downloadDir);
    for (const CUpdateItem* item : items) {
        // The validity test keeps a malformed id from forming a path outside the directory; a
        // failed remove, such as for a file already gone, is ignored.
        if (item->id != except && engine::isValidUpdateId(item->id))
            QFile::remove(dir.filePath(item->id + packageExt));
    }
}

int CUpdateData::indexOf(const QString& id) const
{
    for (int i = 0; i < items.size(); ++i) {
        if (items.at(i)->id == id)
            return i;
    }
    return -1;
}

QString CUpdateData::initUpdateDir(const QString& version, const QString& directory, bool verbose)
{
    clear();
    this->version = version;
    QDir dir(directory);
    // Recorded before mkpath, so closeToOthers applies only to a directory this call creates; an
    // existing directory keeps its permissions.
    const bool made = !dir.exists();
    if (!dir.mkpath(QStringLiteral(".")) || (made && restoredir::closeToOthers(dir.absolutePath())))
        return QStringLiteral("Cannot create directory '%1'").arg(directory);
    if (verbose) {
        qtx::writeConsole(
            QStringLiteral(" --- created update directory '") + dir.absolutePath() + QStringLiteral("'\n"));
    }
    // Writes a catalogue with the given version and no records.
    return writeUpdates(dir.filePath(fileName));
}

QString CUpdateData::removeUpdate(const QString& id, const QString& directory, bool verbose)
{
    CUpdateItem* item = findUpdate(id);
    // An unknown id writes nothing and reports success with an empty result.
    if (!item)
        return QString();
    // The record leaves memory before the write, so after a failed write this object no longer
    // lists it while the file still does.
    dropRecord(item);
    const QDir dir(directory);
    const QString result = writeUpdates(dir.filePath(fileName));
    // The package goes only once the catalogue no longer lists it: after a failed write
    // the file still names it, and it must still be there. An id that is no plain file
    // name never names a file to delete.
    if (result.isEmpty() && engine::isValidUpdateId(id))
        QFile::remove(dir.filePath(id + ext));
    if (result.isEmpty() && verbose) {
        qtx::writeConsole(QStringLiteral(" --- update ") + id + QStringLiteral(" removed\n"));
    }
    // Lets a GUI caller repaint between removals.
    QCoreApplication::processEvents();
    return result;
}

void CUpdateData::Copy(CUpdateData* other)
{
    // Every record is copied into a new one, so both catalogues own separate records; display,
    // keptReasons and tooLongId are not copied.
    clear();
    version = other->version;
    fileName = other->fileName;
    ext = other->ext;
    for (CUpdateItem* source : other->items) {
        auto item = new CUpdateItem;
        item->Copy(source);
        items.append(item);
    }
}

void CUpdateData::setDisplay(QTextEdit* view)
{
    // Not owned; null turns off the view output.
    display = view;
}

void CUpdateData::printMessage(const QString& text, bool toStdout)
{
    // The applier's words for a directory that holds what the update did not make.
    static const QLatin1String keptStart("   ... directory '");
    static const QLatin1String keptWord("' kept: ");
    // Example: "   ... directory '/opt/x' kept: not empty" adds "not empty"; lastIndexOf splits at
    // the last marker, so a path holding the marker text still splits correctly unless the reason
    // holds it too.
    const int kept = text.startsWith(keptStart) ? text.lastIndexOf(keptWord) : -1;
    if (kept > 0)
        keptReasons.append(text.mid(kept + keptWord.size()));
    if (toStdout) {
        qtx::writeConsole(text + QLatin1Char('\n'));
    }
    if (display) {
        // Each line is shown as it comes, and events are processed so the view updates during long
        // runs.
        qtx::appendPlainParagraph(display, text);
        QCoreApplication::processEvents();
    }
}
