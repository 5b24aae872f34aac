/*
 * Checks how update packages and their XML catalogue are written. It covers
 * CUpdateData::makeUpdateBundle, makeFileList and makeRestoreBundle in process, and the external
 * mkupdate tool through QProcess. Each test function works in a fresh temporary directory made by
 * init(). Results are checked in three ways: reading the catalogue back, parsing the package
 * header with readPackageHeader, or applying the package to an empty base and comparing snapshots
 * with the source tree. Failure cases check the returned or printed error text, and check that no
 * package, catalogue or output directory was written or changed.
 */
#include "common/engine/packagetestutil.h"
#include "common/filesums.h"

#include "common/testpaths.h"

#include "engine/setup_packageformat.h"
#include "engine/setup_packagepermissions.h"
#include "engine/setup_packagewriter.h"
#include "engine/setup_updatedata.h"
#include "engine/setup_updateitem.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace packagetest;

namespace {

// Returns a default-constructed header when the file cannot be opened or the header does not
// parse; the optional ok flag tells these apart from a real empty header.
CPackageHeader readHeader(const QString& path, bool* ok = nullptr)
{
    CPackageHeader header;
    QFile file(path);
    bool read = false;
    if (file.open(QIODevice::ReadOnly)) {
        QDataStream stream(&file);
        stream.setVersion(packageStreamVersion);
        read = readPackageHeader(stream, header);
    }
    if (ok)
        *ok = read;
    return header;
}

// Takes the list by value so the caller's list keeps its order; used where the writer's order
// comes from directory traversal.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

// The description "old <id>" lets a test see whether a later bundle replaced the record's text.
CUpdateItem* makeItem(const QString& id)
{
    auto item = new CUpdateItem;
    item->id = id;
    item->date = "2025-01-01";
    item->description = "old " + id;
    return item;
}

} // namespace

// Each slot below is run once per data row, and each run gets its own temporary directory.
class tst_PackageWriter : public QObject {
    Q_OBJECT

private slots:
    void init();
    void idOrder_data();
    void idOrder();
    void fileListFromDirectory_data();
    void fileListFromDirectory();
    void singleFilesKeepTheirEntries();
    void runningTotal();
    void missingSourceKeepsOlderPackage();
    void manyContentsInListOrder_data();
    void manyContentsInListOrder();
    void refusedBundles_data();
    void refusedBundles();
    void restoreBundleSavesWhatChanges();
    void restoreBundleOfConditionSeparators();
    void mkupdateTool();
    void mkupdateKeepsLinksAndModes();
    void mkupdateFailures_data();
    void mkupdateFailures();
    void mkupdateAwkwardNames_data();
    void mkupdateAwkwardNames();
    void mkupdateUncarriableTrees_data();
    void mkupdateUncarriableTrees();
    void mkupdateCatalogueTexts_data();
    void mkupdateCatalogueTexts();

private:
    // Owned here; init() deletes the previous one, which removes its directory, before making a
    // new one.
    QTemporaryDir* dir = nullptr;
    // Path of the current temporary directory with a trailing slash, so tests can append relative
    // names directly.
    QString root;
};

// Runs before every test function and data row, so no files or catalogue leak from one case into
// the next.
void tst_PackageWriter::init()
{
    delete dir;
    dir = new QTemporaryDir;
    root = dir->path() + QLatin1Char('/');
}

// The catalogue holds ids 004 and 006. A row gives the expected error (empty for success), the ids
// listed afterwards, and the index of the record for the new id (-1 when refused).
void tst_PackageWriter::idOrder_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<int>("index");
    QTest::newRow("005 between 004 and 006")
        << "005"
        << "Non-sequential update id (found in existing range)" << QStringList {"004", "006"} << -1;
    QTest::newRow("006 replaces its record in place")
        << "006" << QString() << QStringList {"004", "006"} << 1;
    QTest::newRow("007 is appended") << "007" << QString() << QStringList {"004", "006", "007"} << 2;
}

// The fourth argument is true and the test expects blocking to be true afterwards. This ties that
// argument to the record's blocking field.
void tst_PackageWriter::idOrder()
{
    QFETCH(QString, id);
    QFETCH(QString, error);
    QFETCH(QStringList, ids);
    QFETCH(int, index);
    QVERIFY(writeFile(root + "src/a", "alpha"));
    CUpdateData catalogue;
    catalogue.items.append(makeItem("004"));
    // Gives 006 a non-default action, checked flag and r-fields, so a replacing bundle can be seen
    // to keep the first two and clear the others.
    CUpdateItem* old = makeItem("006");
    old->action = 1;
    old->checked = true;
    old->rchecksum = "R";
    old->rsize = 9;
    catalogue.items.append(old);

    QCOMPARE(catalogue.makeUpdateBundle(root, id, false, true, "2025-06-01", "New " + id, {"morv-9/a"},
                 {root + "src/a"}, {}, {}, {}, {}, {}, {}, {}, {}, "msg", false),
        error);
    QStringList listed;
    for (const CUpdateItem* item : catalogue.items)
        listed << item->id;
    QCOMPARE(listed, ids);
    // A refused id must leave neither a package nor a catalogue file behind.
    if (index < 0) {
        QVERIFY(!QFile::exists(root + id + ".pck"));
        QVERIFY(!QFile::exists(root + "updates.xml"));
        return;
    }
    const CUpdateItem* item = catalogue.items.at(index);
    QCOMPARE(item->description, "New " + id);
    QCOMPARE(item->blocking, true);
    QCOMPARE(item->checksum, testsums::md5File(root + id + ".pck"));
    QCOMPARE(item->size, QFileInfo(root + id + ".pck").size());
    // 5 is the length of "alpha", the only content file.
    QCOMPARE(item->fullsize, qint64(5));
    QCOMPARE(item->rchecksum, QString());
    QCOMPARE(item->rsize, qint64(0));
    // Replacing 006 updates the existing record object in place rather than making a new one, so
    // the pointer compares equal.
    if (id == QLatin1String("006")) {
        QCOMPARE(item, old);
        QCOMPARE(item->action, 1);
        QCOMPARE(item->checked, true);
    }
    // Writes are checked on disk too: the catalogue read back has the same count, and the same
    // checksum at the same position.
    CUpdateData back;
    QCOMPARE(back.readUpdates(root + "updates.xml"), QString());
    QCOMPARE(back.n_updates(), ids.size());
    QCOMPARE(back.items.at(index)->checksum, item->checksum);
}

