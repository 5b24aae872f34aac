/*
 * Stresses the package applier with damaged and hostile input: 3000 rounds of seeded mutations of
 * valid packages, disks that fill while applying or while writing the restore package, hand-made
 * packages whose paths, links and permission entries aim outside the installation, a run as an
 * unprivileged owner, and a copied installation rolled back in place. initTestCase builds a
 * reference installation and three valid packages under the shared temporary root, and
 * mutatedPackages and copiedInstallationRollsBackItself reuse them. makeInstallation lays out the
 * same tree for every fresh base, so snapshots taken in different directories compare equal.
 * Throughout, a refused package must leave the tree unchanged, and an applied one must be undone
 * by its restore package.
 */
#include "common/asnobody.h"
#include "common/engine/packagetestutil.h"
#include "common/filesums.h"
#include "common/smalldisk.h"

#include "engine/setup_packageformat.h"
#include "engine/setup_updatedata.h"
#include "engine/setup_updateitem.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <optional>

#include <sys/stat.h>

using namespace packagetest;

namespace {

// Peak resident memory of this process in KiB, from /proc/self/status.
qint64 peakMemoryKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    // -1 is returned when the file cannot be read or has no such line, and mutatedPackages then
    // fails its memory check.
    return -1;
}

// Seeded random bytes that hardly compress, so a packed content stays about as large as the file.
// The same seed always gives the same bytes.
QByteArray noise(int size, quint32 seed)
{
    QRandomGenerator random(seed);
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = char(random.generate() & 0xFF);
    return data;
}

// Offsets of every 32-bit count of a package (texts, lists, contents and the length inside
// each content), found by walking the layout.
QList<int> countOffsets(const QByteArray& package)
{
    QList<int> offsets;
    // Starts past the 32-bit format word, which is not a count.
    int pos = 4;
    auto count = [&]() {
        const uchar* b = reinterpret_cast<const uchar*>(package.constData()) + pos;
        offsets.append(pos);
        pos += 4;
        // Counts are read big-endian, as QDataStream writes them by default.
        return (quint32(b[0]) << 24) | (quint32(b[1]) << 16) | (quint32(b[2]) << 8) | b[3];
    };
    auto text = [&]() {
        const quint32 bytes = count();
        // 0xFFFFFFFF marks a null text, which has no bytes after its count.
        if (bytes != 0xFFFFFFFFu)
            pos += int(bytes);
    };
    int contents = 0;
    for (int i = 0; i < 4; ++i)
        text();
    for (int list = 0; list < 8; ++list) {
        const quint32 n = count();
        // Of the eight lists, only the last two, contents and conditional contents, stand for one
        // content each after the lists.
        if (list >= 6)
            contents += int(n);
        for (quint32 i = 0; i < n; ++i)
            text();
    }
    for (int i = 0; i < contents; ++i) {
        // Each content yields two offsets: its 32-bit length, and the inner size that starts the
        // compressed bytes. Overwriting either one then tests both the outer and the inner check.
        const quint32 bytes = count();
        offsets.append(pos);
        pos += int(bytes);
    }
    return offsets;
}

// The format allows absolute paths and links to anywhere; a mutant that turns into one that
// leads outside the base is a package that may rightly write there, so it is not applied.
bool leavesBase(const QString& base, const QString& path)
{
    // Not QDir::isAbsolutePath, which takes the ":" of a condition group for a resource.
    return path.startsWith(QLatin1Char('/')) && !QDir::cleanPath(path).startsWith(base + '/');
}

// An entry leads out if it is absolute and leaves base, either whole or up to its first colon. The
// split drops a word such as ":exe", and an entry that is only ":" yields an empty string, which
// is never absolute.
bool leavesBase(const QString& base, const QStringList& entries)
{
    for (const QString& entry : entries) {
        if (leavesBase(base, entry)
            || leavesBase(base, entry.split(QLatin1Char(':'), Qt::SkipEmptyParts).value(0)))
            return true;
    }
    return false;
}

// Decides from the header alone whether a mutant names anything outside base, so mutatedPackages
// can skip such mutants instead of applying them. The result of readPackageHeader is not checked;
// only the lists it holds afterwards are examined.
bool reachesOutside(const QString& base, const QByteArray& package)
{
    QByteArray bytes = package;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QDataStream stream(&buffer);
    stream.setVersion(packageStreamVersion);
    CPackageHeader header;
    readPackageHeader(stream, header);
    for (int i = 0; i < header.targetList.size(); ++i) {
        const QString link = header.linkList.value(i).split(QLatin1Char(':')).value(0);
        // A relative link path is taken from the base.
        const QString linkPath = link.startsWith(QLatin1Char('/')) ? link : base + '/' + link;
        const QString target = header.targetList.at(i);
        // A relative target is resolved from the link's own directory. For example, link
        // "morv-9/share/l2" with target "../../../x" becomes base/morv-9/share/../../../x, which
        // cleans to a path beside base and counts as leaving it.
        if (leavesBase(base,
                target.startsWith(QLatin1Char('/')) ? target : QFileInfo(linkPath).path() + '/' + target))
            return true;
    }
    // Every path-bearing list is checked except the carried texts.
    return leavesBase(base, header.removeList) || leavesBase(base, header.conditionList)
        || leavesBase(base, header.permissionList) || leavesBase(base, header.linkList)
        || leavesBase(base, header.contentList) || leavesBase(base, header.condContentList);
}

// A package written by hand: links as "path=target", every content the same bytes.
QByteArray handMade(const QStringList& removeList, const QStringList& permissionList,
    const QStringList& links, const QStringList& contentList)
{
    QStringList linkList;
    QStringList targetList;
    for (const QString& link : links) {
        // section splits at the first '=' only, so a target keeps any later '=' characters, and a
        // link path may carry a word, as in "link:asis=a.txt".
        linkList.append(link.section(QLatin1Char('='), 0, 0));
        targetList.append(link.section(QLatin1Char('='), 1));
    }
    GoldenPackage golden;
    // Format 2 with id 100: four texts, then removals, an empty condition list, permissions,
    // links, targets, an empty carried list, contents and an empty conditional list. Every listed
    // content gets the bytes "pwned\n".
    golden.int32(2)
        .text("100")
        .text("2025-09-01")
        .text("hostile")
        .text("")
        .list(removeList)
        .list({})
        .list(permissionList)
        .list(linkList)
        .list(targetList)
        .list({})
        .list(contentList)
        .list({});
    for (int i = 0; i < contentList.size(); ++i)
        golden.content("pwned\n");
    return golden.bytes;
}

// Everything below a directory, and the directory's own mode.
QMap<QString, QString> wholeTree(const QString& directory)
{
    QMap<QString, QString> tree = snapshot(directory);
    // The directory's own mode is stored under "." in octal, e.g. "755", so a change to the
    // directory itself is caught as well.
    tree.insert(QStringLiteral("."), QString::number(modeOf(directory), 8));
    return tree;
}

} // namespace

class tst_PackageRobustness : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void mutatedPackages();
    void diskFillsWhileApplying_data();
    void diskFillsWhileApplying();
    void restorePackageDoesNotFit_data();
    void restorePackageDoesNotFit();
    void hostilePackages_data();
    void hostilePackages();
    void permissionAboveRestoreAsOwner();
    void copiedInstallationRollsBackItself_data();
    void copiedInstallationRollsBackItself();

