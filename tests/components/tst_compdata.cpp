/*
 * Tests how a component reads its task-file item against a server file listing. Each readItem case
 * takes one item element from the composition fixture, reads it into a fresh CCompData, then
 * compares three things with the expected ones: a description with one line per field, the
 * returned error text and the ok flag. The listing is read once in initTestCase and shared by the
 * cases. readAgainstEmptyListing reads every item again with an empty listing, which shows which
 * refusals depend on what the listing names.
 */
#include "components/setup_compdata.h"
#include "components/setup_datachunk.h"
#include "components/setup_package.h"
#include "components/setup_serverlisting.h"

#include "common/testfiles.h"
#include "common/testpaths.h"

#include <QDomDocument>
#include <QtTest>

namespace {

// Returns the raw bytes of a fixture file below the components subdirectory of the fixtures
// directory.
QByteArray fixture(const QString& name)
{
    return testfiles::readFile(testpaths::fixturesDir() + QStringLiteral("/components/") + name);
}

// Brackets and comma-joins the list, so {"bin/morv", ""} prints "[bin/morv,]". Both an empty list
// and a list holding one empty string print "[]".
QString joined(const QStringList& list)
{
    return QLatin1Char('[') + list.join(QLatin1Char(',')) + QLatin1Char(']');
}

// Every field that reading fills, one line each, so that a component compares as one value.
QStringList described(const CCompData& c)
{
    // The first twelve lines always come in this order, so a field that reads differently shows up
    // as one mismatching entry when QCOMPARE compares the lists.
    QStringList lines {
        "name " + c.name,
        "ref " + c.ref,
        "desc " + c.desc,
        "size " + QString::number(c.size),
        "openUrl " + c.openUrl,
        QStringLiteral("select %1 initial %2 fixed %3").arg(c.select).arg(c.initialSelect).arg(c.fixed),
        "subdir " + c.subdir,
        "uninstall " + joined(c.uninstall),
        "erase " + joined(c.erase),
        "checkComponent " + joined(c.checkComponent),
        "checkDependency " + joined(c.checkDependency),
        "verify " + joined(c.verify),
    };
    // Each package adds one line with its chunks as name:md5:size triples, followed by its missing
    // message when it has one. That is why the expected lists put error lines right after the
    // package they belong to.
    for (const CPackage* p : c.packages) {
        QStringList chunks;
        for (const CDataChunk* chunk : p->chunks)
            chunks << QStringLiteral("%1:%2:%3").arg(chunk->name, chunk->md5).arg(chunk->size);
        lines << QStringLiteral("package %1 refs %2 phony %3 total %4 %5")
                     .arg(p->namePattern, joined(p->refs))
                     .arg(p->phony)
                     .arg(p->total)
                     .arg(joined(chunks));
        if (!p->missingMessage().isEmpty())
            lines << p->missingMessage();
    }
    // Records whether c.package points at the first of c.packages. With no packages it is compared
    // with null, so an item without packages ends in "package is the first" only when its package
    // is null.
    lines << (c.package == (c.packages.isEmpty() ? nullptr : c.packages.first()) ? "package is the first"
                                                                                 : "package is another");
    return lines;
}

} // namespace

class tst_CompData : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void readItem_data();
    void readItem();
    void readAgainstEmptyListing();

private:
    // Parsed once; each test picks items by their position among all item elements.
    QDomDocument task;
    // Shared by readItem and the escaping check in readAgainstEmptyListing.
    CServerListing listing;
};

void tst_CompData::initTestCase()
{
    QVERIFY(task.setContent(fixture(QStringLiteral("composition.xml"))));
    listing = CServerListing(CServerListing::textOf(fixture(QStringLiteral("listing.txt"))));
    // The expected chunk sums and sizes in readItem_data rest on this fixture, so its entry count
    // is checked before any case runs.
    QCOMPARE(listing.entries().size(), 7);
}

