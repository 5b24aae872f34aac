/*
 * Tests the package format from end to end. Compressed contents are checked byte for byte against
 * qCompress output and through their result codes, and long contents are checked for letting the
 * event loop run. Hand-built golden packages are applied with CUpdateData and compared with what
 * makeUpdateBundle writes. Header reading is probed with null texts, empty lists and damaged
 * counts, and a corrupt package is shown to be refused without touching the installation. The last
 * tests pin down which permission words, update ids and package paths are accepted; ids are
 * carried through a package, its catalogue record and its restore package.
 */
#include "common/engine/packagetestutil.h"
#include "common/filesums.h"

#include "engine/setup_fileops.h"
#include "engine/setup_packagecontent.h"
#include "engine/setup_packageformat.h"
#include "engine/setup_packagepaths.h"
#include "engine/setup_packagepermissions.h"
#include "engine/setup_updatedata.h"
#include "engine/setup_updateitem.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

using namespace packagetest;

namespace {

// Text that compresses like real files do, with some variety.
QByteArray sampleData(int size, quint32 seed)
{
    QByteArray data;
    data.reserve(size);
    static const char* const words[]
        = {"morv ", "package ", "update\n", "0x7775 ", "lib/", "restore ", "{b}note{/b} "};
    while (data.size() < size) {
        // One linear congruential step. The same size and seed always give the same bytes, so a
        // failing row can be reproduced exactly.
        seed = seed * 1103515245u + 12345u;
        // About one step in five (bits 16 and up modulo 5 equal to 0) appends a single raw byte
        // from the top bits, which keeps the text from compressing too well. The other steps
        // append one of the seven words.
        if ((seed >> 16) % 5 == 0)
            data.append(char(seed >> 24));
        else
            data.append(words[(seed >> 16) % 7]);
    }
    // The last word can overshoot the requested size, so the array is cut back. For example, a
    // 5-byte word appended at size 998 of 1000 leaves 3 bytes that are dropped here.
    data.truncate(size);
    return data;
}

// Counts what is written and keeps nothing, so that huge contents need no disk space.
class CountingSink : public QIODevice {
public:
    // Sum of all byte counts passed to write. It is a qint64 so that counts beyond 2 GiB stay
    // exact.
    qint64 count = 0;

protected:
    // Reading is not supported; -1 reports an error to any caller of read.
    qint64 readData(char*, qint64) override { return -1; }
    // Accepts every write in full, so a writer never sees a short write on this device.
    qint64 writeData(const char*, qint64 size) override
    {
        count += size;
        return size;
    }
};

} // namespace

// Each slot with a _data twin runs once per row that the twin adds, fetching the row's columns
// with QFETCH.
class tst_PackageFormat : public QObject {
    Q_OBJECT

private slots:
    void compressedMatchesQCompress_data();
    void compressedMatchesQCompress();
    void largeContentLetsEventsRun_data();
    void largeContentLetsEventsRun();
    void damagedContent_data();
    void damagedContent();
    void fullDiskIsAnError();
    void contentBeyond2GiB();
    void goldenPackageApplied_data();
    void goldenPackageApplied();
    void writerMatchesGolden();
    void headerTexts();
    void damagedHeader_data();
    void damagedHeader();
    void permissionWords_data();
    void permissionWords();
    void updateIds_data();
    void updateIds();
    void packagePaths_data();
    void packagePaths();
};

// The sizes sit one byte below, at and above 64 KiB and 256 KiB, the sizes the row names call a
// streamed piece and a chunk. A content's last block is then full, a single byte, or ends exactly
// on a boundary.
void tst_PackageFormat::compressedMatchesQCompress_data()
{
    QTest::addColumn<int>("size");
    QTest::newRow("empty file: four zero bytes") << 0;
    QTest::newRow("one byte") << 1;
    QTest::newRow("small") << 1000;
    QTest::newRow("one below a streamed piece") << 64 * 1024 - 1;
    QTest::newRow("exactly a streamed piece") << 64 * 1024;
    QTest::newRow("one above a streamed piece") << 64 * 1024 + 1;
    QTest::newRow("one below a chunk") << 256 * 1024 - 1;
    QTest::newRow("exactly a chunk") << 256 * 1024;
    QTest::newRow("one above a chunk") << 256 * 1024 + 1;
    QTest::newRow("several chunks") << 3 * 1024 * 1024 + 7;
}