// The mode words match the Qt permission digits, with owner and user repeated. For example, 0644
// gives owner rw (6), user rw (6), group r (4) and other r (4), which is "6644". 0664 is written
// as "dat" and 0775 as "exe".
void tst_PackageWriter::fileListFromDirectory_data()
{
    QTest::addColumn<QString>("destination");
    QTest::addColumn<QStringList>("entries");
    QTest::newRow("own words") << "morv-9/share/"
                               << QStringList {"morv-9/share/.hidden:6644", "morv-9/share/data.txt:dat",
                                      "morv-9/share/run:exe", "morv-9/share/sub/link-to-data:dat",
                                      "morv-9/share/sub/ro:6640"};
    // A destination with no trailing slash but with a word after the colon gives that one word to
    // every file found below the source.
    QTest::newRow("without trailing slash, one word for all")
        << "morv-9/share:exe"
        << QStringList {"morv-9/share/.hidden:exe", "morv-9/share/data.txt:exe", "morv-9/share/run:exe",
               "morv-9/share/sub/link-to-data:exe", "morv-9/share/sub/ro:exe"};
    // With "/" the entries are the paths relative to the source, with no destination prefix.
    QTest::newRow("slash alone: paths below the source")
        << "/"
        << QStringList {".hidden:6644", "data.txt:dat", "run:exe", "sub/link-to-data:dat", "sub/ro:6640"};
}

// The broken link made below is expected to be absent from both lists. The link to data.txt is
// listed with data.txt's word "dat".
void tst_PackageWriter::fileListFromDirectory()
{
    QFETCH(QString, destination);
    QFETCH(QStringList, entries);
    const QString src = root + "src";
    QVERIFY(writeFile(src + "/data.txt", "d", 0664));
    QVERIFY(writeFile(src + "/run", "r", 0775));
    QVERIFY(writeFile(src + "/.hidden", "h", 0644));
    QVERIFY(writeFile(src + "/sub/ro", "o", 0640));
    QVERIFY(makeLink("../data.txt", src + "/sub/link-to-data"));
    QVERIFY(makeLink("nowhere", src + "/sub/broken"));

    CUpdateData catalogue;
    QByteArrayList sources;
    QStringList dests;
    QString error;
    catalogue.makeFileList({destination}, {src}, sources, dests, false, error);
    QCOMPARE(error, QString());
    QCOMPARE(sorted(dests), entries);
    // Sources come back as full paths below src, so they are made relative before being compared
    // with the expected names.
    QStringList relativeSources;
    for (const QByteArray& source : sources)
        relativeSources << QDir(src).relativeFilePath(QString::fromUtf8(source));
    QCOMPARE(
        sorted(relativeSources), QStringList({".hidden", "data.txt", "run", "sub/link-to-data", "sub/ro"}));
}

// Single-file destinations pass through unchanged, even when the source is missing or uses
// backslashes. Existence is checked later, when the bundle is written.
void tst_PackageWriter::singleFilesKeepTheirEntries()
{
    QVERIFY(writeFile(root + "src/one", "1", 0600));
    CUpdateData catalogue;
    QByteArrayList sources;
    QStringList dests;
    QString error;
    catalogue.makeFileList(
        {"morv-9/one", "morv-9/two:exe"}, {root + "src\\one", "missing"}, sources, dests, false, error);
    QCOMPARE(dests, QStringList({"morv-9/one", "morv-9/two:exe"}));
    QCOMPARE(sources, QByteArrayList({(root + "src\\one").toUtf8(), "missing"}));
    QString converted;
    // getSrcFileName turns every backslash into a slash, which is how "src\\ten"-style sources
    // still open on this platform.
    getSrcFileName(converted, "a\\b\\c");
    QCOMPARE(converted, QString("a/b/c"));
}

// fullsize sums both content lists: 10 + 0 + 5 = 15. The empty file adds nothing but is still
// accepted.
void tst_PackageWriter::runningTotal()
{
    QVERIFY(writeFile(root + "src/ten", "0123456789"));
    QVERIFY(writeFile(root + "src/zero", ""));
    QVERIFY(writeFile(root + "src/five", "abcde"));
    CUpdateData catalogue;
    QCOMPARE(catalogue.makeUpdateBundle(root, "001", false, false, "d", "x", {"morv-9/ten", "morv-9/zero"},
                 {root + "src\\ten", root + "src/zero"}, {"morv-9/five"}, {root + "src/five"}, {}, {}, {}, {},
                 {}, {}, QString(), false),
        QString());
    QCOMPARE(catalogue.items.first()->fullsize, qint64(15));
}

