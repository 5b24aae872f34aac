/*
 * Data-driven Qt tests for CServerListing. Each case builds a listing from text, or from raw bytes
 * through textOf(), and flattens its entries with described() so a whole listing compares as one
 * string list. lines covers splitting three-field and nine-field long-listing lines, which lines
 * are dropped, and how the size field is read. textOf covers NUL bytes and UTF-8. matching checks
 * which entry positions a name prefix selects, and refusal collects refusal(i) for every entry.
 */
#include "components/setup_serverlisting.h"

#include <QtTest>

namespace {

// "md5|size|name" per entry, so that a whole listing compares as one value.
QStringList described(const CServerListing& listing)
{
    // An empty listing yields an empty list, which is what the rows expecting QStringList()
    // compare against.
    QStringList lines;
    for (const CServerListing::Entry& entry : listing.entries())
        lines << entry.md5 + QLatin1Char('|') + QString::number(entry.size) + QLatin1Char('|') + entry.name;
    return lines;
}

// Nine blank-separated fields, with the size in the fifth and the name in the last; several rows
// reuse it.
const char* const longLine = "-rw-r--r-- 1 morv staff 1234 Mar 3 2024 core-9.1.pck";

} // namespace

class tst_ServerListing : public QObject {
    Q_OBJECT
private slots:
    void lines_data();
    void lines();
    void textOf_data();
    void textOf();
    void matching_data();
    void matching();
    void refusal_data();
    void refusal();
};

void tst_ServerListing::lines_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("entries");

    // Three fields map in order to sum, size and name.
    QTest::newRow("three fields: sum, size, name")
        << "0123abcd 2048 core-9.1.pck" << QStringList {"0123abcd|2048|core-9.1.pck"};
    QTest::newRow("nine fields: long listing, no sum") << longLine << QStringList {"|1234|core-9.1.pck"};
    // The "total 24" line has two fields and gives no entry, so only the long line is listed.
    QTest::newRow("total line of a long listing is ignored")
        << QString("total 24\n") + longLine << QStringList {"|1234|core-9.1.pck"};
    // The arrow and link target make eleven fields, and the row expects no entry.
    QTest::newRow("link line of a long listing is ignored")
        << "lrwxr-xr-x 1 morv staff 9 Mar 3 2024 core.pck -> core-9.1.pck" << QStringList();
    QTest::newRow("directory line of a long listing counts")
        << "drwxr-xr-x 2 morv staff 64 Mar 3 10:12 docs" << QStringList {"|64|docs"};
    // Only LF splits lines, so a CR stays at the end of the last field and thus in the name.
    QTest::newRow("trailing CR stays in the name")
        << "ab 10 core.pck\r\nab 11 docs.pck\r" << QStringList {"ab|10|core.pck\r", "ab|11|docs.pck\r"};
    QTest::newRow("runs of blanks and empty lines") << "\n   ab    10   core.pck   \n\n"
                                                    << QStringList {"ab|10|core.pck"};
    // A tab does not split, so "ab\t10" is one field: the sum is "ab\t10", the size field
    // "core.pck" reads 0 and the name is "x".
    QTest::newRow("a tab is no separator") << "ab\t10 core.pck x" << QStringList {"ab\t10|0|x"};
    // Four fields fit neither the three-field nor the nine-field form, so the line gives no entry.
    QTest::newRow("name with a blank gives four fields") << "ab 10 my core.pck" << QStringList();
    // 3000000000 exceeds a 32-bit int, so the size must be held in 64 bits.
    QTest::newRow("size of 2 GiB and more")
        << "ab 3000000000 big.pck" << QStringList {"ab|3000000000|big.pck"};
    QTest::newRow("largest 64-bit size")
        << "ab 9223372036854775807 big.pck" << QStringList {"ab|9223372036854775807|big.pck"};
    // One past the 64-bit maximum reads 0 instead of wrapping round.
    QTest::newRow("size beyond 64 bits reads 0")
        << "ab 9223372036854775808 big.pck" << QStringList {"ab|0|big.pck"};
    // A leading minus is accepted, while the rows below show that a plus sign, a unit suffix, hex
    // notation and a lone minus all read 0.
    QTest::newRow("negative size is taken") << "ab -5 neg.pck" << QStringList {"ab|-5|neg.pck"};
    QTest::newRow("size with a plus sign reads 0") << "ab +5 plus.pck" << QStringList {"ab|0|plus.pck"};
    QTest::newRow("size that is no number reads 0") << "ab 12kB word.pck" << QStringList {"ab|0|word.pck"};
    QTest::newRow("hexadecimal size reads 0") << "ab 0x10 hex.pck" << QStringList {"ab|0|hex.pck"};
    QTest::newRow("lone minus reads 0") << "ab - minus.pck" << QStringList {"ab|0|minus.pck"};
    // Two entries with the same name are both kept, in listing order.
    QTest::newRow("duplicates kept in listing order")
        << "s1 1 a.pck\ns2 2 a.pck" << QStringList {"s1|1|a.pck", "s2|2|a.pck"};
    QTest::newRow("empty listing") << "" << QStringList();
}

