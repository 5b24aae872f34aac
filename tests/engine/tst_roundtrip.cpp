/*
 * Runs updates end to end on real trees in a temporary directory. Each test builds a package with
 * makeUpdateBundle into the restore directory's tmp. applyUpdate then installs it and writes a
 * restore package into the restore catalogue, and applyUpdate on that catalogue rolls the update
 * back. Snapshots taken before and after must then match. The apply and rollback steps run in this
 * process, in a child copy of this program that can be killed midway, or under setpriv as an
 * unprivileged owner. main switches to child mode on "--child" arguments and fixes the umask so
 * the expected modes hold.
 */
#include "common/engine/packagetestutil.h"
#include "common/stdoutcapture.h"

#include "engine/setup_updatedata.h"
#include "engine/setup_updateitem.h"

#include <QCoreApplication>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include <unistd.h>

using namespace packagetest;

// An update applied with a restore package, then rolled back by it, leaves the
// installation exactly as it was: contents, modes, links and dangling links.
class tst_RoundTrip : public QObject {
    Q_OBJECT

private slots:
    void updateAndRollBack();
    void rollBackIsIdentical_data();
    void rollBackIsIdentical();
    void reapplyKeepsTheRestorePoint();
    void killedApplyRollsBack_data();
    void killedApplyRollsBack();
    void leftoversAreCleaned();
    void removalBelowAnExcludedPrefixComesBack();
    void rollBackKeepsWhatOthersAdded_data();
    void rollBackKeepsWhatOthersAdded();
    void restorePackageNamingADirectoryOnly_data();
    void restorePackageNamingADirectoryOnly();
    void rollbackLeavesWhatIsAsItWas_data();
    void rollbackLeavesWhatIsAsItWas();
    void failedPermissionChange_data();
    void failedPermissionChange();
    void updateRemovesADirectoryWhole();

private:
    // Fills an installation with every kind of entry a rollback must bring back: files of several
    // modes, a large binary, a hidden file, an empty directory, valid and dangling links, and a
    // tree with a restricted subdirectory.
    void makeInstallation(const QString& m);
};

