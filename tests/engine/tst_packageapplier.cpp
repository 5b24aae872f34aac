/*
 * Tests the update-package applier in CUpdateData. Each test describes a package as a Package,
 * saves its bytes under restore/tmp in a fresh temporary base directory, and runs applyUpdate. It
 * then checks the returned error text, the report written to a QTextEdit display, and the files,
 * links and modes left on disk. init builds the temporary tree, the display and the catalogue
 * before every test function, and cleanup deletes them, so no test sees another's files. The cases
 * cover MD5 checking, condition groups, content permissions, links, removals, partial failures,
 * damaged content, and paths that leave the base or reach into the restore directory.
 */
#include "common/engine/packagetestutil.h"
#include "common/filesums.h"

#include "engine/setup_nofollowtree.h"
#include "engine/setup_updatedata.h"
#include "engine/setup_updateitem.h"

#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>

using namespace packagetest;

namespace {

// In-memory description of an update package. Tests build it with aggregate initialisation by
// position, so in Package {{}, {}, {}, {}, {}, {{"morv-9/a", "new"}}, {}} the sixth slot is
// contents. The field order must stay as it is.
struct Package {
    QStringList removeList;
    QStringList conditionList;
    QStringList permissionList;
    QStringList linkList;
    QStringList targetList;
    // Each pair is an entry name and its raw body. The name is a path, optionally followed by
    // ":word" for the permission. condContents entries are applied only to files that already
    // exist (see conditionalContentNeedsExistingFile).
    QList<QPair<QString, QByteArray>> contents;
    QList<QPair<QString, QByteArray>> condContents;

    // Serialises the package through GoldenPackage in a fixed order: header fields, the five path
    // lists, an empty list, the names of contents, the names of condContents, and then every body.
    // The applier can pair the n-th body with the n-th name only because names and bodies share
    // this order, which excludedContentKeepsAlignment relies on.
    QByteArray bytes() const
    {
        GoldenPackage golden;
        // The header values and the empty list after targetList never vary between tests. Only the
        // path lists and the contents change.
        golden.int32(2)
            .text("100")
            .text("2025-09-01")
            .text("desc")
            .text("")
            .list(removeList)
            .list(conditionList)
            .list(permissionList)
            .list(linkList)
            .list(targetList)
            .list({});
        QStringList entries;
        for (const auto& content : contents)
            entries << content.first;
        golden.list(entries);
        // entries is reused, so it is cleared here to keep the unconditional names out of the
        // conditional list.
        entries.clear();
        for (const auto& content : condContents)
            entries << content.first;
        golden.list(entries);
        // All unconditional bodies come first, then the conditional ones, matching the order of
        // the two name lists written above.
        for (const auto& content : contents)
            golden.content(content.second);
        for (const auto& content : condContents)
            golden.content(content.second);
        return golden.bytes;
    }
};

// A package that writes morv-9/a and carries entry in the list named by list.
Package withEntry(const QString& list, const QString& entry)
{
    // Every package from here also writes morv-9/a as "new", so a caller can check that a refused
    // package left morv-9/a at its earlier content.
    Package package;
    package.contents = {{"morv-9/a", "new"}};
    // "content" adds a second content with body "evil", "remove" and "link" fill those lists, and
    // any other word, such as "permission", fills permissionList. The link branch uses the comma
    // operator so both assignments run and the two link lists stay the same length.
    if (list == "content")
        package.contents.append({entry, "evil"});
    else if (list == "remove")
        package.removeList = QStringList {entry};
    else if (list == "link")
        package.linkList = QStringList {entry}, package.targetList = QStringList {"x"};
    else
        package.permissionList = QStringList {entry};
    return package;
}

} // namespace

// Qt Test fixture. The private slots run as test functions, each _data slot supplies rows to its
// namesake, and init and cleanup wrap every test function.
class tst_PackageApplier : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void md5Check_data();
    void md5Check();
    void localRestorePackageIsChecked();
    void conditions_data();
    void conditions();
    void exclusionsBelongToOnePackage();
    void contentPermissions_data();
    void contentPermissions();
    void excludedContentKeepsAlignment();
    void conditionalContentNeedsExistingFile();
    void links();
    void linkAtContentPathIsReplaced();
    void hiddenNamesOfOthers_data();
    void hiddenNamesOfOthers();
    void permissionsNeverThroughLinks();
    void removals();
    void directoryPermissions();
    void writeErrorOnSecondContent();
    void restorePackageWritesWhatItCan();
    void fileInImmutableDirectoryNamesTheReason();
    void damagedContentIsAnError();
    void pathsLeavingTheBase_data();
    void pathsLeavingTheBase();
    void restoreDirectoryIsProtected_data();
    void restoreDirectoryIsProtected();

private:
    // Saves the package as restore/tmp/100.pck and applies it as update "100". It returns
    // applyUpdate's error text, which is empty on success. An empty checksum means no MD5 check,
    // and isRestore selects restore behaviour.
    QString apply(const Package& package, const QString& checksum = QString(), bool isRestore = false);
    // The report as lines. Tests skip the first three with mid(3), because those hold the header
    // (the MD5 line and " --- applying update 100").
    QStringList lines() const;

    // Owned by the fixture. Deleting it removes the whole temporary tree with every file a test
    // made.
    QTemporaryDir* dir = nullptr;
    QString base;
    QTextEdit* view = nullptr;
    // The applier under test. It stays the same object for every apply within one test, which lets
    // exclusionsBelongToOnePackage check that state does not carry over.
    CUpdateData* catalogue = nullptr;
};