void tst_ServerListing::lines()
{
    QFETCH(QString, text);
    QFETCH(QStringList, entries);
    QCOMPARE(described(CServerListing(text)), entries);
}

void tst_ServerListing::textOf_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("entries");

    // The explicit length 32 keeps the NUL and the third line in the array; 11 + 10 bytes come
    // before the NUL and 10 after it.
    QTest::newRow("NUL byte ends the listing")
        << QByteArray("ab 1 a.pck\ncd 2 b.pck\0ef 3 c.pck", 32) << QStringList {"ab|1|a.pck", "cd|2|b.pck"};
    // Cut at the NUL, the second line is just "cd 2": two fields, so it gives no entry.
    QTest::newRow("NUL byte inside a line cuts it")
        << QByteArray("ab 1 a.pck\ncd 2\0 b.pck", 22) << QStringList {"ab|1|a.pck"};
    // The bytes are UTF-8 for é and à, and the expected names show that textOf decodes them as
    // UTF-8.
    QTest::newRow("UTF-8 names") << QByteArray("ab 1 d\xc3\xa9j\xc3\xa0.pck")
                                 << QStringList {"ab|1|d\u00e9j\u00e0.pck"};
}

void tst_ServerListing::textOf()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, entries);
    QCOMPARE(described(CServerListing(CServerListing::textOf(bytes))), entries);
}

void tst_ServerListing::matching_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QVector<int>>("positions");

    // Listing order is deliberately not name order.
    QTest::newRow("prefix, in listing order") << "core" << QVector<int> {0, 2, 4};
    // Positions index the listing built in matching(): 0 core-9.1, 1 docs, 2 core-9.0, 3 lib with
    // CR, 4 core-9.1 again, 5 Core-old.
    QTest::newRow("longer pattern takes a subset") << "core-9.1" << QVector<int> {0, 4};
    QTest::newRow("duplicates both match") << "core-9.1.pck" << QVector<int> {0, 4};
    QTest::newRow("case-sensitive") << "Core" << QVector<int> {5};
    QTest::newRow("whole name is a prefix of itself") << "docs.pck" << QVector<int> {1};
    QTest::newRow("no file") << "tools" << QVector<int>();
    QTest::newRow("pattern longer than every name") << "core-9.1.pck.extra" << QVector<int>();
    // The CR at the end of "lib.pck\r" does not affect a prefix match, so position 3 matches.
    QTest::newRow("CR-ended name still matches") << "lib" << QVector<int> {3};
}

void tst_ServerListing::matching()
{
    QFETCH(QString, pattern);
    QFETCH(QVector<int>, positions);
    const CServerListing listing(QStringLiteral("a 1 core-9.1.pck\n"
                                                "b 2 docs.pck\n"
                                                "c 3 core-9.0.pck\n"
                                                "d 4 lib.pck\r\n"
                                                "e 5 core-9.1.pck\n"
                                                "f 6 Core-old.pck\n"));
    // matching returns the indices of the matching entries as a QVector<int>.
    QCOMPARE(listing.matching(pattern), positions);
}

void tst_ServerListing::refusal_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("refusals"); // one per entry, empty when usable

    const QString leadsOut
        = QStringLiteral("The file name \"%1\" in the server file listing leads out of the "
                         "download directory or names no file.");
    const QString clash
        = QStringLiteral("The file names \"%1\" and \"%2\" in the server file listing would be "
                         "stored under one name in the download directory.");
    QTest::newRow("plain names") << "a 1 x.pck\nb 2 y.pck" << QStringList {"", ""};
    // Identical names map to one local file, so they are not reported as a clash.
    QTest::newRow("same name twice is no clash") << "a 1 x.pck\nb 2 x.pck" << QStringList {"", ""};
    QTest::newRow("parent segment") << "a 1 ../x.pck" << QStringList {leadsOut.arg("../x.pck")};
    // "one/x.pck" and "two/x.pck" both map to the local name x.pck, so each of them is refused
    // with its own name first, while y.pck stays usable.
    QTest::newRow("two directories, one local name")
        << "a 1 one/x.pck\nb 2 y.pck\nc 3 two/x.pck"
        << QStringList {clash.arg("one/x.pck", "two/x.pck"), "", clash.arg("two/x.pck", "one/x.pck")};
    // The address also ends in x.pck, so it clashes with the plain name in both directions.
    QTest::newRow("address and plain name")
        << "a 1 x.pck\nb 2 http://mirror.example.org/x.pck"
        << QStringList {clash.arg("x.pck", "http://mirror.example.org/x.pck"),
               clash.arg("http://mirror.example.org/x.pck", "x.pck")};
}

void tst_ServerListing::refusal()
{
    QFETCH(QString, text);
    QFETCH(QStringList, refusals);
    const CServerListing listing(text);
    QStringList found;
    // One string per entry index; an empty string means the entry is usable.
    for (int i = 0; i < listing.entries().size(); ++i)
        found << listing.refusal(i);
    QCOMPARE(found, refusals);
}

// The tests need no QApplication object.
QTEST_APPLESS_MAIN(tst_ServerListing)
#include "tst_serverlisting.moc"
