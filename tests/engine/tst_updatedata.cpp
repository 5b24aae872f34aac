/*
 * Tests for CUpdateData, a catalogue of update records, and for CUpdateItem. They cover reading
 * catalogue XML from text and from files, the checks each record must pass, and writing the
 * catalogue back in exactly the bytes a QDomDocument would print. They also cover the list
 * operations: cutting at blocking records, checking order against the server's list, finding,
 * dropping and removing records, copying and inverting. The helpers in the anonymous namespace
 * turn each record into one pipe-separated line, so whole catalogues compare as string lists. Each
 * test builds its own catalogue with makeItem, and files live in a QTemporaryDir, so no state
 * passes from one test to the next.
 */
#include "common/testfiles.h"
#include "common/testpaths.h"

#include "engine/setup_packagepaths.h"
#include "engine/setup_updatedata.h"
#include "engine/setup_updateitem.h"
#include "qtx/xmlhelpers.h"

#include <QDomDocument>
#include <QFile>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>

namespace {

// Joins the twelve fields that a record reads from and writes to XML into one line, in file order,
// with H or B or a dash for the two flags. The first arg call fills %1 to %7, then size fills %8
// and fullsize fills %9, and the restore fields go into a second string so no placeholder number
// passes 9. Example: the default record("001", "a") reads back as "001|-|-|a|d|||1|2||0|0".
// action, checked and the widget pointers are not part of it, so tests check those on their own.
QString summary(const CUpdateItem* item)
{
    return QStringLiteral("%1|%2|%3|%4|%5|%6|%7|%8|%9")
               .arg(item->id, item->onhold ? "H" : "-", item->blocking ? "B" : "-", item->date,
                   item->description, item->message, item->checksum)
               .arg(item->size)
               .arg(item->fullsize)
        + QStringLiteral("|%1|%2|%3").arg(item->rchecksum).arg(item->rsize).arg(item->rfullsize);
}

// One summary per record in catalogue order; an empty catalogue gives an empty list.
QStringList summaries(const CUpdateData& catalogue)
{
    QStringList result;
    for (const CUpdateItem* item : catalogue.items)
        result << summary(item);
    return result;
}

// Only the ids, in order, for tests where just which records stay and their order matter.
QStringList ids(const CUpdateData& catalogue)
{
    QStringList result;
    for (const CUpdateItem* item : catalogue.items)
        result << item->id;
    return result;
}

// Builds one update element with id, date, description, size and fullsize, the children whose
// absence the reader treats as corrupt in readText_data. extra is pasted just before the closing
// tag, to add optional children such as onhold or rsize.
QString record(const QString& id, const QString& date, const QString& extra = QString())
{
    return QStringLiteral("<update><id>%1</id><date>%2</date><description>d</description>"
                          "<size>1</size><fullsize>2</fullsize>%3</update>")
        .arg(id, date, extra);
}

// Allocates a record on the heap with a fixed date. The tests never delete these themselves; each
// one goes into a catalogue's items.
CUpdateItem* makeItem(const QString& id, bool onhold = false, bool blocking = false)
{
    auto item = new CUpdateItem;
    item->id = id;
    item->date = "2025-01-01";
    item->onhold = onhold;
    item->blocking = blocking;
    return item;
}

using testfiles::readFile;

// The catalogue as a DOM of it prints: the form that the written files have always had.
QByteArray domBytes(const CUpdateData& catalogue)
{
    // Builds the reference document with the qtx helpers, one child per field, in the order
    // exactXmlForm expects from the writer.
    QDomDocument doc;
    QDomElement root = qtx::addXMLElement(doc, QStringLiteral("updates"));
    qtx::addXMLString(doc, root, QStringLiteral("version"), catalogue.version);
    for (const CUpdateItem* item : catalogue.items) {
        QDomElement update = qtx::addXMLElement(doc, root, QStringLiteral("update"));
        qtx::addXMLString(doc, update, QStringLiteral("id"), item->id);
        qtx::addXMLBoolean(doc, update, QStringLiteral("onhold"), item->onhold);
        qtx::addXMLBoolean(doc, update, QStringLiteral("blocking"), item->blocking);
        qtx::addXMLString(doc, update, QStringLiteral("date"), item->date);
        qtx::addXMLString(doc, update, QStringLiteral("description"), item->description);
        qtx::addXMLString(doc, update, QStringLiteral("message"), item->message);
        qtx::addXMLString(doc, update, QStringLiteral("checksum"), item->checksum);
        // Sizes go in as decimal text, so negative values and values beyond 32 bits print exactly
        // as they are held.
        qtx::addXMLString(doc, update, QStringLiteral("size"), QString::number(item->size));
        qtx::addXMLString(doc, update, QStringLiteral("fullsize"), QString::number(item->fullsize));
        qtx::addXMLString(doc, update, QStringLiteral("rchecksum"), item->rchecksum);
        qtx::addXMLString(doc, update, QStringLiteral("rsize"), QString::number(item->rsize));
        qtx::addXMLString(doc, update, QStringLiteral("rfullsize"), QString::number(item->rfullsize));
    }
    // toString(1) indents each nesting level by one space, as in exactXmlForm. The declaration is
    // prepended by hand because the document has no processing instruction to print one.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + doc.toString(1).toUtf8();
}

} // namespace