// A failed rewrite of an existing id must not touch its older package or the catalogue.
void tst_PackageWriter::missingSourceKeepsOlderPackage()
{
    QVERIFY(writeFile(root + "src/a", "alpha"));
    CUpdateData catalogue;
    QCOMPARE(catalogue.makeUpdateBundle(root, "003", false, false, "d", "x", {"morv-9/a"}, {root + "src/a"},
                 {}, {}, {}, {}, {}, {}, {}, {}, QString(), false),
        QString());
    const QByteArray older = readFile(root + "003.pck");
    const QByteArray catalogueFile = readFile(root + "updates.xml");

    // The error names the path after backslash conversion ("src/missing"), not the text passed in.
    QCOMPARE(catalogue.makeUpdateBundle(root, "003", false, false, "d", "x", {"morv-9/a", "morv-9/b"},
                 {root + "src/a", root + "src\\missing"}, {}, {}, {}, {}, {}, {}, {}, {}, QString(), false),
        "Cannot open source file " + root + "src/missing for reading");
    QCOMPARE(readFile(root + "003.pck"), older);
    QCOMPARE(readFile(root + "updates.xml"), catalogueFile);
    // Only the two earlier files remain, so a failed write also leaves no partial or temporary
    // file in the output directory.
    QCOMPARE(QDir(root).entryList(QDir::Files), QStringList({"003.pck", "updates.xml"}));

    // A failed new id adds no package and no catalogue record: the count stays at the one record
    // from 003.
    QCOMPARE(catalogue.makeUpdateBundle(root, "004", false, false, "d", "x", {"morv-9/b"}, {root + "missing"},
                 {}, {}, {}, {}, {}, {}, {}, {}, QString(), false),
        "Cannot open source file " + root + "missing for reading");
    QVERIFY(!QFile::exists(root + "004.pck"));
    QCOMPARE(catalogue.n_updates(), 1);
}

void tst_PackageWriter::manyContentsInListOrder_data()
{
    // Sizes in bytes of the files, in list order; -1 names a missing file.
    QTest::addColumn<QList<int>>("sizes");
    QTest::addColumn<int>("firstMissing");
    QList<int> small;
    // Sizes are 17*i mod 700, so they run from 0 to 699 bytes; for example i = 89 gives 1513 mod
    // 700 = 113.
    for (int i = 0; i < 90; ++i)
        small.append(17 * i % 700);
    QTest::newRow("many small files") << small << -1;
    QList<int> mixed = small.mid(0, 40);
    // Puts an empty file and sizes just below, at and above 256 KiB, 16 KiB and 64 KiB among the
    // small ones.
    mixed[5] = 0;
    mixed[20] = 256 * 1024 + 3;
    mixed[21] = 256 * 1024 - 1;
    mixed[22] = 256 * 1024;
    mixed[30] = 16 * 1024;
    mixed[31] = 16 * 1024 + 1;
    mixed[32] = 64 * 1024;
    QTest::newRow("files of a piece and more among small ones") << mixed << -1;
    // Two missing files; the error must name index 45, the earlier in list order, not index 70.
    QList<int> missing = small;
    missing[70] = -1;
    missing[45] = -1;
    QTest::newRow("the first missing file in list order is named") << missing << 45;
    QList<int> missingFirst = small.mid(0, 3);
    missingFirst[0] = -1;
    QTest::newRow("missing first file") << missingFirst << 0;
}

// Every content entry is followed in the package by one QByteArray. The stream must hold exactly
// these, in list order, and end there.
void tst_PackageWriter::manyContentsInListOrder()
{
    QFETCH(QList<int>, sizes);
    QFETCH(int, firstMissing);
    QStringList dests;
    QStringList sources;
    QList<QByteArray> contents;
    for (int i = 0; i < sizes.size(); ++i) {
        const QString name = QString("f%1").arg(i, 3, 10, QLatin1Char('0'));
        QByteArray data;
        // Builds varied number text, with a newline every ninth item, until the target size is
        // reached; the truncate then cuts it to the exact size.
        for (int at = 0; data.size() < sizes.at(i); ++at)
            data.append(QByteArray::number(i * 7919 + at * (i % 5 + 1)) + (at % 9 ? " " : "\n"));
        // A missing file (-1) gets empty expected data and is not written, so it adds 0 to the
        // expected fullsize.
        data.truncate(qMax(0, sizes.at(i)));
        if (sizes.at(i) >= 0)
            QVERIFY(writeFile(root + "src/" + name, data));
        dests.append("morv-9/" + name + ":dat");
        sources.append(root + "src/" + name);
        contents.append(data);
    }
    CUpdateData catalogue;
    const QString error = catalogue.makeUpdateBundle(root, "001", false, false, "d", "x", dests, sources, {},
        {}, {}, {}, {}, {}, {}, {}, QString(), false);
    if (firstMissing >= 0) {
        // On failure the package file must not exist, even though earlier files were readable.
        QCOMPARE(error, "Cannot open source file " + sources.at(firstMissing) + " for reading");
        QVERIFY(!QFile::exists(root + "001.pck"));
        return;
    }
    QCOMPARE(error, QString());

    QFile package(root + "001.pck");
    QVERIFY(package.open(QIODevice::ReadOnly));
    QDataStream stream(&package);
    stream.setVersion(packageStreamVersion);
    CPackageHeader header;
    QVERIFY(readPackageHeader(stream, header));
    QCOMPARE(header.contentList, dests);
    for (int i = 0; i < contents.size(); ++i) {
        QByteArray packed;
        stream >> packed;
        // An empty file is stored as four zero bytes rather than through qCompress; every other
        // file is stored as qCompress at level 9.
        const QByteArray expected
            = contents.at(i).isEmpty() ? QByteArray(4, '\0') : qCompress(contents.at(i), 9);
        QVERIFY2(packed == expected, qPrintable(dests.at(i)));
    }
    QVERIFY(package.atEnd());
    qint64 total = 0;
    for (const QByteArray& data : contents)
        total += data.size();
    // fullsize is the sum of the uncompressed sizes, not the package size.
    QCOMPARE(catalogue.items.first()->fullsize, total);
}