void tst_PackageApplier::init()
{
    dir = new QTemporaryDir;
    // base ends with '/', so package paths such as "morv-9/a" are appended to it directly.
    base = dir->path() + QLatin1Char('/');
    // apply saves packages into this directory, so it must exist before the first apply.
    QDir().mkpath(base + "morv-9/restore/tmp");
    view = new QTextEdit;
    catalogue = new CUpdateData;
    // The catalogue writes its report to view, and lines() reads it back from there.
    catalogue->setDisplay(view);
}

void tst_PackageApplier::cleanup()
{
    // The catalogue is deleted first because it was given view as its display.
    delete catalogue;
    delete view;
    delete dir;
}

QString tst_PackageApplier::apply(const Package& package, const QString& checksum, bool isRestore)
{
    // Cleared so that lines() shows only this apply's report.
    view->clear();
    const QString tmp = base + "morv-9/restore/tmp";
    GoldenPackage().raw(package.bytes()).save(tmp + "/100.pck");
    // The remaining arguments (nullptr, an empty string, false) are the same for every test.
    return catalogue->applyUpdate("100", checksum, tmp, base, nullptr, QString(), false, isRestore);
}

QStringList tst_PackageApplier::lines() const
{
    return view->toPlainText().split('\n');
}

void tst_PackageApplier::md5Check_data()
{
    QTest::addColumn<QString>("checksum");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("report");
    // These are the same bytes that md5Check applies, so the sums computed here match the package
    // it saves.
    const QByteArray bytes = Package {{}, {}, {}, {}, {}, {{"morv-9/a", "new"}}, {}}.bytes();
    QTest::newRow("no checksum: not checked") << QString() << QString() << " --- MD5 check not performed";
    // The sum is accepted in either letter case: this row passes it lowered and the next passes it
    // unchanged.
    QTest::newRow("lower case matches")
        << testsums::md5(bytes).toLower() << QString() << " --- MD5 check passed";
    QTest::newRow("upper case matches") << testsums::md5(bytes) << QString() << " --- MD5 check passed";
    // A well-formed 32-character sum that does not match. The error holds %1 for the base path,
    // filled in by md5Check, and there is no report since nothing runs.
    QTest::newRow("mismatch changes nothing")
        << QString(32, 'a') << "MD5 sum mismatch for update package '%1morv-9/restore/tmp/100.pck'"
        << QString();
}

void tst_PackageApplier::md5Check()
{
    QFETCH(QString, checksum);
    QFETCH(QString, error);
    QFETCH(QString, report);
    QVERIFY(writeFile(base + "morv-9/a", "old"));
    // Only the mismatch row has a %1 placeholder; the other rows expect an empty error.
    QCOMPARE(apply(Package {{}, {}, {}, {}, {}, {{"morv-9/a", "new"}}, {}}, checksum),
        error.contains("%1") ? error.arg(base) : error);
    // On a mismatch the applier must change nothing, so the file keeps "old".
    if (!error.isEmpty()) {
        QCOMPARE(readFile(base + "morv-9/a"), QByteArray("old"));
        return;
    }
    QCOMPARE(lines().first(), report);
    QCOMPARE(lines().at(1), QString(" --- applying update 100"));
    QCOMPARE(readFile(base + "morv-9/a"), QByteArray("new"));
}

void tst_PackageApplier::localRestorePackageIsChecked()
{
    const QString restoreDir = base + "morv-9/restore";
    QVERIFY(writeFile(base + "morv-9/a", "old"));
    // A separate catalogue whose fileName and ext make makeRestoreBundle write restoreDir/100.rst.
    // The bundle records morv-9/a as it is now, "old".
    CUpdateData restores;
    restores.fileName = "restores.xml";
    restores.ext = ".rst";
    // An empty result means the bundle was made.
    QCOMPARE(restores.makeRestoreBundle(
                 "100", restoreDir, base, "d", "x", {"morv-9/a"}, {}, {}, {}, {}, {}, {}, QString(), false),
        QString());
    // The file is changed after the bundle exists, so a successful restore would bring back "old".
    // The last check shows it stays "changed".
    QVERIFY(writeFile(base + "morv-9/a", "changed"));

    // The package is damaged after it was recorded: the recorded sum catches it.
    QByteArray bytes = readFile(restoreDir + "/100.rst");
    // Flips one bit in the third-last byte, a small change that leaves the file size as it was.
    bytes[bytes.size() - 3] = char(bytes[bytes.size() - 3] ^ 0x40);
    QVERIFY(writeFile(restoreDir + "/100.rst", bytes));
    // No checksum is passed, yet the restore package is still checked and refused.
    QCOMPARE(restores.applyUpdate("100", QString(), restoreDir, base, nullptr, QString(), false, true),
        "MD5 sum mismatch for restore package '" + restoreDir + "/100.rst'");
    QCOMPARE(readFile(base + "morv-9/a"), QByteArray("changed"));
}