// The content is written after a 4-byte prefix. It must equal a 32-bit length followed by
// qCompress output at level 9, or four zero bytes for an empty file. It is then read back from
// offset 4 and must consume exactly that content.
void tst_PackageFormat::compressedMatchesQCompress()
{
    QFETCH(int, size);
    // Using the size as the seed gives every row different text.
    QByteArray data = sampleData(size, quint32(size));
    QBuffer source(&data);
    QVERIFY(source.open(QIODevice::ReadOnly));
    QByteArray packed;
    QBuffer out(&packed);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write("head", 4); // a content rarely starts at offset 0
    // The writer adds the uncompressed size to this running total. Starting at 5 it must end at
    // size + 5, e.g. 1005 for the 1000-byte row.
    quint64 total = 5;
    QCOMPARE(engine::writeCompressedContent(&out, &source, total), int(engine::ContentOk));
    QCOMPARE(total, quint64(size) + 5);
    out.close();

    const QByteArray expected = data.isEmpty() ? QByteArray(4, '\0') : qCompress(data, 9);
    GoldenPackage golden;
    golden.raw("head").int32(quint32(expected.size())).raw(expected);
    QCOMPARE(packed, golden.bytes);

    // Reopening the same buffer read-only keeps the packed bytes. Seeking to 4 skips the prefix,
    // so the reader starts at the content's length field.
    QVERIFY(out.open(QIODevice::ReadOnly));
    out.seek(4);
    QByteArray unpacked;
    QBuffer target(&unpacked);
    QVERIFY(target.open(QIODevice::WriteOnly));
    QCOMPARE(engine::readCompressedContent(&out, &target), int(engine::ContentOk));
    QCOMPARE(unpacked, data);
    // atEnd shows the reader took exactly the content's bytes. In a real package the next content
    // follows directly, so reading too far or too little would misplace it.
    QVERIFY(out.atEnd());
}

// Selects which of the three long-running engine calls a row measures.
enum LongStep { Packing, Unpacking, Summing };
Q_DECLARE_METATYPE(LongStep)

void tst_PackageFormat::largeContentLetsEventsRun_data()
{
    QTest::addColumn<LongStep>("step");
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("eventsRun");
    QTest::newRow("packing 16 MiB") << Packing << 16 * 1024 * 1024 << true;
    QTest::newRow("unpacking 16 MiB") << Unpacking << 16 * 1024 * 1024 << true;
    QTest::newRow("the sum of 16 MiB") << Summing << 16 * 1024 * 1024 << true;
    // Small files, which make up most packages, take no detour through the event loop.
    QTest::newRow("packing a small file") << Packing << 1000 << false;
    QTest::newRow("unpacking a small file") << Unpacking << 1000 << false;
}

// A file of a GiB takes seconds to pack, unpack or sum: the window must answer meanwhile, so
// pending events run between its blocks.
void tst_PackageFormat::largeContentLetsEventsRun()
{
    QFETCH(LongStep, step);
    QFETCH(int, size);
    QFETCH(bool, eventsRun);
    QByteArray data = sampleData(size, 11);
    QBuffer source(&data);
    QVERIFY(source.open(QIODevice::ReadOnly));
    QByteArray packed;
    QBuffer out(&packed);
    QVERIFY(out.open(QIODevice::ReadWrite));
    quint64 total = 0;
    // For every step but packing, the packed input is made first, before any call is posted, so
    // those passes are not counted.
    if (step != Packing)
        QCOMPARE(engine::writeCompressedContent(&out, &source, total), int(engine::ContentOk));
    // Rewinds both buffers. The reader then starts at the first length field, and the packer or
    // md5OfDevice starts at the first source byte.
    out.seek(0);
    source.seek(0);

    // A posted call that posts itself again runs once per pass of the event loop.
    int passes = 0;
    // Set to false once the measured call returns, which ends the chain of reposted calls.
    bool counting = true;
    std::function<void()> count = [&] {
        if (!counting)
            return;
        ++passes;
        QMetaObject::invokeMethod(this, count, Qt::QueuedConnection);
    };
    // The first posted call can only run when some code pumps the event loop, so passes counts
    // only the loop passes made inside the engine call below.
    QMetaObject::invokeMethod(this, count, Qt::QueuedConnection);
    QByteArray unpacked;
    QBuffer target(&unpacked);
    QVERIFY(target.open(QIODevice::WriteOnly));
    QByteArray sum;
    if (step == Packing)
        QCOMPARE(engine::writeCompressedContent(&out, &source, total), int(engine::ContentOk));
    else if (step == Unpacking)
        QCOMPARE(engine::readCompressedContent(&out, &target), int(engine::ContentOk));
    else
        sum = engine::md5OfDevice(&source);
    // The engine calls run synchronously, so every pass counted so far happened inside the
    // measured call.
    counting = false;
    // A true eventsRun needs at least one pass during the call. A false one needs none, so a
    // 1000-byte content must not enter the event loop at all.
    QCOMPARE(passes > 0, eventsRun);
    // One posted call is still queued. Running it now, with counting false, lets it return without
    // reposting before the locals it captures by reference go out of scope.
    QCoreApplication::processEvents();
    if (step == Unpacking)
        QCOMPARE(unpacked, data);
    if (step == Summing)
        QCOMPARE(sum, QCryptographicHash::hash(data, QCryptographicHash::Md5));
}

