/*
 * Checks planRestore against one table row per kind of change. Each row builds a small tree in a
 * temporary directory, hands planRestore the update's lists, and compares the plan's saved
 * destinations, removal texts, permissions, links and link targets with the row's expectations.
 * buildTree makes the tree from compact entry strings. atBase turns "@" entries into absolute
 * paths, so the plan is also checked on entries that name the base explicitly.
 */
#include "engine/setup_packageformat.h"
#include "engine/setup_restoreplan.h"
#include "engine/setup_updatedata.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Builds a small tree below base from entries: "path/" a directory (mode 0775), "path>target" a
// link, "path*" an executable file (0775), anything else a data file (0664). Modes are set
// whatever the umask.
bool buildTree(const QString& base, const QStringList& entries)
{
    for (const QString& entry : entries) {
        // The text after the first '>' becomes the link text as written, so "morv-9/l>a.txt" makes
        // a link relative to its own directory.
        const int arrow = entry.indexOf('>');
        QString path = base + (arrow < 0 ? entry : entry.left(arrow));
        // mkpath makes any missing parents with the umask's mode; only the named directory gets
        // 0775.
        if (path.endsWith('/')) {
            if (!QDir().mkpath(path) || ::chmod(QFile::encodeName(path).constData(), 0775) != 0)
                return false;
            continue;
        }
        // The '*' marker is looked for only after the link part is cut off, so it applies to plain
        // files alone.
        const bool isExecutable = path.endsWith('*');
        if (isExecutable)
            path.chop(1);
        // The result is ignored: a missing parent shows up as a failure of symlink or open below.
        QDir().mkpath(QFileInfo(path).absolutePath());
        if (arrow >= 0) {
            if (::symlink(
                    QFile::encodeName(entry.mid(arrow + 1)).constData(), QFile::encodeName(path).constData())
                != 0)
                return false;
            continue;
        }
        QFile file(path);
        // Every data file holds the same four bytes. A short write counts as a failure, like a
        // failed open.
        if (!file.open(QIODevice::WriteOnly) || file.write("old\n") != 4)
            return false;
        file.close();
        // The rows rely on these exact modes: a 0775 file is expected back as ":exe" and a 0664
        // one as ":dat".
        if (::chmod(QFile::encodeName(path).constData(), isExecutable ? 0775 : 0664) != 0)
            return false;
    }
    return true;
}

// "@" at the start of an entry stands for the base directory.
QStringList atBase(const QString& base, QStringList entries)
{
    // Only a leading '@' is replaced. Because base ends in '/', "@morv-9/a.txt" becomes
    // "<dir>/morv-9/a.txt".
    for (QString& entry : entries) {
        if (entry.startsWith('@'))
            entry = base + entry.mid(1);
    }
    return entries;
}

} // namespace

// A single data-driven slot: each row of planOfEachKind_data is one call to planRestore.
class tst_RestorePlan : public QObject {
    Q_OBJECT

private slots:
    void planOfEachKind_data();
    void planOfEachKind();
};

