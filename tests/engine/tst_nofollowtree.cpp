#include "common/packagetestutil.h"
#include "common/testfiles.h"

#include "engine/setup_nofollowtree.h"

#include <QDir>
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
    void rootMayBeALink();
    void missingRootIsMade();

private:
    QString root() const { return scratch->path() + QStringLiteral("/root"); }
    QString outside() const { return scratch->path() + QStringLiteral("/outside"); }
    // What stands at path below the root, looked at without following its last component.
    QString describe(const QString& path) const;

    QScopedPointer<QTemporaryDir> scratch;
};

namespace {

QString kindName(CNoFollowTree::Kind kind)
{
    // In the order of the enum.
    static const char* const names[] = {"missing", "file", "directory", "link", "other", "unreachable"};
    return QLatin1String(names[kind]);
}

} // namespace

void tst_NoFollowTree::initTestCase()
{
    // Directories made by the tree get 0777 less the umask: fixed, so that the rows can name modes.
    ::umask(022);
}

void tst_NoFollowTree::init()
{
    scratch.reset(new QTemporaryDir);
    QVERIFY(scratch->isValid());
    QVERIFY(writeFile(outside() + QStringLiteral("/victim"), "precious"));
    QVERIFY(writeFile(root() + QStringLiteral("/a/file"), "a-file"));
    QVERIFY(QDir().mkpath(root() + QStringLiteral("/empty")));
    QVERIFY(makeLink(QStringLiteral("../../outside"), root() + QStringLiteral("/a/inner")));
    QVERIFY(makeLink(QStringLiteral("../outside/victim"), root() + QStringLiteral("/link")));
    QVERIFY(makeLink(QStringLiteral("../outside"), root() + QStringLiteral("/linkdir")));
    QCOMPARE(::mkfifo(QFile::encodeName(root() + QStringLiteral("/a/fifo")).constData(), 0644), 0);
    for (const char* dir : {"", "/a", "/empty"})
        QCOMPARE(::chmod(QFile::encodeName(root() + QLatin1String(dir)).constData(), 0755), 0);
}

QString tst_NoFollowTree::describe(const QString& path) const
{
    const QString full = root() + QLatin1Char('/') + path;
    struct stat st;
    if (::lstat(QFile::encodeName(full).constData(), &st) != 0)
        return QStringLiteral("missing");
    if (S_ISLNK(st.st_mode))
        return QStringLiteral("link -> ") + linkText(full);
    const QString mode = QString::number(st.st_mode & 07777, 8);
    if (S_ISDIR(st.st_mode))
        return QStringLiteral("dir ") + mode;
    if (S_ISREG(st.st_mode))
        return QStringLiteral("file ") + mode + QLatin1Char(' ') + QString::fromLatin1(readFile(full));
    return QStringLiteral("other ") + mode;
}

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
    QTest::newRow("file link itself") << "link"
                                      << "link"
                                      << "file"
                                      << "" << QStringList();
    QTest::newRow("directory link itself: not listed through") << "linkdir"
                                                               << "link"
                                                               << "directory"
                                                               << "" << QStringList();
    QTest::newRow("through a directory link") << "linkdir/victim"
                                              << "unreachable"
                                              << "unreachable"
                                              << "linkdir" << QStringList();
    QTest::newRow("through a link deeper down") << "a/inner/victim"
                                                << "unreachable"
                                                << "unreachable"
                                                << "a/inner" << QStringList();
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
    if (tree.statOf(path, st, true))
        followedKind = S_ISDIR(st.st_mode) ? QStringLiteral("directory")
            : S_ISREG(st.st_mode)          ? QStringLiteral("file")
                                           : QStringLiteral("other");
    else if (errno != ENOENT)
        followedKind = QStringLiteral("unreachable");
    QCOMPARE(followedKind, followed);
    QCOMPARE(tree.linkOnTheWay(path), linkOnTheWay);
    QStringList listed = tree.entries(path);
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
    QTest::newRow("create: a directory in the way stays") << "create"
                                                          << "empty" << false << "dir 755";
    QTest::newRow("create: through a directory link") << "create"
                                                      << "linkdir/new" << false << "missing";
    QTest::newRow("create: through a link deeper down") << "create"
                                                        << "a/inner/victim" << false << "file 664 precious";
    QTest::newRow("create: below a file") << "create"
                                          << "a/file/new" << false << "missing";
    QTest::newRow("create: parent segment") << "create"
                                            << "a/../new" << false << "missing";
    QTest::newRow("create: the root itself") << "create"
                                             << "" << false << "dir 755";

    QTest::newRow("mkdir: with its parents") << "mkdir"
                                             << "x/y" << true << "dir 755";
    QTest::newRow("mkdir: one that is there") << "mkdir"
                                              << "a" << true << "dir 755";
    QTest::newRow("mkdir: through a directory link") << "mkdir"
                                                     << "linkdir/x" << false << "missing";
    QTest::newRow("mkdir: a link in the way") << "mkdir"
                                              << "linkdir" << false << "link -> ../outside";

    QTest::newRow("link: a new one") << "link"
                                     << "a/l" << true << "link -> a/file";
    QTest::newRow("link: in place of a file") << "link"
                                              << "a/file" << true << "link -> a/file";
    QTest::newRow("link: in place of a link") << "link"
                                              << "linkdir" << true << "link -> a/file";
    QTest::newRow("link: through a directory link") << "link"
                                                    << "linkdir/l" << false << "missing";

    QTest::newRow("remove: a file") << "remove"
                                    << "a/file" << true << "missing";
    QTest::newRow("remove: a link, never its target") << "remove"
                                                      << "link" << true << "missing";
    QTest::newRow("remove: a directory link, never its target") << "remove"
                                                                << "linkdir" << true << "missing";
    QTest::newRow("remove: a file behind a link") << "remove"
                                                  << "linkdir/victim" << false << "file 664 precious";
    QTest::newRow("remove: an empty directory") << "rmdir"
                                                << "empty" << true << "missing";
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
        CNoFollowTree tree(root());
        if (operation == QLatin1String("create")) {
            const int fd = tree.createFile(path, 0600);
            done = fd >= 0 && ::write(fd, "new", 3) == 3;
            if (fd >= 0)
                ::close(fd);
        } else if (operation == QLatin1String("mkdir")) {
            done = tree.makeDirectories(path);
        } else if (operation == QLatin1String("link")) {
            done = tree.makeLink(path, QStringLiteral("a/file"));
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
    QCOMPARE(snapshot(outside()), outsideBefore);
}

void tst_NoFollowTree::replacedFileKeepsItsOtherName()
{
    const QString second = scratch->path() + QStringLiteral("/second-name");
    QCOMPARE(::link(QFile::encodeName(root() + QStringLiteral("/a/file")).constData(),
                 QFile::encodeName(second).constData()),
        0);
    QCOMPARE(::chmod(QFile::encodeName(second).constData(), 0640), 0);
    CNoFollowTree tree(root());
    const int fd = tree.createFile(QStringLiteral("a/file"), 0600);
    QVERIFY(fd >= 0);
    ::close(fd);
    QCOMPARE(describe(QStringLiteral("a/file")), QStringLiteral("file 600 "));
    QCOMPARE(readFile(second), QByteArray("a-file"));
    QCOMPARE(modeOf(second), 0640);
}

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