void tst_PackageApplier::conditions_data()
{
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QStringList>("conditionList");
    QTest::addColumn<QStringList>("excluded");
    QTest::addColumn<QStringList>("written");
    // A condition list is a run of groups, each made of condition paths, ":", the prefixes to
    // exclude, and ":". If any condition of a group is missing, its prefixes are excluded, and the
    // excluded list shows them without a trailing slash.
    const QStringList all {"morv-9/B/x", "morv-9/C/y", "morv-9/D/z"};
    // Example: morv-9/A is absent, so the group excludes "morv-9/B/", recorded as "morv-9/B". B/x
    // and the link under B are then not written.
    QTest::newRow("condition missing excludes B")
        << QStringList() << QStringList {"morv-9/A", ":", "morv-9/B/", ":"} << QStringList {"morv-9/B"}
        << QStringList {"morv-9/C/y", "morv-9/D/z"};
    QTest::newRow("condition present excludes nothing")
        << QStringList {"morv-9/A"} << QStringList {"morv-9/A", ":", "morv-9/B/", ":"} << QStringList()
        << all;
    // The first group's condition A exists, but the second group needs both A and E. E is missing,
    // so C and D are excluded and only B/x is written.
    QTest::newRow("only the group with a missing condition")
        << QStringList {"morv-9/A"}
        << QStringList {"morv-9/A", ":", "morv-9/B", ":", "morv-9/A", "morv-9/E", ":", "morv-9/C/",
               "morv-9/D", ":"}
        << QStringList {"morv-9/C", "morv-9/D"} << QStringList {"morv-9/B/x"};
    // Groups are judged one by one: the first group's missing condition excludes B, while the
    // second group's met condition excludes nothing.
    QTest::newRow("first group fails, second is met")
        << QStringList {"morv-9/A"}
        << QStringList {"morv-9/missing", ":", "morv-9/B", ":", "morv-9/A", ":", "morv-9/C", ":"}
        << QStringList {"morv-9/B"} << QStringList {"morv-9/C/y", "morv-9/D/z"};
    // A group that lacks its closing ":" excludes nothing, and every file is written.
    QTest::newRow("group without its closing colon")
        << QStringList() << QStringList {"morv-9/A", ":", "morv-9/B/"} << QStringList() << all;
}

void tst_PackageApplier::conditions()
{
    QFETCH(QStringList, present);
    QFETCH(QStringList, conditionList);
    QFETCH(QStringList, excluded);
    QFETCH(QStringList, written);
    // Creates the files that serve as conditions for this row.
    for (const QString& path : present)
        QVERIFY(writeFile(base + path, "c"));
    Package package;
    package.conditionList = conditionList;
    package.contents = {{"morv-9/B/x", "x"}, {"morv-9/C/y", "y"}, {"morv-9/D/z", "z"}};
    package.linkList = QStringList {"morv-9/B/link"};
    package.targetList = QStringList {"x"};
    QCOMPARE(apply(package), QString());
    // excluded is read from the catalogue after the apply, so it holds the prefixes this package
    // excluded.
    QCOMPARE(catalogue->excluded, excluded);
    QStringList found;
    for (const QString& path : QStringList {"morv-9/B/x", "morv-9/C/y", "morv-9/D/z"}) {
        if (QFile::exists(base + path))
            found << path;
    }
    QCOMPARE(found, written);
    QCOMPARE(QFileInfo(base + "morv-9/B/link").isSymLink(), !excluded.contains("morv-9/B"));
}

void tst_PackageApplier::exclusionsBelongToOnePackage()
{
    Package first;
    first.conditionList = QStringList {"morv-9/missing", ":", "morv-9/opt", ":"};
    first.contents = {{"morv-9/opt/a", "a"}};
    // morv-9/missing is absent, so this package excludes morv-9/opt and opt/a is not written.
    QCOMPARE(apply(first), QString());
    QVERIFY(!QFile::exists(base + "morv-9/opt/a"));

    Package second;
    second.contents = {{"morv-9/opt/b", "b"}};
    // The same catalogue then applies a package with no conditions. opt/b must be written, and
    // excluded and excludedAbs must be empty again.
    QCOMPARE(apply(second), QString());
    QCOMPARE(readFile(base + "morv-9/opt/b"), QByteArray("b"));
    QCOMPARE(catalogue->excluded, QStringList());
    QCOMPARE(catalogue->excludedAbs, QStringList());
}

void tst_PackageApplier::contentPermissions_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<int>("oldMode");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("word"); // as the report line gives it
    // Without a word, an existing file's mode decides. In these rows 0755 becomes exe with 0775,
    // and 0644 becomes dat with 0664.
    QTest::newRow("existing 0755 without word") << "morv-9/share/f" << 0755 << 0775 << ":exe";
    QTest::newRow("existing 0644 without word") << "morv-9/share/f" << 0644 << 0664 << ":dat";
    // New files get exe when a path component is exactly "bin", even when deeper below it.
    QTest::newRow("new file in bin") << "morv-9/bin/tool" << -1 << 0775 << ":exe";
    QTest::newRow("new file deeper in bin") << "morv-9/bin/sub/tool" << -1 << 0775 << ":exe";
    // "robin" only ends in "bin", so the file gets dat and 0664.
    QTest::newRow("new file in a directory ending in bin") << "morv-9/robin/tool" << -1 << 0664 << ":dat";
    QTest::newRow("new document") << "morv-9/share/doc/a.txt" << -1 << 0664 << ":dat";
    // An explicit dat word overrides the bin rule.
    QTest::newRow("word dat in bin") << "morv-9/bin/tool:dat" << -1 << 0664 << ":dat";
    // A numeric word sets the mode directly. The report shows the word as given, except that
    // leading zeros are dropped: 0640 is reported as ":640".
    QTest::newRow("hexadecimal word") << "morv-9/share/f:7755" << 0600 << 0755 << ":7755";
    QTest::newRow("hexadecimal word with leading zeros") << "morv-9/share/f:0640" << 0600 << 0640 << ":640";
    // A word that cannot be read is reported as a format error, and the file falls back to the bin
    // rule, here exe with 0775.
    QTest::newRow("unreadable word keeps the rule") << "morv-9/bin/t:rw" << -1 << 0775 << ":exe";
}