void tst_CompData::readItem_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<bool>("ok");
    // What readItem returns. Every readItem_data row expects an empty string, so failures there
    // show up only in ok and in the pattern error lines.
    QTest::addColumn<QString>("error");

    const QString sum = QStringLiteral("00112233445566778899aabbccddeeff");
    // Row 0 expects core-9.1.pck twice, once on each side of the data chunk. Its total is 1500 +
    // 3000000000 + 1500 = 3000003000, which, like the size 2500000000, is beyond a 32-bit int.
    QTest::newRow("must and fixed, every field, phony package, duplicate files")
        << 0
        << QStringList {"name MORV core", "ref core", "desc The <b>core</b> of the suite", "size 2500000000",
               "openUrl https://www.example.org/morv/welcome", "select 2 initial 2 fixed 1", "subdir core/",
               "uninstall [bin/morv,]", "erase [core-9*]", "checkComponent [ docs ]",
               "checkDependency [perl]", "verify [bin/morv,lib]",
               "package core-9.1 refs [] phony 0 total 3000003000 [core-9.1.pck:" + sum
                   + ":1500,core-9.1.data::3000000000,core-9.1.pck:" + sum + ":1500]",
               "package docs- refs [docs,extras] phony 1 total 700 [docs-9.1.pck::700]",
               "package is the first"}
        << true << "";
    // Row 1 expects ok to be false, with an error line after each of the zero- and nothing-
    // packages, whose totals are both 0.
    QTest::newRow("select in capitals, missing patterns, sizes that read 0")
        << 1
        << QStringList {"name Docs", "ref docs", "desc Manuals", "size 12000", "openUrl ",
               "select 0 initial 0 fixed 0", "subdir docs/", "uninstall []", "erase []", "checkComponent []",
               "checkDependency []", "verify []",
               "package docs- refs [] phony 0 total 700 [docs-9.1.pck::700]",
               "package zero- refs [] phony 0 total 0 [zero-1.pck:ffeeddccbbaa99887766554433221100:0,"
               "zero-2.pck:ffeeddccbbaa99887766554433221100:0]",
               "Error: pattern \"zero-\" not found on server.", "package nothing- refs [] phony 0 total 0 []",
               "Error: pattern \"nothing-\" not found on server.", "package is the first"}
        << false << "";
    // Row 2 expects defaults throughout, an empty subdir kept empty and no package at all.
    QTest::newRow("empty subdir stays empty, no package, defaults")
        << 2
        << QStringList {"name Empty", "ref empty", "desc XML Error", "size 0", "openUrl ",
               "select 0 initial 0 fixed 0", "subdir ", "uninstall []", "erase []", "checkComponent []",
               "checkDependency []", "verify []", "package is the first"}
        << false << "";
}

void tst_CompData::readItem()
{
    QFETCH(int, index);
    QFETCH(QStringList, fields);
    QFETCH(bool, ok);
    QFETCH(QString, error);

    CCompData component;
    // Starts true, so a false in the row can only come from readItem clearing it.
    bool read = true;
    // index counts item elements in document order across the whole fixture.
    const QDomElement item = task.elementsByTagName(QStringLiteral("item")).item(index).toElement();
    QCOMPARE(component.readItem(item, listing, read), error);
    QCOMPARE(described(component), fields);
    QCOMPARE(read, ok);
    // For this row a null package is also checked on its own, beyond the described line.
    if (index == 2)
        QVERIFY(!component.package);
}

void tst_CompData::readAgainstEmptyListing()
{
    const QDomNodeList items = task.elementsByTagName(QStringLiteral("item"));
    QStringList errors;
    // Each item is read by a fresh component against a default listing; errors collects the
    // returned texts in item order.
    for (int i = 0; i < items.count(); ++i) {
        CCompData component;
        bool ok = true;
        errors << component.readItem(items.item(i).toElement(), CServerListing(), ok);
    }
    // A missing subdir is refused whatever the listing; a name leading out of the download
    // directory is refused only when it is listed.
    QCOMPARE(errors,
        (QStringList {"", "", "",
            "The component \"No place\" names no installation directory (subdir) in the "
            "task file; it cannot be installed.",
            ""}));

    // Item 4 read against the real listing. Against the empty listing above it gave no error; here
    // its listed file name is checked and refused.
    CCompData escaping;
    bool ok = true;
    QCOMPARE(escaping.readItem(items.item(4).toElement(), listing, ok),
        QStringLiteral("The component \"Escaping\" cannot be installed. The file name \"../escape.pck\" in "
                       "the server file listing leads out of the download directory or names no file."));
}

QTEST_GUILESS_MAIN(tst_CompData)
#include "tst_compdata.moc"