// QtTest runs each private slot as a test in declaration order, and a slot ending in _data
// supplies the rows for the slot of the same name.
class tst_UpdateData : public QObject {
    Q_OBJECT

private slots:
    void readText_data();
    void readText();
    void idLength_data();
    void idLength();
    void readServerCatalogueFile();
    void readLegacyLatin1File();
    void missingFileIsEmpty();
    void exactXmlForm();
    void writtenAsTheDomPrintsIt_data();
    void writtenAsTheDomPrintsIt();
    void writeAndReadBack();
    void failedWriteKeepsOldFile();
    void leaveToBlocking_data();
    void leaveToBlocking();
    void orderError_data();
    void orderError();
    void unrecordedPackages_data();
    void unrecordedPackages();
    void haveNoR_data();
    void haveNoR();
    void findAndHighest();
    void dropRecord();
    void removeUpdate();
    void initUpdateDir();
    void copyAndInverse();
    void printMessageToDisplay();
};

// Columns: the text to read, the expected error (empty means accepted), the records left
// afterwards, and the version afterwards. readText starts every row from a catalogue holding one
// record "old" with version "keep", so each row shows what survives a read.
void tst_UpdateData::readText_data()
{
    QTest::addColumn<QString>("xml");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QStringList>("records");
    QTest::addColumn<QString>("version");

    // Every child the reader knows. The blanks around 1200 show that sizes are trimmed before they
    // are read, and the brace markup in the description is kept as plain text.
    const QString full = QStringLiteral(
        "<updates><version>v2.00</version><update><id>010</id><onhold>yes</onhold>"
        "<blocking>yes</blocking><date>2025-04-01</date><description>Big {b}one{/b}</description>"
        "<message>Note</message><checksum>ABC</checksum><size> 1200 </size>"
        "<fullsize>2000</fullsize><rchecksum>DEF</rchecksum><rsize>30</rsize>"
        "<rfullsize>40</rfullsize></update></updates>");
    QTest::newRow("all twelve children")
        << full << QString() << QStringList {"010|H|B|2025-04-01|Big {b}one{/b}|Note|ABC|1200|2000|DEF|30|40"}
        << "v2.00";
    // Empty text is no error, yet the old record is gone while the version stays: the records are
    // replaced even though nothing is read.
    QTest::newRow("empty text") << QString() << QString() << QStringList() << "keep";
    // Parsing fails before anything is changed, so the old record and the version both stay.
    QTest::newRow("not well-formed leaves the catalogue as it was")
        << "<updates><update>"
        << "Wrong XML format" << QStringList {"old|-|-|2025-01-01||||0|0||0|0"} << "keep";
    // Reading replaces the old records and then stops at the first bad record: 001 and 002 are
    // kept, 003 and everything after it are not.
    QTest::newRow("third record without date")
        << "<updates>" + record("001", "a") + record("002", "b")
            + "<update><id>003</id><description>d</description><size>1</size>"
              "<fullsize>2</fullsize></update>"
            + record("004", "d") + "</updates>"
        << "Corrupt XML" << QStringList {"001|-|-|a|d|||1|2||0|0", "002|-|-|b|d|||1|2||0|0"} << "keep";
    // An empty date gets its own message, unlike a missing date, which counts as corrupt.
    QTest::newRow("third record with empty date")
        << "<updates>" + record("001", "a") + record("002", "b") + record("003", "") + "</updates>"
        << "Empty update date" << QStringList {"001|-|-|a|d|||1|2||0|0", "002|-|-|b|d|||1|2||0|0"} << "keep";
    QTest::newRow("empty id") << "<updates>" + record("", "a") + "</updates>"
                              << "Empty update ID" << QStringList() << "keep";
    // The message quotes the refused id as written.
    QTest::newRow("id that climbs out of the directory")
        << "<updates>" + record("../../x", "a") + "</updates>"
        << "Invalid update ID '../../x'" << QStringList() << "keep";
    // Only lower-case "yes" sets a flag; "YES" and "1" read as false without any error.
    QTest::newRow("onhold YES and blocking 1 read false")
        << "<updates>" + record("001", "a", "<onhold>YES</onhold><blocking>1</blocking>") + "</updates>"
        << QString() << QStringList {"001|-|-|a|d|||1|2||0|0"} << "keep";
    // A size that is not a whole number fails the record as corrupt. An unreadable rsize, in the
    // next row, only reads as 0.
    QTest::newRow("size 12k is unreadable")
        << "<updates><update><id>001</id><date>a</date><description>d</description>"
           "<size>12k</size><fullsize>2</fullsize></update></updates>"
        << "Corrupt XML" << QStringList() << "keep";
    QTest::newRow("unreadable rsize reads 0")
        << "<updates>" + record("001", "a", "<rsize>lots</rsize><rfullsize>7</rfullsize>") + "</updates>"
        << QString() << QStringList {"001|-|-|a|d|||1|2||0|7"} << "keep";
    // The description element must be present, but it may be empty.
    QTest::newRow("empty description accepted")
        << "<updates><update><id>001</id><date>a</date><description/><size>1</size>"
           "<fullsize>2</fullsize></update></updates>"
        << QString() << QStringList {"001|-|-|a||||1|2||0|0"} << "keep";
    QTest::newRow("missing description is corrupt")
        << "<updates><update><id>001</id><date>a</date><size>1</size><fullsize>2</fullsize>"
           "</update></updates>"
        << "Corrupt XML" << QStringList() << "keep";
    // Records are found below any root and at any depth, and with no version element the version
    // is left as it was.
    QTest::newRow("records below another element, no version")
        << "<list><group>" + record("001", "a") + "</group></list>" << QString()
        << QStringList {"001|-|-|a|d|||1|2||0|0"} << "keep";
    // Compare the rows on either side: a foreign root is accepted when it holds update records,
    // and an updates root with no record is accepted. This page has neither.
    QTest::newRow("well-formed page that is no catalogue")
        << "<html><body><p>Service unavailable</p></body></html>"
        << "Not an update catalogue" << QStringList() << "keep";
    // An empty version element sets the version to empty instead of keeping it.
    QTest::newRow("empty version element")
        << "<updates><version/></updates>" << QString() << QStringList() << "";
    // The first arg fills %1 with a valid record, so each later arg fills the next of %2 to %5 in
    // turn: size, fullsize, rsize, rfullsize of record 002.
    const QString sized = QStringLiteral(
        "<updates>%1<update><id>002</id><date>b</date><description>d</description><size>%2</size>"
        "<fullsize>%3</fullsize><rsize>%4</rsize><rfullsize>%5</rfullsize></update></updates>")
                              .arg(record("001", "a"));
    const QStringList first {"001|-|-|a|d|||1|2||0|0"};
    // Zero is taken as an unknown size and accepted, even for both restore sizes.
    QTest::newRow("size 0: unknown, accepted") << sized.arg(0).arg(0).arg(0).arg(0) << QString()
                                               << (first + QStringList {"002|-|-|b|d|||0|0||0|0"}) << "keep";
    // A negative value in any of the four sizes gives the same message, naming the record. The
    // record before it stays read.
    QTest::newRow("negative size") << sized.arg(-148).arg(2).arg(0).arg(0) << "Negative size in update '002'"
                                   << first << "keep";
    QTest::newRow("negative full size")
        << sized.arg(148).arg(-1).arg(0).arg(0) << "Negative size in update '002'" << first << "keep";
    QTest::newRow("negative restore size")
        << sized.arg(148).arg(2).arg(-5).arg(0) << "Negative size in update '002'" << first << "keep";
    QTest::newRow("negative unpacked restore size")
        << sized.arg(148).arg(2).arg(5).arg(-5) << "Negative size in update '002'" << first << "keep";
    // Sizes beyond 32 bits come back in full, so the fields hold 64-bit values.
    QTest::newRow("sizes beyond 2 GiB")
        << "<updates><update><id>001</id><date>a</date><description>d</description>"
           "<size>3000000000</size><fullsize>5000000000</fullsize></update></updates>"
        << QString() << QStringList {"001|-|-|a|d|||3000000000|5000000000||0|0"} << "keep";
}