void tst_PackageApplier::contentPermissions()
{
    QFETCH(QString, entry);
    QFETCH(int, oldMode);
    QFETCH(int, mode);
    QFETCH(QString, word);
    // The file path is the entry up to its first colon.
    const QString path = entry.section(':', 0, 0);
    // An oldMode of -1 means the file does not exist before the apply.
    if (oldMode >= 0)
        QVERIFY(writeFile(base + path, "old", oldMode));
    QCOMPARE(apply(Package {{}, {}, {}, {}, {}, {{entry, "new"}}, {}}), QString());
    QCOMPARE(readFile(base + path), QByteArray("new"));
    QCOMPARE(modeOf(base + path), mode);
    // The report names the file with the permission it was given, as a package would write it.
    QString expected = "   ... file '" + base + path + word + "' written";
    // The format error is the first line after the three header lines.
    if (entry.endsWith(":rw"))
        QCOMPARE(lines().at(3), QString(" *** permissions format error: 'morv-9/bin/t:rw'"));
    QCOMPARE(lines().last(), expected);
}

void tst_PackageApplier::excludedContentKeepsAlignment()
{
    // The excluded 100000-byte body comes first. The applier must read past it so that morv-9/take
    // still gets its own body "take".
    Package package;
    package.conditionList = QStringList {"morv-9/nothing", ":", "morv-9/skip", ":"};
    package.contents = {{"morv-9/skip/big", QByteArray(100000, 'x')}, {"morv-9/take", "take"}};
    package.condContents = {{"morv-9/skip/c", "c"}, {"morv-9/cond", "cond"}};
    // Both conditional targets exist. skip/c lies under the excluded prefix and must keep "old",
    // while cond lies outside it and gets "cond".
    QVERIFY(writeFile(base + "morv-9/cond", "old"));
    QVERIFY(writeFile(base + "morv-9/skip/c", "old"));
    QCOMPARE(apply(package), QString());
    QVERIFY(!QFile::exists(base + "morv-9/skip/big"));
    QCOMPARE(readFile(base + "morv-9/take"), QByteArray("take"));
    QCOMPARE(readFile(base + "morv-9/skip/c"), QByteArray("old"));
    QCOMPARE(readFile(base + "morv-9/cond"), QByteArray("cond"));
}

void tst_PackageApplier::conditionalContentNeedsExistingFile()
{
    Package package;
    package.condContents = {{"morv-9/new/absent", "a"}};
    package.contents = {{"morv-9/after", "after"}};
    // A conditional content whose file is absent is skipped without error, and the content after
    // it is still written.
    QCOMPARE(apply(package), QString());
    QVERIFY(!QFile::exists(base + "morv-9/new/absent"));
    QCOMPARE(readFile(base + "morv-9/after"), QByteArray("after"));
}

void tst_PackageApplier::links()
{
    QVERIFY(writeFile(base + "morv-9/lib/libx.so.2", "x2"));
    QVERIFY(writeFile(base + "morv-9/lib/libx.so", "a file in the way"));
    // libx.so is a regular file in the link's way. Links replace such files, and the final round
    // below shows a directory in the way is kept instead.
    Package package;
    package.linkList = QStringList {"morv-9/lib/libx.so", "morv-9/new/dir/l", base + "morv-9/abs"};
    package.targetList = QStringList {base + "morv-9/lib/libx.so.2", "../../lib/libx.so.2", "lib"};
    // An absolute target under base is stored relative to the link ("libx.so.2"). A relative
    // target is kept as given, and missing parent directories of the link are created. A link path
    // already absolute under base is accepted as it is.
    QCOMPARE(apply(package), QString());
    QCOMPARE(engine::linkText(base + "morv-9/lib/libx.so"), QString("libx.so.2"));
    QCOMPARE(engine::linkText(base + "morv-9/new/dir/l"), QString("../../lib/libx.so.2"));
    // Reading through the new link reaches libx.so.2, so the relative target resolves from the
    // link's own directory.
    QCOMPARE(readFile(base + "morv-9/new/dir/l"), QByteArray("x2"));
    QCOMPARE(engine::linkText(base + "morv-9/abs"), QString("lib"));
    QCOMPARE(lines().mid(3),
        QStringList({"    ... link '" + base + "morv-9/lib/libx.so' to 'libx.so.2' created",
            "    ... link '" + base + "morv-9/new/dir/l' to '../../lib/libx.so.2' created",
            "    ... link '" + base + "morv-9/abs' to 'lib' created"}));

    // A directory in the link's place stays, and the run goes on.
    QDir().mkpath(base + "morv-9/blocked");
    package.linkList = QStringList {"morv-9/blocked", "morv-9/ok"};
    package.targetList = QStringList {"lib", "lib"};
    // The directory at morv-9/blocked is kept and reported with " Cannot create link". The next
    // link is still made, and the apply returns no error.
    QCOMPARE(apply(package), QString());
    QCOMPARE(lines().mid(3),
        QStringList({" Cannot create link '" + base + "morv-9/blocked' to 'lib'",
            "    ... link '" + base + "morv-9/ok' to 'lib' created"}));
}