void tst_PackageFormat::damagedContent_data()
{
    QTest::addColumn<QByteArray>("blob");
    // A valid qCompress array at level 9 of 5000 bytes; each row damages it in a different way.
    const QByteArray good = qCompress(sampleData(5000, 3), 9);
    GoldenPackage truncated;
    // The length field promises the whole array, but ten bytes are missing, so the reader reaches
    // the end of the device inside the content.
    truncated.int32(quint32(good.size())).raw(good.left(good.size() - 10));
    QTest::newRow("file ends inside the content") << truncated.bytes;
    GoldenPackage shortStream;
    // The length field and the bytes agree, but the zlib stream lacks its last ten bytes, so only
    // inflating it can show the damage.
    shortStream.int32(quint32(good.size() - 10)).raw(good.left(good.size() - 10));
    QTest::newRow("zlib stream cut short") << shortStream.bytes;
    QByteArray wrongLength = good;
    // A qCompress array begins with a 4-byte big-endian uncompressed size. Raising its last byte
    // by one makes the declared size disagree with what the stream inflates to.
    wrongLength[3] = char(wrongLength[3] + 1);
    GoldenPackage lengthMismatch;
    lengthMismatch.int32(quint32(wrongLength.size())).raw(wrongLength);
    QTest::newRow("length field disagrees") << lengthMismatch.bytes;
    QByteArray garbage = good;
    // Bytes 10 to 39 lie past the 4-byte size header and the start of the zlib stream, so the
    // deflate data itself is broken.
    for (int i = 10; i < 40; ++i)
        garbage[i] = char(0x55);
    GoldenPackage corrupt;
    corrupt.int32(quint32(garbage.size())).raw(garbage);
    QTest::newRow("corrupt zlib data") << corrupt.bytes;
    // 0xFFFFFFFF is QDataStream's marker for a null byte array, which holds no content at all.
    QTest::newRow("null array") << GoldenPackage().int32(0xFFFFFFFFu).bytes;
    // Two bytes cannot hold even the 4-byte size that starts every qCompress array.
    QTest::newRow("array shorter than the length field") << GoldenPackage().int32(2).raw("ab").bytes;
    // Two bytes are too few for the 32-bit length field itself.
    QTest::newRow("no count at all") << QByteArray("\0\0", 2);
}

void tst_PackageFormat::damagedContent()
{
    QFETCH(QByteArray, blob);
    QBuffer in(&blob);
    QVERIFY(in.open(QIODevice::ReadOnly));
    QByteArray unpacked;
    QBuffer out(&unpacked);
    QVERIFY(out.open(QIODevice::WriteOnly));
    // Every row must give ContentDamaged, never ContentOk or ContentWriteFailed.
    QCOMPARE(engine::readCompressedContent(&in, &out), int(engine::ContentDamaged));
}

