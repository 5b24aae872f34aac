#include "common/asnobody.h"

#include "platform/cachedir.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

// Where the downloaded packages are kept for the user: the XDG cache on Linux, never a macOS tree.
class tst_CacheDir : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void location_data();
    void location();
    void privateDirectory_data();
    void privateDirectory();
    void parents_data();
    void parents();

private:
    QTemporaryDir home;
    QByteArray savedHome;
    QByteArray savedCacheHome;
    bool hadCacheHome = false;
};

void tst_CacheDir::initTestCase()
{
    QVERIFY(home.isValid());
    savedHome = qgetenv("HOME");
    hadCacheHome = qEnvironmentVariableIsSet("XDG_CACHE_HOME");
    savedCacheHome = qgetenv("XDG_CACHE_HOME");
}

void tst_CacheDir::cleanupTestCase()
{
    qputenv("HOME", savedHome);
    if (hadCacheHome)
        qputenv("XDG_CACHE_HOME", savedCacheHome);
    else
        qunsetenv("XDG_CACHE_HOME");
}

void tst_CacheDir::location_data()
{
    QTest::addColumn<QString>("cacheHome"); // below the home directory; unset when empty
    QTest::addColumn<QString>("expected"); // below the home directory
    QTest::newRow("no XDG_CACHE_HOME: .cache in the home") << ""
                                                           << "/.cache/MORVSM";
    QTest::newRow("XDG_CACHE_HOME names the cache") << "/xdg/cache"
                                                    << "/xdg/cache/MORVSM";
    QTest::newRow("XDG_CACHE_HOME with a trailing slash") << "/xdg/cache/"
                                                          << "/xdg/cache/MORVSM";
}