// Each row is refused before anything is written. "%1" in an expected error stands for root and is
// filled in by the test.
void tst_PackageWriter::refusedBundles_data()
{
    QTest::addColumn<QString>("outDir");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QStringList>("contentDests");
    QTest::addColumn<QStringList>("removeList");
    QTest::addColumn<QString>("error");
    QTest::newRow("id with a slash") << ""
                                     << "a/b" << QStringList {"morv-9/a"} << QStringList()
                                     << "Invalid update ID 'a/b'";
    QTest::newRow("destination leaves the base")
        << ""
        << "001" << QStringList {"morv-9/../../a:exe"} << QStringList()
        << "Path 'morv-9/../../a' leaves the base directory";
    QTest::newRow("removal leaves the base") << ""
                                             << "001" << QStringList {"morv-9/a"} << QStringList {"../x"}
                                             << "Path '../x' leaves the base directory";
    QTest::newRow("removal of the base itself")
        << ""
        << "001" << QStringList {"morv-9/a"} << QStringList {"morv-9/.."}
        << "Path 'morv-9/..' names the base directory itself";
    // The output directory does not exist, so opening the package fails. The error carries the
    // system message for the missing path.
    QTest::newRow("output directory missing")
        << "nowhere/"
        << "001" << QStringList {"morv-9/a"} << QStringList()
        << "Cannot open file '%1nowhere/001.pck' for writing: No such file or directory";
}

void tst_PackageWriter::refusedBundles()
{
    QFETCH(QString, outDir);
    QFETCH(QString, id);
    QFETCH(QStringList, contentDests);
    QFETCH(QStringList, removeList);
    QFETCH(QString, error);
    QVERIFY(writeFile(root + "src/a", "alpha"));
    CUpdateData catalogue;
    // The single source "src/a" is reused for every row; the refusal comes from the id, the paths
    // or the output directory, not from the content.
    QCOMPARE(catalogue.makeUpdateBundle(root + outDir, id, false, false, "d", "x", contentDests,
                 {root + "src/a"}, {}, {}, removeList, {}, {}, {}, {}, {}, QString(), false),
        error.contains("%1") ? error.arg(root) : error);
    // Nothing is written to root itself for any refusal.
    QCOMPARE(QDir(root).entryList(QDir::Files), QStringList());
}