void tst_UpdateData::readText()
{
    QFETCH(QString, xml);
    QFETCH(QString, error);
    QFETCH(QStringList, records);
    QFETCH(QString, version);
    CUpdateData catalogue;
    catalogue.version = "keep";
    catalogue.items.append(makeItem("old"));
    catalogue.items.first()->date = "2025-01-01";
    // getUpdates returns the error text, or an empty string when the text was accepted.
    QCOMPARE(catalogue.getUpdates(xml), error);
    QCOMPARE(summaries(catalogue), records);
    QCOMPARE(catalogue.version, version);
    // Reading leaves the default file name and package extension as they were.
    QCOMPARE(catalogue.fileName, QString("updates.xml"));
    QCOMPARE(catalogue.ext, QString(".pck"));
}

void tst_UpdateData::idLength_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("fits"); // a package file and its temporary save can be named by it

    QTest::newRow("244 bytes: room for the extension and a temporary suffix") << QString(244, 'x') << true;
    QTest::newRow("245 bytes: one too many") << QString(245, 'x') << false;
    QTest::newRow("251 bytes: the package name itself still fits") << QString(251, 'x') << false;
    QTest::newRow("300 bytes") << QString(300, 'x') << false;
    // Length is counted in UTF-8 bytes, not characters: 122 letters of two bytes each make 244 and
    // fit, while 123 make 246 and do not.
    QTest::newRow("122 two-byte letters: 244 bytes") << QString(122, QChar(0xe9)) << true;
    QTest::newRow("123 two-byte letters: 246 bytes") << QString(123, QChar(0xe9)) << false;
}

