/*
 * Exercises CNoFollowTree, which resolves paths below a root without following symbolic links on
 * the way and makes changes only inside that root. init rebuilds a small tree holding a file, a
 * FIFO, an empty directory and links into a sibling directory, outside. Snapshots of outside,
 * taken before and after each change, prove nothing beyond the root was touched. describe reports
 * what stands at a path through lstat, so rows can state results as short strings. File writes
 * follow a two-step order: createNew opens an entry at a hidden name, the caller writes and closes
 * it, replaceWithNew moves it into place, and removeNew or removeLeftover clears what stays.
 */
#include "common/engine/packagetestutil.h"
#include "common/testfiles.h"

#include "engine/setup_nofollowtree.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace packagetest;

// The tree under test ("root") beside a directory it must never change ("outside"):
//   root/a/file, root/a/inner -> ../../outside, root/a/fifo, root/empty/,
//   root/link -> ../outside/victim, root/linkdir -> ../outside
class tst_NoFollowTree : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void lookups_data();
    void lookups();
    void changes_data();
    void changes();
    void replacedFileKeepsItsOtherName();
    void unfinishedWriteLeavesTheOldFile_data();
    void unfinishedWriteLeavesTheOldFile();
    void hiddenNameTaken_data();
    void hiddenNameTaken();
    void rootMayBeALink();
    void missingRootIsMade();

private:
    QString root() const { return scratch->path() + QStringLiteral("/root"); }
    QString outside() const { return scratch->path() + QStringLiteral("/outside"); }
    // What stands at path below the root, looked at without following its last component.
    QString describe(const QString& path) const;

    // Recreated by init, so each test starts from the same tree and changes made by one do not
    // reach the next.
    QScopedPointer<QTemporaryDir> scratch;
};

namespace {

// The kind is used directly as the array index, so the names must stay in the enum's order and
// cover every value kindOf can return.
QString kindName(CNoFollowTree::Kind kind)
{
    // In the order of the enum.
    static const char* const names[] = {"missing", "file", "directory", "link", "other", "unreachable"};
    return QLatin1String(names[kind]);
}

} // namespace

// 0777 less the umask 022 gives 0755, the "dir 755" that rows expect for directories the tree
// makes.
void tst_NoFollowTree::initTestCase()
{
    // Directories made by the tree get 0777 less the umask: fixed, so that the rows can name modes.
    ::umask(022);
}

void tst_NoFollowTree::init()
{
    // Resetting drops the previous temporary directory, which is removed along with whatever the
    // last test left in it.
    scratch.reset(new QTemporaryDir);
    QVERIFY(scratch->isValid());
    QVERIFY(writeFile(outside() + QStringLiteral("/victim"), "precious"));
    QVERIFY(writeFile(root() + QStringLiteral("/a/file"), "a-file"));
    QVERIFY(QDir().mkpath(root() + QStringLiteral("/empty")));
    QVERIFY(makeLink(QStringLiteral("../../outside"), root() + QStringLiteral("/a/inner")));
    QVERIFY(makeLink(QStringLiteral("../outside/victim"), root() + QStringLiteral("/link")));
    QVERIFY(makeLink(QStringLiteral("../outside"), root() + QStringLiteral("/linkdir")));
    // The FIFO is an entry that is neither file, directory nor link; opening it for reading would
    // block, so the tests only stat or list it.
    QCOMPARE(::mkfifo(QFile::encodeName(root() + QStringLiteral("/a/fifo")).constData(), 0644), 0);
    // The empty string stands for the root itself; fixing all three at 0755 makes their modes
    // independent of how they were created.
    for (const char* dir : {"", "/a", "/empty"})
        QCOMPARE(::chmod(QFile::encodeName(root() + QLatin1String(dir)).constData(), 0755), 0);
}

