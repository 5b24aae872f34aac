#include "common/filesums.h"
#include "packagetestutil.h"

#include "engine/setup_packageformat.h"
#include "engine/setup_updatedata.h"
#include "engine/setup_updateitem.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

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
    return -1;
}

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
    int pos = 4;
    auto count = [&]() {
        const uchar* b = reinterpret_cast<const uchar*>(package.constData()) + pos;
        offsets.append(pos);
        pos += 4;
        return (quint32(b[0]) << 24) | (quint32(b[1]) << 16) | (quint32(b[2]) << 8) | b[3];
    };
    auto text = [&]() {
        const quint32 bytes = count();
        if (bytes != 0xFFFFFFFFu)
            pos += int(bytes);
    };
    int contents = 0;
    for (int i = 0; i < 4; ++i)
        text();
    for (int list = 0; list < 8; ++list) {
        const quint32 n = count();
        if (list >= 6)
            contents += int(n);
        for (quint32 i = 0; i < n; ++i)
            text();
    }
    for (int i = 0; i < contents; ++i) {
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

bool leavesBase(const QString& base, const QStringList& entries)
{
    for (const QString& entry : entries) {
        if (leavesBase(base, entry)
            || leavesBase(base, entry.split(QLatin1Char(':'), Qt::SkipEmptyParts).value(0)))
            return true;
    }
    return false;
}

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
        const QString linkPath = link.startsWith(QLatin1Char('/')) ? link : base + '/' + link;
        const QString target = header.targetList.at(i);
        if (leavesBase(base, target.startsWith(QLatin1Char('/'))
                                 ? target
                                 : QFileInfo(linkPath).path() + '/' + target))
            return true;
    }
    return leavesBase(base, header.removeList) || leavesBase(base, header.conditionList)
        || leavesBase(base, header.permissionList) || leavesBase(base, header.linkList)
        || leavesBase(base, header.contentList) || leavesBase(base, header.condContentList);
}

} // namespace

class tst_PackageRobustness : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void mutatedPackages();
    void diskFillsWhileApplying_data();
    void diskFillsWhileApplying();

private:
    void makeInstallation(const QString& base);
    bool mountSmall(const QString& directory, const QString& size);

    QTemporaryDir root;
    QString original;
    QStringList mounts;
    // Valid packages made with the writer, and the extension each is read with.
    QList<QPair<QByteArray, QString>> packages;
};

void tst_PackageRobustness::makeInstallation(const QString& base)
{
    const QString m = base + QStringLiteral("/morv-9/");
    writeFile(m + "bin/tool", "#!/bin/sh\necho tool\n", 0755);
    writeFile(m + "share/a.txt", "alpha\n", 0644);
    writeFile(m + "share/b.txt", "beta\n", 0664);
    writeFile(m + "share/.hidden", "hidden\n", 0600);
    writeFile(m + "old/gone.txt", "to be removed\n", 0664);
    makeLink(QStringLiteral("a.txt"), m + "share/link");
    QDir().mkpath(m + "restore");
}