public:
    // Public and static so that main can call it when the process runs as the child.
    static int permissionAboveRestoreChild(const QString& base);

private:
    void makeInstallation(const QString& base);

    // Shared by all slots: it holds the reference installation, the sources, the made packages and
    // the mutants' base. QTemporaryDir removes it when the test object is destroyed.
    QTemporaryDir root;
    // Path of the reference installation, which is never updated, so its snapshot is the expected
    // tree after any rollback.
    QString original;
    // Valid packages made with the writer, and the extension each is read with.
    QList<QPair<QByteArray, QString>> packages;
};

void tst_PackageRobustness::makeInstallation(const QString& base)
{
    const QString m = base + QStringLiteral("/morv-9/");
    // Files with modes 755, 644, 664 and 600 (one of them hidden), a directory whose file a
    // package may remove, a relative link to a.txt and the restore directory. The results of
    // writeFile are not checked here.
    writeFile(m + "bin/tool", "#!/bin/sh\necho tool\n", 0755);
    writeFile(m + "share/a.txt", "alpha\n", 0644);
    writeFile(m + "share/b.txt", "beta\n", 0664);
    writeFile(m + "share/.hidden", "hidden\n", 0600);
    writeFile(m + "old/gone.txt", "to be removed\n", 0664);
    makeLink(QStringLiteral("a.txt"), m + "share/link");
    QDir().mkpath(m + "restore");
}

void tst_PackageRobustness::initTestCase()
{
    QVERIFY(root.isValid());
    original = root.filePath(QStringLiteral("original"));
    makeInstallation(original);

    const QString sources = root.filePath(QStringLiteral("sources"));
    writeFile(sources + "/a.txt", QByteArray("new alpha\n").repeated(40), 0644);
    writeFile(sources + "/noise", noise(3000, 7), 0664);
    writeFile(sources + "/tool", "#!/bin/sh\necho new\n", 0755);
    writeFile(sources + "/empty", QByteArray(), 0664);
    writeFile(sources + "/tree/x.txt", "x\n", 0664);
    writeFile(sources + "/tree/sub/y.txt", "y\n", 0664);

    const QString out = root.filePath(QStringLiteral("made"));
    QDir().mkpath(out);
    CUpdateData server;
    // Package 100 fills every list. It has five contents, among them a directory tree and an empty
    // file. It has two conditional contents, of which only b.txt exists in the installation. It
    // also has a removal, conditions, two permission words, a link and a carried text.
    QCOMPARE(server.makeUpdateBundle(out, "100", false, false, "2025-05-01", "everything",
                 {"morv-9/share/a.txt", "morv-9/share/noise:dat", "morv-9/bin/tool", "morv-9/share/empty",
                     "morv-9/share/new/"},
                 {sources + "/a.txt", sources + "/noise", sources + "/tool", sources + "/empty",
                     sources + "/tree"},
                 {"morv-9/share/b.txt", "morv-9/share/none"}, {sources + "/a.txt", sources + "/tool"},
                 {"morv-9/old"}, {"morv-9/missing", ":", "morv-9/opt/", ":"},
                 {"morv-9/share:dat", "morv-9/bin:exe"}, {"morv-9/share/l2"}, {"b.txt"}, {"carried"},
                 "{b}note{/b}", false),
        QString());
    packages.append({readFile(out + "/100.pck"), QStringLiteral(".pck")});

    CUpdateData small;
    // Package 101 holds a single content, so mutations of a short package are tried too.
    QCOMPARE(
        small.makeUpdateBundle(out, "101", false, false, "2025-05-02", "one file", {"morv-9/share/b.txt"},
            {sources + "/a.txt"}, {}, {}, {}, {}, {}, {}, {}, {}, QString(), false),
        QString());
    packages.append({readFile(out + "/101.pck"), QStringLiteral(".pck")});

    // A restore package as the applier makes it before the first package goes in, made
    // where the mutants are applied, since it names its links and permissions absolutely.
    const QString base = root.filePath(QStringLiteral("mutants/base"));
    makeInstallation(base);
    CUpdateData restores;
    restores.fileName = QStringLiteral("restores.xml");
    restores.ext = QStringLiteral(".rst");
    CUpdateData applier;
    // Applying 100 to the mutants' base writes 100.rst, the third mutation source. mutatedPackages
    // rebuilds that base with makeInstallation each round, so the restore package's absolute names
    // point into the same tree.
    QCOMPARE(applier.applyUpdate(
                 "100", QString(), out, base + "/", &restores, base + "/morv-9/restore", false, false),
        QString());
    packages.append({readFile(base + "/morv-9/restore/100.rst"), QStringLiteral(".rst")});
    for (const auto& package : packages)
        QVERIFY(package.first.size() > 100);
}