// The first eight columns are inputs, from tree to linkList. The last five (dests to targets) are
// what the plan must hold.
void tst_RestorePlan::planOfEachKind_data()
{
    QTest::addColumn<QStringList>("tree");
    QTest::addColumn<QStringList>("excluded");
    QTest::addColumn<QStringList>("contents");
    QTest::addColumn<QStringList>("condContents");
    QTest::addColumn<QStringList>("removes");
    QTest::addColumn<QStringList>("conditions");
    QTest::addColumn<QStringList>("permissionList");
    QTest::addColumn<QStringList>("linkList");
    QTest::addColumn<QStringList>("dests");
    QTest::addColumn<QStringList>("removals");
    QTest::addColumn<QStringList>("permissions");
    QTest::addColumn<QStringList>("links");
    QTest::addColumn<QStringList>("targets");

    const QStringList none;
    // Link entries in the plan carry this suffix, so a saved link reads "morv-9/l:" followed by
    // the word.
    const QString exact = QLatin1Char(':') + exactLinkWord;
    // clang-format off
    QTest::newRow("new file: removed")
        << none << none << QStringList {"morv-9/new.txt"} << none << none << none << none << none
        << none << QStringList {"morv-9/new.txt"} << none << none << none;
    // Removals are expected deepest first, so each directory is already empty when its turn comes.
    // morv-9 itself is not listed, because the test always creates it.
    QTest::newRow("new file in new directories: the file, then the directories deepest first")
        << none << none << QStringList {"morv-9/sub/deep/n.txt:exe"} << none << none << none << none << none
        << none << QStringList {"morv-9/sub/deep/n.txt", "morv-9/sub/deep", "morv-9/sub"} << none << none << none;
    QTest::newRow("new file in a present directory: the directory stays")
        << QStringList {"morv-9/d/"} << none << QStringList {"morv-9/d/n.txt"} << none << none << none << none
        << none << none << QStringList {"morv-9/d/n.txt"} << none << none << none;
    QTest::newRow("replaced file: saved with its present word")
        << QStringList {"morv-9/a.txt"} << none << QStringList {"morv-9/a.txt:exe"} << none << none << none
        << none << none << QStringList {"morv-9/a.txt:dat"} << none << none << none << none;
    QTest::newRow("replaced executable file")
        << QStringList {"morv-9/t*"} << none << QStringList {"morv-9/t"} << none << none << none << none << none
        << QStringList {"morv-9/t:exe"} << none << none << none << none;
    QTest::newRow("absolute entry of a replaced file: saved relative to the base")
        << QStringList {"morv-9/a.txt"} << none << QStringList {"@morv-9/a.txt"} << none << none << none << none
        << none << QStringList {"morv-9/a.txt:dat"} << none << none << none << none;
    // The replaced file is saved, and its removals list the new file before the directory that now
    // stands where the file was.
    QTest::newRow("type change: a file where a directory is made")
        << QStringList {"morv-9/x"} << none << QStringList {"morv-9/x/f.txt"} << none << none << none << none
        << none << QStringList {"morv-9/x:dat"} << QStringList {"morv-9/x/f.txt", "morv-9/x"} << none << none
        << none;
    // The directory and its contents are recorded with their present modes, so the tree can come
    // back when a file has taken its place.
    QTest::newRow("type change: a directory where a file is written")
        << QStringList {"morv-9/d/", "morv-9/d/f.txt"} << none << QStringList {"morv-9/d"} << none << none
        << none << none << none << QStringList {"morv-9/d/f.txt:dat"} << none
        << QStringList {"morv-9/d:exe", "morv-9/d/f.txt:dat"} << none << none;
    QTest::newRow("type change: a file where a link is made")
        << QStringList {"morv-9/a.txt"} << none << none << none << none << none << none
        << QStringList {"morv-9/a.txt"} << QStringList {"morv-9/a.txt:dat"} << QStringList {"morv-9/a.txt"}
        << none << none << none;
    QTest::newRow("link over a link: saved with its exact text")
        << QStringList {"morv-9/a.txt", "morv-9/l>a.txt"} << none << none << none << none << none << none
        << QStringList {"morv-9/l"} << none << none << none << QStringList {"morv-9/l" + exact}
        << QStringList {"a.txt"};
    QTest::newRow("new link: removed")
        << none << none << none << none << none << none << none << QStringList {"morv-9/nl"}
        << none << QStringList {"morv-9/nl"} << none << none << none;
    // Every expectation is empty: the existing directory leaves nothing to save, remove or link.
    QTest::newRow("link where a directory is: nothing, the link cannot replace it")
        << QStringList {"morv-9/d/"} << none << none << none << none << none << none << QStringList {"morv-9/d"}
        << none << none << none << none << none;
    QTest::newRow("removed directory: its files and the modes of all")
        << QStringList {"morv-9/d/", "morv-9/d/f.txt", "morv-9/d/g*"} << none << none << none
        << QStringList {"morv-9/d"} << none << none << none
        << QStringList {"morv-9/d/f.txt:dat", "morv-9/d/g:exe"} << none
        << QStringList {"morv-9/d:exe", "morv-9/d/f.txt:dat", "morv-9/d/g:exe"} << none << none;
    QTest::newRow("removed link to a directory: the link alone")
        << QStringList {"morv-9/d/", "morv-9/d/f.txt", "morv-9/l>d"} << none << none << none
        << QStringList {"morv-9/l"} << none << none << none << none << none << none
        << QStringList {"morv-9/l" + exact} << QStringList {"d"};
    QTest::newRow("removal of a missing path: nothing")
        << none << none << none << none << QStringList {"morv-9/gone"} << none << none << none
        << none << none << none << none << none;
    // An exclusion does not hide a removal from the plan; the next row shows that it does hide
    // contents.
    QTest::newRow("removal below an excluded path: still saved")
        << QStringList {"morv-9/opt/", "morv-9/opt/k"} << QStringList {"morv-9/opt"} << none << none
        << QStringList {"morv-9/opt/k"} << none << none << none << QStringList {"morv-9/opt/k:dat"} << none
        << none << none << none;
    QTest::newRow("content below an excluded path: nothing")
        << QStringList {"morv-9/opt/", "morv-9/opt/k"} << QStringList {"morv-9/opt"}
        << QStringList {"morv-9/opt/k", "morv-9/opt/new"} << none << none << none << none << none
        << none << none << none << none << none;
    QTest::newRow("conditional content of a missing file: nothing")
        << none << none << none << QStringList {"morv-9/c.txt"} << none << none << none << none
        << none << none << none << none << none;
    QTest::newRow("conditional content of a present file: saved")
        << QStringList {"morv-9/c.txt"} << none << none << QStringList {"morv-9/c.txt:exe"} << none << none
        << none << none << QStringList {"morv-9/c.txt:dat"} << none << none << none << none;
    // Only the condition path that exists is saved. The ":" entries and the missing "morv-9/skip/"
    // add nothing.
    QTest::newRow("condition path that exists: saved, the separators name nothing")
        << QStringList {"morv-9/when"} << none << none << none << none
        << QStringList {"morv-9/when", ":", "morv-9/skip/", ":"} << none << none
        << QStringList {"morv-9/when:dat"} << none << none << none << none;
    QTest::newRow("permission setting of a file: its present value")
        << QStringList {"morv-9/a.txt"} << none << none << none << none << none
        << QStringList {"morv-9/a.txt:exe"} << none << none << none << QStringList {"morv-9/a.txt:dat"} << none
        << none;
    // The same path appears in removes and contents. It is expected in dests once, and in removals
    // as the file the update writes anew.
    QTest::newRow("file removed and written anew: saved once, the new one removed")
        << QStringList {"morv-9/a.txt"} << none << QStringList {"morv-9/a.txt"} << none
        << QStringList {"morv-9/a.txt"} << none << none << none << QStringList {"morv-9/a.txt:dat"}
        << QStringList {"morv-9/a.txt"} << none << none << none;
    // clang-format on
}