namespace {

// Every package, restore package and catalogue lookup in this file uses this id. The restore
// package is therefore the file "042.rst" in the restore directory.
const QString updateId = QStringLiteral("042");

// The installation without its restore directory.
QMap<QString, QString> installedTree(const QString& base)
{
    // The restore directory changes on every apply and rollback, so keeping it would make every
    // comparison fail. The match is on the prefix only.
    auto tree = snapshot(base);
    for (auto it = tree.begin(); it != tree.end();)
        it = it.key().startsWith("morv-9/restore") ? tree.erase(it) : it + 1;
    return tree;
}

// Entries of a tree, one a line: "f PATH MODE TEXT", "d PATH MODE", "l PATH TARGET" or
// "h PATH OTHER" (a second name of the file OTHER).
bool makeTree(const QString& base, const QStringList& entries)
{
    for (const QString& line : entries) {
        // Fields are split on single spaces. For "f" the text is rejoined from the fourth field
        // on, so "f morv-9/x 0640 old file" writes "old file".
        const QStringList f = line.split(' ');
        const QString path = base + f.value(1);
        bool ok = false;
        if (f.at(0) == "f")
            ok = writeFile(path, f.mid(3).join(' ').toUtf8(), f.at(2).toInt(nullptr, 8));
        else if (f.at(0) == "d")
            ok = QDir().mkpath(path)
                && ::chmod(QFile::encodeName(path).constData(), mode_t(f.at(2).toInt(nullptr, 8))) == 0;
        else if (f.at(0) == "l")
            ok = makeLink(f.at(2), path);
        else if (f.at(0) == "h")
            ok = ::link(QFile::encodeName(base + f.at(2)).constData(), QFile::encodeName(path).constData())
                == 0;
        // An unknown letter leaves ok false, so a mistyped line fails the whole tree.
        if (!ok)
            return false;
    }
    return true;
}

// The lists of one update, in the order the callers give them: {contents, removals, links,
// permissions}.
struct UpdateLists {
    QStringList contents; // "DEST=TEXT", DEST with or without a word
    // Paths relative to the base, removed by the update.
    QStringList removals;
    QStringList links; // "PATH=TARGET"
    // "PATH:WORD" entries, as the package takes them.
    QStringList permissions;
};

// Makes the update package in the restore directory's "tmp", as a download would leave it.
QString makePackage(const QString& base, const QString& work, const UpdateLists& lists)
{
    QStringList dests, sources, links, targets;
    // Each text goes into its own source file named by its index under work/src, so two equal
    // texts never share one source.
    for (int i = 0; i < lists.contents.size(); ++i) {
        const QString& content = lists.contents.at(i);
        // Only the first '=' splits the entry, so a text may contain '=' but a destination may
        // not.
        const int eq = content.indexOf('=');
        const QString source = work + "/src/" + QString::number(i);
        if (!writeFile(source, content.mid(eq + 1).toUtf8(), 0644))
            return "cannot write " + source;
        dests << content.left(eq);
        sources << source;
    }
    for (const QString& link : lists.links) {
        // The part before the first '=' is the link path; the rest, '=' included, is its target.
        links << link.section('=', 0, 0);
        targets << link.section('=', 1);
    }
    // The package goes where applyStep looks for it: tmp/updates.xml below the restore directory.
    const QString tmp = base + "morv-9/restore/tmp";
    QDir().mkpath(tmp);
    CUpdateData server;
    // Returns makeUpdateBundle's error text; callers compare it with an empty QString. Only the
    // four lists vary from call to call.
    return server.makeUpdateBundle(tmp, updateId, false, false, "2025-10-01", "Round trip", dests, sources,
        {}, {}, lists.removals, {}, lists.permissions, links, targets, {}, QString(), false);
}

// Returns a catalogue that the caller owns; each caller wraps it in a QScopedPointer. fileName and
// ext match initRestores, so it reads the record that the installation's catalogue writes. The
// result of readUpdates is not checked.
CUpdateData* restoreCatalogue(const QString& base)
{
    auto* restores = new CUpdateData;
    restores->fileName = "restores.xml";
    restores->ext = ".rst";
    restores->readUpdates(base + "morv-9/restore/restores.xml");
    return restores;
}

// Installs the update with a restore package made first, as the update page does.
QString applyStep(const QString& base, bool verbose)
{
    // Reads the update record from the package in tmp to get its checksum, then applies from tmp
    // to base. The restore catalogue and directory are passed so a restore package is made before
    // the update runs.
    const QString restoreDir = base + "morv-9/restore";
    CUpdateData server;
    server.readUpdates(restoreDir + "/tmp/updates.xml");
    const CUpdateItem* item = server.findUpdate(updateId);
    if (!item)
        return "no update record";
    QScopedPointer<CUpdateData> restores(restoreCatalogue(base));
    return server.applyUpdate(
        updateId, item->checksum, restoreDir + "/tmp", base, restores.data(), restoreDir, verbose, false);
}

// Removes the update by its restore package when one is recorded.
// afterAStop: the rollback of an update that a kill stopped, as the next run makes it.
QString rollbackStep(const QString& base, bool afterAStop = false)
{
    // With no recorded restore package the step returns an empty error, so it succeeds with
    // nothing to undo.
    const QString restoreDir = base + "morv-9/restore";
    QScopedPointer<CUpdateData> restores(restoreCatalogue(base));
    if (!restores->findUpdate(updateId))
        return QString();
    // Set before applyUpdate so the rollback after a kill is run with absencesExpected from
    // afterAStop.
    restores->absencesExpected = afterAStop;
    // The catalogue applies its own package from the restore directory with no checksum. The null
    // catalogue and empty restore directory mean no restore package is made for the rollback
    // itself.
    const QString error
        = restores->applyUpdate(updateId, QString(), restoreDir, base, nullptr, QString(), false, true);
    // removeUpdate runs only after a successful rollback, so a failed rollback keeps its record
    // for another try.
    return error.isEmpty() ? restores->removeUpdate(updateId, restoreDir, false) : error;
}

// The rollback with its report lines, as the automatic update prints them.
QString rollbackStepPrinting(const QString& base, QByteArray& printed)
{
    // Capture begins before the catalogue is read and ends after removeUpdate, so printed holds
    // the lines of both steps. Unlike rollbackStep, it does not check first that a record exists.
    StdoutCapture capture;
    const QString restoreDir = base + "morv-9/restore";
    QScopedPointer<CUpdateData> restores(restoreCatalogue(base));
    QString error
        = restores->applyUpdate(updateId, QString(), restoreDir, base, nullptr, QString(), true, true);
    if (error.isEmpty())
        error = restores->removeUpdate(updateId, restoreDir, false);
    printed = capture.finish();
    return error;
}

// What should stand after a rollback: the installation as it was, with what others added since
// (the paths added, what lies below them, and the directories named kept).
QMap<QString, QString> withAdditions(const QMap<QString, QString>& original,
    const QMap<QString, QString>& now, const QStringList& added, const QStringList& kept)
{
    // Starts from the original snapshot and copies from now every entry that equals an added path
    // or lies below one. The '/' keeps "morv-9/lib" from matching "morv-9/library". Kept
    // directories are copied with their present snapshot line.
    QMap<QString, QString> expected = original;
    for (auto it = now.constBegin(); it != now.constEnd(); ++it) {
        for (const QString& entry : added) {
            if (it.key() == entry || it.key().startsWith(entry + '/'))
                expected.insert(it.key(), it.value());
        }
        if (kept.contains(it.key()))
            expected.insert(it.key(), it.value());
    }
    return expected;
}

// The report lines of the kept directories, in the order given.
QByteArray keptLines(const QString& base, const QStringList& kept, const char* why)
{
    QByteArray lines;
    // The lines follow the order of kept, and tests compare them with the engine's output in that
    // order.
    for (const QString& directory : kept)
        lines += "   ... directory '" + QFile::encodeName(base + directory) + "' kept: " + why + '\n';
    return lines;
}

// The report lines that hold the text, in their order.
QByteArray linesWith(const QByteArray& printed, const QByteArray& text)
{
    QByteArray lines;
    // The piece after the last '\n' is empty, so it matches no non-empty text. Each line that
    // matches gets its '\n' back.
    for (const QByteArray& line : printed.split('\n')) {
        if (line.contains(text))
            lines += line + '\n';
    }
    return lines;
}

// The steps above in a child process of this test program: "--child apply BASE" or
// "--child rollback BASE".
int childMain(int argc, char* argv[])
{
    // argv[2] selects the step and argv[3] the base; any step other than "apply" runs the
    // rollback. The apply is verbose so a parent can follow its progress lines.
    QCoreApplication app(argc, argv);
    const QString step = QString::fromLocal8Bit(argv[2]);
    const QString base = QString::fromLocal8Bit(argv[3]);
    const QString error = step == "apply" ? applyStep(base, true) : rollbackStep(base);
    if (!error.isEmpty()) {
        // The error goes to stderr, which runAsOwner returns as the step's error text.
        fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    return 0;
}

// Runs a step through prefix (setpriv as "nobody") with a copy of this program in work, where
// that user can reach it wherever the build lies; the error text, empty on success.
QString runAsOwner(const QStringList& prefix, const QString& step, const QString& base, const QString& work)
{
    // The copy is made once per work directory and reused by the later steps of the same test.
    const QString program = work + "/roundtrip-child";
    if (!QFile::exists(program) && !QFile::copy(QCoreApplication::applicationFilePath(), program))
        return "cannot copy the test program";
    // In Qt's permission flags this is rwx for the owner and r-x for group and others, so the user
    // setpriv switches to can run the copy.
    QFile::setPermissions(program, QFileDevice::Permissions(0x7755));
    QProcess child;
    // The first prefix entry is the program to start; the rest are its arguments, with this
    // program's path and child arguments after them.
    QStringList arguments = prefix.mid(1);
    arguments << program << "--child" << step << base;
    child.start(prefix.first(), arguments);
    // Allows the child a full minute before the step counts as hung.
    if (!child.waitForFinished(60000))
        return "child did not finish";
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        return QString::fromLocal8Bit(child.readAllStandardError()).trimmed();
    return QString();
}

// The restore catalogue of an installation, set up in restoreDir as the update pages have it.
QString initRestores(CUpdateData& restores, const QString& restoreDir)
{
    // Sets up the catalogue in restoreDir with the same fileName and ext that restoreCatalogue
    // reads, and returns initUpdateDir's error text.
    restores.fileName = "restores.xml";
    restores.ext = ".rst";
    return restores.initUpdateDir("v1.02", restoreDir, false);
}

} // namespace

void tst_RoundTrip::makeInstallation(const QString& m)
{
    QByteArray binary;
    // 300000 bytes from a formula give a large file with varied content, unlike the short texts
    // elsewhere.
    for (int i = 0; i < 300000; ++i)
        binary.append(char((i * 7919) ^ (i >> 5)));
    QVERIFY(writeFile(m + "bin/tool", "tool v1", 0755));
    QVERIFY(writeFile(m + "bin/helper", "helper", 0775));
    QVERIFY(writeFile(m + "share/doc.txt", "documentation", 0644));
    QVERIFY(writeFile(m + "share/data.bin", binary, 0664));
    QVERIFY(writeFile(m + "share/.hidden", "secret", 0600));
    QVERIFY(QDir().mkpath(m + "share/empty-dir"));
    QVERIFY(writeFile(m + "lib/libx.so.1", "x1", 0644));
    QVERIFY(makeLink("libx.so.1", m + "lib/libx.so"));
    QVERIFY(makeLink("missing.so", m + "lib/dangling"));
    QVERIFY(makeLink("nowhere", m + "lib/kept-dangling"));
    QVERIFY(writeFile(m + "etc/conf", "conf", 0640));
    QVERIFY(makeLink("../share/doc.txt", m + "etc/oldlink"));
    QVERIFY(writeFile(m + "obsolete/a.txt", "a", 0644));
    QVERIFY(writeFile(m + "obsolete/sub/b", "b", 0755));
    QVERIFY(makeLink("a.txt", m + "obsolete/c"));
    // The subdirectory's mode is set after b is written into it, so the restricted mode cannot get
    // in the way of the write.
    QVERIFY(QFile::setPermissions(m + "obsolete/sub", QFileDevice::Permissions(0x7750)));
}

// One package that uses every list at once, applied and then rolled back from a catalogue re-read
// from disk.
void tst_RoundTrip::updateAndRollBack()
{
    QTemporaryDir dir;
    const QString base = dir.path() + "/base/";
    const QString m = base + "morv-9/";
    makeInstallation(m);
    const QString restoreDir = m + "restore";
    CUpdateData restores;
    QCOMPARE(initRestores(restores, restoreDir), QString());

    // The same filtering as installedTree, written out inline.
    auto original = snapshot(base);
    for (auto it = original.begin(); it != original.end();)
        it = it.key().startsWith("morv-9/restore") ? original.erase(it) : it + 1;

    const QString src = dir.path() + "/src/";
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
    QVERIFY(QDir().mkpath(tmp));
    // The lists in argument order: contents with their sources, conditional contents with theirs,
    // removals, conditions, permissions, link paths, link targets and a carried list. The
    // assertions below show data.bin, which exists, replaced and the missing "absent" never made.
    // They also show optional/x, below a condition path, never made.
    QCOMPARE(server.makeUpdateBundle(tmp, "042", false, false, "2025-10-01", "Round trip",
                 {"morv-9/bin/tool", "morv-9/share/doc.txt:7755", "morv-9/share/new.txt",
                     "morv-9/newdir/deep/file", "morv-9/etc/oldlink", "morv-9/share/.hidden",
                     "morv-9/lib/libx.so.2", "morv-9/optional/x"},
                 {src + "tool", src + "doc.txt", src + "new.txt", src + "deep", src + "oldlink",
                     src + "hidden", src + "libx.so.2", src + "optional"},
                 {"morv-9/share/data.bin", "morv-9/share/absent"}, {src + "data.bin", src + "absent"},
                 {"morv-9/obsolete", "morv-9/lib/dangling", "morv-9/bin/helper"},
                 {"morv-9/not-installed", ":", "morv-9/optional/", ":"},
                 {"morv-9/share:exe", "morv-9/lib/libx.so.1:6600"},
                 {"morv-9/lib/libx.so", "morv-9/lib/libnew.so", "morv-9/etc/conf"},
                 {"libx.so.2", m + "lib/libx.so.2", "../share/doc.txt"}, {"carried"}, "Notice", false),
        QString());
    const CUpdateItem* update = server.findUpdate("042");
    QVERIFY(update);

    QCOMPARE(server.applyUpdate("042", update->checksum, tmp, base, &restores, restoreDir, false, false),
        QString());

    // The update did what it says.
    QCOMPARE(readFile(m + "bin/tool"), QByteArray("tool v2"));
    // The sources are all 0644, so each mode checked here comes from the update, not from its
    // source file.
    QCOMPARE(modeOf(m + "bin/tool"), 0775);
    QCOMPARE(modeOf(m + "share/doc.txt"), 0775);
    QCOMPARE(modeOf(m + "share/.hidden"), 0775);
    QCOMPARE(modeOf(m + "lib/libx.so.1"), 0600);
    QCOMPARE(readFile(m + "share/data.bin"), QByteArray("replaced data"));
    QVERIFY(!QFileInfo::exists(m + "share/absent"));
    QVERIFY(!QFileInfo::exists(m + "optional"));
    QVERIFY(!QFileInfo::exists(m + "obsolete"));
    QVERIFY(!QFileInfo::exists(m + "bin/helper"));
    // exists() follows links and already reports false for a dangling link, so isSymLink is the
    // check that the link itself is gone.
    QVERIFY(!QFileInfo(m + "lib/dangling").isSymLink());
    QCOMPARE(engine::linkText(m + "lib/libx.so"), QString("libx.so.2"));
    QCOMPARE(engine::linkText(m + "lib/libnew.so"), QString("libx.so.2"));
    QCOMPARE(engine::linkText(m + "etc/conf"), QString("../share/doc.txt"));
    QVERIFY(!QFileInfo(m + "etc/oldlink").isSymLink());
    QCOMPARE(readFile(m + "newdir/deep/file"), QByteArray("deep"));

    // The restore package is recorded, and a removal checks it against its sum.
    QCOMPARE(restores.n_updates(), 1);
    // A second catalogue read from restores.xml shows the record was written to disk, carrying the
    // update's description and message.
    CUpdateData reread;
    reread.fileName = "restores.xml";
    reread.ext = ".rst";
    QCOMPARE(reread.readUpdates(restoreDir + "/restores.xml"), QString());
    QCOMPARE(reread.n_updates(), 1);
    QCOMPARE(reread.items.first()->description, QString("Round trip"));
    QCOMPARE(reread.items.first()->message, QString("Notice"));
    QCOMPARE(
        reread.applyUpdate("042", QString(), restoreDir, base, nullptr, QString(), false, true), QString());

    auto after = snapshot(base);
    for (auto it = after.begin(); it != after.end();)
        it = it.key().startsWith("morv-9/restore") ? after.erase(it) : it + 1;
    // The final snapshot must match the original, modes and link texts included. The directories
    // the update made must be gone, and the removed obsolete tree back with its restricted
    // subdirectory.
    QCOMPARE(after, original);
}

// Each row is a tree, the four package lists, and snapshot lines that some paths must show once
// the update is applied.
void tst_RoundTrip::rollBackIsIdentical_data()
{
    QTest::addColumn<QStringList>("tree");
    QTest::addColumn<QStringList>("contents");
    QTest::addColumn<QStringList>("removals");
    QTest::addColumn<QStringList>("links");
    QTest::addColumn<QStringList>("permissions");
    QTest::addColumn<QStringList>("updated"); // "PATH=snapshot line" after the update
    QTest::addColumn<bool>("asOwner"); // run as an unprivileged owner of the tree

    const QStringList none;
    QTest::newRow("file becomes a directory")
        << QStringList {"f morv-9/x 0640 old file", "f morv-9/y 0644 y"}
        << QStringList {"morv-9/x/a:dat=inside"} << QStringList {"morv-9/x"} << none << none
        << QStringList {"morv-9/x=dir 755"} << false;
    // The expected line spells the content in hex, computed with toHex so the row can show the
    // text itself.
    QTest::newRow("directory becomes a file")
        << QStringList {"d morv-9/d 0750", "f morv-9/d/a 0644 a", "f morv-9/d/sub/b 0600 b",
               "l morv-9/d/sub/l ../a"}
        << QStringList {"morv-9/d:dat=now a file"} << QStringList {"morv-9/d"} << none << none
        << QStringList {"morv-9/d=file 664 " + QString::fromLatin1(QByteArray("now a file").toHex())}
        << false;
    QTest::newRow("directory link becomes a directory")
        << QStringList {"d morv-9/real 0755", "f morv-9/real/a 0644 real a", "l morv-9/dl real"}
        << QStringList {"morv-9/dl/a:dat=own a"} << QStringList {"morv-9/dl"} << none << none
        << QStringList {"morv-9/dl=dir 755"} << false;
    QTest::newRow("new file below a file in the way")
        << QStringList {"f morv-9/w 0644 w"} << QStringList {"morv-9/w/deep/x:dat=x"}
        << QStringList {"morv-9/w"} << none << none << QStringList {"morv-9/w=dir 755"} << false;
    // b is a second name of a's file. After the update b must still read "shared" with mode 640,
    // so the update may not write through the shared file.
    QTest::newRow("hard-linked pair: the other name keeps its mode")
        << QStringList {"f morv-9/a 0640 shared", "h morv-9/b morv-9/a"} << QStringList {"morv-9/a:exe=new"}
        << none << none << none
        << QStringList {"morv-9/b=file 640 " + QString::fromLatin1(QByteArray("shared").toHex())} << false;
    QTest::newRow("leading colon: applied and saved")
        << QStringList {"f morv-9/etc/conf 0600 conf"} << QStringList {":morv-9/etc/conf=new"} << none << none
        << none << QStringList {"morv-9/etc/conf=file 664 " + QString::fromLatin1(QByteArray("new").toHex())}
        << false;
    // The rollback must bring back each original link text: absolute, "./", "../" and one whose
    // target does not exist.
    QTest::newRow("absolute and relative link texts")
        << QStringList {"f morv-9/x 0644 x", "l morv-9/sh /bin/sh", "l morv-9/dot ./x",
               "l morv-9/up ../morv-9/x", "l morv-9/gone /nowhere/at/all"}
        << none << none << QStringList {"morv-9/sh=x", "morv-9/dot=x", "morv-9/up=x", "morv-9/gone=x"} << none
        << QStringList {"morv-9/sh=link -> x", "morv-9/dot=link -> x"} << false;
    QTest::newRow("modes an administrator cannot tell by access")
        << QStringList {"f morv-9/ro 0444 ro", "f morv-9/rx 0555 rx", "f morv-9/none 0000 none",
               "d morv-9/private 0700", "f morv-9/private/p 0600 p"}
        << QStringList {"morv-9/ro:dat=1", "morv-9/rx:dat=2", "morv-9/none:dat=3", "morv-9/private/p:dat=4"}
        << none << none << QStringList {"morv-9/private:7775"} << QStringList {"morv-9/private=dir 775"}
        << false;
    // Runs as the tree's owner so that access checks answer as for a user, including a directory
    // without write permission whose mode the update changes.
    QTest::newRow("read-only files and a private directory, as their owner")
        << QStringList {"f morv-9/ro 0444 ro", "f morv-9/r 0400 r", "d morv-9/private 0700",
               "f morv-9/private/p 0600 p", "d morv-9/shut 0500", "f morv-9/shut/s 0444 s"}
        << QStringList {"morv-9/ro:dat=1", "morv-9/r:exe=2", "morv-9/private/p:dat=3",
               "morv-9/private/new:dat=4"}
        << none << none << QStringList {"morv-9/shut:7775"}
        << QStringList {"morv-9/shut=dir 775", "morv-9/r=file 775 32"} << true;
}

void tst_RoundTrip::rollBackIsIdentical()
{
    QFETCH(QStringList, tree);
    QFETCH(QStringList, contents);
    QFETCH(QStringList, removals);
    QFETCH(QStringList, links);
    QFETCH(QStringList, permissions);
    QFETCH(QStringList, updated);
    QFETCH(bool, asOwner);

    QStringList prefix;
    // Only a root run switches users. A run that is not root already works as an unprivileged
    // owner and runs the steps in-process.
    if (asOwner && ::geteuid() == 0) {
        if (QStandardPaths::findExecutable("setpriv").isEmpty())
            QSKIP("running as root and setpriv is missing: cannot run as \"nobody\"");
        prefix << "setpriv"
               << "--reuid=nobody"
               << "--regid=nogroup"
               << "--clear-groups"
               << "--";
    }
    QTemporaryDir dir;
    const QString base = dir.path() + "/base/";
    QVERIFY(makeTree(base, tree));
    CUpdateData restores;
    QCOMPARE(initRestores(restores, base + "morv-9/restore"), QString());
    QCOMPARE(makePackage(base, dir.path(), {contents, removals, links, permissions}), QString());
    const auto original = installedTree(base);

    if (!prefix.isEmpty()) {
        // The engine runs as the owner of a copy: access() then answers as for a user.
        QVERIFY(run("chown", {"-R", "nobody:nogroup", dir.path()}));
        QCOMPARE(runAsOwner(prefix, "apply", base, dir.path()), QString());
    } else {
        QCOMPARE(applyStep(base, false), QString());
    }
    const auto changed = installedTree(base);
    // Only the listed paths are checked. A missing path yields an empty value and fails the
    // comparison.
    for (const QString& line : updated)
        QCOMPARE(changed.value(line.section('=', 0, 0)), line.section('=', 1));

    if (!prefix.isEmpty())
        QCOMPARE(runAsOwner(prefix, "rollback", base, dir.path()), QString());
    else
        QCOMPARE(rollbackStep(base), QString());
    QCOMPARE(installedTree(base), original);
}

// A second apply of an installed update must be refused and must leave the first restore package
// alone, so the rollback can still use it.
void tst_RoundTrip::reapplyKeepsTheRestorePoint()
{
    QTemporaryDir dir;
    const QString base = dir.path() + "/base/";
    QVERIFY(makeTree(base, {"f morv-9/a 0644 one", "f morv-9/b 0644 two"}));
    CUpdateData restores;
    QCOMPARE(initRestores(restores, base + "morv-9/restore"), QString());
    QCOMPARE(makePackage(base, dir.path(), {{"morv-9/a:dat=changed"}, {"morv-9/b"}, {}, {}}), QString());
    const auto original = installedTree(base);
    // Read before the apply so the test can show that the apply writes a restore package different
    // from what was there.
    const QByteArray firstRestore = readFile(base + "morv-9/restore/042.rst");

    QCOMPARE(applyStep(base, false), QString());
    const QByteArray restorePackage = readFile(base + "morv-9/restore/042.rst");
    QVERIFY(restorePackage != firstRestore);
    // The refusal must leave the restore package byte for byte as the first apply wrote it.
    QCOMPARE(applyStep(base, false),
        QString("Update 042 is already installed: remove it before applying it again"));
    QCOMPARE(readFile(base + "morv-9/restore/042.rst"), restorePackage);

    QCOMPARE(rollbackStep(base), QString());
    QCOMPARE(installedTree(base), original);
}

// The child is killed just after the occurrence-th progress line that starts with killAfter. The
// 400 files give enough "file" lines for a kill at the 300th to land late.
void tst_RoundTrip::killedApplyRollsBack_data()
{
    QTest::addColumn<QString>("killAfter"); // the line that the kill follows
    QTest::addColumn<int>("occurrence");
    QTest::newRow("while the restore package is made") << " --- creating restore package" << 1;
    QTest::newRow("right after the restore point") << " --- done" << 1;
    QTest::newRow("after the removals") << "   ... directory '" << 1;
    QTest::newRow("early in the contents") << "   ... file '" << 3;
    QTest::newRow("late in the contents") << "   ... file '" << 300;
}

// Each package touches 400 files, adds 400 new ones, removes a directory and a file, retargets a
// link and sets a permission, so a kill can land amid any kind of step.
void tst_RoundTrip::killedApplyRollsBack()
{
    QFETCH(QString, killAfter);
    QFETCH(int, occurrence);
    QTemporaryDir dir;
    const QString base = dir.path() + "/base/";
    QStringList tree {
        "d morv-9/old 0750", "f morv-9/old/x 0600 x", "l morv-9/lnk /bin/sh", "f morv-9/type 0644 file"};
    QStringList contents {"morv-9/type/inner:dat=dir now"};
    for (int i = 0; i < 400; ++i) {
        // Every third file is made 0755 and the rest 0644: f0 gets 0755 and f1 gets 0644.
        tree << QString("f morv-9/pkg/f%1 0%2 before %1").arg(i).arg(i % 3 ? 644 : 755);
        contents << QString("morv-9/pkg/f%1:dat=after %1").arg(i)
                 << QString("morv-9/new/n%1:exe=new %1").arg(i);
    }
    QVERIFY(makeTree(base, tree));
    CUpdateData restores;
    QCOMPARE(initRestores(restores, base + "morv-9/restore"), QString());
    QCOMPARE(makePackage(base, dir.path(),
                 {contents, {"morv-9/old", "morv-9/type"}, {"morv-9/lnk=elsewhere"}, {"morv-9/pkg:7700"}}),
        QString());
    const auto original = installedTree(base);

    QProcess child;
    // The child is this same program in --child mode; its verbose apply prints the progress lines
    // read below.
    child.start(QCoreApplication::applicationFilePath(), {"--child", "apply", base});
    QVERIFY(child.waitForStarted());
    int seen = 0;
    QByteArray pending;
    // Lines are read until enough matches are seen. The loop stops early if the child exits or
    // prints nothing for 30 seconds, and then the count check fails.
    while (seen < occurrence && child.state() == QProcess::Running) {
        if (!child.canReadLine() && !child.waitForReadyRead(30000))
            break;
        while (seen < occurrence && child.canReadLine()) {
            if (QString::fromLatin1(child.readLine()).startsWith(killAfter))
                ++seen;
        }
    }
    QCOMPARE(seen, occurrence);
    // The kill follows the matching line at once, but the child may have gone on a little before
    // it arrives.
    child.kill();
    QVERIFY(child.waitForFinished(30000));
    // A crash exit shows the kill stopped the child before it could finish the apply.
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);