void tst_PackageRobustness::mutatedPackages()
{
    const QString outer = root.filePath(QStringLiteral("mutants"));
    const QString base = outer + QStringLiteral("/base");
    const QString packageDir = outer + QStringLiteral("/packages");
    const QString sentinel = outer + QStringLiteral("/sentinel");
    QVERIFY(QDir().mkpath(packageDir));
    QVERIFY(writeFile(sentinel, "must stay as it is\n", 0644));
    const QMap<QString, QString> sentinelBefore = snapshot(outer);
    const QMap<QString, QString> originalTree = snapshot(original);

    // Count values at the edges: zero to four, the signed and unsigned 32-bit limits,
    // QDataStream's null marker 0xFFFFFFFF, 65536 and 16777215.
    static const quint32 extremes[]
        = {0u, 1u, 2u, 3u, 4u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFEu, 0xFFFFFFFFu, 0x10000u, 0x00FFFFFFu};
    // Every error an applied mutant may return must begin with one of these; any other text fails
    // the round.
    static const char* const knownErrors[] = {
        "Corrupt update package '",
        "Corrupt restore package '",
        "Corrupt content of file '",
        "Path '",
        "Cannot open file '",
        "Cannot write file '",
        "Invalid update ID",
    };

    // A fixed seed makes every run try the same 3000 mutants, so a failing round number can be
    // reproduced.
    QRandomGenerator random(20250423);
    const int rounds = 3000;
    int applied = 0;
    int skipped = 0;
    for (int round = 0; round < rounds; ++round) {
        const auto& package = packages.at(int(random.bounded(packages.size())));
        QByteArray mutant = package.first;
        const int kind = int(random.bounded(3));
        if (kind == 0) {
            // Kind 0 cuts the package to a random length below its size, so at least one byte is
            // always lost.
            mutant.truncate(int(random.bounded(mutant.size())));
        } else if (kind == 1) {
            // Kind 1 flips one to three random bits anywhere in the package.
            const int flips = 1 + int(random.bounded(3));
            for (int i = 0; i < flips; ++i) {
                const int at = int(random.bounded(mutant.size()));
                mutant[at] = char(mutant.at(at) ^ (1 << random.bounded(8)));
            }
        } else {
            // Kind 2 overwrites one whole 32-bit count. countOffsets walks the copy while it is
            // still unchanged, so the offsets it returns are valid.
            const QList<int> offsets = countOffsets(mutant);
            const int at = offsets.at(int(random.bounded(offsets.size())));
            quint32 value = extremes[random.bounded(int(sizeof extremes / sizeof *extremes))];
            // One time in four, the value is set near the number of bytes left from that offset,
            // from four below to four above. At offset 100 of a 3000-byte package that is 2896 to
            // 2904, which hits off-by-one errors in bounds checks.
            if (random.bounded(4) == 0)
                value = quint32(mutant.size() - at + int(random.bounded(9)) - 4);
            // Written big-endian, like the counts countOffsets reads.
            for (int i = 0; i < 4; ++i)
                mutant[at + i] = char(value >> (24 - 8 * i));
        }
        // Two flips of the same bit, or an overwrite with the value already there, restore the
        // source package; such rounds are neither applied nor skipped.
        if (mutant == package.first)
            continue;

        const QString id = QStringLiteral("100");
        const QString file = packageDir + QLatin1Char('/') + id + package.second;
        const bool isRestore = package.second == QLatin1String(".rst");
        // Every round starts from a fresh installation and from the mutant alone in the package
        // directory.
        QDir(base).removeRecursively();
        makeInstallation(base);
        QFile::remove(file);
        QVERIFY(writeFile(file, mutant));
        const QString context
            = QStringLiteral("round %1, kind %2, %3 bytes").arg(round).arg(kind).arg(mutant.size());

        CUpdateData catalogue;
        // The extension is set so that the catalogue finds the file under the name it was written
        // with.
        catalogue.ext = package.second;
        if (round % 8 == 0) {
            // With its sum given, a damaged package changes nothing at all.
            const QString error = catalogue.applyUpdate(id, testsums::md5(package.first).toLower(),
                packageDir, base + "/", nullptr, QString(), false, isRestore);
            QVERIFY2(error.startsWith(QStringLiteral("MD5 sum mismatch for ")), qPrintable(context));
            QVERIFY2(snapshot(base) == originalTree, qPrintable(context));
        }
        // A mutant that names a place outside base may rightly write there, so it is counted as
        // skipped and not applied.
        if (reachesOutside(base, mutant)) {
            ++skipped;
            continue;
        }
        ++applied;
        CUpdateData restores;
        restores.fileName = QStringLiteral("restores.xml");
        restores.ext = QStringLiteral(".rst");
        // A restore package is made on every fifth round, except when a restore package is itself
        // being applied.
        const bool withRestore = !isRestore && round % 5 == 0;
        const QString restoreDir = base + QStringLiteral("/morv-9/restore");
        // An empty sum leaves the damage to be found while the package itself is read.
        const QString error = catalogue.applyUpdate(id, QString(), packageDir, base + "/",
            withRestore ? &restores : nullptr, restoreDir, false, isRestore);
        // Every byte of a package is needed, so a truncated mutant must always give an error.
        if (kind == 0)
            QVERIFY2(!error.isEmpty(), qPrintable(context));
        if (!error.isEmpty()) {
            bool known = false;
            for (const char* text : knownErrors)
                known = known || error.startsWith(QLatin1String(text));
            QVERIFY2(known, qPrintable(context + ": " + error));
        }
        QVERIFY2(snapshot(outer).value("sentinel") == sentinelBefore.value("sentinel"), qPrintable(context));
        // Nothing may appear beside base, packages and sentinel, such as a temporary file left in
        // the outer directory.
        QVERIFY2(QDir(outer).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
                == QStringList({"base", "packages", "sentinel"}),
            qPrintable(context));

        // Whatever a damaged package did, its restore package takes the tree back.
        if (withRestore && restores.findUpdate(id)) {
            CUpdateData back;
            back.fileName = restores.fileName;
            back.ext = restores.ext;
            // The record written to restores.xml during the apply must be readable by a fresh
            // catalogue.
            QCOMPARE(back.readUpdates(restoreDir + "/restores.xml"), QString());
            QVERIFY2(back.findUpdate(id), qPrintable(context));
            const QString undo
                = back.applyUpdate(id, QString(), restoreDir, base + "/", nullptr, QString(), false, true);
            QVERIFY2(undo.isEmpty(), qPrintable(context + ": " + undo));
            // After this the tree is compared with the reference with only restores.xml taken out,
            // so removeUpdate must also delete 100.rst.
            QCOMPARE(back.removeUpdate(id, restoreDir, false), QString());
            QMap<QString, QString> after = snapshot(base);
            after.remove("morv-9/restore/restores.xml");
            QMap<QString, QString> expected = originalTree;
            // A conditional content for a missing file leaves the parents that the
            // permission lookup made, as the applier always does; nothing else may differ.
            for (const QString& path : after.keys()) {
                if (!expected.contains(path) && after.value(path).startsWith("dir ")
                    && QDir(base + '/' + path).entryList(QDir::Files | QDir::System | QDir::Hidden).isEmpty())
                    after.remove(path);
            }
            QVERIFY2(after == expected, qPrintable(context));
        }
    }
    // More than 1500 of the 3000 rounds must reach the apply, and fewer than 375 may be skipped by
    // the outside filter.
    QVERIFY(applied > rounds / 2);
    QVERIFY2(skipped < rounds / 8, qPrintable(QString::number(skipped)));
    const qint64 peak = peakMemoryKiB();
    QVERIFY(peak > 0);
#if defined(__SANITIZE_ADDRESS__)
    const qint64 limit = 1024 * 1024; // the sanitizer's shadow and quarantine come on top
#else
    // Limits are in KiB: 256 MiB normally and 1 GiB under AddressSanitizer. A huge mutated count
    // must not make any round's apply use memory in proportion to it.
    const qint64 limit = 256 * 1024;
#endif
    QVERIFY2(peak < limit, qPrintable(QString::number(peak)));
}

void tst_PackageRobustness::diskFillsWhileApplying_data()
{
    QTest::addColumn<bool>("restoreDirFull");
    QTest::addColumn<QString>("expectedError");

    // The test replaces %R with the restore output directory and %B with the base before comparing
    // the error.
    QTest::newRow("restore package does not fit: nothing changes")
        << true << "Cannot write file '%R/100.rst': No space left on device";
    QTest::newRow("installation fills midway: the restore package takes it back")
        << false << "Cannot write file '%B/morv-9/share/big': No space left on device";
}