bool tst_PackageRobustness::mountSmall(const QString& directory, const QString& size)
{
    QDir().mkpath(directory);
    if (!run(QStringLiteral("mount"), { "-t", "tmpfs", "-o", "size=" + size, "tmpfs", directory }))
        return false;
    mounts.prepend(directory);
    return true;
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
    QCOMPARE(server.makeUpdateBundle(
                 out, "100", false, false, "2025-05-01", "everything",
                 { "morv-9/share/a.txt", "morv-9/share/noise:dat", "morv-9/bin/tool",
                   "morv-9/share/empty", "morv-9/share/new/" },
                 { sources + "/a.txt", sources + "/noise", sources + "/tool", sources + "/empty",
                   sources + "/tree" },
                 { "morv-9/share/b.txt", "morv-9/share/none" }, { sources + "/a.txt", sources + "/tool" },
                 { "morv-9/old" }, { "morv-9/missing", ":", "morv-9/opt/", ":" },
                 { "morv-9/share:dat", "morv-9/bin:exe" }, { "morv-9/share/l2" }, { "b.txt" },
                 { "carried" }, "{b}note{/b}", false),
             QString());
    packages.append({ readFile(out + "/100.pck"), QStringLiteral(".pck") });

    CUpdateData small;
    QCOMPARE(small.makeUpdateBundle(out, "101", false, false, "2025-05-02", "one file",
                                    { "morv-9/share/b.txt" }, { sources + "/a.txt" }, {}, {}, {},
                                    {}, {}, {}, {}, {}, QString(), false),
             QString());
    packages.append({ readFile(out + "/101.pck"), QStringLiteral(".pck") });

    // A restore package as the applier makes it before the first package goes in, made
    // where the mutants are applied, since it names its links and permissions absolutely.
    const QString base = root.filePath(QStringLiteral("mutants/base"));
    makeInstallation(base);
    CUpdateData restores;
    restores.fileName = QStringLiteral("restores.xml");
    restores.ext = QStringLiteral(".rst");
    CUpdateData applier;
    QCOMPARE(applier.applyUpdate("100", QString(), out, base + "/", &restores,
                                 base + "/morv-9/restore", false, false),
             QString());
    packages.append({ readFile(base + "/morv-9/restore/100.rst"), QStringLiteral(".rst") });
    for (const auto& package : packages)
        QVERIFY(package.first.size() > 100);
}