// An id too long to name its package is refused with the record it stands in: the records before
// it are read, and the reader says which id it stopped at, so that the caller can go on without it.
void tst_UpdateData::idLength()
{
    QFETCH(QString, id);
    QFETCH(bool, fits);
    // The tested id sits between two good records, so the test can show that reading stops at it.
    const QString xml
        = "<updates>" + record("001", "a") + record(id, "b") + record("zzz", "c") + "</updates>";
    CUpdateData catalogue;
    const QString error = catalogue.getUpdates(xml);
    // engine::isTooLongUpdateId must agree with the fits column for every row.
    QCOMPARE(engine::isTooLongUpdateId(id), !fits);
    if (fits) {
        QCOMPARE(error, QString());
        QCOMPARE(catalogue.n_updates(), 3);
        QCOMPARE(catalogue.tooLongId, QString());
        return;
    }
    // The message gives the UTF-8 byte count, for example 245 for 245 letters x and 246 for 123
    // two-byte letters.
    QCOMPARE(error,
        QStringLiteral("Update ID '%1' is too long: %2 bytes, where a package file name leaves room for 244")
            .arg(id)
            .arg(id.toUtf8().size()));
    // Only the record before the long id is read; "zzz" after it is not.
    QCOMPARE(summaries(catalogue), QStringList {"001|-|-|a|d|||1|2||0|0"});
    QCOMPARE(catalogue.tooLongId, id);
    // An id that is wrong in another way stays a fault of the whole catalogue.
    QCOMPARE(catalogue.getUpdates("<updates>" + record("001", "a") + record("a/" + id, "b") + "</updates>"),
        "Invalid update ID 'a/" + id + "'");
    // Each read sets tooLongId afresh, so the long id from the previous read does not linger.
    QCOMPARE(catalogue.tooLongId, QString());
}

void tst_UpdateData::readServerCatalogueFile()
{
    CUpdateData catalogue;
    // The fixture holds three records: one with all restore fields, one blocking with sizes beyond
    // 32 bits and no restore fields, and one on hold.
    QCOMPARE(catalogue.readUpdates(testpaths::fixturesDir() + "/updates/updates.xml"), QString());
    QCOMPARE(summaries(catalogue),
        QStringList({"004|-|-|2025-01-10|Fixes the {b}viewer{/b}||"
                     "0123456789ABCDEF0123456789ABCDEF|1200|5000|"
                     "FEDCBA9876543210FEDCBA9876543210|300|900",
            "005|-|B|2025-02-01|New solver|Restart the {i}service{/i} afterwards.|"
            "AAAABBBBCCCCDDDDEEEEFFFF00001111|3000000000|4100000000||0|0",
            "006|H|-|2025-03-15|Preview||22223333444455556666777788889999|77|88||0|0"}));
    QCOMPARE(catalogue.version, QString("v1.02"));
}

void tst_UpdateData::readLegacyLatin1File()
{
    // Written by earlier versions in Latin-1 without a declaration.
    CUpdateData catalogue;
    QCOMPARE(catalogue.readUpdates(testpaths::fixturesDir() + "/updates/restores-latin1.xml"), QString());
    QCOMPARE(catalogue.n_updates(), 1);
    // The accented letters come out right, so the reader does not take these legacy bytes as
    // UTF-8.
    QCOMPARE(catalogue.items.first()->description, QString::fromUtf8("Café à la crème"));
}

void tst_UpdateData::missingFileIsEmpty()
{
    CUpdateData catalogue;
    catalogue.items.append(makeItem("001"));
    // A file that does not exist is no error; the read still empties the catalogue, dropping
    // record 001.
    QCOMPARE(catalogue.readUpdates("/nonexistent/restores.xml"), QString());
    QCOMPARE(catalogue.n_updates(), 0);
}

void tst_UpdateData::exactXmlForm()
{
    CUpdateData catalogue;
    CUpdateItem* item = makeItem("007", false, true);
    item->description = "a < b";
    item->checksum = "ABC";
    item->size = -5;
    item->fullsize = 3000000000LL;
    catalogue.items.append(item);
    // Shows the written form: the default version v1.02, one space of indent per level, a trailing
    // newline and no declaration. A less-than sign is escaped, empty fields are written as open
    // and close tags, and a negative size and one beyond 32 bits are written as given.
    QCOMPARE(catalogue.getXML(),
        QString("<updates>\n"
                " <version>v1.02</version>\n"
                " <update>\n"
                "  <id>007</id>\n"
                "  <onhold>no</onhold>\n"
                "  <blocking>yes</blocking>\n"
                "  <date>2025-01-01</date>\n"
                "  <description>a &lt; b</description>\n"
                "  <message></message>\n"
                "  <checksum>ABC</checksum>\n"
                "  <size>-5</size>\n"
                "  <fullsize>3000000000</fullsize>\n"
                "  <rchecksum></rchecksum>\n"
                "  <rsize>0</rsize>\n"
                "  <rfullsize>0</rfullsize>\n"
                " </update>\n"
                "</updates>\n"));
}