// /dev/full opens normally but fails every write with no space left. The content here is sound, so
// the reader must report ContentWriteFailed rather than ContentDamaged.
void tst_PackageFormat::fullDiskIsAnError()
{
    if (!QFileInfo::exists(QStringLiteral("/dev/full")))
        QSKIP("no /dev/full here");
    QByteArray packed = GoldenPackage().content(sampleData(100000, 9)).bytes;
    QBuffer in(&packed);
    QVERIFY(in.open(QIODevice::ReadOnly));
    QFile full(QStringLiteral("/dev/full"));
    // Unbuffered makes each write reach the device at once, so the failure shows up in the write
    // call itself.
    QVERIFY(full.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    QCOMPARE(engine::readCompressedContent(&in, &full), int(engine::ContentWriteFailed));
}

void tst_PackageFormat::contentBeyond2GiB()
{
    QTemporaryDir dir;
    // 2,200,000,123 bytes is above 2,147,483,647, the largest signed 32-bit value, so any int in
    // the size path would overflow.
    const qint64 size = 2200000000LL + 123;
    QFile big(dir.filePath("big"));
    QVERIFY(big.open(QIODevice::WriteOnly));
    // resize makes a sparse file whose bytes read as zeros, so a content of over 2 GiB costs no
    // disk space.
    QVERIFY(big.resize(size)); // sparse: no disk space needed
    big.close();

    CUpdateData catalogue;
    QCOMPARE(catalogue.makeUpdateBundle(dir.path(), "001", false, false, "d", "x", {"morv-9/big"},
                 {big.fileName()}, {}, {}, {}, {}, {}, {}, {}, {}, QString(), false),
        QString());
    // fullsize must hold the exact 64-bit size both in the catalogue that wrote it and after
    // readUpdates parses updates.xml again.
    QCOMPARE(catalogue.items.first()->fullsize, size);
    CUpdateData back;
    QCOMPARE(back.readUpdates(dir.filePath("updates.xml")), QString());
    QCOMPARE(back.items.first()->fullsize, size);

    QFile package(dir.filePath("001.pck"));
    QVERIFY(package.open(QIODevice::ReadOnly));
    QDataStream stream(&package);
    stream.setVersion(packageStreamVersion);
    CPackageHeader header;
    // The QDataStream reads straight from the same QFile, so after the header the file stands at
    // the first content, where readCompressedContent picks up.
    QVERIFY(readPackageHeader(stream, header));
    CountingSink sink;
    QVERIFY(sink.open(QIODevice::WriteOnly));
    // CountingSink takes the 2.2 GB of unpacked zeros without storing them.
    QCOMPARE(engine::readCompressedContent(&package, &sink), int(engine::ContentOk));
    QCOMPARE(sink.count, size);
    // The package holds the header and this single content, and nothing after it.
    QVERIFY(package.atEnd());
}

// Each expected entry reads "path mode content". Formats 0 and 1 carry no conditional list. In
// formats 2 and 3 conditional contents apply only where the file already exists: old.txt takes
// cond-0 with mode 755, and missing.txt is never made.
void tst_PackageFormat::goldenPackageApplied_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<QStringList>("condContents");
    QTest::addColumn<QStringList>("expectedFiles");
    QTest::newRow("format 1: contents follow the content list directly")
        << 1 << QStringList()
        << QStringList {"morv-9/bin/tool 775 tool-v2", "morv-9/share/a.txt 664 alpha",
               "morv-9/share/empty 664 ", "morv-9/share/old.txt 644 old"};
    QTest::newRow("format 0 is read as format 1")
        << 0 << QStringList()
        << QStringList {"morv-9/bin/tool 775 tool-v2", "morv-9/share/a.txt 664 alpha",
               "morv-9/share/empty 664 ", "morv-9/share/old.txt 644 old"};
    QTest::newRow("format 2: conditional contents only where the file exists")
        << 2 << QStringList {"morv-9/share/old.txt:7755", "morv-9/share/missing.txt"}
        << QStringList {"morv-9/bin/tool 775 tool-v2", "morv-9/share/a.txt 664 alpha",
               "morv-9/share/empty 664 ", "morv-9/share/old.txt 755 cond-0"};
    QTest::newRow("format 3 is read as format 2")
        << 3 << QStringList {"morv-9/share/old.txt:7755", "morv-9/share/missing.txt"}
        << QStringList {"morv-9/bin/tool 775 tool-v2", "morv-9/share/a.txt 664 alpha",
               "morv-9/share/empty 664 ", "morv-9/share/old.txt 755 cond-0"};
}