void tst_CacheDir::location()
{
    QFETCH(QString, cacheHome);
    QFETCH(QString, expected);
    qputenv("HOME", home.path().toUtf8());
    if (cacheHome.isEmpty())
        qunsetenv("XDG_CACHE_HOME");
    else
        qputenv("XDG_CACHE_HOME", (home.path() + cacheHome).toUtf8());
    QCOMPARE(userCacheDirectory(), home.path() + expected);
    // Naming it makes nothing.
    QCOMPARE(
        QDir(home.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

void tst_CacheDir::privateDirectory_data()
{
    // A shell script run in a shared directory of mode 1777 before the check, by "nobody" (the
    // other local user) or by this user; MORVSM is the directory checked.
    QTest::addColumn<bool>("byNobody");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("reason"); // empty when the directory may be used

    QTest::newRow("link planted by another user") << true << "mkdir theirs && ln -s theirs MORVSM"
                                                  << "it is a symbolic link";
    QTest::newRow("directory of another user, open to all")
        << true << "mkdir MORVSM && chmod 777 MORVSM && ln -s /etc/hostname MORVSM/sm_untar"
        << "it belongs to another user";
    QTest::newRow("directory of another user, closed") << true << "mkdir -m 700 MORVSM"
                                                       << "it belongs to another user";
    QTest::newRow("own directory open to the group") << false << "mkdir -m 770 MORVSM"
                                                     << "other users can write to it";
    QTest::newRow("own link to an own directory") << false << "mkdir -m 700 mine && ln -s mine MORVSM"
                                                  << "it is a symbolic link";
    QTest::newRow("a file") << false << "touch MORVSM"
                            << "it is not a directory";
    // The friendly twins.
    QTest::newRow("missing: made private") << false << "true"
                                           << "";
    QTest::newRow("own directory readable by others") << false << "mkdir -m 755 MORVSM"
                                                      << "";
    QTest::newRow("own private directory") << false << "mkdir -m 700 MORVSM"
                                           << "";
}

void tst_CacheDir::privateDirectory()
{
    QFETCH(bool, byNobody);
    QFETCH(QString, script);
    QFETCH(QString, reason);
    if (byNobody && !asnobody::unavailable().isEmpty())
        QSKIP(qPrintable(asnobody::unavailable()));
    QTemporaryDir base;
    const QString shared = base.filePath("shared");
    QVERIFY(QDir().mkdir(shared));
    QCOMPARE(::chmod(QFile::encodeName(base.path()).constData(), 0755), 0);
    QCOMPARE(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
    QString output;
    const int code = byNobody ? asnobody::runProgram("/bin/sh", {"-c", script}, &output, {}, shared)
                              : QProcess::execute("/bin/sh", {"-c", "cd '" + shared + "' && " + script});
    QVERIFY2(code == 0, qPrintable(output));
    const QString directory = shared + "/MORVSM";
    const QString problem = ensurePrivateDirectory(directory);
    if (reason.isEmpty()) {
        QCOMPARE(problem, QString());
        QVERIFY(QFileInfo(directory).isDir() && !QFileInfo(directory).isSymLink());
        QVERIFY(!(QFileInfo(directory).permissions() & (QFile::WriteGroup | QFile::WriteOther)));
    } else {
        QCOMPARE(problem,
            "The directory '" + directory + "' cannot hold the setup's files: " + reason
                + ". Remove it or choose another cache directory (XDG_CACHE_HOME).");
    }
    if (script == "true") {
        struct stat made;
        QCOMPARE(::lstat(QFile::encodeName(directory).constData(), &made), 0);
        QCOMPARE(made.st_mode & 07777, mode_t(0700));
    }
}

void tst_CacheDir::parents_data()
{
    // The directories above MORVSM: base/a/b/MORVSM, with the modes of a and b and whether b
    // belongs to nobody (the other local account).
    QTest::addColumn<int>("modeA");
    QTest::addColumn<int>("modeB");
    QTest::addColumn<bool>("bOfNobody");
    QTest::addColumn<QString>("refusedAt"); // "a" or "b", empty when MORVSM may be used
    QTest::addColumn<QString>("why");
    QTest::newRow("parent open to all without the sticky bit") << 0755 << 0777 << false << "b"
                                                               << "other users can write to '%1' above it";
    QTest::newRow("parent shared with a group") << 0755 << 02775 << false << "b"
                                                << "other users can write to '%1' above it";
    QTest::newRow("grandparent open to all") << 0777 << 0755 << false << "a"
                                             << "other users can write to '%1' above it";
    QTest::newRow("parent of another account") << 0755 << 0755 << true << "b"
                                               << "'%1' above it belongs to another user";
    // The friendly twins: a sticky shared parent, as /tmp is, and parents only their owner writes.
    QTest::newRow("sticky parent open to all") << 0755 << 01777 << false << ""
                                               << "";
    QTest::newRow("parents written by their owner only") << 0700 << 0755 << false << ""
                                                         << "";
}

// Another account that can write a directory above the cache can move the cache aside while the
// user waits on a page and put its own in its place: such a cache is refused, naming the parent.
void tst_CacheDir::parents()
{
    QFETCH(int, modeA);
    QFETCH(int, modeB);
    QFETCH(bool, bOfNobody);
    QFETCH(QString, refusedAt);
    QFETCH(QString, why);
    QTemporaryDir base;
    const QString a = base.filePath("a");
    const QString b = a + "/b";
    QVERIFY(QDir().mkpath(b + "/MORVSM"));
    QCOMPARE(::chmod(QFile::encodeName(b + "/MORVSM").constData(), 0700), 0);
    QCOMPARE(::chmod(QFile::encodeName(b).constData(), mode_t(modeB)), 0);
    QCOMPARE(::chmod(QFile::encodeName(a).constData(), mode_t(modeA)), 0);
    if (bOfNobody) {
        if (!asnobody::unavailable().isEmpty())
            QSKIP(qPrintable(asnobody::unavailable()));
        QCOMPARE(QProcess::execute("chown", {"nobody", b}), 0);
    }
    const QString directory = b + "/MORVSM";
    const QString reason = ensurePrivateDirectory(directory);
    if (refusedAt.isEmpty()) {
        QCOMPARE(reason, QString());
    } else {
        QCOMPARE(reason,
            QStringLiteral(
                "The directory '%1' cannot hold the setup's files: %2. Remove it or choose another "
                "cache directory (XDG_CACHE_HOME).")
                .arg(directory, why.arg(refusedAt == "a" ? a : b)));
    }
    // Reached through a link, the directories that count are those it leads to.
    const QString link = base.filePath("link");
    QVERIFY(QFile::link(b, link));
    QCOMPARE(ensurePrivateDirectory(link + "/MORVSM").isEmpty(), refusedAt.isEmpty());
}

QTEST_GUILESS_MAIN(tst_CacheDir)
#include "tst_cachedir.moc"