void tst_UpdateData::writtenAsTheDomPrintsIt_data()
{
    QTest::addColumn<QString>("text"); // in the version and every text field of each record
    QTest::addColumn<int>("records");

    // Each row puts its text in the version and in every text field, so all of them pass through
    // the same escaping.
    QTest::newRow("no record, empty version") << QString() << 0;
    QTest::newRow("plain") << "v1.02" << 3;
    QTest::newRow("markup characters") << "a<b>c&d&amp;e" << 2;
    QTest::newRow("quotes and apostrophes") << "say \"it\" isn't" << 2;
    QTest::newRow("the end of a CDATA section") << "x]]>y ]> ]]]>" << 2;
    QTest::newRow("line ends and tabs") << "one\ntwo\r\nthree\tfour\r" << 2;
    QTest::newRow("blanks around") << "  padded  " << 2;
    QTest::newRow("non-ASCII") << QString::fromUtf8("Café, Ελληνικά, 日本語, 😀 {b}Größe{/b}") << 2;
    // A control character is written as the DOM writes it, whatever that form is.
    QTest::newRow("a control character") << QString(QChar(0x1)) + "ctl" << 1;
    // The %1 is replaced by the record's index, so each of the thousand records carries different
    // text.
    QTest::newRow("a thousand records") << QString::fromUtf8("Änderung <%1> & mehr") << 1000;
}

// The catalogue is written without a DOM, in the very bytes that the DOM gave: readers of
// earlier versions and the files on disk stay as they are.
void tst_UpdateData::writtenAsTheDomPrintsIt()
{
    QFETCH(QString, text);
    QFETCH(int, records);
    QTemporaryDir dir;
    const QString path = dir.filePath("restores.xml");
    CUpdateData catalogue;
    catalogue.version = text;
    for (int i = 0; i < records; ++i) {
        // Ids run 001, 002 and so on, zero-padded to three digits. onhold is set on odd indexes,
        // and blocking on every index that is not a multiple of 3.
        CUpdateItem* item = makeItem(QStringLiteral("%1").arg(i + 1, 3, 10, QLatin1Char('0')), i % 2, i % 3);
        const QString field = text.contains("%1") ? text.arg(i) : text;
        // The date falls back to "d" so that no record gets an empty date when the row's text is
        // empty.
        item->date = field.isEmpty() ? QStringLiteral("d") : field;
        item->description = field;
        // The message is left empty on odd records, so empty and filled elements both appear in
        // one file.
        item->message = i % 2 ? QString() : field;
        item->checksum = field;
        // Sizes mix zero, negative numbers and values beyond 32 bits to check that numbers print
        // the same way.
        item->size = i * 1000;
        item->fullsize = -i;
        item->rchecksum = field;
        item->rsize = 3000000000LL + i;
        catalogue.items.append(item);
    }
    QCOMPARE(catalogue.writeUpdates(path), QString());
    // The bytes written, declaration included, must equal the reference built by domBytes.
    QCOMPARE(readFile(path), domBytes(catalogue));
}

void tst_UpdateData::writeAndReadBack()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("restores.xml");
    CUpdateData catalogue;
    catalogue.version = "v1.02";
    CUpdateItem* item = makeItem("001", true, true);
    item->description = QString::fromUtf8("Café, Ελληνικά, 日本語");
    item->message = QString::fromUtf8("{b}Große{/b} Änderung");
    item->checksum = "0123456789ABCDEF0123456789ABCDEF";
    // 2^31 and 2^32, just past the signed and unsigned 32-bit limits.
    item->size = 2147483648LL;
    item->fullsize = 4294967296LL;
    item->rchecksum = "X";
    item->rsize = 1;
    item->rfullsize = 2;
    // action and checked are set here to show below that they are not written.
    item->action = 2;
    item->checked = true;
    catalogue.items.append(item);
    catalogue.items.append(makeItem("002"));
    QCOMPARE(catalogue.writeUpdates(path), QString());

    // The declaration tells a reader how the bytes are encoded.
    QVERIFY(readFile(path).startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<updates>"));

    CUpdateData back;
    QCOMPARE(back.readUpdates(path), QString());
    // All twelve fields survive the round trip, including non-ASCII text and the large sizes.
    QCOMPARE(summaries(back), summaries(catalogue));
    // A record read from a file starts with action 0, checked false and no download item or
    // progress bar.
    QCOMPARE(back.items.first()->action, 0);
    QCOMPARE(back.items.first()->checked, false);
    QVERIFY(!back.items.first()->downloadItem);
    QVERIFY(!back.items.first()->progressBar);
}

void tst_UpdateData::failedWriteKeepsOldFile()
{
    CUpdateData catalogue;
    // The message gives the path and the system's reason.
    QCOMPARE(catalogue.writeUpdates("/nonexistent/dir/restores.xml"),
        QString("Cannot open file '/nonexistent/dir/restores.xml' to write: No such file or directory"));

    // A directory in the catalogue's place cannot be replaced.
    QTemporaryDir dir;
    const QString path = dir.filePath("restores.xml");
    QVERIFY(QDir(dir.path()).mkdir("restores.xml"));
    catalogue.items.append(makeItem("001"));
    // Opening a directory for writing fails with Qt's own reason in the message.
    QCOMPARE(catalogue.writeUpdates(path),
        QString("Cannot open file '%1' to write: Filename refers to a directory").arg(path));
    // The directory is still in place afterwards, not replaced by a file.
    QVERIFY(QFileInfo(path).isDir());
}

