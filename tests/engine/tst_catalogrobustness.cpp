/*
 * Feeds broken, hostile and oddly encoded catalogue files to CUpdateData::readUpdates and checks
 * three things: the error text, which items the catalogue holds afterwards, and that the file is
 * left as it was. A second test mounts a small file system at the restore directory and builds two
 * restore bundles there. It then makes every further write fail, by remounting read-only or by
 * filling the disk. writeUpdates, removeUpdate, initUpdateDir and makeUpdateBundle must each
 * report the failure, while the catalogue, the packages and the directory listing stay as before.
 */
#include "common/engine/packagetestutil.h"
#include "common/smalldisk.h"

#include "engine/setup_updatedata.h"
#include "engine/setup_updateitem.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace packagetest;

namespace {

// Builds one update element with a fixed date and fullsize. Size and extra child elements can be
// varied, so a row can spoil one field while the rest of the record stays well formed.
QByteArray record(const QByteArray& id, const QByteArray& description, const QByteArray& size = "1",
    const QByteArray& extra = QByteArray())
{
    return "<update><id>" + id + "</id><date>2025-05-01</date><description>" + description
        + "</description><size>" + size + "</size><fullsize>2</fullsize>" + extra + "</update>";
}

} // namespace

class tst_CatalogRobustness : public QObject {
    Q_OBJECT

private slots:
    void brokenFile_data();
    void brokenFile();
    void writeFails_data();
    void writeFails();
};

// The catalogue starts with one item, "old one". Rows failing with "Wrong XML format" expect it
// kept. Rows failing with "Corrupt XML" expect the list emptied. Successful rows, with an empty
// error, expect it replaced by the record read.
void tst_CatalogRobustness::brokenFile_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QStringList>("descriptions");

    const QStringList old {"old one"};
    const QByteArray good = "<updates><version>v1.02</version>" + record("001", "first") + "</updates>";
    // The last 30 bytes are exactly </fullsize></update></updates> (11 + 9 + 10), so the text
    // stops right after the fullsize value.
    QTest::newRow("cut short inside a record") << good.left(good.size() - 30) << "Wrong XML format" << old;
    QByteArray noise;
    for (int i = 0; i < 4096; ++i)
        noise.append(char((i * 7919) >> 3));
    QTest::newRow("binary noise") << noise << "Wrong XML format" << old;
    QTest::newRow("nested 100000 deep") << "<updates>" + QByteArray("<a>").repeated(100000)
            + QByteArray("</a>").repeated(100000) + record("001", "x") + "</updates>"
                                        << "Wrong XML format" << old;
    // a0 is 10 characters and each of a1 to a8 refers ten times to the one before, so &a8; would
    // expand to 10^9 characters; the row expects a refusal rather than an expansion.
    QByteArray entities = "<?xml version=\"1.0\"?><!DOCTYPE updates [<!ENTITY a0 \"aaaaaaaaaa\">";
    for (int i = 1; i < 9; ++i)
        entities += "<!ENTITY a" + QByteArray::number(i) + " \""
            + ("&a" + QByteArray::number(i - 1) + ";").repeated(10) + "\">";
    QTest::newRow("entity expansion") << entities + "]><updates>" + record("001", "&a8;") + "</updates>"
                                      << "Wrong XML format" << old;
    // The explicit length 3 keeps the NUL inside the description; a plain literal would end at it.
    QTest::newRow("NUL byte") << "<updates>" + record("001", QByteArray("a\0b", 3)) + "</updates>"
                              << "Wrong XML format" << old;
    QTest::newRow("unknown declared encoding")
        << "<?xml version=\"1.0\" encoding=\"X-NONE\"?><updates>" + record("001", "caf\xe9") + "</updates>"
        << "Wrong XML format" << old;
    // A child element where a plain value belongs is valid XML but a bad record, hence "Corrupt
    // XML" and an emptied list.
    QTest::newRow("size holds an element") << "<updates>" + record("001", "x", "<n>1</n>") + "</updates>"
                                           << "Corrupt XML" << QStringList();
    QTest::newRow("id holds an element") << "<updates>" + record("<x>001</x>", "x") + "</updates>"
                                         << "Corrupt XML" << QStringList();
    // One more than the largest signed 64-bit value, so the size cannot be held and the record is
    // refused.
    QTest::newRow("size one beyond 64 bits")
        << "<updates>" + record("001", "x", "9223372036854775808") + "</updates>"
        << "Corrupt XML" << QStringList();
    QTest::newRow("size of 5000 digits")
        << "<updates>" + record("001", "x", QByteArray(5000, '9')) + "</updates>"
        << "Corrupt XML" << QStringList();
    QTest::newRow("huge optional rsize reads 0")
        << "<updates>" + record("001", "x", "1", "<rsize>99999999999999999999999</rsize>") + "</updates>"
        << QString() << QStringList {"x"};
    QTest::newRow("bytes that are no UTF-8, undeclared: Latin-1")
        << "<updates>" + record("001", "caf\xe9 \xff") + "</updates>" << QString()
        << QStringList {QString::fromLatin1("caf\xe9 \xff")};
    QTest::newRow("bytes that are no UTF-8, declared UTF-8: replaced")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<updates>" + record("001", "caf\xe9") + "</updates>"
        << QString() << QStringList {QString("caf") + QChar(QChar::ReplacementCharacter)};
    const QString euro = QString("x") + QChar(0x20AC);
    // Big-endian UTF-16 after its FE FF mark, high byte first, so the euro sign U+20AC becomes
    // 0x20 0xAC; the % placeholder is swapped for the euro text after building, as record() takes
    // bytes.
    QByteArray utf16("\xfe\xff", 2);
    const QString text
        = "<updates>" + QString::fromLatin1(record("001", "%")).replace("%", euro) + "</updates>";
    for (QChar c : text)
        utf16.append(char(c.unicode() >> 8)).append(char(c.unicode() & 0xFF));
    QTest::newRow("UTF-16 with its mark") << utf16 << QString() << QStringList {euro};
}