void tst_PackageRobustness::cleanup()
{
    for (const QString& directory : mounts)
        run(QStringLiteral("umount"), { "-l", directory });
    mounts.clear();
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

    static const quint32 extremes[] = { 0u, 1u, 2u, 3u, 4u, 0x7FFFFFFFu, 0x80000000u,
                                        0xFFFFFFFEu, 0xFFFFFFFFu, 0x10000u, 0x00FFFFFFu };
    static const char* const knownErrors[] = {
        "Corrupt update package '", "Corrupt restore package '", "Corrupt content of file '",
        "Path '", "Cannot open file '", "Cannot write file '", "Invalid update ID",
    };

    QRandomGenerator random(20250423);
    const int rounds = 3000;
    int applied = 0;
    int skipped = 0;
    for (int round = 0; round < rounds; ++round) {
        const auto& package = packages.at(int(random.bounded(packages.size())));
        QByteArray mutant = package.first;
        const int kind = int(random.bounded(3));
        if (kind == 0) {
            mutant.truncate(int(random.bounded(mutant.size())));
        } else if (kind == 1) {
            const int flips = 1 + int(random.bounded(3));
            for (int i = 0; i < flips; ++i) {
                const int at = int(random.bounded(mutant.size()));
                mutant[at] = char(mutant.at(at) ^ (1 << random.bounded(8)));
            }
        } else {
            const QList<int> offsets = countOffsets(mutant);
            const int at = offsets.at(int(random.bounded(offsets.size())));
            quint32 value = extremes[random.bounded(int(sizeof extremes / sizeof *extremes))];
            if (random.bounded(4) == 0)
                value = quint32(mutant.size() - at + int(random.bounded(9)) - 4);
            for (int i = 0; i < 4; ++i)
                mutant[at + i] = char(value >> (24 - 8 * i));
        }
        if (mutant == package.first)
            continue;

        const QString id = QStringLiteral("100");
        const QString file = packageDir + QLatin1Char('/') + id + package.second;
        const bool isRestore = package.second == QLatin1String(".rst");
        QDir(base).removeRecursively();
        makeInstallation(base);
        QFile::remove(file);
        QVERIFY(writeFile(file, mutant));
        const QString context =
            QStringLiteral("round %1, kind %2, %3 bytes").arg(round).arg(kind).arg(mutant.size());

        CUpdateData catalogue;
        catalogue.ext = package.second;
        if (round % 8 == 0) {
            // With its sum given, a damaged package changes nothing at all.
            const QString error = catalogue.applyUpdate(id, testsums::md5(package.first).toLower(), packageDir,
                                                        base + "/", nullptr, QString(), false,
                                                        isRestore);
            QVERIFY2(error.startsWith(QStringLiteral("MD5 sum mismatch for ")), qPrintable(context));
            QVERIFY2(snapshot(base) == originalTree, qPrintable(context));
        }
        if (reachesOutside(base, mutant)) {
            ++skipped;
            continue;
        }
        ++applied;
        CUpdateData restores;
        restores.fileName = QStringLiteral("restores.xml");
        restores.ext = QStringLiteral(".rst");
        const bool withRestore = !isRestore && round % 5 == 0;
        const QString restoreDir = base + QStringLiteral("/morv-9/restore");
        const QString error = catalogue.applyUpdate(id, QString(), packageDir, base + "/",
                                                    withRestore ? &restores : nullptr,
                                                    restoreDir, false, isRestore);
        if (kind == 0)
            QVERIFY2(!error.isEmpty(), qPrintable(context));
        if (!error.isEmpty()) {
            bool known = false;
            for (const char* text : knownErrors)
                known = known || error.startsWith(QLatin1String(text));
            QVERIFY2(known, qPrintable(context + ": " + error));
        }
        QVERIFY2(snapshot(outer).value("sentinel") == sentinelBefore.value("sentinel"),
                 qPrintable(context));
        QVERIFY2(QDir(outer).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                       | QDir::NoDotAndDotDot)
                     == QStringList({ "base", "packages", "sentinel" }),
                 qPrintable(context));

        // Whatever a damaged package did, its restore package takes the tree back.
        if (withRestore && restores.findUpdate(id)) {
            CUpdateData back;
            back.fileName = restores.fileName;
            back.ext = restores.ext;
            QCOMPARE(back.readUpdates(restoreDir + "/restores.xml"), QString());
            QVERIFY2(back.findUpdate(id), qPrintable(context));
            const QString undo = back.applyUpdate(id, QString(), restoreDir, base + "/", nullptr,
                                                  QString(), false, true);
            QVERIFY2(undo.isEmpty(), qPrintable(context + ": " + undo));
            QCOMPARE(back.removeUpdate(id, restoreDir, false), QString());
            QMap<QString, QString> after = snapshot(base);
            after.remove("morv-9/restore/restores.xml");
            QMap<QString, QString> expected = originalTree;
            // A conditional content for a missing file leaves the parents that the
            // permission lookup made, as the applier always does; nothing else may differ.
            for (const QString& path : after.keys()) {
                if (!expected.contains(path) && after.value(path).startsWith("dir ")
                    && QDir(base + '/' + path)
                           .entryList(QDir::Files | QDir::System | QDir::Hidden)
                           .isEmpty())
                    after.remove(path);
            }
            QVERIFY2(after == expected, qPrintable(context));
        }
    }
    QVERIFY(applied > rounds / 2);
    QVERIFY2(skipped < rounds / 8, qPrintable(QString::number(skipped)));
    const qint64 peak = peakMemoryKiB();
    QVERIFY(peak > 0);
#if defined(__SANITIZE_ADDRESS__)
    const qint64 limit = 1024 * 1024;   // the sanitizer's shadow and quarantine come on top
#else
    const qint64 limit = 256 * 1024;
#endif
    QVERIFY2(peak < limit, qPrintable(QString::number(peak)));
}

void tst_PackageRobustness::diskFillsWhileApplying_data()
{
    QTest::addColumn<bool>("restoreDirFull");
    QTest::addColumn<QString>("expectedError");

    QTest::newRow("restore package does not fit: nothing changes")
        << true << "Cannot write file '%R/100.rst': No space left on device";
    QTest::newRow("installation fills midway: the restore package takes it back")
        << false << "Cannot write file '%B/morv-9/share/big'";
}