// Builds a base with files of several modes, links and a directory, then asks for a restore
// bundle. The bundle saves what an update would overwrite and lists what the update would create.
void tst_PackageWriter::restoreBundleSavesWhatChanges()
{
    const QString base = root + "base/";
    QVERIFY(writeFile(base + "morv-9/share/kept.txt", "kept", 0644));
    QVERIFY(writeFile(base + "morv-9/bin/tool", "tool", 0755));
    QVERIFY(writeFile(base + "morv-9/etc/conf", "conf", 0600));
    QVERIFY(writeFile(base + "morv-9/lib/libx.so.1", "x1"));
    QVERIFY(makeLink("libx.so.1", base + "morv-9/lib/libx.so"));
    QVERIFY(writeFile(base + "morv-9/old/a", "a", 0644));
    QVERIFY(makeLink("a", base + "morv-9/old/link"));
    // 0x7750 in QFileDevice flags is owner and user rwx with group r-x, which is mode 0750 and
    // expected as the word "7750".
    QVERIFY(QFile::setPermissions(base + "morv-9/old", QFileDevice::Permissions(0x7750)));
    const QString restore = base + "morv-9/restore";
    QDir().mkpath(restore);

    CUpdateData restores;
    restores.fileName = "restores.xml";
    restores.ext = ".rst";
    // Existing targets are saved with exact mode words, and absent ones go to the remove list.
    // "morv-9/bin/absent" and "morv-9/none" exist in neither form, so they add nothing.
    QCOMPARE(restores.makeRestoreBundle("012", restore, base, "2025-07-01", "Twelve",
                 {"morv-9/share/kept.txt:dat", "morv-9/share/new.txt", "morv-9/newdir/sub/x:exe"},
                 {"morv-9/bin/tool", "morv-9/bin/absent"}, {"morv-9/old"}, {":", ":"},
                 {"morv-9/bin:exe", "morv-9/none:exe"},
                 {"morv-9/lib/libx.so", "morv-9/lib/libnew.so", "morv-9/etc/conf"}, {"c1"}, "Msg", false),
        QString());

    bool ok = false;
    const CPackageHeader header = readHeader(restore + "/012.rst", &ok);
    QVERIFY(ok);
    QCOMPARE(header.id, QString("012"));
    QCOMPARE(header.date, QString("2025-07-01"));
    QCOMPARE(header.message, QString("Msg"));
    QCOMPARE(header.carriedList, QStringList {"c1"});
    // The ":" separators alone produce no condition entries.
    QCOMPARE(header.conditionList, QStringList());
    QCOMPARE(header.condContentList, QStringList());
    // The saved directory morv-9/old contributes its file a. Its link goes to linkList, below.
    QCOMPARE(sorted(header.contentList),
        QStringList({"morv-9/bin/tool:7755", "morv-9/etc/conf:6600", "morv-9/old/a:6644",
            "morv-9/share/kept.txt:6644"}));
    // What the update makes, then each directory that it makes, the deepest first.
    QCOMPARE(header.removeList,
        QStringList({"morv-9/share/new.txt", "morv-9/newdir/sub/x", "morv-9/lib/libnew.so", "morv-9/etc/conf",
            "morv-9/newdir/sub", "morv-9/newdir"}));
    // Every path relative to the base, so that a copied installation restores itself.
    QCOMPARE(header.permissionList,
        QStringList({"morv-9/bin:" + restores.permissions_line(permissionsOfFile(base + "morv-9/bin")).mid(1),
            "morv-9/bin/tool:7755", "morv-9/old:7750", "morv-9/old/a:6644"}));
    // Link texts are kept as they are, and marked so that the applier keeps them.
    QCOMPARE(header.linkList, QStringList({"morv-9/old/link:asis", "morv-9/lib/libx.so:asis"}));
    // Targets are parallel to linkList and kept verbatim, including the relative "libx.so.1".
    QCOMPARE(header.targetList, QStringList({"a", "libx.so.1"}));

    QCOMPARE(restores.n_updates(), 1);
    const CUpdateItem* item = restores.items.first();
    QCOMPARE(item->id, QString("012"));
    QCOMPARE(item->description, QString("Twelve"));
    QCOMPARE(item->onhold, false);
    QCOMPARE(item->checksum, testsums::md5File(restore + "/012.rst"));
    // fullsize covers the saved contents: tool 4 bytes, conf 4, a 1 and kept.txt 4.
    QCOMPARE(item->fullsize, qint64(4 + 4 + 1 + 4));
    QCOMPARE(item->rchecksum, QString());
    CUpdateData back;
    QCOMPARE(back.readUpdates(restore + "/restores.xml"), QString());
    QCOMPARE(back.n_updates(), 1);
}

// Three condition separators with no paths must yield a bundle whose lists are all empty, rather
// than empty entries.
void tst_PackageWriter::restoreBundleOfConditionSeparators()
{
    QDir().mkpath(root + "morv-9");
    CUpdateData restores;
    restores.ext = ".rst";
    QCOMPARE(restores.makeRestoreBundle(
                 "001", root, root, "d", "x", {}, {}, {}, {":", ":", ":"}, {}, {}, {}, QString(), false),
        QString());
    const CPackageHeader header = readHeader(root + "001.rst");
    QCOMPARE(header.contentList, QStringList());
    QCOMPARE(header.removeList, QStringList());
    QCOMPARE(header.linkList, QStringList());
}

// Runs the tool twice into the same output directory. The second run appends 002 to the catalogue
// that the first run wrote.
void tst_PackageWriter::mkupdateTool()
{
    QVERIFY(writeFile(root + "tree/morv-9/bin/tool", "#!/bin/sh\n", 0775));
    QVERIFY(writeFile(root + "tree/morv-9/share/doc.txt", "doc", 0664));
    QVERIFY(writeFile(root + "tree2/morv-9/share/doc.txt", "doc2", 0644));
    QProcess tool;
    tool.start(testpaths::mkupdate(),
        {root + "out", "001", root + "tree", "--date", "2025-08-01", "--description",
            QString::fromUtf8("Première"), "--message", "{b}Hi{/b}"});
    QVERIFY(tool.waitForFinished());
    QCOMPARE(tool.readAllStandardError(), QByteArray());
    QCOMPARE(tool.exitCode(), 0);
    // Removal paths need not exist in the tree; "morv-9/old" is listed though the tree never had
    // it.
    tool.start(testpaths::mkupdate(),
        {root + "out", "002", root + "tree2", "--remove", "morv-9/bin/tool", "--remove", "morv-9/old"});
    QVERIFY(tool.waitForFinished());
    QCOMPARE(tool.exitCode(), 0);

    CUpdateData catalogue;
    QCOMPARE(catalogue.readUpdates(root + "out/updates.xml"), QString());
    QCOMPARE(catalogue.n_updates(), 2);
    const CUpdateItem* first = catalogue.items.first();
    QCOMPARE(first->date, QString("2025-08-01"));
    QCOMPARE(first->description, QString::fromUtf8("Première"));
    QCOMPARE(first->message, QString("{b}Hi{/b}"));
    QCOMPARE(first->checksum, testsums::md5File(root + "out/001.pck"));
    // 13 is 10 bytes of "#!/bin/sh\n" plus 3 of "doc".
    QCOMPARE(first->fullsize, qint64(13));
    QCOMPARE(sorted(readHeader(root + "out/001.pck").contentList),
        QStringList({"morv-9/bin/tool:exe", "morv-9/share/doc.txt:dat"}));
    const CPackageHeader second = readHeader(root + "out/002.pck");
    // A file of mode 0644 gets the exact word "6644", while 0664 in the first package got "dat".
    QCOMPARE(second.contentList, QStringList {"morv-9/share/doc.txt:6644"});
    QCOMPARE(second.removeList, QStringList({"morv-9/bin/tool", "morv-9/old"}));
}

