/*
 * Builds a small installation under a temporary base, snapshots it, then makes an update bundle
 * that changes file contents, modes and links and removes paths. It applies the bundle while
 * writing a restore package into the restore directory, checks each change, and then applies that
 * restore package to roll the update back. The snapshots taken before and after must compare equal
 * once the restore directory, which the update itself fills, is dropped from both.
 * makeInstallation must run before the first snapshot, and initUpdateDir before applyUpdate,
 * because applyUpdate records into that restore catalogue.
 */
#include "packagetestutil.h"

#include "updates/setup_updatedata.h"
#include "updates/setup_updateitem.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace packagetest;

// An update applied with a restore package, then rolled back by it, leaves the
// installation exactly as it was: contents, modes, links and dangling links.
class tst_RoundTrip : public QObject
{
    Q_OBJECT

private slots:
    void updateAndRollBack();

private:
    // Fills the installation directory m, which ends in a slash, with every kind of entry the
    // rollback must restore: files of distinct modes, a hidden file, an empty directory, a
    // resolving link, two dangling links, a link to a file elsewhere and a nested directory with a
    // non-default mode.
    void makeInstallation(const QString& m);
};

void tst_RoundTrip::makeInstallation(const QString& m)
{
    // 300000 bytes of varied content, so that data.bin is far larger than the short text files
    // beside it.
    QByteArray binary;
    for (int i = 0; i < 300000; ++i)
        binary.append(char((i * 7919) ^ (i >> 5)));
    QVERIFY(writeFile(m + "bin/tool", "tool v1", 0755));
    QVERIFY(writeFile(m + "bin/helper", "helper", 0775));
    QVERIFY(writeFile(m + "share/doc.txt", "documentation", 0644));
    QVERIFY(writeFile(m + "share/data.bin", binary, 0664));
    QVERIFY(writeFile(m + "share/.hidden", "secret", 0600));
    QVERIFY(QDir().mkpath(m + "share/empty-dir"));
    QVERIFY(writeFile(m + "lib/libx.so.1", "x1", 0644));
    // Link targets are relative: libx.so resolves to libx.so.1 in the same directory, while
    // dangling and kept-dangling point at names that do not exist.
    QVERIFY(makeLink("libx.so.1", m + "lib/libx.so"));
    QVERIFY(makeLink("missing.so", m + "lib/dangling"));
    QVERIFY(makeLink("nowhere", m + "lib/kept-dangling"));
    QVERIFY(writeFile(m + "etc/conf", "conf", 0640));
    QVERIFY(makeLink("../share/doc.txt", m + "etc/oldlink"));
    QVERIFY(writeFile(m + "obsolete/a.txt", "a", 0644));
    QVERIFY(writeFile(m + "obsolete/sub/b", "b", 0755));
    QVERIFY(makeLink("a.txt", m + "obsolete/c"));
    // Set last, after sub/b has been written inside it. With Qt's permission flags this gives the
    // owner read, write and execute, the group read and execute, and others nothing, so the
    // rollback must bring back a directory mode that is not the default.
    QVERIFY(QFile::setPermissions(m + "obsolete/sub", QFileDevice::Permissions(0x7750)));
}