void tst_UpdateData::leaveToBlocking_data()
{
    // Columns: the highest installed id (empty for none), the expert flag, the id put on hold, and
    // the ids left afterwards.
    QTest::addColumn<QString>("highestId");
    QTest::addColumn<bool>("expert");
    QTest::addColumn<QString>("onHold");
    QTest::addColumn<QStringList>("kept");
    // Traces with A to E, where B and D are blocking: with nothing installed the list ends at the
    // first blocking B; with B installed it runs on to the next blocking D. A record on hold cuts
    // it off before that record, unless expert is set; with E installed nothing is cut.
    QTest::newRow("nothing installed: up to the first blocking")
        << "" << false << "" << QStringList {"A", "B"};
    QTest::newRow("B installed: up to the next blocking")
        << "B" << false << "" << QStringList {"A", "B", "C", "D"};
    QTest::newRow("B installed, C on hold") << "B" << false << "C" << QStringList {"A", "B"};
    QTest::newRow("expert, D installed, C on hold")
        << "D" << true << "C" << QStringList {"A", "B", "C", "D", "E"};
    QTest::newRow("A on hold cuts everything") << "" << false << "A" << QStringList();
    QTest::newRow("E installed") << "E" << false << "" << QStringList {"A", "B", "C", "D", "E"};
}

void tst_UpdateData::leaveToBlocking()
{
    QFETCH(QString, highestId);
    QFETCH(bool, expert);
    QFETCH(QString, onHold);
    QFETCH(QStringList, kept);
    CUpdateData catalogue;
    // B and D are always blocking; at most one record is on hold.
    for (const QString& id : QStringList {"A", "B", "C", "D", "E"})
        catalogue.items.append(
            makeItem(id, id == onHold, id == QLatin1String("B") || id == QLatin1String("D")));
    catalogue.leaveToBlocking(highestId, expert);
    QCOMPARE(ids(catalogue), kept);
}

void tst_UpdateData::haveNoR_data()
{
    // A record counts as lacking a restore package when its restore checksum is empty or either
    // restore size is 0.
    QTest::addColumn<QString>("rchecksum");
    QTest::addColumn<int>("rsize");
    QTest::addColumn<int>("rfullsize");
    QTest::addColumn<bool>("noR");
    QTest::newRow("complete restore triple") << "ABC" << 10 << 20 << false;
    QTest::newRow("no restore checksum") << "" << 10 << 20 << true;
    QTest::newRow("rsize 0") << "ABC" << 0 << 20 << true;
    QTest::newRow("rfullsize 0") << "ABC" << 10 << 0 << true;
}

void tst_UpdateData::haveNoR()
{
    QFETCH(QString, rchecksum);
    QFETCH(int, rsize);
    QFETCH(int, rfullsize);
    QFETCH(bool, noR);
    CUpdateData catalogue;
    // An empty catalogue has no record that lacks one.
    QCOMPARE(catalogue.haveNoR(), false);
    // The first record is always complete, so the result depends on the second record alone.
    CUpdateItem* complete = makeItem("001");
    complete->rchecksum = "X";
    complete->rsize = complete->rfullsize = 1;
    catalogue.items.append(complete);
    CUpdateItem* item = makeItem("002");
    item->rchecksum = rchecksum;
    item->rsize = rsize;
    item->rfullsize = rfullsize;
    catalogue.items.append(item);
    QCOMPARE(catalogue.haveNoR(), noR);
}

void tst_UpdateData::findAndHighest()
{
    CUpdateData catalogue;
    // An empty catalogue gives an empty highest id and finds nothing.
    QCOMPARE(catalogue.getHighestID(), QString());
    QVERIFY(!catalogue.findUpdate("001"));
    catalogue.items.append(makeItem("001"));
    catalogue.items.append(makeItem("002"));
    catalogue.items.append(makeItem("002"));
    QCOMPARE(catalogue.getHighestID(), QString("002"));
    // With a duplicate id, findUpdate returns the first record holding it, the one at index 1.
    QCOMPARE(catalogue.findUpdate("002"), catalogue.items.at(1));
    // Ids must match in full; a prefix finds nothing.
    QVERIFY(!catalogue.findUpdate("00"));
}

// A record goes from the catalogue that holds it; one it does not hold, such as a copy already
// taken out or another catalogue's, stays alive and where it is.
void tst_UpdateData::dropRecord()
{
    CUpdateData catalogue;
    CUpdateData other;
    catalogue.items << makeItem("001") << makeItem("002") << makeItem("003");
    other.items.append(makeItem("009"));
    // dropRecord returns true when it took the record out, and the records around it keep their
    // order.
    QVERIFY(catalogue.dropRecord(catalogue.items.at(1)));
    QCOMPARE(ids(catalogue), QStringList({"001", "003"}));
    // A record of another catalogue, and null, are both refused with false.
    QVERIFY(!catalogue.dropRecord(other.items.first()));
    QVERIFY(!catalogue.dropRecord(nullptr));
    QCOMPARE(ids(catalogue), QStringList({"001", "003"}));
    // The refused record is still readable in its own catalogue.
    QCOMPARE(other.items.first()->id, QString("009"));
    QVERIFY(catalogue.dropRecord(catalogue.items.last()));
    QCOMPARE(ids(catalogue), QStringList({"001"}));
}