// Covers modes, hidden files, a closed directory, relative, dotted, absolute, dangling and
// directory links, an empty directory and a FIFO.
void tst_PackageWriter::mkupdateKeepsLinksAndModes()
{
    const QString t = root + "tree/";
    QVERIFY(writeFile(t + "morv-9/bin/tool", "tool", 0755));
    QVERIFY(writeFile(t + "morv-9/share/ro.txt", "read only", 0444));
    QVERIFY(writeFile(t + "morv-9/share/.hidden", "hidden", 0600));
    QVERIFY(writeFile(t + "morv-9/private/key", "key", 0640));
    QVERIFY(writeFile(t + "morv-9/private/sub/deep", "deep", 0644));
    // chmod sets the directory mode after its files were written, so writing into it was still
    // possible.
    QVERIFY(::chmod(QFile::encodeName(t + "morv-9/private").constData(), 0700) == 0);
    QVERIFY(makeLink("tool", t + "morv-9/bin/relative"));
    QVERIFY(makeLink("./tool", t + "morv-9/bin/dotted"));
    QVERIFY(makeLink("/bin/sh", t + "morv-9/bin/sh"));
    QVERIFY(makeLink("missing", t + "morv-9/bin/dangling"));
    QVERIFY(makeLink("../share", t + "morv-9/bin/dirlink"));
    QVERIFY(QDir().mkpath(t + "morv-9/empty"));
    // A FIFO is neither a file, a directory nor a link, so the tool must skip it with a warning.
    QVERIFY(::mkfifo(QFile::encodeName(t + "morv-9/share/pipe").constData(), 0644) == 0);

    QProcess tool;
    tool.start(testpaths::mkupdate(), {root + "out", "001", root + "tree"});
    QVERIFY(tool.waitForFinished());
    QCOMPARE(tool.exitCode(), 0);
    // Both skips are warnings: the exit code is still 0 and the package is written.
    QCOMPARE(QString::fromLocal8Bit(tool.readAllStandardError()),
        QString("mkupdate: skipped 'morv-9/share/pipe': not a file, directory or link\n"
                "mkupdate: skipped 'morv-9/empty': a directory without files or links cannot "
                "travel in a package\n"));

    // Applied to an empty base, the package gives the tree back as it was.
    QVERIFY(QFile::remove(t + "morv-9/share/pipe"));
    // The two skipped entries are removed from the tree so the snapshot of the applied base can
    // equal the tree.
    QVERIFY(QDir().rmdir(t + "morv-9/empty"));
    CUpdateData catalogue;
    QCOMPARE(catalogue.readUpdates(root + "out/updates.xml"), QString());
    // The catalogue's own checksum is passed, so the apply also checks that the package matches
    // its record.
    QCOMPARE(catalogue.applyUpdate("001", catalogue.findUpdate("001")->checksum, root + "out", root + "base/",
                 nullptr, QString(), false, false),
        QString());
    QCOMPARE(snapshot(root + "base"), snapshot(root + "tree"));
}

void tst_PackageWriter::mkupdateFailures_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error");
    // The working directory holds the 005 package from the setup run, so "000" falls below the
    // catalogue's range.
    QTest::newRow("id below the catalogue's range") << QStringList {
        "out", "000", "tree"} << "mkupdate: Non-sequential update id (found in existing range)\n";
    QTest::newRow("id that is no file name")
        << QStringList {"out", "../x", "tree"} << "mkupdate: Invalid update ID '../x'\n";
    QTest::newRow("tree missing") << QStringList {"out", "009", "nothing"}
                                  << "mkupdate: 'nothing' is not a directory\n";
}

void tst_PackageWriter::mkupdateFailures()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    QVERIFY(writeFile(root + "tree/morv-9/a", "a"));
    QProcess tool;
    // Arguments are relative, so this sets where "out" and "tree" resolve.
    tool.setWorkingDirectory(root);
    tool.start(testpaths::mkupdate(), {"out", "005", "tree"});
    QVERIFY(tool.waitForFinished());
    QCOMPARE(tool.exitCode(), 0);
    const QByteArray catalogue = readFile(root + "out/updates.xml");
    tool.start(testpaths::mkupdate(), arguments);
    QVERIFY(tool.waitForFinished());
    QCOMPARE(QString::fromLocal8Bit(tool.readAllStandardError()), error);
    QVERIFY(tool.exitCode() != 0);
    // A failing run leaves the catalogue byte-identical and adds no file next to it.
    QCOMPARE(readFile(root + "out/updates.xml"), catalogue);
    QCOMPARE(QDir(root + "out").entryList(QDir::Files), QStringList({"005.pck", "updates.xml"}));
}