void tst_RoundTrip::updateAndRollBack()
{
    QTemporaryDir dir;
    // base ends with a slash; the snapshot keys are relative to it, as the "morv-9/restore" prefix
    // filter below shows.
    const QString base = dir.path() + "/base/";
    const QString m = base + "morv-9/";
    makeInstallation(m);
    const QString restoreDir = m + "restore";
    CUpdateData restores;
    restores.fileName = "restores.xml";
    restores.ext = ".rst";
    // Creates the restore directory and its catalogue; an empty string means success. The
    // directory lies inside the installation, so both snapshots must drop it.
    QCOMPARE(restores.initUpdateDir("v1.02", restoreDir, false), QString());

    auto original = snapshot(base);
    // erase returns the next iterator, so the loop advances in either branch without skipping an
    // entry.
    for (auto it = original.begin(); it != original.end();)
        it = it.key().startsWith("morv-9/restore") ? original.erase(it) : it + 1;

    const QString src = dir.path() + "/src/";
    // Each source differs from what is installed, so the checks below can tell the old content
    // from the new.
    QVERIFY(writeFile(src + "tool", "tool v2", 0644));
    QVERIFY(writeFile(src + "doc.txt", "new documentation", 0644));
    QVERIFY(writeFile(src + "new.txt", "new", 0644));
    QVERIFY(writeFile(src + "deep", "deep", 0644));
    QVERIFY(writeFile(src + "oldlink", "was a link", 0644));
    QVERIFY(writeFile(src + "hidden", "new secret", 0644));
    QVERIFY(writeFile(src + "libx.so.2", "x2", 0644));
    QVERIFY(writeFile(src + "optional", "never", 0644));
    QVERIFY(writeFile(src + "data.bin", "replaced data", 0644));
    QVERIFY(writeFile(src + "absent", "not created", 0644));

    CUpdateData server;
    const QString tmp = restoreDir + "/tmp";
    // tmp also sits under the restore directory, so the bundle files stay outside the compared
    // snapshots.
    QVERIFY(QDir().mkpath(tmp));
    // The lists pair installation paths with source files and name removals, mode changes and
    // links. The checks after applyUpdate show their combined effect.
    QCOMPARE(server.makeUpdateBundle(
                 tmp, "042", false, false, "2025-10-01", "Round trip",
                 { "morv-9/bin/tool", "morv-9/share/doc.txt:7755", "morv-9/share/new.txt",
                   "morv-9/newdir/deep/file", "morv-9/etc/oldlink", "morv-9/share/.hidden",
                   "morv-9/lib/libx.so.2", "morv-9/optional/x" },
                 { src + "tool", src + "doc.txt", src + "new.txt", src + "deep", src + "oldlink",
                   src + "hidden", src + "libx.so.2", src + "optional" },
                 { "morv-9/share/data.bin", "morv-9/share/absent" },
                 { src + "data.bin", src + "absent" },
                 { "morv-9/obsolete", "morv-9/lib/dangling", "morv-9/bin/helper" },
                 { "morv-9/not-installed", ":", "morv-9/optional/", ":" },
                 { "morv-9/share:exe", "morv-9/lib/libx.so.1:6600" },
                 { "morv-9/lib/libx.so", "morv-9/lib/libnew.so", "morv-9/etc/conf" },
                 { "libx.so.2", m + "lib/libx.so.2", "../share/doc.txt" }, { "carried" },
                 "Notice", false),
             QString());
    const CUpdateItem* update = server.findUpdate("042");
    QVERIFY(update);

    // Applies the bundle from tmp onto base. The restore package is written into restoreDir and
    // recorded in restores, which must already be initialised.
    QCOMPARE(server.applyUpdate("042", update->checksum, tmp, base, &restores, restoreDir, false,
                                false),
             QString());

    // The update did what it says.
    QCOMPARE(readFile(m + "bin/tool"), QByteArray("tool v2"));
    QCOMPARE(modeOf(m + "bin/tool"), 0775);
    QCOMPARE(modeOf(m + "share/doc.txt"), 0775);
    QCOMPARE(modeOf(m + "share/.hidden"), 0775);
    QCOMPARE(modeOf(m + "lib/libx.so.1"), 0600);
    QCOMPARE(readFile(m + "share/data.bin"), QByteArray("replaced data"));
    // Neither share/absent nor the optional directory exists after the update, although both were
    // given source files.
    QVERIFY(!QFileInfo::exists(m + "share/absent"));
    QVERIFY(!QFileInfo::exists(m + "optional"));
    QVERIFY(!QFileInfo::exists(m + "obsolete"));
    QVERIFY(!QFileInfo::exists(m + "bin/helper"));
    // The dangling link is gone, and oldlink is now the regular file taken from src rather than a
    // link.
    QVERIFY(!QFileInfo(m + "lib/dangling").isSymLink());
    QCOMPARE(linkText(m + "lib/libx.so"), QString("libx.so.2"));
    QCOMPARE(linkText(m + "lib/libnew.so"), QString("libx.so.2"));
    QCOMPARE(linkText(m + "etc/conf"), QString("../share/doc.txt"));
    QVERIFY(!QFileInfo(m + "etc/oldlink").isSymLink());
    QCOMPARE(readFile(m + "newdir/deep/file"), QByteArray("deep"));

    // The restore package is recorded, and a removal checks it against its sum.
    QCOMPARE(restores.n_updates(), 1);
    // A fresh object reads the catalogue from disk, so these checks show the restore record was
    // written to the file and not only held in restores.
    CUpdateData reread;
    reread.fileName = "restores.xml";
    reread.ext = ".rst";
    QCOMPARE(reread.readUpdates(restoreDir + "/restores.xml"), QString());
    QCOMPARE(reread.n_updates(), 1);
    QCOMPARE(reread.items.first()->description, QString("Round trip"));
    QCOMPARE(reread.items.first()->message, QString("Notice"));
    // Runs the restore package from restoreDir back onto base. Unlike the forward call, it passes
    // no checksum and no restore catalogue, sets the final flag, and must still return no error.
    QCOMPARE(reread.applyUpdate("042", QString(), restoreDir, base, nullptr, QString(), false, true),
             QString());

    auto after = snapshot(base);
    for (auto it = after.begin(); it != after.end();)
        it = it.key().startsWith("morv-9/restore") ? after.erase(it) : it + 1;
    // Equal maps mean that every path, content, mode and link target outside the restore directory
    // is back to its state before the update.
    QCOMPARE(after, original);
}

// QTEST_MAIN supplies main(); the moc include is needed because the Q_OBJECT class is declared in
// this .cpp file.
QTEST_MAIN(tst_RoundTrip)
#include "tst_roundtrip.moc"