    // The rollback is run as after a stop, with absencesExpected set, since the stopped apply left
    // parts undone.
    QCOMPARE(rollbackStep(base, true), QString());
    QCOMPARE(installedTree(base), original);
}

// The conditions exclude morv-9/opt/B (morv-9/opt/A is missing), but the applier still removes
// what the package names below it: the restore package saves that removal too.
void tst_RoundTrip::removalBelowAnExcludedPrefixComesBack()
{
    QTemporaryDir dir;
    const QString base = dir.path() + "/base/";
    QVERIFY(makeTree(base, {"f morv-9/opt/B/keep.txt 0644 kept", "f morv-9/opt/B/other 0644 other"}));
    CUpdateData restores;
    QCOMPARE(initRestores(restores, base + "morv-9/restore"), QString());
    QVERIFY(writeFile(dir.path() + "/src/x", "x", 0644));
    QVERIFY(writeFile(dir.path() + "/src/b", "b", 0644));
    const QString tmp = base + "morv-9/restore/tmp";
    QVERIFY(QDir().mkpath(tmp));
    CUpdateData server;
    // Conditions: morv-9/opt/A missing, then ":" separators around morv-9/opt/B/. Among other
    // things, the content meant for morv-9/opt/B/other must be skipped.
    QCOMPARE(server.makeUpdateBundle(tmp, updateId, false, false, "2025-10-01", "Conditional",
                 {"morv-9/x:dat", "morv-9/opt/B/other:dat"}, {dir.path() + "/src/x", dir.path() + "/src/b"},
                 {}, {}, {"morv-9/opt/B/keep.txt"}, {"morv-9/opt/A", ":", "morv-9/opt/B/", ":"}, {}, {}, {},
                 {}, QString(), false),
        QString());
    const auto original = installedTree(base);

    QCOMPARE(applyStep(base, false), QString());
    QVERIFY(!QFile::exists(base + "morv-9/opt/B/keep.txt"));
    QCOMPARE(readFile(base + "morv-9/opt/B/other"), QByteArray("other"));
    QCOMPARE(readFile(base + "morv-9/x"), QByteArray("x"));
    QCOMPARE(rollbackStep(base), QString());
    QCOMPARE(installedTree(base), original);
}