// The code point in an error is four lowercase hex digits: escape is 001b and bell is 0007.
void tst_PackageWriter::mkupdateCatalogueTexts_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("error"); // empty: the record reads back with the text

    const QString refused
        = "mkupdate: the %1 cannot be carried in a catalogue: it holds the control character U+%2\n";
    QTest::newRow("description with an escape") << "--description"
                                                << "red\x1b[31m" << refused.arg("description", "001b");
    QTest::newRow("message with a bell") << "--message"
                                         << "ring\a" << refused.arg("message", "0007");
    // Tab and line end are carried, unlike other control characters.
    QTest::newRow("description with tab, line end and accents: carried")
        << "--description" << QString::fromUtf8("d\xc3\xa9j\xc3\xa0\tvu\nnext line") << QString();
    QTest::newRow("message with markup: carried") << "--message"
                                                  << "{b}new{/b} <i>x</i> & more" << QString();
}

// A catalogue text that XML cannot write stops the tool before it writes anything, so that no
// unreadable catalogue reaches a server; every other text reads back as it was given.
void tst_PackageWriter::mkupdateCatalogueTexts()
{
    QFETCH(QString, option);
    QFETCH(QString, text);
    QFETCH(QString, error);
    QVERIFY(writeFile(root + "tree/morv-9/share/a.txt", "content", 0644));

    QProcess tool;
    tool.start(testpaths::mkupdate(), {root + "out", "001", root + "tree", option, text});
    QVERIFY(tool.waitForFinished());
    QCOMPARE(QString::fromLocal8Bit(tool.readAllStandardError()), error);
    if (!error.isEmpty()) {
        QCOMPARE(tool.exitCode(), 1);
        // A refusal happens before the output directory is even created.
        QVERIFY(!QFileInfo::exists(root + "out"));
        return;
    }
    QCOMPARE(tool.exitCode(), 0);
    CUpdateData catalogue;
    QCOMPARE(catalogue.readUpdates(root + "out/updates.xml"), QString());
    const CUpdateItem* item = catalogue.findUpdate("001");
    QVERIFY(item);
    QCOMPARE(option == "--description" ? item->description : item->message, text);
}

// The slots defined after this line are still found, because the class declares them and moc
// generates the slot table from the declaration.
QTEST_MAIN(tst_PackageWriter)
#include "tst_packagewriter.moc"

void tst_PackageWriter::mkupdateAwkwardNames_data()
{
    QTest::addColumn<QString>("file"); // a file of the tree, below morv-9
    QTest::addColumn<QString>("link"); // a link of the tree, "path=target", or empty
    QTest::addColumn<QString>("removal"); // a --remove, or empty
    QTest::addColumn<QString>("error"); // empty: the package carries the tree

    // "%2" names the refused character in words; "%1" is the path from morv-9 down to the
    // offending component.
    const QString refused = "mkupdate: '%1' cannot be carried in a package: its name holds %2\n";
    QTest::newRow("file name with a colon")
        << "share/a:b.txt" << QString() << QString() << refused.arg("morv-9/share/a:b.txt", "a colon");
    // When a directory component holds the colon, the error names that directory, not the file
    // inside it.
    QTest::newRow("directory name with a colon")
        << "a:b/x.txt" << QString() << QString() << refused.arg("morv-9/a:b", "a colon");
    // The line end is printed escaped as "\n" so the message stays on one line.
    QTest::newRow("file name with a line end")
        << "share/a\nb" << QString() << QString() << refused.arg("morv-9/share/a\\nb", "a line end");
    QTest::newRow("link name with a colon")
        << "bin/tool"
        << "bin/t:1=tool" << QString() << refused.arg("morv-9/bin/t:1", "a colon");
    QTest::newRow("removal with a colon")
        << "bin/tool" << QString() << "morv-9/old:1" << refused.arg("morv-9/old:1", "a colon");
    QTest::newRow("blank, hash, percent, plus and accents: carried")
        << QString::fromUtf8("share/a b#%+\xc3\xa9.txt") << QString() << QString() << QString();
    // Only names are checked for colons; a link target holding one is carried.
    QTest::newRow("link target with a colon: carried") << "bin/tool"
                                                       << "bin/t=a:b" << QString() << QString();
    QTest::newRow("removal of a name with a blank: carried")
        << "bin/tool" << QString() << "morv-9/old 1" << QString();
}

// A name the package format cannot hold stops the tool before it writes anything; every
// other name travels as it is.
void tst_PackageWriter::mkupdateAwkwardNames()
{
    QFETCH(QString, file);
    QFETCH(QString, link);
    QFETCH(QString, removal);
    QFETCH(QString, error);
    const QString t = root + "tree/morv-9/";
    QVERIFY(writeFile(t + file, "content", 0644));
    // A link row is "path=target": the part after '=' is the target and the part before is the
    // link path.
    if (!link.isEmpty())
        QVERIFY(makeLink(link.section('=', 1), t + link.section('=', 0, 0)));
    QStringList arguments {root + "out", "001", root + "tree"};
    if (!removal.isEmpty())
        arguments << "--remove" << removal;

    QProcess tool;
    tool.start(testpaths::mkupdate(), arguments);
    QVERIFY(tool.waitForFinished());
    QCOMPARE(QString::fromLocal8Bit(tool.readAllStandardError()), error);
    if (!error.isEmpty()) {
        QCOMPARE(tool.exitCode(), 1);
        QVERIFY(!QFileInfo::exists(root + "out"));
        return;
    }
    QCOMPARE(tool.exitCode(), 0);
    CUpdateData catalogue;
    QCOMPARE(catalogue.readUpdates(root + "out/updates.xml"), QString());
    QCOMPARE(catalogue.applyUpdate("001", catalogue.findUpdate("001")->checksum, root + "out", root + "base/",
                 nullptr, QString(), false, false),
        QString());
    QCOMPARE(snapshot(root + "base"), snapshot(root + "tree"));
}