void tst_PackageRobustness::diskFillsWhileApplying()
{
    QFETCH(bool, restoreDirFull);
    QFETCH(QString, expectedError);

    QTemporaryDir work;
    const QString base = work.filePath(QStringLiteral("base"));
    // The base lives on a 384 KiB disk; where none can be mounted, the test is skipped.
    const SmallDisk disk(base, 384 * 1024);
    if (!disk.isMounted())
        QSKIP(disk.skipReason());
    makeInstallation(base);
    const QString restoreDir = base + QStringLiteral("/morv-9/restore");
    // An older restore package and its record, which must survive whatever happens.
    CUpdateData restores;
    restores.fileName = QStringLiteral("restores.xml");
    restores.ext = QStringLiteral(".rst");
    // makeUpdateBundle on the restore catalogue writes 050.rst and a restores.xml with one record.
    // Both must survive byte for byte.
    QCOMPARE(restores.makeUpdateBundle(restoreDir, "050", false, false, "2025-01-01", "older",
                 {"morv-9/share/b.txt"}, {base + "/morv-9/share/b.txt"}, {}, {}, {}, {}, {}, {}, {}, {},
                 QString(), false),
        QString());
    const QByteArray olderPackage = readFile(restoreDir + "/050.rst");
    const QByteArray olderCatalogue = readFile(restoreDir + "/restores.xml");
    std::optional<SmallDisk> tmpDisk;
    if (restoreDirFull) {
        // In the first row, a 64 KiB disk mounted inside the restore directory is filled by
        // fillUp, and the restore package is sent there.
        tmpDisk.emplace(restoreDir + "/tmp", 64 * 1024);
        QVERIFY(tmpDisk->isMounted());
        fillUp(restoreDir + "/tmp/filler");
    }
    const QMap<QString, QString> before = snapshot(base);

    const QString sources = work.filePath(QStringLiteral("sources"));
    writeFile(sources + "/a.txt", "new alpha\n", 0644);
    // 600 KiB of noise cannot fit on the 384 KiB disk, so the second row fails while writing big.
    writeFile(sources + "/big", noise(600 * 1024, 5), 0664);
    writeFile(sources + "/b.txt", "new beta\n", 0664);
    CUpdateData server;
    QCOMPARE(server.makeUpdateBundle(work.path(), "100", false, false, "2025-05-01", "fills",
                 {"morv-9/share/a.txt", "morv-9/share/big", "morv-9/share/b.txt"},
                 {sources + "/a.txt", sources + "/big", sources + "/b.txt"}, {}, {}, {"morv-9/old"}, {},
                 {"morv-9/bin:dat"}, {"morv-9/share/l2"}, {"a.txt"}, {}, QString(), false),
        QString());

    // The first row writes the restore package to the full disk; the second writes it into the
    // restore directory itself.
    const QString outDir = restoreDirFull ? restoreDir + "/tmp" : restoreDir;
    const QString error = server.applyUpdate(
        "100", server.items.first()->checksum, work.path(), base + "/", &restores, outDir, false, false);
    expectedError.replace("%R", outDir).replace("%B", base);
    QCOMPARE(error, expectedError);
    // The older restore package stays intact in both rows.
    QCOMPARE(readFile(restoreDir + "/050.rst"), olderPackage);

    // When the restore package cannot be written, the applier must stop before touching base. The
    // catalogue keeps its one record, and no partial 100.rst is left beside filler.
    if (restoreDirFull) {
        QCOMPARE(snapshot(base), before);
        QCOMPARE(restores.n_updates(), 1);
        QCOMPARE(QDir(outDir).entryList(QDir::Files), QStringList {"filler"});
        return;
    }
    // Otherwise base has changed, at least by the new restore package, yet the partly written big
    // must be gone.
    QVERIFY(snapshot(base) != before);
    QVERIFY(!QFileInfo::exists(base + "/morv-9/share/big"));
    CUpdateData back;
    back.fileName = restores.fileName;
    back.ext = restores.ext;
    QCOMPARE(back.readUpdates(restoreDir + "/restores.xml"), QString());
    // The record for 100 was saved next to the older one before the failure.
    QCOMPARE(back.n_updates(), 2);
    // Applying 100.rst as a restore package and then removing its record must give back the
    // catalogue file byte for byte and the tree as before.
    QCOMPARE(back.applyUpdate("100", QString(), restoreDir, base + "/", nullptr, QString(), false, true),
        QString());
    QCOMPARE(back.removeUpdate("100", restoreDir, false), QString());
    QCOMPARE(readFile(restoreDir + "/restores.xml"), olderCatalogue);
    QCOMPARE(snapshot(base), before);
}

void tst_PackageRobustness::restorePackageDoesNotFit_data()
{
    QTest::addColumn<int>("files");
    QTest::addColumn<int>("fileSize");

    // A single 300 KiB noise file exceeds the 128 KiB disk by itself.
    QTest::newRow("in the middle of a large saved file") << 1 << 300 * 1024;
    // Each small content is one short write, which the disk may cut short in the middle.
    QTest::newRow("among many small saved files") << 200 << 2000;
}

// The disk fills while the restore package is written: the write that fails is named with the
// system's reason, and nothing in the installation changes.
void tst_PackageRobustness::restorePackageDoesNotFit()
{
    QFETCH(int, files);
    QFETCH(int, fileSize);

    QTemporaryDir work;
    const QString restoreDir = work.filePath(QStringLiteral("restore"));
    // Only the restore directory is on the small disk; base and sources stay on the normal one.
    const SmallDisk disk(restoreDir, 128 * 1024);
    if (!disk.isMounted())
        QSKIP(disk.skipReason());
    const QString base = work.filePath(QStringLiteral("base"));
    makeInstallation(base);
    const QString sources = work.filePath(QStringLiteral("sources"));
    QStringList dests;
    QStringList sourceFiles;
    for (int i = 0; i < files; ++i) {
        // Names run from b0000.dat to b0199.dat, four digits with leading zeros.
        const QString name = QStringLiteral("b%1.dat").arg(i, 4, 10, QLatin1Char('0'));
        // The installed files are noise, so a restore package saving them stays about as large as
        // they are. The new contents are only four bytes each.
        writeFile(base + "/morv-9/share/" + name, noise(fileSize, quint32(11 + i)), 0644);
        writeFile(sources + "/" + name, "new\n", 0644);
        dests << "morv-9/share/" + name;
        sourceFiles << sources + "/" + name;
    }
    const QMap<QString, QString> before = snapshot(base);
    CUpdateData server;
    QCOMPARE(server.makeUpdateBundle(work.path(), "100", false, false, "2025-05-01", "large", dests,
                 sourceFiles, {}, {}, {}, {}, {}, {}, {}, {}, QString(), false),
        QString());
    CUpdateData restores;
    restores.fileName = QStringLiteral("restores.xml");
    restores.ext = QStringLiteral(".rst");
    const QString error = server.applyUpdate(
        "100", server.items.first()->checksum, work.path(), base + "/", &restores, restoreDir, false, false);
    // The error must name the restore package and, in parentheses, the installed file being packed
    // when space ran out. Which file that is depends on the disk, so its four digits are matched
    // by pattern.
    const QRegularExpression expected(
        QRegularExpression::anchoredPattern(QRegularExpression::escape("Cannot write file '" + restoreDir
                                                + "/100.rst' (while packing " + base + "/morv-9/share/b")
            + "[0-9]{4}" + QRegularExpression::escape(".dat): No space left on device")));
    QVERIFY2(expected.match(error).hasMatch(), qPrintable(error));
    QCOMPARE(snapshot(base), before);
    // A restore package that failed to be written leaves no record.
    QCOMPARE(restores.n_updates(), 0);
}