// Every row's update also links morv-9/lib/current into the directory it makes. The added column
// makes entries once the update is applied, and kept names the directories expected to stay.
void tst_RoundTrip::rollBackKeepsWhatOthersAdded_data()
{
    QTest::addColumn<QStringList>("tree");
    QTest::addColumn<QStringList>("contents");
    QTest::addColumn<QStringList>("removals");
    QTest::addColumn<QStringList>("added"); // entries made after the update, as tree lines
    QTest::addColumn<QStringList>("kept"); // directories of the update that stay, deepest first
    QTest::addColumn<QString>("error"); // "%B" stands for the base directory

    const QStringList tree {"f morv-9/bin/tool 0755 tool"};
    const QStringList contents {"morv-9/lib/v1/x:dat=x", "morv-9/share/new.txt:dat=new"};
    const QStringList none;
    QTest::newRow("nothing added: every directory the update made goes")
        << tree << contents << none << none << none << QString();
    QTest::newRow("files added beside the update's: their directories stay")
        << tree << contents << none
        << QStringList {"f morv-9/lib/mine.txt 0644 mine", "f morv-9/share/keep.txt 0600 keep"}
        << QStringList {"morv-9/lib", "morv-9/share"} << QString();
    QTest::newRow("a file in the nested new directory: both levels stay, the other directory goes")
        << tree << contents << none << QStringList {"f morv-9/lib/v1/notes 0644 notes"}
        << QStringList {"morv-9/lib/v1", "morv-9/lib"} << QString();
    QTest::newRow("a link and an empty directory added: they stay")
        << tree << contents << none
        << QStringList {"l morv-9/share/mine ../bin/tool", "d morv-9/lib/v1/own 0700"}
        << QStringList {"morv-9/lib/v1", "morv-9/lib", "morv-9/share"} << QString();
    // The added file keeps the update's directory w, so the rollback reports that the original
    // file cannot come back.
    QTest::newRow("a file added where the update turned a file into a directory: it stays, the old file "
                  "cannot come back")
        << QStringList {"f morv-9/w 0644 w"} << QStringList {"morv-9/w/deep/x:dat=x"}
        << QStringList {"morv-9/w"} << QStringList {"f morv-9/w/deep/user 0644 user"}
        << QStringList {"morv-9/w/deep", "morv-9/w"}
        << QStringLiteral("1 file cannot be restored: Cannot restore file '%Bmorv-9/w': the update made it a "
                          "directory, which holds what the update did not make: '%Bmorv-9/w/deep/user'. Once "
                          "that is moved out of '%Bmorv-9/w', the file can be restored");
}