void tst_PackageFormat::goldenPackageApplied()
{
    QFETCH(int, format);
    QFETCH(QStringList, condContents);
    QFETCH(QStringList, expectedFiles);

    QTemporaryDir base;
    const QString root = base.path() + QLatin1Char('/');
    // The installation starts with old.txt and a 0755 tool. The package replaces tool and adds
    // a.txt and an empty file.
    QVERIFY(writeFile(root + "morv-9/share/old.txt", "old", 0644));
    QVERIFY(writeFile(root + "morv-9/bin/tool", "tool-v1", 0755));

    GoldenPackage golden;
    // Layout: the format word, four texts (id, date, description, and a null message), then seven
    // lists of which only the sixth (carried) and seventh (contents) are filled. A conditional
    // list follows only for formats above 1, then one content per listed file and one per
    // conditional entry.
    golden.int32(quint32(format))
        .text("007")
        .text("2025-04-23")
        .text("Seventh")
        .nullText()
        .list({})
        .list({})
        .list({})
        .list({})
        .list({})
        .list({"carried"})
        .list({"morv-9/bin/tool", "morv-9/share/a.txt:dat", "morv-9/share/empty"});
    if (format > 1)
        golden.list(condContents);
    // Contents follow the content list in order: tool-v2 for tool, alpha for a.txt, and an empty
    // one for empty.
    golden.content("tool-v2").content("alpha").content(QByteArray());
    if (format > 1) {
        for (int i = 0; i < condContents.size(); ++i)
            golden.content("cond-" + QByteArray::number(i));
    }
    const QString packages = root + "tmp";
    QDir().mkpath(packages);
    QVERIFY(golden.save(packages + "/007.pck"));

    CUpdateData catalogue;
    // The package's MD5 is given in lower case. nullptr stands where other tests pass a restore
    // catalogue.
    QCOMPARE(catalogue.applyUpdate("007", testsums::md5(golden.bytes).toLower(), packages, root, nullptr,
                 QString(), false, false),
        QString());

    QStringList files;
    const QMap<QString, QString> tree = snapshot(root + "morv-9");
    for (auto it = tree.begin(); it != tree.end(); ++it) {
        // Snapshot values are split as "file <mode> <hex of content>", and entries that are not
        // files are skipped. An empty file gives an empty third field, so its expected text ends
        // in a blank, as in "664 ".
        if (!it.value().startsWith("file "))
            continue;
        const QStringList fields = it.value().split(' ');
        files << QStringLiteral("morv-9/%1 %2 %3")
                     .arg(it.key(), fields.at(1),
                         QString::fromLatin1(QByteArray::fromHex(fields.value(2).toLatin1())));
    }
    // QMap iterates in key order, so expectedFiles must be listed sorted by path.
    QCOMPARE(files, expectedFiles);
}

// makeUpdateBundle must write exactly the bytes built by hand below. Its list arguments land in
// the package in the same order as the hand-built lists: removals, conditions, permissions, links,
// targets and carried texts.
void tst_PackageFormat::writerMatchesGolden()
{
    QTemporaryDir base;
    const QString src = base.path() + "/src/";
    QVERIFY(writeFile(src + "ten", "0123456789", 0664));
    QVERIFY(writeFile(src + "zero", QByteArray(), 0644));
    QVERIFY(writeFile(src + "five", "abcde", 0755));
    QVERIFY(writeFile(src + "cond", "conditional", 0664));
    const QString out = base.path() + "/out";
    QDir().mkpath(out);

    CUpdateData catalogue;
    QCOMPARE(catalogue.makeUpdateBundle(out, "010", true, false, "2025-05-01", "{b}Ten{/b}",
                 {"morv-9/ten", "morv-9/zero:dat", "morv-9/bin/five:7755"},
                 {src + "ten", src + "zero", src + "five"}, {"morv-9/cond"}, {src + "cond"}, {"morv-9/gone"},
                 {"morv-9/x", ":", "morv-9/opt/", ":"}, {"morv-9/bin:exe"}, {"morv-9/lib/l.so"}, {"l.so.1"},
                 {"kept"}, "Read me", false),
        QString());

    GoldenPackage golden;
    golden.int32(2)
        .text("010")
        .text("2025-05-01")
        .text("{b}Ten{/b}")
        .text("Read me")
        .list({"morv-9/gone"})
        .list({"morv-9/x", ":", "morv-9/opt/", ":"})
        .list({"morv-9/bin:exe"})
        .list({"morv-9/lib/l.so"})
        .list({"l.so.1"})
        .list({"kept"})
        .list({"morv-9/ten", "morv-9/zero:dat", "morv-9/bin/five:7755"})
        .list({"morv-9/cond"})
        .content("0123456789")
        .content(QByteArray())
        .content("abcde")
        .content("conditional");
    // A byte-for-byte match ties the writer to the same layout the reader tests use.
    QCOMPARE(readFile(out + "/010.pck"), golden.bytes);

    QCOMPARE(catalogue.n_updates(), 1);
    const CUpdateItem* item = catalogue.items.first();
    // The record stores the package's MD5 in upper case.
    QCOMPARE(item->checksum, testsums::md5(golden.bytes).toUpper());
    // size is the package's byte count on disk, while fullsize is the sum of the unpacked
    // contents.
    QCOMPARE(item->size, qint64(golden.bytes.size()));
    // 26 = 10 + 0 + 5 + 11: the sizes of ten, zero, five and the conditional content cond.
    QCOMPARE(item->fullsize, qint64(26));
    QCOMPARE(item->onhold, true);
    QCOMPARE(item->message, QString("Read me"));
}