// lstat leaves only the last component unfollowed, so for a path through a link, such as
// linkdir/victim, this reports the target in outside and lets rows show it unchanged. Modes print
// in octal without a leading zero (0600 gives "600"), and regular files add their contents, as in
// "file 600 new".
QString tst_NoFollowTree::describe(const QString& path) const
{
    const QString full = root() + QLatin1Char('/') + path;
    struct stat st;
    if (::lstat(QFile::encodeName(full).constData(), &st) != 0)
        return QStringLiteral("missing");
    if (S_ISLNK(st.st_mode))
        return QStringLiteral("link -> ") + engine::linkText(full);
    const QString mode = QString::number(st.st_mode & 07777, 8);
    if (S_ISDIR(st.st_mode))
        return QStringLiteral("dir ") + mode;
    if (S_ISREG(st.st_mode))
        return QStringLiteral("file ") + mode + QLatin1Char(' ') + QString::fromLatin1(readFile(full));
    return QStringLiteral("other ") + mode;
}

// Each row gives a path relative to the root, the two kinds, the link that linkOnTheWay names
// (empty when none is crossed) and the sorted names entries should list.
void tst_NoFollowTree::lookups_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("kind"); // kindOf, the entry itself
    QTest::addColumn<QString>("followed"); // statOf following the entry itself
    QTest::addColumn<QString>("linkOnTheWay");
    QTest::addColumn<QStringList>("entries");

    QTest::newRow("the root") << ""
                              << "directory"
                              << "directory"
                              << "" << QStringList {"a", "empty", "link", "linkdir"};
    QTest::newRow("plain directory") << "a"
                                     << "directory"
                                     << "directory"
                                     << "" << QStringList {"fifo", "file", "inner"};
    QTest::newRow("empty directory") << "empty"
                                     << "directory"
                                     << "directory"
                                     << "" << QStringList();
    QTest::newRow("plain file") << "a/file"
                                << "file"
                                << "file"
                                << "" << QStringList();
    QTest::newRow("fifo") << "a/fifo"
                          << "other"
                          << "other"
                          << "" << QStringList();
    QTest::newRow("missing name") << "a/none"
                                  << "missing"
                                  << "missing"
                                  << "" << QStringList();
    QTest::newRow("missing parent") << "none/file"
                                    << "missing"
                                    << "missing"
                                    << "" << QStringList();
    // A link as the last component is a link to kindOf but its target's kind when followed; only
    // links on the way make a path unreachable.
    QTest::newRow("file link itself") << "link"
                                      << "link"
                                      << "file"
                                      << "" << QStringList();
    // Though the followed kind is directory, entries lists nothing, so listing does not pass
    // through a final link.
    QTest::newRow("directory link itself: not listed through") << "linkdir"
                                                               << "link"
                                                               << "directory"
                                                               << "" << QStringList();
    // Crossing linkdir, or a/inner further down, makes the path unreachable, and linkOnTheWay
    // names the link that was crossed.
    QTest::newRow("through a directory link") << "linkdir/victim"
                                              << "unreachable"
                                              << "unreachable"
                                              << "linkdir" << QStringList();
    QTest::newRow("through a link deeper down") << "a/inner/victim"
                                                << "unreachable"
                                                << "unreachable"
                                                << "a/inner" << QStringList();
    // A file used as a directory, a .. segment and an empty segment are each refused as
    // unreachable, with no link to report.
    QTest::newRow("below a file") << "a/file/x"
                                  << "unreachable"
                                  << "unreachable"
                                  << "" << QStringList();
    QTest::newRow("parent segment") << "a/../a/file"
                                    << "unreachable"
                                    << "unreachable"
                                    << "" << QStringList();
    QTest::newRow("empty segment") << "a//file"
                                   << "unreachable"
                                   << "unreachable"
                                   << "" << QStringList();
}