// A rollback takes out the files and links that the update made, then each directory that it
// made while it is empty: what others put there stays, with its directories.
void tst_RoundTrip::rollBackKeepsWhatOthersAdded()
{
    QFETCH(QStringList, tree);
    QFETCH(QStringList, contents);
    QFETCH(QStringList, removals);
    QFETCH(QStringList, added);
    QFETCH(QStringList, kept);
    QFETCH(QString, error);

    QTemporaryDir dir;
    const QString base = dir.path() + "/base/";
    QVERIFY(makeTree(base, tree));
    CUpdateData restores;
    QCOMPARE(initRestores(restores, base + "morv-9/restore"), QString());
    // The update also links into a directory that it makes.
    QCOMPARE(makePackage(base, dir.path(), {contents, removals, {"morv-9/lib/current=v1"}, {}}), QString());
    const auto original = installedTree(base);
    QCOMPARE(applyStep(base, false), QString());
    QVERIFY(makeTree(base, added));
    const auto withUsersFiles = installedTree(base);

    QByteArray printed;
    // "%B" becomes the base directory before the comparison.
    QCOMPARE(rollbackStepPrinting(base, printed), QString(error).replace("%B", base));
    QStringList addedPaths;
    for (const QString& line : added)
        addedPaths << line.section(' ', 1, 1);
    QCOMPARE(installedTree(base), withAdditions(original, withUsersFiles, addedPaths, kept));
    // The kept lines must appear in the printed report, in the order of kept and with this reason.
    const QByteArray keptReport = keptLines(base, kept, "it holds files that the update did not make");
    QCOMPARE(linesWith(printed, "' kept: "), keptReport);
    // A directory kept for others' files must not show up as a failed removal.
    QVERIFY2(!printed.contains("!!! cannot remove"), printed.constData());
}