void tst_PackageFormat::headerTexts()
{
    // Null and empty texts both read back as empty; empty lists end right after field 13.
    GoldenPackage golden;
    // Field by field: format 2, id, a null date, an empty description, the message, five empty
    // lists, a carried list with a null and an empty entry, and empty content and conditional
    // lists.
    golden.int32(2)
        .text("001")
        .nullText()
        .text("")
        .text("msg")
        .list({})
        .list({})
        .list({})
        .list({})
        .list({})
        .int32(2)
        .nullText()
        .text("")
        .list({})
        .list({});
    QByteArray bytes = golden.bytes;
    QBuffer buffer(&bytes);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    QDataStream stream(&buffer);
    stream.setVersion(packageStreamVersion);
    CPackageHeader header;
    QVERIFY(readPackageHeader(stream, header));
    QCOMPARE(header.format, 2);
    QCOMPARE(header.id, QString("001"));
    QCOMPARE(header.date, QString(""));
    QCOMPARE(header.message, QString("msg"));
    // Both carried entries read back as empty strings, whether they were written null or empty.
    QCOMPARE(header.carriedList, QStringList({"", ""}));
    QVERIFY(buffer.atEnd());
}

void tst_PackageFormat::damagedHeader_data()
{
    QTest::addColumn<QByteArray>("bytes");
    const QByteArray whole = GoldenPackage()
                                 .int32(2)
                                 .text("001")
                                 .text("d")
                                 .text("x")
                                 .text("")
                                 .list({"a", "b"})
                                 .list({})
                                 .list({})
                                 .list({})
                                 .list({})
                                 .list({})
                                 .list({})
                                 .list({})
                                 .bytes;
    // Forty bytes stop inside the header's lists. The reader must report failure instead of
    // returning the lists it read so far.
    QTest::newRow("file ends inside a list") << whole.left(40);
    // Dropping the last two bytes leaves only half of the final 32-bit count.
    QTest::newRow("file ends before the conditional list") << whole.left(whole.size() - 2);
    QTest::newRow("list count beyond the file")
        << GoldenPackage().int32(2).text("001").text("d").text("x").text("").int32(0x40000000).bytes;
    // A byte count just under 2^31 for the id, with only two bytes behind it.
    QTest::newRow("text count beyond the file") << GoldenPackage().int32(2).int32(0x7FFFFFF0).raw("ab").bytes;
    // QDataStream texts consist of UTF-16 units of two bytes each, so a count of three cannot
    // describe a whole text.
    QTest::newRow("odd text count") << GoldenPackage().int32(2).int32(3).raw("abc").bytes;
}

void tst_PackageFormat::damagedHeader()
{
    QFETCH(QByteArray, bytes);
    QBuffer buffer(&bytes);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    QDataStream stream(&buffer);
    stream.setVersion(packageStreamVersion);
    CPackageHeader header;
    // Every row must make readPackageHeader return false.
    QVERIFY(!readPackageHeader(stream, header));

    // The applier refuses such a package before it changes anything.
    QTemporaryDir base;
    QVERIFY(writeFile(base.path() + "/pkg/001.pck", bytes));
    QVERIFY(writeFile(base.path() + "/morv-9/keep", "keep"));
    CUpdateData catalogue;
    // The error names the package file by its full path under pkg.
    QCOMPARE(catalogue.applyUpdate(
                 "001", QString(), base.path() + "/pkg", base.path() + "/", nullptr, QString(), false, false),
        "Corrupt update package '" + base.path() + "/pkg/001.pck'");
    QCOMPARE(readFile(base.path() + "/morv-9/keep"), QByteArray("keep"));
}