void tst_PackageApplier::linkAtContentPathIsReplaced()
{
    QVERIFY(writeFile(base + "outside/target", "precious", 0644));
    QVERIFY(makeLink(base + "outside/target", base + "morv-9/via-link"));
    QVERIFY(makeLink(base + "outside/absent", base + "morv-9/dangling"));
    Package package;
    package.contents = {{"morv-9/via-link", "new"}, {"morv-9/dangling", "new2"}};
    // Content at a link's path replaces the link itself. The outside target keeps its bytes and
    // its 0644 mode, and the dangling link's target is never created.
    QCOMPARE(apply(package), QString());
    QCOMPARE(readFile(base + "outside/target"), QByteArray("precious"));
    QCOMPARE(modeOf(base + "outside/target"), 0644);
    QVERIFY(!QFile::exists(base + "outside/absent"));
    QVERIFY(!QFileInfo(base + "morv-9/via-link").isSymLink());
    QCOMPARE(readFile(base + "morv-9/via-link"), QByteArray("new"));
    QCOMPARE(readFile(base + "morv-9/dangling"), QByteArray("new2"));
}

void tst_PackageApplier::hiddenNamesOfOthers_data()
{
    QTest::addColumn<QString>("list"); // "content" or "link"
    QTest::addColumn<QString>("path"); // below morv-9/share
    QTest::addColumn<QString>("taken"); // what stands at its hidden name: "file", "link" or "dir"
    QTest::addColumn<bool>("afterAStop"); // the rollback of a marked update
    QTest::addColumn<QString>("error"); // @P the path, @H the hidden name's path
    QTest::addColumn<QString>("written"); // what stands at the path afterwards
    QTest::addColumn<QString>("hiddenAfter");

    // The common tail of the refusal messages, appended after the hidden name's path.
    const QString taken = "', the name that it is written under first, holds something that this program "
                          "did not put there: move that away and run the update again";
    // @P and @H are placeholders that hiddenNamesOfOthers replaces with the real paths.
    const QString fileStops = "Cannot open file '@P' for writing: '@H" + taken;
    QTest::newRow("a file over a file, someone's file beside: nothing changes")
        << "content"
        << "old.txt"
        << "file" << false << fileStops << "file old"
        << "file mine";
    QTest::newRow("a file over a file, someone's directory beside: nothing changes")
        << "content"
        << "old.txt"
        << "dir" << false << fileStops << "file old"
        << "dir";
    QTest::newRow("a file at a free name, someone's file beside: it stays")
        << "content"
        << "new.txt"
        << "file" << false << QString() << "file new"
        << "file mine";
    QTest::newRow("a link over a file, someone's directory beside: nothing changes")
        << "link"
        << "old.txt"
        << "dir" << false << "Cannot create link '@P' to 'target': '@H" + taken << "file old"
        << "dir";
    QTest::newRow("a link at a free name, someone's file beside: it stays")
        << "link"
        << "new.txt"
        << "file" << false << QString() << "link target"
        << "file mine";
    // With afterAStop, the run is a restore with absencesExpected set. It takes over the leftover
    // file at the hidden name, writes the new content, and the hidden name is gone afterwards.
    QTest::newRow("the rollback after a stop takes over the file that the stopped write left")
        << "content"
        << "old.txt"
        << "file" << true << QString() << "file new"
        << "missing";
    QTest::newRow("the rollback after a stop takes over the link that the stopped write left")
        << "link"
        << "old.txt"
        << "link" << true << QString() << "link target"
        << "missing";
    // A directory at the hidden name cannot be taken over, even in the rollback. It is counted in
    // the "1 file cannot be restored" error and the run goes on.
    QTest::newRow("the rollback after a stop names a directory beside, and goes on")
        << "content"
        << "old.txt"
        << "dir" << true << "1 file cannot be restored: " + fileStops << "file old"
        << "dir";
}

// A name that the writer writes under first may also be someone's: only the rollback of a
// stopped update takes over what stands there, a file or a link that the stopped write left;
// any other run stops before it changes anything, and names it.
void tst_PackageApplier::hiddenNamesOfOthers()
{
    QFETCH(QString, list);
    QFETCH(QString, path);
    QFETCH(QString, taken);
    QFETCH(bool, afterAStop);
    QFETCH(QString, error);
    QFETCH(QString, written);
    QFETCH(QString, hiddenAfter);

    const QString share = base + "morv-9/share/";
    QVERIFY(writeFile(share + "old.txt", "old"));
    // newNameOf gives the name that is written first, in the same directory as the final path.
    // Whatever the row names is placed there beforehand.
    const QString hidden = share + CNoFollowTree::newNameOf(path);
    if (taken == "file")
        QVERIFY(writeFile(hidden, "mine"));
    else if (taken == "link")
        QVERIFY(makeLink("elsewhere", hidden));
    else
        QVERIFY(QDir().mkpath(hidden));
    Package package;
    package.contents = {{"morv-9/first.txt", "first"}};
    if (list == "content") {
        package.contents.append({"morv-9/share/" + path, "new"});
    } else {
        package.linkList = QStringList {"morv-9/share/" + path};
        package.targetList = QStringList {"target"};
    }
    // A rollback of a stopped update is modelled by setting absencesExpected together with
    // isRestore.
    catalogue->absencesExpected = afterAStop;
    QCOMPARE(apply(package, QString(), afterAStop),
        QString(error).replace("@P", share + path).replace("@H", hidden));

    // Reduces a path to a short description for comparison: "link <last part of target>", "dir",
    // "file <content>" or "missing".
    auto describe = [](const QString& at) {
        const QFileInfo info(at);
        if (info.isSymLink())
            return "link " + info.symLinkTarget().section('/', -1);
        if (info.isDir())
            return QString("dir");
        return info.exists() ? "file " + QString::fromLatin1(readFile(at)) : QString("missing");
    };
    QCOMPARE(describe(share + path), written);
    QCOMPARE(describe(hidden), hiddenAfter);
    // A refusal comes before any change.
    QCOMPARE(QFileInfo::exists(base + "morv-9/first.txt"), error.startsWith("1 file") || error.isEmpty());
}