// Rows give raw bytes, not QStrings, so names that are not valid UTF-8 can reach the file system
// unchanged.
void tst_PackageWriter::mkupdateUncarriableTrees_data()
{
    // Entries below the tree as the file system names them: "path" a file, "path=target" a link.
    QTest::addColumn<QList<QByteArray>>("entries");
    QTest::addColumn<QString>("error"); // empty: the package carries the tree

    const QString notText = "mkupdate: '%1' cannot be carried in a package: its name is not valid text in "
                            "the file names' encoding (UTF-8)\n";
    const QString outside
        = "mkupdate: '%1' lies outside the installation: a package carries only what lies below morv-9/\n";
    // The error escapes each such byte as "\xNN".
    QTest::newRow("file name with a byte that is not UTF-8") << QList<QByteArray> {
        "morv-9/share/ok.txt", "morv-9/share/caf\xe9.txt"} << notText.arg("morv-9/share/caf\\xe9.txt");
    QTest::newRow("directory name with a byte that is not UTF-8")
        << QList<QByteArray> {"morv-9/d\xff\xfe/x.txt"} << notText.arg("morv-9/d\\xff\\xfe");
    QTest::newRow("link target with a byte that is not UTF-8")
        << QList<QByteArray> {"morv-9/bin/tool", "morv-9/bin/link=to\xc3ol"}
        << "mkupdate: 'morv-9/bin/link' cannot be carried in a package: its link target 'to\\xc3ol' is not "
           "valid text in the file names' encoding (UTF-8)\n";
    // Any entry of the tree other than morv-9 is refused, named by its top-level name ("bin", not
    // "bin/tool").
    QTest::newRow("tree without the installation directory")
        << QList<QByteArray> {"bin/tool", "share/doc.txt"} << outside.arg("bin");
    QTest::newRow("file beside the installation directory")
        << QList<QByteArray> {"morv-9/bin/tool", "README"} << outside.arg("README");
    QTest::newRow("Cyrillic, Japanese and accented names and targets: carried") << QList<QByteArray> {
        "morv-9/share/\xd1\x84\xd0\xb0\xd0\xb9\xd0\xbb.txt", "morv-9/share/\xe6\x97\xa5\xe6\x9c\xac",
        "morv-9/share/l=\xc3\x9cn\xc3\xaf"} << QString();
}

// Every entry the tool finds, whatever bytes name it, travels as it is or stops the tool before
// it writes anything, naming the entry: a package that left one out, or that every client would
// refuse, never reaches a server.
void tst_PackageWriter::mkupdateUncarriableTrees()
{
    QFETCH(QList<QByteArray>, entries);
    QFETCH(QString, error);
    // The tree root is encoded once; every entry is appended as raw bytes below it.
    const QByteArray tree = QFile::encodeName(root + "tree/");
    QVERIFY(QDir().mkpath(root + "tree"));
    for (const QByteArray& entry : entries) {
        const QByteArray path = tree + entry.split('=').first();
        // Makes each parent directory in turn. The result is ignored because an existing directory
        // simply fails with EEXIST.
        for (int slash = path.indexOf('/', tree.size()); slash > 0; slash = path.indexOf('/', slash + 1))
            ::mkdir(path.left(slash).constData(), 0755);
        if (entry.contains('=')) {
            // POSIX symlink is used so the target bytes are stored exactly as given, with no
            // QString conversion.
            QVERIFY(::symlink(entry.split('=').last().constData(), path.constData()) == 0);
        } else {
            // O_EXCL makes a repeated entry in a row fail here instead of silently overwriting.
            const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            QVERIFY(fd >= 0);
            QVERIFY(::write(fd, "x", 1) == 1);
            ::close(fd);
        }
    }

    QProcess tool;
    tool.start(testpaths::mkupdate(), {root + "out", "001", root + "tree"});
    QVERIFY(tool.waitForFinished());
    // Standard error is decoded as UTF-8 here, the encoding that the expected messages name.
    QCOMPARE(QString::fromUtf8(tool.readAllStandardError()), error);
    if (!error.isEmpty()) {
        QCOMPARE(tool.exitCode(), 1);
        QVERIFY(!QFileInfo::exists(root + "out"));
        return;
    }
    QCOMPARE(tool.exitCode(), 0);
    CUpdateData catalogue;
    QCOMPARE(catalogue.readUpdates(root + "out/updates.xml"), QString());
    QCOMPARE(catalogue.applyUpdate("001", catalogue.findUpdate("001")->checksum, root + "out", root + "base/",
                 nullptr, QString(), false, false),
        QString());
    QCOMPARE(snapshot(root + "base"), snapshot(root + "tree"));
}