// The call below passes 0x7775 and 0x6664 as the results for executable and data words, so the
// word rows test case-insensitive matching. Digit rows are read as hexadecimal with an optional 0x
// or 0X prefix. A value needing a fifth hex digit ("17755") is refused, while a leading zero
// ("07755") is not. No trailing character is allowed.
void tst_PackageFormat::permissionWords_data()
{
    QTest::addColumn<QString>("word");
    QTest::addColumn<bool>("readable");
    QTest::addColumn<int>("value");
    QTest::newRow("exe") << "exe" << true << 0x7775;
    QTest::newRow("EXE in capitals") << "EXE" << true << 0x7775;
    QTest::newRow("executable") << "executable" << true << 0x7775;
    QTest::newRow("Dat") << "Dat" << true << 0x6664;
    QTest::newRow("hexadecimal 7755") << "7755" << true << 0x7755;
    QTest::newRow("hexadecimal 6644") << "6644" << true << 0x6644;
    QTest::newRow("not a word") << "rwx" << false << 0;
    QTest::newRow("empty") << "" << false << 0;
    QTest::newRow("prefixed hexadecimal") << "0x7755" << true << 0x7755;
    QTest::newRow("capital prefix") << "0X6644" << true << 0x6644;
    QTest::newRow("leading zero") << "07755" << true << 0x7755;
    QTest::newRow("zero") << "0" << true << 0;
    QTest::newRow("prefix without digits") << "0x" << false << 0;
    QTest::newRow("beyond the layout") << "17755" << false << 0;
    QTest::newRow("line end after the digits") << "7755\n" << false << 0;
}

void tst_PackageFormat::permissionWords()
{
    QFETCH(QString, word);
    QFETCH(bool, readable);
    QFETCH(int, value);
    // ok starts true, so a row marked unreadable proves that the call clears it.
    bool ok = true;
    const int result = permissionFromWord(word, 0x7775, 0x6664, ok);
    QCOMPARE(ok, readable);
    if (readable)
        QCOMPARE(result, value);
    CUpdateData catalogue;
    if (readable)
        QCOMPARE(permissionFromWord(catalogue.permissions_line(value).mid(1), 0x7775, 0x6664, ok), value);
}

void tst_PackageFormat::updateIds_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("valid");
    // Ids are the server's to choose: any text that can name the package files as it stands.
    QTest::newRow("digits") << "004" << true;
    QTest::newRow("letters, dot, dash, underscore") << "u9.1-fix_2" << true;
    QTest::newRow("download list name") << "004.pck" << true;
    QTest::newRow("plus") << "9.0.1+hotfix" << true;
    QTest::newRow("blank") << "Fix 01" << true;
    QTest::newRow("accented letters") << QString::fromUtf8("d\xc3\xa9j\xc3\xa0") << true;
    QTest::newRow("letters of another script") << QString::fromUtf8("\xe4\xbf\xae\xe6\xad\xa3-7") << true;
    QTest::newRow("markup characters") << "<b>x<&amp;{i}\"'" << true;
    QTest::newRow("colon, tilde, hash, percent") << "a:b~c#d%20e" << true;
    QTest::newRow("dots inside and at the end") << "a..b." << true;
    QTest::newRow("dash inside") << "a-" << true;
    // The limit counts UTF-8 bytes. 244 ASCII letters pass and 245 fail; 122 two-byte letters (244
    // bytes) pass and 123 (246 bytes) fail.
    QTest::newRow("longest that fits with the extension") << QString(244, 'x') << true;
    QTest::newRow("longest in two-byte letters") << QString(122, QChar(0xe9)) << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("leading dot") << ".hidden" << false;
    QTest::newRow("dot") << "." << false;
    QTest::newRow("parent directory") << ".." << false;
    QTest::newRow("leading dash, an option to a tool") << "-rf" << false;
    QTest::newRow("slash") << "a/b" << false;
    QTest::newRow("climbing") << "../../etc/x" << false;
    QTest::newRow("backslash") << "a\\b" << false;
    QTest::newRow("absolute") << "/tmp/x" << false;
    QTest::newRow("trailing line end") << "004\n" << false;
    QTest::newRow("tab") << "a\tb" << false;
    QTest::newRow("escape") << "a\x1b[2Jb" << false;
    QTest::newRow("delete") << "a\x7f" << false;
    QTest::newRow("C1 control") << QStringLiteral("a") + QChar(0x85) + QStringLiteral("b") << false;
    QTest::newRow("NUL") << QStringLiteral("a") + QChar(0) + QStringLiteral("b") << false;
    // A lone surrogate has no UTF-8 form, so no file could be named with it.
    QTest::newRow("lone surrogate: no file name") << QStringLiteral("a") + QChar(0xd800) << false;
    QTest::newRow("one byte too long") << QString(245, 'x') << false;
    QTest::newRow("too long in two-byte letters") << QString(123, QChar(0xe9)) << false;
}