// addedList is the update's own list of what it added; without it, nothing tells the update's
// entries from others'.
void tst_RoundTrip::restorePackageNamingADirectoryOnly_data()
{
    QTest::addColumn<QStringList>("addedList"); // what the update added, kept at its installation
    QTest::addColumn<QStringList>("added"); // after the update, as tree lines; "e DIR" empties DIR
    QTest::addColumn<QStringList>("kept"); // directories that stay, deepest first
    QTest::addColumn<QStringList>("removed"); // the directories reported removed, in order

    const QStringList none;
    const QStringList list {"morv-9/lib/v1/x", "morv-9/lib/current", "morv-9/lib/v1", "morv-9/lib"};
    const QStringList both {"morv-9/lib/v1", "morv-9/lib"};
    QTest::newRow("no list, only the update's files: the directory goes whole")
        << none << none << none << both;
    QTest::newRow(
        "no list, a file of the user's: nothing tells it from the update's, the directory goes whole")
        << none << QStringList {"f morv-9/lib/mine 0644 m"} << none << both;
    QTest::newRow("no list, an empty directory goes")
        << none << QStringList {"e morv-9/lib"} << none << QStringList {"morv-9/lib"};
    QTest::newRow("the list, only the update's files: all of it goes") << list << none << none << both;
    QTest::newRow("the list, a file of the user's: the update's go, the user's stays with its directory")
        << list << QStringList {"f morv-9/lib/mine 0644 m"} << QStringList {"morv-9/lib"}
        << QStringList {"morv-9/lib/v1"};
    QTest::newRow("the list, a file of the user's in a nested directory: both levels stay")
        << list << QStringList {"f morv-9/lib/v1/mine 0644 m"} << both << none;
}