void tst_UpdateData::removeUpdate()
{
    QTemporaryDir dir;
    CUpdateData catalogue;
    catalogue.fileName = "restores.xml";
    catalogue.ext = ".rst";
    catalogue.items.append(makeItem("001"));
    catalogue.items.append(makeItem("002"));
    const QString xml = dir.filePath("restores.xml");
    // The marker text shows whether the catalogue file was rewritten.
    QFile marker(xml);
    QVERIFY(marker.open(QIODevice::WriteOnly));
    marker.write("untouched");
    marker.close();
    QFile package(dir.filePath("001.rst"));
    QVERIFY(package.open(QIODevice::WriteOnly));
    package.close();

    QFile unlisted(dir.filePath("003.rst"));
    QVERIFY(unlisted.open(QIODevice::WriteOnly));
    unlisted.close();
    // Removing an id the catalogue does not hold is no error and changes nothing: the file keeps
    // its text, the package 003.rst stays and both records remain.
    QCOMPARE(catalogue.removeUpdate("003", dir.path(), false), QString());
    QCOMPARE(readFile(xml), QByteArray("untouched"));
    QVERIFY(QFile::exists(dir.filePath("003.rst")));
    QCOMPARE(catalogue.n_updates(), 2);

    // Removing a held id deletes its package, named by id and ext in the directory, and rewrites
    // the catalogue file without that record.
    QCOMPARE(catalogue.removeUpdate("001", dir.path(), false), QString());
    QVERIFY(!QFile::exists(dir.filePath("001.rst")));
    QCOMPARE(ids(catalogue), QStringList {"002"});
    CUpdateData back;
    QCOMPARE(back.readUpdates(xml), QString());
    QCOMPARE(ids(back), QStringList {"002"});

    // A missing package file is no error.
    QCOMPARE(catalogue.removeUpdate("002", dir.path() + "/", false), QString());
    QCOMPARE(catalogue.n_updates(), 0);
}