// An id is accepted exactly when its package, its record and its restore package can be made
// under it and read back as the same text.
void tst_PackageFormat::updateIds()
{
    QFETCH(QString, id);
    QFETCH(bool, valid);
    QCOMPARE(engine::isValidUpdateId(id), valid);

    QTemporaryDir work;
    const QString source = work.filePath("source.txt");
    QVERIFY(writeFile(source, "new\n"));
    const QString server = work.filePath("server");
    QVERIFY(QDir().mkpath(server));
    CUpdateData catalogue;
    // The same one-file package is made for every id, valid or not, so the result shows how the
    // writer itself treats the id.
    const QString made = catalogue.makeUpdateBundle(server, id, false, false, "2026-01-01", "d",
        {"morv-9/share/a.txt"}, {source}, {}, {}, {}, {}, {}, {}, {}, {}, QString(), false);
    // A refused id must leave the server directory with no file in it, so nothing may be written
    // before the id is checked.
    if (!valid) {
        QCOMPARE(made, "Invalid update ID '" + id + "'");
        QCOMPARE(QDir(server).entryList(QDir::Files), QStringList());
        return;
    }
    QCOMPARE(made, QString());
    // The package file is named by the id exactly as given, with .pck appended.
    QVERIFY(QFileInfo::exists(server + '/' + id + ".pck"));
    CUpdateData read;
    QCOMPARE(read.readUpdates(server + "/updates.xml"), QString());
    QCOMPARE(read.n_updates(), 1);
    // The id read back from updates.xml must be identical, which covers the escaping of markup,
    // quote and ampersand characters.
    QCOMPARE(read.items.first()->id, id);

    const QString base = work.filePath("base");
    const QString restoreDir = base + "/morv-9/restore";
    QVERIFY(QDir().mkpath(restoreDir));
    CUpdateData restores;
    restores.fileName = "restores.xml";
    restores.ext = ".rst";
    // Applying with a restore catalogue also writes <id>.rst and records the id in restores.xml,
    // so every accepted id must work for both.
    QCOMPARE(read.applyUpdate(
                 id, read.items.first()->checksum, server, base + "/", &restores, restoreDir, false, false),
        QString());
    QCOMPARE(readFile(base + "/morv-9/share/a.txt"), QByteArray("new\n"));
    QVERIFY(QFileInfo::exists(restoreDir + '/' + id + ".rst"));
    CUpdateData restoresRead;
    QCOMPARE(restoresRead.readUpdates(restoreDir + "/restores.xml"), QString());
    QCOMPARE(restoresRead.items.first()->id, id);
}

// isSafePackagePath refuses only paths that climb above the base once . and .. are resolved.
// isSafeRemovalPath also refuses paths that resolve to the base itself, such as "", "." and
// "morv-9/..".
void tst_PackageFormat::packagePaths_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("safe");
    QTest::addColumn<bool>("removable");
    QTest::newRow("plain") << "morv-9/bin/tool" << true << true;
    QTest::newRow("dots inside the base") << "morv-9/../morv-9/x" << true << true;
    // Absolute paths pass both checks.
    QTest::newRow("absolute stays allowed") << "/opt/morv/x" << true << true;
    // Two dots inside a file name are not a parent step.
    QTest::newRow("file name with two dots") << "morv-9/a..b" << true << true;
    QTest::newRow("leaves the base") << "../x" << false << false;
    QTest::newRow("leaves it further in") << "morv-9/../../x" << false << false;
    QTest::newRow("parent alone") << ".." << false << false;
    QTest::newRow("empty: the base itself") << "" << true << false;
    QTest::newRow("dot: the base itself") << "." << true << false;
    QTest::newRow("back to the base") << "morv-9/.." << true << false;
}

void tst_PackageFormat::packagePaths()
{
    QFETCH(QString, path);
    QFETCH(bool, safe);
    QFETCH(bool, removable);
    QCOMPARE(engine::isSafePackagePath(path), safe);
    QCOMPARE(engine::isSafeRemovalPath(path), removable);
}

// Builds the main function that creates the application object and runs every slot of
// tst_PackageFormat.
QTEST_MAIN(tst_PackageFormat)
#include "tst_packageformat.moc"