void tst_PackageRobustness::diskFillsWhileApplying()
{
    QFETCH(bool, restoreDirFull);
    QFETCH(QString, expectedError);

    QTemporaryDir work;
    // Unmounted before the directory goes.
    const auto unmount = qScopeGuard([this] { cleanup(); });
    const QString base = work.filePath(QStringLiteral("base"));
    if (!mountSmall(base, QStringLiteral("384k")))
        QSKIP("mounting a small file system is not permitted here");
    makeInstallation(base);
    const QString restoreDir = base + QStringLiteral("/morv-9/restore");
    // An older restore package and its record, which must survive whatever happens.
    CUpdateData restores;
    restores.fileName = QStringLiteral("restores.xml");
    restores.ext = QStringLiteral(".rst");
    QCOMPARE(restores.makeUpdateBundle(restoreDir, "050", false, false, "2025-01-01", "older",
                                       { "morv-9/share/b.txt" }, { base + "/morv-9/share/b.txt" },
                                       {}, {}, {}, {}, {}, {}, {}, {}, QString(), false),
             QString());
    const QByteArray olderPackage = readFile(restoreDir + "/050.rst");
    const QByteArray olderCatalogue = readFile(restoreDir + "/restores.xml");
    if (restoreDirFull) {
        QVERIFY(mountSmall(restoreDir + "/tmp", QStringLiteral("64k")));
        fillUp(restoreDir + "/tmp/filler");
    }
    const QMap<QString, QString> before = snapshot(base);

    const QString sources = work.filePath(QStringLiteral("sources"));
    writeFile(sources + "/a.txt", "new alpha\n", 0644);
    writeFile(sources + "/big", noise(600 * 1024, 5), 0664);
    writeFile(sources + "/b.txt", "new beta\n", 0664);
    CUpdateData server;
    QCOMPARE(server.makeUpdateBundle(work.path(), "100", false, false, "2025-05-01", "fills",
                                     { "morv-9/share/a.txt", "morv-9/share/big", "morv-9/share/b.txt" },
                                     { sources + "/a.txt", sources + "/big", sources + "/b.txt" },
                                     {}, {}, { "morv-9/old" }, {}, { "morv-9/bin:dat" },
                                     { "morv-9/share/l2" }, { "a.txt" }, {}, QString(), false),
             QString());

    const QString outDir = restoreDirFull ? restoreDir + "/tmp" : restoreDir;
    const QString error = server.applyUpdate("100", server.items.first()->checksum, work.path(),
                                             base + "/", &restores, outDir, false, false);
    expectedError.replace("%R", outDir).replace("%B", base);
    QCOMPARE(error, expectedError);
    QCOMPARE(readFile(restoreDir + "/050.rst"), olderPackage);

    if (restoreDirFull) {
        QCOMPARE(snapshot(base), before);
        QCOMPARE(restores.n_updates(), 1);
        QCOMPARE(QDir(outDir).entryList(QDir::Files), QStringList { "filler" });
        return;
    }
    QVERIFY(snapshot(base) != before);
    QVERIFY(!QFileInfo::exists(base + "/morv-9/share/big"));
    CUpdateData back;
    back.fileName = restores.fileName;
    back.ext = restores.ext;
    QCOMPARE(back.readUpdates(restoreDir + "/restores.xml"), QString());
    QCOMPARE(back.n_updates(), 2);
    QCOMPARE(back.applyUpdate("100", QString(), restoreDir, base + "/", nullptr, QString(), false,
                              true),
             QString());
    QCOMPARE(back.removeUpdate("100", restoreDir, false), QString());
    QCOMPARE(readFile(restoreDir + "/restores.xml"), olderCatalogue);
    QCOMPARE(snapshot(base), before);
}

QTEST_GUILESS_MAIN(tst_PackageRobustness)
#include "tst_packagerobustness.moc"