void tst_PackageRobustness::hostilePackages_data()
{
    QTest::addColumn<QStringList>("earlierLinks"); // "path=target", made before the package
    QTest::addColumn<QStringList>("removeList");
    QTest::addColumn<QStringList>("permissionList");
    QTest::addColumn<QStringList>("links"); // "path=target"
    QTest::addColumn<QStringList>("contentList");
    QTest::addColumn<QString>("refused"); // the entry named; empty: the package applies
    QTest::addColumn<QString>("reason");
    // What stands afterwards where an applied package changes something: "path gone",
    // "path -> link text" or "path mode" (octal).
    QTest::addColumn<QStringList>("afterwards");

    // @V the victim beside the base, @W the one beside the installation inside the base,
    // @B the base, @0 a NUL character.
    const QString outside = "lies outside the installation";
    // Rows that go through a link already on disk name that link by its absolute path under the
    // base.
    const QString earlier = "goes through the link '@B/morv-9/evil', which leads outside the installation";
    const QString own = "goes through the link 'morv-9/evil' that the package makes";
    const QString nul = "holds a NUL character";
    const QStringList none;
    // A link inside the installation that points straight at the victim directory beside the base.
    const QStringList evil {"morv-9/evil=@V"};

    QTest::newRow("content, absolute outside")
        << none << none << none << none << QStringList {"@V/pwn"} << "@V/pwn" << outside << none;
    QTest::newRow("content, absolute over a victim with a word")
        << none << none << none << none << QStringList {"@V/file.txt:exe"} << "@V/file.txt" << outside
        << none;
    QTest::newRow("content, absolute beside the installation")
        << none << none << none << none << QStringList {"@W/pwn"} << "@W/pwn" << outside << none;
    // A relative path is taken from the base, so bin/tool lies beside morv-9, not in it.
    QTest::newRow("content, relative beside the installation")
        << none << none << none << none << QStringList {"bin/tool"} << "bin/tool" << outside << none;
    QTest::newRow("removal, absolute outside")
        << none << QStringList {"@V/file.txt"} << none << none << none << "@V/file.txt" << outside << none;
    QTest::newRow("removal of a directory, absolute outside")
        << none << QStringList {"@V/dir"} << none << none << none << "@V/dir" << outside << none;
    QTest::newRow("removal, relative beside the installation")
        << none << QStringList {"beside/file.txt"} << none << none << none << "beside/file.txt" << outside
        << none;
    QTest::newRow("permission, absolute outside") << none << none << QStringList {"@V/file.txt:7777"} << none
                                                  << none << "@V/file.txt" << outside << none;
    // An absolute path that starts inside the installation but climbs out of it through "..".
    QTest::newRow("permission, absolute out through dots")
        << none << none << QStringList {"@B/morv-9/../beside:7777"} << none << none << "@B/morv-9/../beside"
        << outside << none;
    QTest::newRow("link, absolute outside")
        << none << none << none << QStringList {"@V/made=x"} << none << "@V/made" << outside << none;

    QTest::newRow("content, through a link made earlier")
        << evil << none << none << none << QStringList {"morv-9/evil/file.txt"} << "morv-9/evil/file.txt"
        << earlier << none;
    QTest::newRow("content, through a relative link made earlier")
        << QStringList {"morv-9/evil=../../victim"} << none << none << none << QStringList {"morv-9/evil/new"}
        << "morv-9/evil/new" << earlier << none;
    QTest::newRow("content, absolute through a link made earlier")
        << evil << none << none << none << QStringList {"@B/morv-9/evil/file.txt"}
        << "@B/morv-9/evil/file.txt" << earlier << none;
    QTest::newRow("content, through a link made earlier deeper down")
        << QStringList {"morv-9/share/evil=@V"} << none << none << none
        << QStringList {"morv-9/share/evil/dir/new"} << "morv-9/share/evil/dir/new"
        << "goes through the link '@B/morv-9/share/evil', which leads outside the installation" << none;
    QTest::newRow("removal, through a link made earlier")
        << evil << QStringList {"morv-9/evil/file.txt"} << none << none << none << "morv-9/evil/file.txt"
        << earlier << none;
    QTest::newRow("permission, through a link made earlier")
        << evil << none << QStringList {"morv-9/evil/file.txt:7777"} << none << none << "morv-9/evil/file.txt"
        << earlier << none;
    QTest::newRow("permission on a directory, through a link made earlier")
        << evil << none << QStringList {"morv-9/evil/dir:7777"} << none << none << "morv-9/evil/dir"
        << earlier << none;
    QTest::newRow("link, through a link made earlier")
        << evil << none << none << QStringList {"morv-9/evil/made=x"} << none << "morv-9/evil/made" << earlier
        << none;

    // Behind a link that the same package makes, permission and content entries get the reason
    // that names the link absolutely. Removals and links behind it get the reason naming it as the
    // package's own.
    QTest::newRow("permission, through a link of the same package")
        << none << none << QStringList {"morv-9/evil/file.txt:7777"} << evil << none << "morv-9/evil/file.txt"
        << earlier << none;
    QTest::newRow("content, through a link of the same package")
        << none << none << none << evil << QStringList {"morv-9/evil/pwn"} << "morv-9/evil/pwn" << earlier
        << none;
    QTest::newRow("removal, through a link of the same package")
        << none << QStringList {"morv-9/evil/file.txt"} << none << evil << none << "morv-9/evil/file.txt"
        << own << none;
    QTest::newRow("link, through a link of the same package")
        << none << none << none << QStringList {"morv-9/evil=@V", "morv-9/evil/made=x"} << none
        << "morv-9/evil/made" << own << none;

    // Links of the same package are looked up by each entry's parents: the order of the list,
    // the depth and a name that only begins like the link's must not change what is refused.
    QTest::newRow("link, through a link of the same package listed after it")
        << none << none << none << QStringList {"morv-9/evil/made=x", "morv-9/evil=@V"} << none
        << "morv-9/evil/made" << own << none;
    QTest::newRow("removal, deep below a link of the same package")
        << none << QStringList {"morv-9/evil/a/b/file.txt"} << none << evil << none
        << "morv-9/evil/a/b/file.txt" << own << none;
    QTest::newRow("removal below two links of the same package: the first listed is named")
        << none << QStringList {"morv-9/d/e/f"} << none << QStringList {"morv-9/d/e=@V", "morv-9/d=@V"}
        << none << "morv-9/d/e/f"
        << "goes through the link 'morv-9/d/e' that the package makes" << none;
    // evil.txt only begins with the link's name and does not lie behind it, so its removal goes
    // ahead and the link stays.
    QTest::newRow("removal beside a link of the same package whose name it begins with")
        << none << QStringList {"morv-9/evil.txt"} << none << QStringList {"morv-9/evil=share"} << none
        << QString() << QString() << QStringList {"morv-9/evil -> share"};
    QTest::newRow("link beside a link of the same package whose name it begins with")
        << none << none << none << QStringList {"morv-9/sha=@V", "morv-9/shared/l=x"} << none << QString()
        << QString() << QStringList {"morv-9/shared/l -> x"};

    const QStringList data {"morv-9/data=@V/dir"};
    // With or without a trailing slash, removing a link removes the link itself and leaves the
    // victim's directory alone.
    QTest::newRow("removal of a link with a trailing slash removes the link")
        << data << QStringList {"morv-9/data/"} << none << none << none << QString() << QString()
        << QStringList {"morv-9/data gone"};
    QTest::newRow("removal of a link removes the link")
        << data << QStringList {"morv-9/data"} << none << none << none << QString() << QString()
        << QStringList {"morv-9/data gone"};
    // A path below the link is refused even when it ends in a slash.
    QTest::newRow("removal below a link with a trailing slash")
        << data << QStringList {"morv-9/data/inner.txt/"} << none << none << none << "morv-9/data/inner.txt/"
        << "goes through the link '@B/morv-9/data', which leads outside the installation" << none;
    // The removal comes first, so the link is gone when the content is written, and nothing is
    // refused. afterwards is empty; the rollback check still runs.
    QTest::newRow("content where the package removes the link first")
        << evil << QStringList {"morv-9/evil"} << none << none << QStringList {"morv-9/evil/new"} << QString()
        << QString() << QStringList();

    // A NUL could cut a path short, so that "../../../x" is dropped and restores.xml is what gets
    // opened. Every list refuses such an entry, and the error shows the NUL as \0.
    QTest::newRow("content, NUL") << none << none << none << none
                                  << QStringList {"morv-9/restore/restores.xml@0/../../../x"}
                                  << "morv-9/restore/restores.xml@0/../../../x" << nul << none;
    QTest::newRow("link, NUL") << none << none << none
                               << QStringList {"morv-9/restore/restores.xml@0/../../x=@V/file.txt"} << none
                               << "morv-9/restore/restores.xml@0/../../x" << nul << none;
    QTest::newRow("link target, NUL") << none << none << none << QStringList {"morv-9/l=@V/file.txt@0"}
                                      << none << "@V/file.txt@0" << nul << none;
    QTest::newRow("removal, NUL") << none << QStringList {"morv-9/share@0/../../../victim"} << none << none
                                  << none << "morv-9/share@0/../../../victim" << nul << none;
    QTest::newRow("permission, NUL") << none << none << QStringList {"morv-9/restore@0/..:7777"} << none
                                     << none << "morv-9/restore@0/..:7777" << nul << none;

    // Links that stay inside the installation, made earlier or by the package itself.
    const QStringList current {"morv-9/cur=share"};
    const QStringList newFile {"morv-9/share/new 664"};
    // Content written through an inside link lands in the link's target, so share/new appears with
    // mode 664 and the link stays.
    QTest::newRow("content, through an inside link made earlier")
        << current << none << none << none << QStringList {"morv-9/cur/new"} << QString() << QString()
        << QStringList {"morv-9/share/new 664", "morv-9/cur -> share"};
    QTest::newRow("content, through an absolute inside link made earlier")
        << QStringList {"morv-9/cur=@B/morv-9/share"} << none << none << none
        << QStringList {"morv-9/cur/new"} << QString() << QString() << newFile;
    QTest::newRow("content named absolutely, through an inside link made earlier")
        << current << none << none << none << QStringList {"@B/morv-9/cur/new"} << QString() << QString()
        << newFile;
    QTest::newRow("content, through a chain of inside links")
        << QStringList {"morv-9/cur=next", "morv-9/next=share"} << none << none << none
        << QStringList {"morv-9/cur/new"} << QString() << QString() << newFile;
    QTest::newRow("content, through a link that passes the installation's name on its way back")
        << QStringList {"morv-9/cur=../morv-9/share"} << none << none << none
        << QStringList {"morv-9/cur/new"} << QString() << QString() << newFile;
    QTest::newRow("content, into a new directory behind an inside link")
        << current << none << none << none << QStringList {"morv-9/cur/sub/new"} << QString() << QString()
        << QStringList {"morv-9/share/sub/new 664"};
    QTest::newRow("content, through an inside link of the same package")
        << none << none << none << current << QStringList {"morv-9/cur/new"} << QString() << QString()
        << QStringList {"morv-9/share/new 664", "morv-9/cur -> share"};
    QTest::newRow("removal, through an inside link made earlier")
        << current << QStringList {"morv-9/cur/b.txt"} << none << none << none << QString() << QString()
        << QStringList {"morv-9/share/b.txt gone", "morv-9/cur -> share"};
    // Removing the link leaves the directory it pointed to and its files untouched.
    QTest::newRow("removal of an inside link: its directory stays")
        << current << QStringList {"morv-9/cur"} << none << none << none << QString() << QString()
        << QStringList {"morv-9/cur gone", "morv-9/share/a.txt 644"};
    QTest::newRow("link, through an inside link made earlier")
        << current << none << none << QStringList {"morv-9/cur/l3=a.txt"} << none << QString() << QString()
        << QStringList {"morv-9/share/l3 -> a.txt"};
    QTest::newRow("permission, through an inside link made earlier")
        << current << none << QStringList {"morv-9/cur/a.txt:7777"} << none << none << QString() << QString()
        << QStringList {"morv-9/share/a.txt 777"};
    // A permission word on a link applies to where the link leads, while the link itself stays.
    QTest::newRow("permission on an inside link made earlier: its target")
        << none << none << QStringList {"morv-9/share/link:exe"} << none << none << QString() << QString()
        << QStringList {"morv-9/share/a.txt 775", "morv-9/share/link -> a.txt"};
    QTest::newRow("permission on a chain of inside links: its end")
        << QStringList {"morv-9/l1=share/link"} << none << QStringList {"morv-9/l1:7777"} << none << none
        << QString() << QString() << QStringList {"morv-9/share/a.txt 777"};
    // A directory word changes the directory and every file in it, hidden ones included.
    QTest::newRow("permission on an inside link to a directory: the directory and all in it")
        << current << none << QStringList {"morv-9/cur:7755"} << none << none << QString() << QString()
        << QStringList {"morv-9/share 755", "morv-9/share/a.txt 755", "morv-9/share/.hidden 755"};
    QTest::newRow("permission on a link of the same package: its target")
        << none << none << QStringList {"morv-9/bin/run:dat"} << QStringList {"morv-9/bin/run=tool"} << none
        << QString() << QString() << QStringList {"morv-9/bin/tool 664", "morv-9/bin/run -> tool"};
    QTest::newRow("permission, through an inside link of the same package")
        << none << none << QStringList {"morv-9/cur/b.txt:7777"} << current << none << QString() << QString()
        << QStringList {"morv-9/share/b.txt 777"};

    // Links that loop, or that lead out of the installation however they go.
    const QStringList loop {"morv-9/loop=loop"};
    // Links that resolve back to themselves are refused with this reason.
    const QString loops = "goes through the link '@B/morv-9/loop', which loops";
    QTest::newRow("content, through a link that loops")
        << loop << none << none << none << QStringList {"morv-9/loop/x"} << "morv-9/loop/x" << loops << none;
    QTest::newRow("content, through two links that loop")
        << QStringList {"morv-9/a=b", "morv-9/b=a"} << none << none << none << QStringList {"morv-9/a/x"}
        << "morv-9/a/x"
        << "goes through the link '@B/morv-9/a', which loops" << none;
    QTest::newRow("link, through a link that loops")
        << loop << none << none << QStringList {"morv-9/loop/l=x"} << none << "morv-9/loop/l" << loops
        << none;
    QTest::newRow("permission on a link that loops")
        << loop << none << QStringList {"morv-9/loop:exe"} << none << none << "morv-9/loop"
        << "names the link '@B/morv-9/loop', which loops" << none;
    const QString namesEvil = "names the link '@B/morv-9/evil', which leads outside the installation";
    QTest::newRow("permission on a link made earlier that leads outside")
        << evil << none << QStringList {"morv-9/evil:7777"} << none << none << "morv-9/evil" << namesEvil
        << none;
    QTest::newRow("permission on a link of the same package that leads outside")
        << none << none << QStringList {"morv-9/evil:7777"} << evil << none << "morv-9/evil" << namesEvil
        << none;
    QTest::newRow("content, through inside links that end outside")
        << QStringList {"morv-9/cur=evil", "morv-9/evil=@V"} << none << none << none
        << QStringList {"morv-9/cur/new"} << "morv-9/cur/new" << earlier << none;
    // ".." from morv-9 leads to the base, which lies outside the installation.
    QTest::newRow("content, through a link that climbs out of the installation")
        << QStringList {"morv-9/up=.."} << none << none << none << QStringList {"morv-9/up/beside/x"}
        << "morv-9/up/beside/x"
        << "goes through the link '@B/morv-9/up', which leads outside the installation" << none;
    QTest::newRow("content, through an absolute link to the base")
        << QStringList {"morv-9/up=@B"} << none << none << none << QStringList {"morv-9/up/beside/x"}
        << "morv-9/up/beside/x"
        << "goes through the link '@B/morv-9/up', which leads outside the installation" << none;
    const QStringList intoRestore {"morv-9/r=restore"};
    // The restore directory lies inside the installation but is off-limits to every kind of entry.
    QTest::newRow("content, through an inside link into the restore directory")
        << intoRestore << none << none << none << QStringList {"morv-9/r/x"} << "morv-9/r/x"
        << "reaches into the restore directory" << none;
    QTest::newRow("permission on an inside link to the restore directory")
        << intoRestore << none << QStringList {"morv-9/r:7777"} << none << none << "morv-9/r"
        << "reaches into the restore directory" << none;
    QTest::newRow("removal, through an inside link into the restore directory")
        << intoRestore << QStringList {"morv-9/r/keep.txt"} << none << none << none << "morv-9/r/keep.txt"
        << "reaches into the restore directory" << none;

    // A permission for the whole installation applies, yet the restore directory must keep its
    // state, which the test checks before and after.
    QTest::newRow("permission on the installation passes by the restore directory")
        << none << none << QStringList {"morv-9:dat"} << none << none << QString() << QString() << none;
    QTest::newRow("permission on the installation, absolute")
        << none << none << QStringList {"@B/morv-9:7777"} << none << none << QString() << QString() << none;
}