// Runs one row: builds the tree, plans the restore and compares each list of the plan.
void tst_RestorePlan::planOfEachKind()
{
    QFETCH(QStringList, tree);
    QFETCH(QStringList, excluded);
    QFETCH(QStringList, contents);
    QFETCH(QStringList, condContents);
    QFETCH(QStringList, removes);
    QFETCH(QStringList, conditions);
    QFETCH(QStringList, permissionList);
    QFETCH(QStringList, linkList);
    QFETCH(QStringList, dests);
    QFETCH(QStringList, removals);
    QFETCH(QStringList, permissions);
    QFETCH(QStringList, links);
    QFETCH(QStringList, targets);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The trailing '/' is needed because buildTree and atBase append entries to base directly.
    const QString base = dir.path() + '/';
    // This also makes morv-9 in every row, even rows whose tree is empty. That is why no row
    // expects morv-9 itself among the removals.
    const QString restoreDir = base + "morv-9/restore";
    QVERIFY(QDir().mkpath(restoreDir));
    QVERIFY(buildTree(base, tree));
    CUpdateData restores;
    // Only the exclusions are set on the catalogue; planRestore receives everything else as
    // arguments.
    restores.excluded = excluded;

    // Only contents and removes go through atBase; the other lists are passed exactly as the row
    // wrote them.
    const CRestorePlan plan = planRestore(restores, base, restoreDir, atBase(base, contents), condContents,
        atBase(base, removes), conditions, permissionList, linkList);
    // absBase is compared with dir.path(), which has no trailing '/', while base has one.
    QCOMPARE(plan.absBase, dir.path());
    QCOMPARE(plan.dests, dests);
    QCOMPARE(plan.removalTexts(), removals);
    QCOMPARE(plan.permissions, permissions);
    QCOMPARE(plan.links, links);
    QCOMPARE(plan.targets, targets);
}

QTEST_MAIN(tst_RestorePlan)
#include "tst_restoreplan.moc"