// A restore package that names a directory the update made and nothing of what the update put
// in it (a publisher's, or one of an earlier version) takes out what the list kept at the
// update's installation names, and what others put there stays; without a list, nothing tells
// the update's entries from others', and the directory goes whole.
void tst_RoundTrip::restorePackageNamingADirectoryOnly()
{
    QFETCH(QStringList, addedList);
    QFETCH(QStringList, added);
    QFETCH(QStringList, kept);
    QFETCH(QStringList, removed);

    QTemporaryDir dir;
    const QString base = dir.path() + "/base/";
    const QString restoreDir = base + "morv-9/restore";
    QVERIFY(makeTree(base, {"f morv-9/bin/tool 0755 tool"}));
    CUpdateData restores;
    QCOMPARE(initRestores(restores, restoreDir), QString());
    const auto original = installedTree(base);
    // The update as it was applied, and its restore package naming only the directory.
    QVERIFY(makeTree(base, {"f morv-9/lib/v1/x 0664 x", "l morv-9/lib/current v1"}));
    // The restore package is made directly in the restore directory with one removal, morv-9/lib.
    // The rollback finds it through the catalogue re-read there.
    QCOMPARE(restores.makeUpdateBundle(restoreDir, updateId, false, false, "2025-10-01", "Round trip", {}, {},
                 {}, {}, {"morv-9/lib"}, {}, {}, {}, {}, {}, QString(), false),
        QString());
    // The list is written one path to a line, with a final newline, under the update's id with
    // ".added".
    if (!addedList.isEmpty())
        QVERIFY(writeFile(restoreDir + "/" + updateId + ".added", addedList.join('\n').toUtf8() + '\n'));
    QStringList addedPaths;
    for (const QString& entry : added) {
        if (entry.startsWith("e ")) {
            // "e DIR" removes the directory with everything in it and makes it again empty.
            QVERIFY(QDir(base + entry.mid(2)).removeRecursively() && QDir().mkpath(base + entry.mid(2)));
        } else {
            QVERIFY(makeTree(base, {entry}));
            addedPaths << entry.section(' ', 1, 1);
        }
    }
    const auto withUsersFiles = installedTree(base);

    QByteArray printed;
    QCOMPARE(rollbackStepPrinting(base, printed), QString());
    // What others put there stays only where a directory stays for it.
    QCOMPARE(installedTree(base),
        withAdditions(original, withUsersFiles, kept.isEmpty() ? QStringList() : addedPaths, kept));
    QByteArray directoryLines;
    for (const QString& directory : removed)
        directoryLines += "   ... directory '" + QFile::encodeName(base + directory) + "' removed\n";
    directoryLines += keptLines(base, kept, "it holds files that the update did not make");
    QCOMPARE(linesWith(printed, "directory '"), directoryLines);
}

void tst_RoundTrip::rollbackLeavesWhatIsAsItWas_data()
{
    // Each row blocks writes to share: as root by chattr +i, as owner by a mode without write.
    QTest::addColumn<bool>("asOwner"); // else as root, with the directory made immutable
    QTest::addColumn<QString>("reason");
    QTest::newRow("an immutable directory") << false << "Operation not permitted";
    QTest::newRow("a directory without write permission in a user's installation")
        << true << "Permission denied";
}

// The update fails on its first file, where nothing can be written: its rollback finds every
// saved file as the restore package holds it and the new one never made, leaves them alone and
// succeeds, where writing them again would fail on each.
void tst_RoundTrip::rollbackLeavesWhatIsAsItWas()
{
    QFETCH(bool, asOwner);
    QFETCH(QString, reason);
    QStringList prefix;
    if (asOwner && ::geteuid() == 0) {
        if (QStandardPaths::findExecutable("setpriv").isEmpty())
            QSKIP("running as root and setpriv is missing: cannot run as \"nobody\"");
        prefix << "setpriv"
               << "--reuid=nobody"
               << "--regid=nogroup"
               << "--clear-groups"
               << "--";
    }
    QTemporaryDir dir;
    const QString base = dir.path() + "/base/";
    const QString share = base + "morv-9/share";
    QVERIFY(makeTree(base,
        {"f morv-9/bin/tool 0755 tool", "f morv-9/share/f1 0644 one", "f morv-9/share/f2 0664 two",
            "f morv-9/share/f3 0600 three"}));
    CUpdateData restores;
    QCOMPARE(initRestores(restores, base + "morv-9/restore"), QString());
    QCOMPARE(makePackage(base, dir.path(),
                 {{"morv-9/share/f1=new one", "morv-9/share/f2=new two", "morv-9/share/f3:exe=new three",
                      "morv-9/share/new=new"},
                     {}, {}, {}}),
        QString());
    if (!prefix.isEmpty())
        QVERIFY(run("chown", {"-R", "nobody:nogroup", dir.path()}));
    // The guard makes share writable again however the test ends, so the temporary directory can
    // be deleted.
    auto writable = qScopeGuard([&] {
        if (asOwner)
            QFile::setPermissions(share, QFileDevice::Permissions(0x7755));
        else
            run("chattr", {"-i", share});
    });
    // In Qt's permission flags this is read and execute for everyone and no write, so nothing in
    // share can be created or replaced.
    if (asOwner)
        QVERIFY(QFile::setPermissions(share, QFileDevice::Permissions(0x5555)));
    else if (!run("chattr", {"+i", share}))
        QSKIP("chattr +i does not work on this file system: no directory can be made immutable");
    // Taken after share is locked, so share's locked state belongs to what the rollback must leave
    // as it is.
    const auto original = installedTree(base);

    // The update must stop on its first file, f1, with the system's reason for the failed open.
    const QString failure = "Cannot open file '" + share + "/f1' for writing: " + reason;
    QCOMPARE(
        prefix.isEmpty() ? applyStep(base, false) : runAsOwner(prefix, "apply", base, dir.path()), failure);
    QCOMPARE(
        prefix.isEmpty() ? rollbackStep(base) : runAsOwner(prefix, "rollback", base, dir.path()), QString());
    QCOMPARE(installedTree(base), original);
}