// Each hostile package against an installation with a victim beside its base and one beside
// it inside the base: nothing outside the installation changes, a refused package changes
// nothing at all (no restore package either), and one that applies takes the restore
// directory along untouched and is rolled back by its restore package.
void tst_PackageRobustness::hostilePackages()
{
    QFETCH(QStringList, earlierLinks);
    QFETCH(QStringList, removeList);
    QFETCH(QStringList, permissionList);
    QFETCH(QStringList, links);
    QFETCH(QStringList, contentList);
    QFETCH(QString, refused);
    QFETCH(QString, reason);
    QFETCH(QStringList, afterwards);

    QTemporaryDir work;
    const QString base = work.filePath("base");
    const QString victim = work.filePath("victim");
    const QString beside = base + "/beside";
    makeInstallation(base);
    // A file in the restore directory that no package may reach.
    QVERIFY(writeFile(base + "/morv-9/restore/keep.txt", "kept\n", 0644));
    QVERIFY(writeFile(victim + "/file.txt", "precious\n", 0644));
    QVERIFY(writeFile(victim + "/dir/inner.txt", "inner\n", 0600));
    QVERIFY(writeFile(beside + "/file.txt", "beside\n", 0644));
    // Replaces @V, @W, @B and @0 with the victim, the directory beside the installation, the base
    // and a NUL character.
    auto fill = [&](QString text) {
        return text.replace("@V", victim)
            .replace("@W", beside)
            .replace("@B", base)
            .replace("@0", QString(QChar(0)));
    };
    auto fillAll = [&](QStringList list) {
        for (QString& text : list)
            text = fill(text);
        return list;
    };
    // Earlier links are made on disk before the snapshots, so they are part of the tree the
    // rollback must restore.
    for (const QString& link : fillAll(earlierLinks))
        QVERIFY(makeLink(link.section('=', 1), base + '/' + link.section('=', 0, 0)));
    const QMap<QString, QString> victimBefore = wholeTree(victim);
    const QMap<QString, QString> besideBefore = wholeTree(beside);
    const QMap<QString, QString> before = wholeTree(base);
    const QString restoreDir = base + "/morv-9/restore";
    const QMap<QString, QString> restoreBefore = wholeTree(restoreDir);

    const QString packageDir = work.filePath("packages");
    QVERIFY(writeFile(packageDir + "/100.pck",
        handMade(fillAll(removeList), fillAll(permissionList), fillAll(links), fillAll(contentList))));
    CUpdateData catalogue;
    CUpdateData restores;
    restores.fileName = "restores.xml";
    restores.ext = ".rst";
    const QString error = catalogue.applyUpdate(
        "100", QString(), packageDir, base + "/", &restores, restoreDir, false, false);

    // The victims must stay unchanged in every row, whether the package is refused or applied.
    QCOMPARE(wholeTree(victim), victimBefore);
    QCOMPARE(wholeTree(beside), besideBefore);
    if (!refused.isEmpty()) {
        QCOMPARE(error,
            "Path '" + fill(refused).replace(QChar(0), "\\0") + "' in update package '" + packageDir
                + "/100.pck' " + fill(reason));
        // A refused package changes nothing in the base and leaves no restore record.
        QCOMPARE(wholeTree(base), before);
        QCOMPARE(restores.n_updates(), 0);
        return;
    }
    QCOMPARE(error, QString());
    // Each afterwards entry is a path, then "gone", "-> target" or an octal mode.
    for (const QString& expected : afterwards) {
        const QString path = base + '/' + expected.section(' ', 0, 0);
        const QString state = expected.section(' ', 1);
        if (state == "gone")
            QVERIFY2(modeOf(path) < 0, qPrintable(expected));
        else if (state.startsWith("-> "))
            QCOMPARE(engine::linkText(path), state.mid(3));
        else
            QCOMPARE(QString::number(modeOf(path), 8), state);
    }
    QMap<QString, QString> restoreAfter = wholeTree(restoreDir);
    // The restore directory may gain only 100.rst and restores.xml. Both remove calls must return
    // nonzero, so both files must exist.
    QVERIFY(restoreAfter.remove("100.rst") && restoreAfter.remove("restores.xml"));
    QCOMPARE(restoreAfter, restoreBefore);

    CUpdateData back;
    back.fileName = restores.fileName;
    back.ext = restores.ext;
    QCOMPARE(back.readUpdates(restoreDir + "/restores.xml"), QString());
    // The restore package made during the apply must take the base back to its state before,
    // earlier links included.
    QCOMPARE(back.applyUpdate("100", QString(), restoreDir, base + "/", nullptr, QString(), false, true),
        QString());
    QCOMPARE(back.removeUpdate("100", restoreDir, false), QString());
    QMap<QString, QString> after = wholeTree(base);
    after.remove("morv-9/restore/restores.xml");
    QCOMPARE(after, before);
    QCOMPARE(wholeTree(victim), victimBefore);
}