void tst_PackageApplier::permissionsNeverThroughLinks()
{
    QVERIFY(writeFile(base + "outside/target", "t", 0600));
    QVERIFY(writeFile(base + "morv-9/dir/f", "f", 0600));
    QVERIFY(makeLink(base + "outside/target", base + "morv-9/link"));
    QVERIFY(makeLink(base + "outside/target", base + "morv-9/dir/inner"));
    // A setting on a link that leads outside is refused, not dropped without a word.
    Package onLink;
    // The directory entry comes first in the list, yet the whole package is refused because of the
    // link entry. The later checks show that morv-9/dir/f also kept 0600.
    onLink.permissionList = QStringList {"morv-9/dir:7755", "morv-9/link:exe"};
    QCOMPARE(apply(onLink),
        "Path 'morv-9/link' in update package '" + base + "morv-9/restore/tmp/100.pck' names the link '"
            + base + "morv-9/link', which leads outside the installation");
    QCOMPARE(modeOf(base + "outside/target"), 0600);
    QCOMPARE(modeOf(base + "morv-9/dir/f"), 0600);
    // A setting on a directory passes by the links below it.
    Package onDirectory;
    onDirectory.permissionList = QStringList {"morv-9/dir:7755"};
    // The setting is applied through the directory tree, so f gets 0755. The link dir/inner is
    // passed by, and the outside target keeps 0600.
    QCOMPARE(apply(onDirectory), QString());
    QCOMPARE(modeOf(base + "outside/target"), 0600);
    QCOMPARE(modeOf(base + "morv-9/dir/f"), 0755);
}

void tst_PackageApplier::removals()
{
    QVERIFY(writeFile(base + "morv-9/keep/inside", "i", 0644));
    QVERIFY(makeLink("keep", base + "morv-9/keeplink"));
    QVERIFY(writeFile(base + "morv-9/gone/.hidden", "h"));
    QVERIFY(writeFile(base + "morv-9/gone/sub/f", "f"));
    QVERIFY(writeFile(base + "morv-9/file", "f"));
    // The condition excludes morv-9/opt, so the removal of opt/missing is skipped without a report
    // line.
    Package package;
    package.conditionList = QStringList {"morv-9/nope", ":", "morv-9/opt", ":"};
    package.removeList = QStringList {
        "morv-9/keeplink", "morv-9/gone", "morv-9/file", "morv-9/missing", "morv-9/opt/missing"};
    // A removal that fails only adds a "!!!" line to the report; the apply still returns no error.
    QCOMPARE(apply(package), QString());
    QCOMPARE(readFile(base + "morv-9/keep/inside"), QByteArray("i"));
    // keeplink is removed as a link and not followed, so keep/inside stays.
    QVERIFY(!QFileInfo(base + "morv-9/keeplink").isSymLink());
    QVERIFY(!QFileInfo::exists(base + "morv-9/gone"));
    const QString m = base + "morv-9/";
    // A directory is emptied, hidden files included, before the directory itself is removed and
    // reported.
    QCOMPARE(lines().mid(3),
        QStringList({"   ... file '" + m + "keeplink' removed", "   ... file '" + m + "gone/sub/f' removed",
            "   ... directory '" + m + "gone/sub' removed", "   ... file '" + m + "gone/.hidden' removed",
            "   ... directory '" + m + "gone' removed", "   ... file '" + m + "file' removed",
            "   !!! cannot remove file '" + m + "missing'"}));
}

void tst_PackageApplier::directoryPermissions()
{
    QVERIFY(writeFile(base + "morv-9/bin/a", "a", 0644));
    QVERIFY(writeFile(base + "morv-9/bin/sub/.b", "b", 0600));
    Package package;
    package.permissionList = QStringList {"morv-9/bin:exe", "morv-9/none:exe", "no-colon", "morv-9/bin/a:zz"};
    // morv-9/none does not exist and "no-colon" has no word; neither adds a report line, as the
    // count of lines below shows.
    QCOMPARE(apply(package), QString());
    for (const QString& path : QStringList {"bin", "bin/a", "bin/sub", "bin/sub/.b"})
        QCOMPARE(modeOf(base + "morv-9/" + path), 0775);
    // The last two lines are fixed: the directory's own line, then the format error. The lines for
    // the contents are sorted so the check does not depend on the order the tree is walked.
    QStringList report = lines().mid(3);
    QCOMPARE(report.takeLast(), QString(" *** permissions format error: 'morv-9/bin/a:zz'"));
    QCOMPARE(report.takeLast(), "   ... permissions set: '" + base + "morv-9/bin:7775'");
    report.sort();
    const QString m = base + "morv-9/bin";
    QCOMPARE(report,
        QStringList(
            {"   ... permissions set: '" + m + "/a:7775'", "   ... permissions set: '" + m + "/sub/.b:7775'",
                "   ... permissions set: '" + m + "/sub:7775'"}));
}