void tst_CatalogRobustness::brokenFile()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, error);
    QFETCH(QStringList, descriptions);

    QTemporaryDir dir;
    const QString path = dir.filePath("restores.xml");
    QVERIFY(writeFile(path, bytes));
    CUpdateData catalogue;
    auto item = new CUpdateItem;
    item->id = "000";
    item->date = "2025-01-01";
    item->description = "old one";
    catalogue.items.append(item);
    QCOMPARE(catalogue.readUpdates(path), error);
    QStringList read;
    for (const CUpdateItem* one : catalogue.items)
        read << one->description;
    QCOMPARE(read, descriptions);
    // Every row, whatever its outcome, requires the file to be left byte for byte as written.
    QCOMPARE(readFile(path), bytes);
}

// %D stands for the restore directory. On a read-only mount, each failure is at opening or making
// the entry; on a full disk, each is at writing it.
void tst_CatalogRobustness::writeFails_data()
{
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<QString>("writeError");
    QTest::addColumn<QString>("newDirError");
    QTest::addColumn<QString>("packageError");

    QTest::newRow("restore directory cannot be written")
        << true
        << "Cannot open file '%D/restores.xml' to write: Existing file %D/restores.xml is not writable"
        << "Cannot create directory '%D/new'"
        << "Cannot open file '%D/060.rst' for writing: Read-only file system";
    QTest::newRow("file system full")
        << false << "Cannot write file '%D/restores.xml': No space left on device"
        << "Cannot write file '%D/new/restores.xml': No space left on device"
        << "Cannot write file '%D/060.rst': No space left on device";
}

void tst_CatalogRobustness::writeFails()
{
    QFETCH(bool, readOnly);
    QFETCH(QString, writeError);
    QFETCH(QString, newDirError);
    QFETCH(QString, packageError);

    QTemporaryDir work;
    const QString dir = work.filePath("restore");
    // A 256 KiB file system at the restore directory can be filled or remounted read-only on its
    // own; when it cannot be mounted the test is skipped.
    const SmallDisk disk(dir, 256 * 1024);
    if (!disk.isMounted())
        QSKIP(disk.skipReason());

    // Two installed updates with their restore packages.
    const QString source = work.filePath("saved.txt");
    QVERIFY(writeFile(source, "saved\n"));
    CUpdateData restores;
    restores.fileName = "restores.xml";
    restores.ext = ".rst";
    // Built while writes still work, these two bundles and the saved bytes of the catalogue and
    // 050.rst are the state every failed call below must leave unchanged.
    for (const char* id : {"040", "050"})
        QCOMPARE(restores.makeUpdateBundle(dir, id, false, false, "2025-05-01", "installed",
                     {"morv-9/saved.txt"}, {source}, {}, {}, {}, {}, {}, {}, {}, {}, QString(), false),
            QString());
    const QString path = dir + "/restores.xml";
    const QByteArray catalogueBytes = readFile(path);
    const QByteArray packageBytes = readFile(dir + "/050.rst");
    const QStringList files {"040.rst", "050.rst", "restores.xml"};
    QCOMPARE(QDir(dir).entryList(QDir::Files), files);

    // Either a read-only remount or a file named filler after which the rows expect no space left;
    // filler then appears in the final listing.
    if (readOnly)
        QVERIFY(run("mount", {"-o", "remount,ro", dir}));
    else
        fillUp(work.filePath("restore/filler"));
    const QStringList left = readOnly ? files : QStringList {"040.rst", "050.rst", "filler", "restores.xml"};
    for (QString* text : {&writeError, &newDirError, &packageError})
        text->replace("%D", dir);

    // A failed write must leave the catalogue as it was, neither truncated nor half written.
    QCOMPARE(restores.writeUpdates(path), writeError);
    QCOMPARE(readFile(path), catalogueBytes);

    CUpdateData fromFile;
    fromFile.fileName = "restores.xml";
    fromFile.ext = ".rst";
    QCOMPARE(fromFile.readUpdates(path), QString());
    // Removing 050 requires rewriting the catalogue, so it fails with the same error, and neither
    // the catalogue nor 050.rst may change.
    QCOMPARE(fromFile.removeUpdate("050", dir, false), writeError);
    QCOMPARE(readFile(path), catalogueBytes);
    QCOMPARE(readFile(dir + "/050.rst"), packageBytes);

    CUpdateData fresh;
    fresh.fileName = "restores.xml";
    QCOMPARE(fresh.initUpdateDir("v1.02", dir + "/new", false), newDirError);

    // The third bundle fails without being counted: memory keeps two updates and the file keeps
    // its bytes.
    QCOMPARE(restores.makeUpdateBundle(dir, "060", false, false, "2025-05-02", "next", {"morv-9/saved.txt"},
                 {source}, {}, {}, {}, {}, {}, {}, {}, {}, QString(), false),
        packageError);
    QCOMPARE(restores.n_updates(), 2);
    QCOMPARE(readFile(path), catalogueBytes);
    // Whatever initUpdateDir left under new is cleared; the listing, hidden names included, must
    // then show no temporary or partial file.
    QDir(dir + "/new").removeRecursively();
    QCOMPARE(QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), left);
}

QTEST_GUILESS_MAIN(tst_CatalogRobustness)
#include "tst_catalogrobustness.moc"