// As the installation's owner who is not the administrator: a permission setting on the
// installation leaves the restore directory usable, and the update is rolled back.
int tst_PackageRobustness::permissionAboveRestoreChild(const QString& base)
{
    const QString restoreDir = base + "/morv-9/restore";
    CUpdateData catalogue;
    CUpdateData restores;
    restores.fileName = "restores.xml";
    restores.ext = ".rst";
    // The package directory is the sibling of base, where the parent test wrote 100.pck.
    QString error = catalogue.applyUpdate(
        "100", QString(), base + "/../packages", base + "/", &restores, restoreDir, false, false);
    if (!error.isEmpty()) {
        // The parent compares everything printed as one string, so the wording of each line is
        // part of the check.
        printf("apply: %s\n", qPrintable(error));
        return 1;
    }
    // %o prints the restore directory's mode in octal, e.g. 755, followed by the names of its
    // files.
    printf("restore after: %o %s\n", modeOf(restoreDir),
        qPrintable(QDir(restoreDir).entryList(QDir::Files).join(' ')));
    CUpdateData back;
    back.fileName = restores.fileName;
    back.ext = restores.ext;
    // Each step runs only if the one before it returned no error.
    error = back.readUpdates(restoreDir + "/restores.xml");
    if (error.isEmpty())
        error = back.applyUpdate("100", QString(), restoreDir, base + "/", nullptr, QString(), false, true);
    if (error.isEmpty())
        error = back.removeUpdate("100", restoreDir, false);
    printf("rollback: %s\n", qPrintable(error.isEmpty() ? QStringLiteral("done") : error));
    return error.isEmpty() ? 0 : 1;
}