// A file that cannot be created says why: here the system does not permit it.
void tst_PackageApplier::fileInImmutableDirectoryNamesTheReason()
{
    QVERIFY(QDir().mkpath(base + "morv-9/fixed"));
    // Making the directory immutable needs chattr and a file system that supports it; otherwise
    // the test is skipped.
    if (!packagetest::run("chattr", {"+i", base + "morv-9/fixed"}))
        QSKIP("chattr +i is not available on this file system");
    // The guard clears the flag again so that cleanup can delete the directory.
    const auto unfix = qScopeGuard([this] { packagetest::run("chattr", {"-i", base + "morv-9/fixed"}); });
    Package package;
    package.contents = {{"morv-9/fixed/new", "n"}};
    // The error ends with the system's own reason text.
    QCOMPARE(apply(package),
        "Cannot open file '" + base + "morv-9/fixed/new' for writing: Operation not permitted");
}

void tst_PackageApplier::writeErrorOnSecondContent()
{
    QDir().mkpath(base + "morv-9/second"); // a directory cannot be written as a file
    QVERIFY(writeFile(base + "morv-9/second/inside", "i"));
    const int directoryMode = modeOf(base + "morv-9/second");
    QVERIFY(writeFile(base + "morv-9/p", "p", 0600));
    Package package;
    package.contents = {{"morv-9/first", "1"}, {"morv-9/second", "2"}, {"morv-9/third", "3"}};
    package.linkList = QStringList {"morv-9/link"};
    package.targetList = QStringList {"first"};
    package.permissionList = QStringList {"morv-9/p:exe"};
    // An ordinary update stops at the first content it cannot write and returns that error.
    QCOMPARE(apply(package), "Cannot open file '" + base + "morv-9/second' for writing: Is a directory");
    QCOMPARE(readFile(base + "morv-9/first"), QByteArray("1"));
    QCOMPARE(modeOf(base + "morv-9/second"), directoryMode);
    QCOMPARE(readFile(base + "morv-9/second/inside"), QByteArray("i"));
    QVERIFY(!QFile::exists(base + "morv-9/third"));
    QVERIFY(!QFileInfo(base + "morv-9/link").isSymLink());
    // Per these checks, the first content stays written while the third content and the link are
    // not made, and the permission on p is set to 0775.
    QCOMPARE(modeOf(base + "morv-9/p"), 0775);
}

// A restore package takes back what it can: the file it cannot write is reported with the
// system's reason and counted, and the contents after it, the links and the permissions follow.
void tst_PackageApplier::restorePackageWritesWhatItCan()
{
    QDir().mkpath(base + "morv-9/second");
    QVERIFY(writeFile(base + "morv-9/second/inside", "i"));
    QVERIFY(writeFile(base + "morv-9/p", "p", 0600));
    QVERIFY(writeFile(base + "morv-9/made", "made by the update"));
    Package package;
    package.removeList = QStringList {"morv-9/made", "morv-9/never-made"};
    package.contents = {{"morv-9/first", "1"}, {"morv-9/second", "2"}, {"morv-9/third", "3"}};
    package.linkList = QStringList {"morv-9/link"};
    package.targetList = QStringList {"first"};
    package.permissionList = QStringList {"morv-9/p:exe"};
    view->clear();
    const QString tmp = base + "morv-9/restore/tmp";
    GoldenPackage().raw(package.bytes()).save(tmp + "/100.pck");
    const QString failure = "Cannot open file '" + base + "morv-9/second' for writing: Is a directory";
    // isRestore is true, so the failure is counted and prefixed with "1 file cannot be restored:"
    // instead of stopping the run.
    QCOMPARE(catalogue->applyUpdate("100", QString(), tmp, base, nullptr, QString(), false, true),
        "1 file cannot be restored: " + failure);
    // The same failure also appears in the report, marked with "!!!".
    QVERIFY(lines().contains("   !!! " + failure));
    QVERIFY(!QFile::exists(base + "morv-9/made"));
    QCOMPARE(readFile(base + "morv-9/first"), QByteArray("1"));
    QCOMPARE(readFile(base + "morv-9/second/inside"), QByteArray("i"));
    QCOMPARE(readFile(base + "morv-9/third"), QByteArray("3"));
    QCOMPARE(engine::linkText(base + "morv-9/link"), QString("first"));
    QCOMPARE(modeOf(base + "morv-9/p"), 0775);
}

void tst_PackageApplier::damagedContentIsAnError()
{
    Package package;
    package.contents = {{"morv-9/good", "good"}, {"morv-9/bad", QByteArray(5000, 'b')}};
    QByteArray bytes = package.bytes();
    // Overwrites eight bytes that end four bytes before the end of the package, which lies inside
    // the last body.
    for (int i = bytes.size() - 12; i < bytes.size() - 4; ++i)
        bytes[i] = char(0xAA); // inside the second zlib stream
    const QString tmp = base + "morv-9/restore/tmp";
    QVERIFY(writeFile(tmp + "/100.pck", bytes));
    QCOMPARE(catalogue->applyUpdate("100", QString(), tmp, base, nullptr, QString(), false, false),
        "Corrupt content of file '" + base + "morv-9/bad' in update package '" + tmp + "/100.pck'");
    QCOMPARE(readFile(base + "morv-9/good"), QByteArray("good"));
    QVERIFY(!QFile::exists(base + "morv-9/bad"));

    // A package cut short in the middle of a content.
    QVERIFY(writeFile(tmp + "/100.pck", package.bytes().left(package.bytes().size() - 20)));
    // A package cut 20 bytes short fails on the same file with the same message.
    QCOMPARE(catalogue->applyUpdate("100", QString(), tmp, base, nullptr, QString(), false, false),
        "Corrupt content of file '" + base + "morv-9/bad' in update package '" + tmp + "/100.pck'");
    QVERIFY(!QFile::exists(base + "morv-9/bad"));
}