void tst_NoFollowTree::lookups()
{
    QFETCH(QString, path);
    QFETCH(QString, kind);
    QFETCH(QString, followed);
    QFETCH(QString, linkOnTheWay);
    QFETCH(QStringList, entries);

    CNoFollowTree tree(root());
    QCOMPARE(kindName(tree.kindOf(path)), kind);
    struct stat st;
    QString followedKind = QStringLiteral("missing");
    // Success gives the kind from the mode; ENOENT counts as missing and any other errno as
    // unreachable, so the tree must fail unreachable paths with an errno other than ENOENT.
    if (tree.statOf(path, st, true))
        followedKind = S_ISDIR(st.st_mode) ? QStringLiteral("directory")
            : S_ISREG(st.st_mode)          ? QStringLiteral("file")
                                           : QStringLiteral("other");
    else if (errno != ENOENT)
        followedKind = QStringLiteral("unreachable");
    QCOMPARE(followedKind, followed);
    QCOMPARE(tree.linkOnTheWay(path), linkOnTheWay);
    QStringList listed = tree.entries(path);
    // The listing order is not relied on, so it is sorted before comparing.
    listed.sort();
    QCOMPARE(listed, entries);
}

void tst_NoFollowTree::changes_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("succeeds");
    QTest::addColumn<QString>("after"); // what stands at path afterwards

    // "create" writes "new" into a file of mode 600; "link" points to "a/file"; "chmod" sets 700.
    QTest::newRow("create: in a plain directory") << "create"
                                                  << "a/new" << true << "file 600 new";
    QTest::newRow("create: missing parents made") << "create"
                                                  << "b/c/new" << true << "file 600 new";
    QTest::newRow("create: a file replaced") << "create"
                                             << "a/file" << true << "file 600 new";
    QTest::newRow("create: a link replaced, its target kept") << "create"
                                                              << "link" << true << "file 600 new";
    // A directory at the name is not replaced: the create fails and the directory keeps its mode.
    QTest::newRow("create: a directory in the way stays") << "create"
                                                          << "empty" << false << "dir 755";
    // describe follows links on the way, so "missing" and "file 664 precious" in these rows show
    // that nothing was created in outside or changed there.
    QTest::newRow("create: through a directory link") << "create"
                                                      << "linkdir/new" << false << "missing";
    QTest::newRow("create: through a link deeper down") << "create"
                                                        << "a/inner/victim" << false << "file 664 precious";
    QTest::newRow("create: below a file") << "create"
                                          << "a/file/new" << false << "missing";
    QTest::newRow("create: parent segment") << "create"
                                            << "a/../new" << false << "missing";
    // The empty path is the root, which a file can never take the place of.
    QTest::newRow("create: the root itself") << "create"
                                             << "" << false << "dir 755";

    QTest::newRow("mkdir: with its parents") << "mkdir"
                                             << "x/y" << true << "dir 755";
    // An existing directory counts as success, but a link to a directory in the way does not.
    QTest::newRow("mkdir: one that is there") << "mkdir"
                                              << "a" << true << "dir 755";
    QTest::newRow("mkdir: through a directory link") << "mkdir"
                                                     << "linkdir/x" << false << "missing";
    QTest::newRow("mkdir: a link in the way") << "mkdir"
                                              << "linkdir" << false << "link -> ../outside";

    QTest::newRow("link: a new one") << "link"
                                     << "a/l" << true << "link -> a/file";
    // makeLink may take the place of a file or a link at the name, but may not pass through a
    // directory link.
    QTest::newRow("link: in place of a file") << "link"
                                              << "a/file" << true << "link -> a/file";
    QTest::newRow("link: in place of a link") << "link"
                                              << "linkdir" << true << "link -> a/file";
    QTest::newRow("link: through a directory link") << "link"
                                                    << "linkdir/l" << false << "missing";

    QTest::newRow("remove: a file") << "remove"
                                    << "a/file" << true << "missing";
    // Only the link goes; the snapshot comparison in changes proves its target in outside
    // survives.
    QTest::newRow("remove: a link, never its target") << "remove"
                                                      << "link" << true << "missing";
    QTest::newRow("remove: a directory link, never its target") << "remove"
                                                                << "linkdir" << true << "missing";
    QTest::newRow("remove: a file behind a link") << "remove"
                                                  << "linkdir/victim" << false << "file 664 precious";
    QTest::newRow("remove: an empty directory") << "rmdir"
                                                << "empty" << true << "missing";
    // rmdir removes only empty directories, and a refused one keeps its mode.
    QTest::newRow("remove: a directory that is not empty") << "rmdir"
                                                           << "a" << false << "dir 755";

    QTest::newRow("chmod: a file") << "chmod"
                                   << "a/file" << true << "file 700 a-file";
    QTest::newRow("chmod: a directory") << "chmod"
                                        << "a" << true << "dir 700";
    QTest::newRow("chmod: the root") << "chmod"
                                     << "" << true << "dir 700";
    QTest::newRow("chmod: a fifo") << "chmod"
                                   << "a/fifo" << true << "other 700";
    // setMode refuses a link as the last component instead of changing what it points to.
    QTest::newRow("chmod: a link is left alone") << "chmod"
                                                 << "link" << false << "link -> ../outside/victim";
    QTest::newRow("chmod: through a directory link") << "chmod"
                                                     << "linkdir/victim" << false << "file 664 precious";
    QTest::newRow("chmod: missing") << "chmod"
                                    << "a/none" << false << "missing";
}