void tst_PackageRobustness::permissionAboveRestoreAsOwner()
{
    const QString why = asnobody::unavailable();
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    QTemporaryDir work;
    // QTemporaryDir creates its directory with mode 0700. 0755 lets nobody reach the base inside
    // it.
    QVERIFY(::chmod(QFile::encodeName(work.path()).constData(), 0755) == 0);
    const QString base = work.filePath("base");
    makeInstallation(base);
    // A catalogue without records, at mode 0644, so the check below can see that its mode is kept
    // after the child rewrites it.
    QVERIFY(writeFile(base + "/morv-9/restore/restores.xml",
        "<?xml version=\"1.0\"?>\n<updates version=\"v1.02\"/>\n", 0644));
    // The package sets the dat word on morv-9, the directory that holds the restore directory.
    QVERIFY(writeFile(work.filePath("packages/100.pck"), handMade({}, {"morv-9:dat"}, {}, {})));
    // nobody must own the installation and the package, so the child can change them without
    // administrator rights.
    QVERIFY(run("chown", {"-R", "nobody:nogroup", base, work.filePath("packages")}));
    QMap<QString, QString> before = wholeTree(base);

    QString output;
    // The child arguments make main run permissionAboveRestoreChild in the new process, which must
    // exit with 0.
    QCOMPARE(asnobody::runSelf({"permission-above-restore", base}, &output), 0);
    // The restore directory must still have mode 755 and hold the new restore package and the
    // catalogue, and the rollback must complete.
    QCOMPARE(output, QString("restore after: 755 100.rst restores.xml\nrollback: done\n"));
    QMap<QString, QString> after = wholeTree(base);
    // restores.xml keeps mode 644 but its content now differs, so only its first nine characters
    // "file 644 " are compared.
    QCOMPARE(after.take("morv-9/restore/restores.xml").left(9), QString("file 644 "));
    before.remove("morv-9/restore/restores.xml");
    QCOMPARE(after, before);
}

void tst_PackageRobustness::copiedInstallationRollsBackItself_data()
{
    QTest::addColumn<bool>("madeHere");
    QTest::newRow("restore package made here: the copy rolls back itself") << true;
    QTest::newRow("restore package of an earlier version names the original: refused") << false;
}

// cp -a of an updated installation, then the update removed in the copy: the copy is as it
// was before the update, the original stays updated.
void tst_PackageRobustness::copiedInstallationRollsBackItself()
{
    QFETCH(bool, madeHere);
    QTemporaryDir work;
    const QString original = work.filePath("A");
    const QString copy = work.filePath("B");
    makeInstallation(original);
    // A suffix appended to each installation's path, not a full path by itself.
    const QString restoreDir = "/morv-9/restore";
    const QMap<QString, QString> installed = snapshot(original);

    CUpdateData restores;
    restores.fileName = "restores.xml";
    restores.ext = ".rst";
    if (madeHere) {
        CUpdateData catalogue;
        // Applies the real package 100 from the shared made directory, which writes 100.rst and
        // restores.xml into the original's restore directory.
        QCOMPARE(catalogue.applyUpdate("100", QString(), root.filePath("made"), original + "/", &restores,
                     original + restoreDir, false, false),
            QString());
    } else {
        // As earlier versions made it: links and permission settings named absolutely.
        const QString m = original + "/morv-9/";
        // This restore package names the link and a.txt by the original's absolute path. The steps
        // after it make the original look updated by hand.
        QVERIFY(writeFile(original + restoreDir + "/100.rst",
            handMade({"morv-9/share/l2"}, {m + "share/a.txt:6644"}, {m + "share/link:asis=a.txt"}, {})));
        QVERIFY(::unlink(QFile::encodeName(m + "share/link").constData()) == 0);
        QVERIFY(makeLink("b.txt", m + "share/link"));
        QVERIFY(makeLink("b.txt", m + "share/l2"));
        QVERIFY(::chmod(QFile::encodeName(m + "share/a.txt").constData(), 0600) == 0);
    }
    const QMap<QString, QString> updated = snapshot(original);
    QVERIFY(updated != installed);
    // cp -a keeps modes and links as they are, so the copy matches the updated original.
    QVERIFY(run("cp", {"-a", original, copy}));

    CUpdateData back;
    back.ext = ".rst";
    const QString error
        = back.applyUpdate("100", QString(), copy + restoreDir, copy + "/", nullptr, QString(), false, true);
    // Rolling back the copy must never touch the original, in either row.
    QCOMPARE(snapshot(original), updated);
    if (!madeHere) {
        // An absolute path into the original lies outside the copy, so the copy is refused and
        // stays as updated.
        QCOMPARE(error,
            "Path '" + original + "/morv-9/share/link' in restore package '" + copy + restoreDir
                + "/100.rst' lies outside the installation");
        QCOMPARE(snapshot(copy), updated);
        // Where it was made, it is still read.
        QCOMPARE(back.applyUpdate("100", QString(), original + restoreDir, original + "/", nullptr, QString(),
                     false, true),
            QString());
        QMap<QString, QString> rolledBack = snapshot(original);
        // 100.rst stays, since no removeUpdate follows. No restores.xml was ever written in this
        // row.
        QVERIFY(rolledBack.remove("morv-9/restore/100.rst"));
        QCOMPARE(rolledBack, installed);
        return;
    }
    QCOMPARE(error, QString());
    QMap<QString, QString> rolledBack = snapshot(copy);
    QVERIFY(rolledBack.remove("morv-9/restore/100.rst"));
    // In the copy, both 100.rst and restores.xml remain after the rollback.
    QVERIFY(rolledBack.remove("morv-9/restore/restores.xml"));
    QCOMPARE(rolledBack, installed);
}

int main(int argc, char** argv)
{
    // New directories take their mode from the umask; the expected modes are those of umask 022,
    // whatever the umask of the caller.
    ::umask(022);
    // A non-empty result means this process runs as the child. Its first entry picks the task, and
    // its second is the base.
    const QStringList child = asnobody::childArguments(argc, argv);
    QCoreApplication app(argc, argv);
    if (!child.isEmpty())
        return child.first() == "permission-above-restore"
            ? tst_PackageRobustness::permissionAboveRestoreChild(child.value(1))
            : 2;
    tst_PackageRobustness test;
    // Without child arguments, every slot of tst_PackageRobustness runs as a normal test.
    return QTest::qExec(&test, argc, argv);
}
#include "tst_packagerobustness.moc"