void tst_UpdateData::initUpdateDir()
{
    QTemporaryDir dir;
    CUpdateData catalogue;
    catalogue.fileName = "restores.xml";
    catalogue.items.append(makeItem("001"));
    // The directory does not exist yet, two levels deep.
    const QString restore = dir.filePath("morv-9/restore/");
    // initUpdateDir creates the directory, empties the records, and writes an empty catalogue with
    // the given version under fileName.
    QCOMPARE(catalogue.initUpdateDir("v9.99", restore, false), QString());
    QCOMPARE(catalogue.n_updates(), 0);
    CUpdateData back;
    QCOMPARE(back.readUpdates(restore + "restores.xml"), QString());
    QCOMPARE(back.version, QString("v9.99"));
    QCOMPARE(back.n_updates(), 0);

    // A plain file where a directory is needed makes creation fail, and the message names the path
    // that was asked for.
    QFile blocker(dir.filePath("file"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QCOMPARE(catalogue.initUpdateDir("v1", dir.filePath("file/restore"), false),
        "Cannot create directory '" + dir.filePath("file/restore") + "'");
}

void tst_UpdateData::copyAndInverse()
{
    // On the heap so it can be deleted below, to show that the copy does not depend on it.
    auto first = new CUpdateData;
    first->fileName = "restores.xml";
    first->ext = ".rst";
    first->version = "v3";
    CUpdateItem* item = makeItem("001", true, false);
    item->checksum = "A";
    item->size = 1;
    item->fullsize = 2;
    item->rchecksum = "B";
    item->rsize = 3;
    item->rfullsize = 4;
    item->action = -2;
    item->checked = true;
    first->items.append(item);

    CUpdateData copy;
    // Copy takes the file name, extension, version and records, each record as a new object.
    copy.Copy(first);
    QCOMPARE(copy.fileName, QString("restores.xml"));
    QCOMPARE(copy.ext, QString(".rst"));
    QCOMPARE(copy.version, QString("v3"));
    QCOMPARE(summaries(copy), summaries(*first));
    QVERIFY(copy.items.first() != item);
    // action is copied, but checked is not.
    QCOMPARE(copy.items.first()->action, -2);
    QCOMPARE(copy.items.first()->checked, false);
    delete first;
    // The copy's record is still valid after the source catalogue is gone.
    QCOMPARE(copy.items.first()->id, QString("001"));

    CUpdateItem* twice = copy.items.first();
    const QString before = summary(twice);
    // Inverse swaps the checksum and the two sizes with their restore counterparts, "A|1|2" with
    // "B|3|4", and leaves id, flags and date alone; a second call brings the record back.
    twice->Inverse();
    QCOMPARE(summary(twice), QString("001|H|-|2025-01-01|||B|3|4|A|1|2"));
    twice->Inverse();
    QCOMPARE(summary(twice), before);
}

void tst_UpdateData::printMessageToDisplay()
{
    QTextEdit view;
    CUpdateData catalogue;
    catalogue.setDisplay(&view);
    // Each message goes on its own line in the display.
    catalogue.printMessage(" --- step one", false);
    catalogue.printMessage("   ... file 'x' written", false);
    QCOMPARE(view.toPlainText(), QString(" --- step one\n   ... file 'x' written"));
    // With no display, printMessage does nothing, and the text already shown stays.
    catalogue.setDisplay(nullptr);
    catalogue.printMessage("not shown", false);
    QCOMPARE(view.toPlainText(), QString(" --- step one\n   ... file 'x' written"));
}

void tst_UpdateData::orderError_data()
{
    // Columns: the installed ids, the server's ids, whether each installed record must sit at the
    // server's place, and the expected error.
    QTest::addColumn<QStringList>("installed");
    QTest::addColumn<QStringList>("server");
    QTest::addColumn<bool>("samePlaces");
    QTest::addColumn<QString>("error");

    const QStringList three {"001", "002", "003"};
    // Extra installed records beyond the server's list are not checked against it.
    QTest::newRow("the server's first records") << QStringList {"001", "002"} << three << true << QString();
    QTest::newRow("more records than the server")
        << QStringList {"001", "002", "003", "004"} << three << true << QString();
    QTest::newRow("no server data: ascending ids")
        << QStringList {"001", "002"} << QStringList() << true << QString();
    // A repeated id is reported whether or not there is server data and whether or not places are
    // checked.
    QTest::newRow("repeated id") << QStringList {"001", "001"} << three << false
                                 << "Update 001 is listed more than once";
    QTest::newRow("repeated id apart") << QStringList {"001", "002", "001"} << QStringList() << false
                                       << "Update 001 is listed more than once";
    QTest::newRow("reverse order") << QStringList {"003", "002",
        "001"} << three << false << "Update 002 is listed after update 003, out of the order of the updates";
    // With server data, order follows the server's list, not text order: "9" before "10" is fine,
    // and the reverse is refused.
    QTest::newRow("server order that is no text order")
        << QStringList {"9", "10"} << QStringList {"8", "9", "10"} << false << QString();
    QTest::newRow("the same records against the server order")
        << QStringList {"10", "9"} << QStringList {"8", "9", "10"} << false
        << "Update 9 is listed after update 10, out of the order of the updates";
    // With same places, the record at each index must be the server's record at that index: 003 at
    // index 1 meets 002 and is refused.
    QTest::newRow("not at the server's place: a skipped update") << QStringList {
        "001", "003"} << three << true << "Update 003 is listed where the server lists update 002";
    QTest::newRow("a skipped update, without same places (split off later)")
        << QStringList {"001", "003"} << three << false << QString();
}

void tst_UpdateData::orderError()
{
    QFETCH(QStringList, installed);
    QFETCH(QStringList, server);
    QFETCH(bool, samePlaces);
    QFETCH(QString, error);

    CUpdateData restores;
    for (const QString& id : installed)
        restores.items.append(makeItem(id));
    CUpdateData catalogue;
    for (const QString& id : server)
        catalogue.items.append(makeItem(id));
    // The installed catalogue is checked against the server's catalogue.
    QCOMPARE(restores.orderError(catalogue, samePlaces), error);
}

void tst_UpdateData::unrecordedPackages_data()
{
    // Columns: the recorded ids, the files in the directory, the packages that no record names,
    // and the one file, if any, reported as left by a killed run.
    QTest::addColumn<QStringList>("recorded");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("unrecorded");
    QTest::addColumn<QString>("leftover");

    // Files without the package extension, such as update.log, are ignored.
    QTest::newRow("every package recorded")
        << QStringList {"001", "002"} << QStringList {"001.rst", "002.rst", "update.log"} << QStringList()
        << QString();
    // In these rows a leftover is reported only when there is exactly one unrecorded package and
    // its id comes after every recorded id.
    QTest::newRow("the next update's package: left by a killed run")
        << QStringList {"001"} << QStringList {"001.rst", "002.rst"} << QStringList {"002.rst"} << "002.rst";
    QTest::newRow("first package, nothing recorded yet")
        << QStringList() << QStringList {"001.rst"} << QStringList {"001.rst"} << "001.rst";
    QTest::newRow("an older package: no leftover")
        << QStringList {"002"} << QStringList {"001.rst", "002.rst"} << QStringList {"001.rst"} << QString();
    QTest::newRow("two unrecorded packages: no leftover")
        << QStringList {"001"} << QStringList {"001.rst", "002.rst", "003.rst"}
        << QStringList {"002.rst", "003.rst"} << QString();
}

void tst_UpdateData::unrecordedPackages()
{
    QFETCH(QStringList, recorded);
    QFETCH(QStringList, files);
    QFETCH(QStringList, unrecorded);
    QFETCH(QString, leftover);

    QTemporaryDir dir;
    for (const QString& name : files) {
        // Opening for writing creates an empty file, which is closed when the QFile leaves scope.
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    CUpdateData restores;
    restores.ext = ".rst";
    for (const QString& id : recorded)
        restores.items.append(makeItem(id));
    QCOMPARE(restores.unrecordedPackages(dir.path()), unrecorded);
    QCOMPARE(restores.killedRunLeftover(dir.path()), leftover);
}

QTEST_MAIN(tst_UpdateData)
#include "tst_updatedata.moc"