void tst_PackageApplier::pathsLeavingTheBase_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("reason");
    const QString leaves = "leaves the base directory";
    // Each row puts one entry into one list; every row is refused, and morv-9/a must keep "old".
    QTest::newRow("content") << "content"
                             << "morv-9/../../evil" << leaves;
    QTest::newRow("content with word") << "content"
                                       << "../evil:exe" << leaves;
    QTest::newRow("removal") << "remove"
                             << "../victim" << leaves;
    QTest::newRow("link") << "link"
                          << "morv-9/../../evil" << leaves;
    QTest::newRow("permission") << "permission"
                                << "../victim:exe" << leaves;
    // An empty removal, or one that resolves back to the base, is refused with its own reason.
    QTest::newRow("removal of the base itself, empty") << "remove"
                                                       << ""
                                                       << "names the base directory itself";
    QTest::newRow("removal of the base itself, through ..") << "remove"
                                                            << "morv-9/.."
                                                            << "names the base directory itself";
}

void tst_PackageApplier::pathsLeavingTheBase()
{
    QFETCH(QString, list);
    QFETCH(QString, entry);
    QFETCH(QString, reason);
    QVERIFY(writeFile(base + "morv-9/a", "old"));
    const Package package = withEntry(list, entry);
    // The path alone is named, without the word after it.
    const QString path = list == "remove" ? entry : entry.split(':', Qt::SkipEmptyParts).first();
    // For content, link and permission entries the message drops the ":word" part, while removal
    // entries are named whole.
    QCOMPARE(apply(package),
        "Path '" + path + "' in update package '" + base + "morv-9/restore/tmp/100.pck' " + reason);
    QCOMPARE(readFile(base + "morv-9/a"), QByteArray("old"));
}

void tst_PackageApplier::restoreDirectoryIsProtected_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("entry");
    // Each entry reaches the restore directory in a different way: directly, with a trailing
    // slash, through its parent installation, through the files within, through a link, or as an
    // absolute path.
    QTest::newRow("removal of the restore directory") << "remove"
                                                      << "morv-9/restore";
    QTest::newRow("removal with a trailing slash") << "remove"
                                                   << "morv-9/restore/";
    QTest::newRow("removal of the installation holding it") << "remove"
                                                            << "morv-9";
    QTest::newRow("removal of the catalogue") << "remove"
                                              << "morv-9/restore/restores.xml";
    QTest::newRow("removal of the package itself") << "remove"
                                                   << "morv-9/restore/tmp/100.pck";
    // morv-9/r is a link to restore, made in restoreDirectoryIsProtected, so this path reaches the
    // catalogue only through the link.
    QTest::newRow("removal through a link to it") << "remove"
                                                  << "morv-9/r/restores.xml";
    // "@" is replaced by the base path, which gives an absolute path.
    QTest::newRow("removal as an absolute path") << "remove"
                                                 << "@morv-9/restore";
    QTest::newRow("content inside") << "content"
                                    << "morv-9/restore/restores.xml:dat";
    // Splitting with SkipEmptyParts drops the empty part before the leading colon, so the expected
    // message names "morv-9/restore/x".
    QTest::newRow("content after a leading colon") << "content"
                                                   << ":morv-9/restore/x";
    QTest::newRow("content through a link to it") << "content"
                                                  << "morv-9/r/restores.xml";
    QTest::newRow("link inside") << "link"
                                 << "morv-9/restore/tmp";
    QTest::newRow("permission inside") << "permission"
                                       << "morv-9/restore:exe";
}

void tst_PackageApplier::restoreDirectoryIsProtected()
{
    QFETCH(QString, list);
    QFETCH(QString, entry);
    entry.replace("@", base);
    QVERIFY(writeFile(base + "morv-9/a", "old"));
    QVERIFY(writeFile(base + "morv-9/restore/restores.xml", "<updates/>"));
    // The link target is relative, so morv-9/r resolves to morv-9/restore.
    QVERIFY(makeLink("restore", base + "morv-9/r"));
    // Records the whole tree before the apply, so any change made by the refused package would
    // show up.
    const auto before = snapshot(base);
    const Package package = withEntry(list, entry);
    // The path alone is named, without the word after it.
    const QString path = list == "remove" ? entry : entry.split(':', Qt::SkipEmptyParts).first();
    QCOMPARE(apply(package),
        "Path '" + path + "' in update package '" + base
            + "morv-9/restore/tmp/100.pck' reaches into the restore directory");
    auto after = snapshot(base);
    // The package file that apply saved is expected to be the only new entry; once it is taken
    // out, the tree must equal the earlier snapshot.
    QVERIFY(after.remove("morv-9/restore/tmp/100.pck"));
    QCOMPARE(after, before);
}

// The tests create a QTextEdit, so they need the widget application that QTEST_MAIN sets up when
// QtWidgets is linked.
QTEST_MAIN(tst_PackageApplier)
#include "tst_packageapplier.moc"