void tst_NoFollowTree::changes()
{
    QFETCH(QString, operation);
    QFETCH(QString, path);
    QFETCH(bool, succeeds);
    QFETCH(QString, after);

    const QMap<QString, QString> outsideBefore = snapshot(outside());
    bool done = false;
    {
        // The tree lives only for this block, so the checks below see the state it leaves once
        // destroyed.
        CNoFollowTree tree(root());
        if (operation == QLatin1String("create")) {
            // As the applier writes a file: beside it, then in its place, or not at all.
            CNoFollowTree::NewEntry entry;
            const bool created = tree.createNew(path, 0600, CNoFollowTree::Beside, entry);
            // The write counts only if all three bytes went out; a created entry is closed in
            // every case, and if writing or replaceWithNew fails, removeNew clears the hidden
            // entry.
            done = created && ::write(entry.fd, "new", 3) == 3;
            if (created)
                ::close(entry.fd);
            done = done && tree.replaceWithNew(entry);
            if (created && !done)
                tree.removeNew(entry);
        } else if (operation == QLatin1String("mkdir")) {
            done = tree.makeDirectories(path);
        } else if (operation == QLatin1String("link")) {
            done = tree.makeLink(path, QStringLiteral("a/file"), CNoFollowTree::InPlaceWhenFree);
        } else if (operation == QLatin1String("remove") || operation == QLatin1String("rmdir")) {
            done = tree.removeEntry(path, operation == QLatin1String("rmdir"));
        } else if (operation == QLatin1String("chmod")) {
            done = tree.setMode(path, 0700);
        } else {
            QFAIL("unknown operation");
        }
    }
    QCOMPARE(done, succeeds);
    QCOMPARE(describe(path), after);
    // outside must look exactly as before, whatever the row did.
    QCOMPARE(snapshot(outside()), outsideBefore);
    // Nothing of a new file stays beside its name, taken in or not.
    // Names only: the tree holds a FIFO, which a read would wait on.
    QDirIterator names(root(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (names.hasNext()) {
        const QString entry = names.next();
        QVERIFY2(!entry.contains(QStringLiteral(".morvsm-new-")), qPrintable(entry));
    }
}

// a/file gets a second hard link outside the root, with mode 0640 on the shared file. After
// replacement the name must hold a new, empty file of mode 600, while the other name keeps the old
// contents and mode. So the old file was neither truncated nor rewritten in place.
void tst_NoFollowTree::replacedFileKeepsItsOtherName()
{
    const QString second = scratch->path() + QStringLiteral("/second-name");
    QCOMPARE(::link(QFile::encodeName(root() + QStringLiteral("/a/file")).constData(),
                 QFile::encodeName(second).constData()),
        0);
    QCOMPARE(::chmod(QFile::encodeName(second).constData(), 0640), 0);
    CNoFollowTree tree(root());
    CNoFollowTree::NewEntry entry;
    QVERIFY(tree.createNew(QStringLiteral("a/file"), 0600, CNoFollowTree::InPlaceWhenFree, entry));
    // The name is taken, so InPlaceWhenFree has to fall back to a hidden entry beside it.
    QVERIFY(!entry.isInPlace());
    ::close(entry.fd);
    QVERIFY(tree.replaceWithNew(entry));
    QCOMPARE(describe(QStringLiteral("a/file")), QStringLiteral("file 600 "));
    QCOMPARE(readFile(second), QByteArray("a-file"));
    QCOMPARE(modeOf(second), 0640);
}

void tst_NoFollowTree::unfinishedWriteLeavesTheOldFile_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("before");
    QTest::newRow("a file") << "a/file"
                            << "file 644 a-file";
    QTest::newRow("a link: neither it nor its target changed") << "link"
                                                               << "link -> ../outside/victim";
    QTest::newRow("a new name") << "a/new"
                                << "missing";
    // The hidden name for a 255-byte name must still be under 64 characters, which the check below
    // requires, so it cannot be the original name with something added.
    QTest::newRow("a name of 255 bytes, beside which no longer name fits") << QString(255, 'n') << "missing";
}

// A writer stopped before the new file took its place (a kill, a power cut) leaves the name as it
// was; the next writer of that name takes over what was left, and the name holds all of its file.
void tst_NoFollowTree::unfinishedWriteLeavesTheOldFile()
{
    QFETCH(QString, path);
    QFETCH(QString, before);
    // Fixing a/file at 0644 lets the row name "file 644 a-file".
    QCOMPARE(::chmod(QFile::encodeName(root() + QStringLiteral("/a/file")).constData(), 0644), 0);
    const QMap<QString, QString> outsideBefore = snapshot(outside());
    // Splits path into directory and last name: for "a/file", slash is 1, giving root/a and
    // "file"; for "link", slash is -1, qMax empties the left part and mid(0) keeps the whole name,
    // giving root/ (the doubled slash is harmless) and "link".
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    const QString directory = root() + QLatin1Char('/') + path.left(qMax(slash, 0));
    const QString beside = directory + QLatin1Char('/') + CNoFollowTree::newNameOf(path.mid(slash + 1));
    QVERIFY(CNoFollowTree::newNameOf(path.mid(slash + 1)).size() < 64);
    {
        // The first writer writes four bytes and closes without replaceWithNew. Leaving the block
        // ends it as a stopped writer would, so the name is unchanged and the hidden entry holds
        // "half".
        CNoFollowTree tree(root());
        CNoFollowTree::NewEntry entry;
        QVERIFY(tree.createNew(path, 0600, CNoFollowTree::Beside, entry));
        QCOMPARE(::write(entry.fd, "half", 4), ssize_t(4));
        ::close(entry.fd);
    }
    QCOMPARE(describe(path), before);
    QCOMPARE(readFile(beside), QByteArray("half"));

    // Another writer, which cannot know whose the name is, leaves it alone.
    CNoFollowTree tree(root());
    CNoFollowTree::NewEntry other;
    // Without TakeOverLeftover, the occupied hidden name fails with EEXIST.
    QVERIFY(!tree.createNew(path, 0640, CNoFollowTree::Beside, other));
    QCOMPARE(errno, EEXIST);
    QCOMPARE(readFile(beside), QByteArray("half"));

    // The rollback that follows the stopped writer takes its leftover over.
    CNoFollowTree::NewEntry entry;
    QVERIFY(tree.createNew(path, 0640, CNoFollowTree::Beside | CNoFollowTree::TakeOverLeftover, entry));
    QCOMPARE(::write(entry.fd, "whole", 5), ssize_t(5));
    ::close(entry.fd);
    // Until replaceWithNew the name still shows its old state; afterwards it holds mode 640 and
    // "whole", and the hidden entry is gone.
    QCOMPARE(describe(path), before);
    QVERIFY(tree.replaceWithNew(entry));
    QCOMPARE(describe(path), QStringLiteral("file 640 whole"));
    QVERIFY(!QFileInfo::exists(beside));
    QCOMPARE(snapshot(outside()), outsideBefore);
    // Nothing left to remove, which is no failure.
    QVERIFY(tree.removeLeftover(path));
}

void tst_NoFollowTree::hiddenNameTaken_data()
{
    QTest::addColumn<QString>("operation"); // "file", "link" or "leftover" (removeLeftover)
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("taken"); // what stands at the hidden name: "file", "dir" or "link"
    QTest::addColumn<int>("flags");
    QTest::addColumn<bool>("succeeds");
    QTest::addColumn<QString>("after"); // at path
    QTest::addColumn<QString>("hiddenAfter");

    const int beside = CNoFollowTree::Beside;
    const int inPlace = CNoFollowTree::InPlaceWhenFree;
    // InPlaceWhenFree combined with TakeOverLeftover, the flags the rows treat as a rollback.
    const int rollback = CNoFollowTree::InPlaceWhenFree | CNoFollowTree::TakeOverLeftover;
    const QString old = "file 644 a-file";
    const QString mine = "file 644 mine";
    const QString dir = "dir 755";
    // Relative to a/, this link leads to outside/victim, so following it would change outside.
    const QString outsideLink = "link -> ../../outside/victim";

    // Writing an occupied name needs the hidden name, so someone's entry there makes the call fail
    // and both entries stay.
    QTest::newRow("file: someone's file stays") << "file"
                                                << "a/file"
                                                << "file" << inPlace << false << old << mine;
    QTest::newRow("file: someone's directory stays") << "file"
                                                     << "a/file"
                                                     << "dir" << inPlace << false << old << dir;
    QTest::newRow("file: someone's link stays") << "file"
                                                << "a/file"
                                                << "link" << inPlace << false << old << outsideLink;
    QTest::newRow("file: a directory stays in a rollback too") << "file"
                                                               << "a/file"
                                                               << "dir" << rollback << false << old << dir;
    QTest::newRow("file: a rollback takes over a file left there")
        << "file"
        << "a/file"
        << "file" << rollback << true << "file 600 new"
        << "missing";
    QTest::newRow("file: a rollback takes over a link left there, not what it points to")
        << "file"
        << "a/file"
        << "link" << rollback << true << "file 600 new"
        << "missing";
    // A free name under InPlaceWhenFree is written directly, ignoring the hidden name; with Beside
    // alone it must go through the hidden name and fails.
    QTest::newRow("file: a free name is written at once, beside someone's file")
        << "file"
        << "a/new"
        << "file" << inPlace << true << "file 600 new" << mine;
    QTest::newRow("file: a free name is written beside when asked to")
        << "file"
        << "a/new"
        << "file" << beside << false << "missing" << mine;
    QTest::newRow("link: someone's file stays") << "link"
                                                << "a/file"
                                                << "file" << inPlace << false << old << mine;
    QTest::newRow("link: someone's directory stays in a rollback")
        << "link"
        << "a/file"
        << "dir" << rollback << false << old << dir;
    QTest::newRow("link: a rollback takes over a link left there")
        << "link"
        << "a/file"
        << "link" << rollback << true << "link -> target"
        << "missing";
    QTest::newRow("link: a free name takes the link at once")
        << "link"
        << "a/new"
        << "dir" << inPlace << true << "link -> target" << dir;
    // removeLeftover deletes a file or link at the hidden name but leaves a directory, and reports
    // success in all three rows.
    QTest::newRow("leftover: a file goes") << "leftover"
                                           << "a/file"
                                           << "file" << beside << true << old << "missing";
    QTest::newRow("leftover: a link goes, not what it points to")
        << "leftover"
        << "a/file"
        << "link" << beside << true << old << "missing";
    QTest::newRow("leftover: a directory is none") << "leftover"
                                                   << "a/file"
                                                   << "dir" << beside << true << old << dir;
}

// Only a stopped write of this program leaves an entry at a hidden name, and only the rollback
// that follows it may take that over; whatever else stands there is someone's and stays.
void tst_NoFollowTree::hiddenNameTaken()
{
    QFETCH(QString, operation);
    QFETCH(QString, path);
    QFETCH(QString, taken);
    QFETCH(int, flags);
    QFETCH(bool, succeeds);
    QFETCH(QString, after);
    QFETCH(QString, hiddenAfter);

    QCOMPARE(::chmod(QFile::encodeName(root() + QStringLiteral("/a/file")).constData(), 0644), 0);
    // newPathOf gives the hidden path relative to the root; each row's path is under a/, so it
    // must sit in the same directory.
    const QString hidden = CNoFollowTree::newPathOf(path);
    QVERIFY(hidden.startsWith(QStringLiteral("a/.morvsm-new-")));
    const QString hiddenFull = root() + QLatin1Char('/') + hidden;
    if (taken == QLatin1String("file")) {
        QVERIFY(writeFile(hiddenFull, "mine"));
        QCOMPARE(::chmod(QFile::encodeName(hiddenFull).constData(), 0644), 0);
    } else if (taken == QLatin1String("dir")) {
        QVERIFY(QDir().mkpath(hiddenFull));
        QCOMPARE(::chmod(QFile::encodeName(hiddenFull).constData(), 0755), 0);
    } else {
        QVERIFY(makeLink(QStringLiteral("../../outside/victim"), hiddenFull));
    }
    const QMap<QString, QString> outsideBefore = snapshot(outside());

    CNoFollowTree tree(root());
    bool done = false;
    if (operation == QLatin1String("leftover")) {
        done = tree.removeLeftover(path);
    } else {
        CNoFollowTree::NewEntry entry;
        const bool created = operation == QLatin1String("file")
            ? tree.createNew(path, 0600, flags, entry)
            : tree.createNewLink(path, QStringLiteral("target"), flags, entry);
        // A refused creation must report EEXIST, the hidden name being taken.
        if (!created)
            QCOMPARE(errno, EEXIST);
        // A created link needs no data, so only a file must also take its three bytes before
        // replaceWithNew.
        done = created && (operation != QLatin1String("file") || ::write(entry.fd, "new", 3) == 3);
        // The descriptor is closed only when the entry holds one.
        if (created && entry.fd >= 0)
            ::close(entry.fd);
        done = done && tree.replaceWithNew(entry);
    }
    QCOMPARE(done, succeeds);
    QCOMPARE(describe(path), after);
    QCOMPARE(describe(hidden), hiddenAfter);
    QCOMPARE(snapshot(outside()), outsideBefore);
}

// The root is reached through root-link -> root. That link is followed, yet links below the root
// still make paths unreachable, and a removal through the linked root lands in root.
void tst_NoFollowTree::rootMayBeALink()
{
    const QString viaLink = scratch->path() + QStringLiteral("/root-link");
    QVERIFY(makeLink(QStringLiteral("root"), viaLink));
    CNoFollowTree tree(viaLink);
    QCOMPARE(tree.kindOf(QStringLiteral("a/file")), CNoFollowTree::File);
    QCOMPARE(tree.kindOf(QStringLiteral("linkdir/victim")), CNoFollowTree::Unreachable);
    QVERIFY(tree.removeEntry(QStringLiteral("a/file"), false));
    QCOMPARE(describe(QStringLiteral("a/file")), QStringLiteral("missing"));
}

// kindOf on a missing root reports Missing without creating it; makeDirectories then creates the
// root, with its missing parent fresh, before making sub.
void tst_NoFollowTree::missingRootIsMade()
{
    const QString fresh = scratch->path() + QStringLiteral("/fresh/root");
    CNoFollowTree tree(fresh);
    QCOMPARE(tree.kindOf(QStringLiteral("x")), CNoFollowTree::Missing);
    QVERIFY(!QFileInfo::exists(fresh));
    QVERIFY(tree.makeDirectories(QStringLiteral("sub")));
    QVERIFY(QFileInfo(fresh + QStringLiteral("/sub")).isDir());
    QCOMPARE(tree.kindOf(QStringLiteral("sub")), CNoFollowTree::Directory);
}

QTEST_GUILESS_MAIN(tst_NoFollowTree)
#include "tst_nofollowtree.moc"