void tst_RoundTrip::failedPermissionChange_data()
{
    QTest::addColumn<QString>("word");
    QTest::addColumn<QString>("error"); // "%B" stands for the base directory
    QTest::newRow("an immutable file asked for another mode: the failure is named")
        << "exe"
        << "Cannot set permissions of '%Bmorv-9/share/fixed': Operation not permitted";
    // "6644" asks for the mode the file already has, so no change is attempted and the immutable
    // flag never comes into play.
    QTest::newRow("an immutable file that has the mode asked for: nothing to change") << "6644" << QString();
}

// A permission that cannot be set fails the update as a file that cannot be written does.
void tst_RoundTrip::failedPermissionChange()
{
    QFETCH(QString, word);
    QFETCH(QString, error);
    QTemporaryDir dir;
    const QString base = dir.path() + "/base/";
    const QString fixed = base + "morv-9/share/fixed";
    QVERIFY(makeTree(base, {"f morv-9/bin/tool 0755 tool", "f morv-9/share/fixed 0644 fixed"}));
    CUpdateData restores;
    QCOMPARE(initRestores(restores, base + "morv-9/restore"), QString());
    QCOMPARE(makePackage(base, dir.path(), {{}, {}, {}, {"morv-9/share/fixed:" + word}}), QString());
    // The guard clears the immutable flag on exit, so the temporary directory can be deleted.
    auto mutableAgain = qScopeGuard([&] { run("chattr", {"-i", fixed}); });
    if (!run("chattr", {"+i", fixed}))
        QSKIP("chattr +i does not work on this file system: no file can be made immutable");
    QCOMPARE(applyStep(base, false), QString(error).replace("%B", base));
    // In both rows the file keeps its mode 0644.
    QCOMPARE(modeOf(fixed), 0644);
}

// An update package's own removal of a directory takes it whole, whoever made what is in it.
void tst_RoundTrip::updateRemovesADirectoryWhole()
{
    QTemporaryDir dir;
    const QString base = dir.path() + "/base/";
    // The directory holds a file, a nested private file and a link, to show that the removal takes
    // all of them.
    QVERIFY(makeTree(base,
        {"f morv-9/bin/tool 0755 tool", "f morv-9/old/a 0644 a", "f morv-9/old/sub/mine 0600 mine",
            "l morv-9/old/l a"}));
    CUpdateData restores;
    QCOMPARE(initRestores(restores, base + "morv-9/restore"), QString());
    QCOMPARE(makePackage(base, dir.path(), {{}, {"morv-9/old"}, {}, {}}), QString());
    const auto original = installedTree(base);
    QCOMPARE(applyStep(base, false), QString());
    QVERIFY(!QFileInfo::exists(base + "morv-9/old"));
    QCOMPARE(rollbackStep(base), QString());
    QCOMPARE(installedTree(base), original);
}

// Cleaning must drop unrecorded restore packages and temporary copies and keep everything else in
// the restore directory.
void tst_RoundTrip::leftoversAreCleaned()
{
    QTemporaryDir dir;
    const QString restoreDir = dir.path() + "/restore";
    CUpdateData restores;
    QCOMPARE(initRestores(restores, restoreDir), QString());
    // The record lives only in memory: 011 is recorded for cleanRestoreDir without being written
    // to restores.xml.
    auto* recorded = new CUpdateItem;
    recorded->id = "011";
    recorded->date = "2025-01-01";
    restores.items.append(recorded);
    for (const QString& name : QStringList {"011.rst", "012.rst", "restores.xml.Ab12Cd", "013.rst.XyZ123",
             "update.log", "restores.xml.back", "notes.txt"})
        QVERIFY(writeFile(restoreDir + "/" + name, "x"));
    QVERIFY(QDir().mkpath(restoreDir + "/tmp"));

    restores.cleanRestoreDir(restoreDir);
    // 012.rst, the unrecorded package, and the two names with a suffix are gone. restores.xml
    // comes from initRestores.
    QCOMPARE(QDir(restoreDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
        QStringList({"011.rst", "notes.txt", "restores.xml", "restores.xml.back", "tmp", "update.log"}));

    // Packages that no killed run can leave are a damaged record, and may be the only way
    // back: an older one, or more than one, stay.
    for (const QString& name : QStringList {"010.rst", "012.rst", "013.rst"})
        QVERIFY(writeFile(restoreDir + "/" + name, "x"));
    restores.cleanRestoreDir(restoreDir);
    // With three unrecorded packages, 010 older than the record and two newer, none is removed.
    QCOMPARE(QDir(restoreDir).entryList({"*.rst"}, QDir::Files),
        QStringList({"010.rst", "011.rst", "012.rst", "013.rst"}));
}

int main(int argc, char* argv[])
{
    // New directories take their mode from the umask; the expected modes are those of umask 022,
    // whatever the umask of the caller.
    ::umask(022);
    // Child mode takes exactly four arguments and runs before the test object exists, so a child
    // runs one step and nothing else.
    if (argc == 4 && std::strcmp(argv[1], "--child") == 0)
        return childMain(argc, argv);
    QCoreApplication app(argc, argv);
    tst_RoundTrip test;
    // Sets the source path QTest uses to find test data, before the tests run.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_roundtrip.moc"
