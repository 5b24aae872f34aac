#include "common/asnobody.h"

#include "platform/cachedir.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {

// Whether the running user's primary group is a user private group: no account but the user has
// it as primary group, and it lists no member but the user. Read from the account databases
// through getent, apart from the code under test.
bool primaryGroupIsPrivate()
{
    const QString script = QStringLiteral(
        "g=$(id -g) u=$(id -u) n=$(id -un); "
        "[ -z \"$(getent passwd | awk -F: -v g=\"$g\" -v u=\"$u\" '$4 == g && $3 != u')\" ] && "
        "m=$(getent group \"$g\" | cut -d: -f4) && { [ -z \"$m\" ] || [ \"$m\" = \"$n\" ]; }");
    return QProcess::execute(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script}) == 0;
}

} // namespace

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
    void madePrivateUnderOpenUmask();
    void parents_data();
    void parents();
    void linkedWay_data();
    void linkedWay();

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
    QTest::addColumn<QString>("cacheHome"); // below the home directory when it begins with "/", else
                                            // as it stands; unset when empty
    QTest::addColumn<QString>("expected"); // below the home directory
    QTest::newRow("no XDG_CACHE_HOME: .cache in the home") << ""
                                                           << "/.cache/MORVSM";
    QTest::newRow("XDG_CACHE_HOME names the cache") << "/xdg/cache"
                                                    << "/xdg/cache/MORVSM";
    QTest::newRow("XDG_CACHE_HOME with a trailing slash") << "/xdg/cache/"
                                                          << "/xdg/cache/MORVSM";
    // A relative value would follow the working directory: it is ignored.
    QTest::newRow("relative XDG_CACHE_HOME: .cache in the home") << "rel/cache"
                                                                 << "/.cache/MORVSM";
    QTest::newRow("XDG_CACHE_HOME of a dot: .cache in the home") << "."
                                                                 << "/.cache/MORVSM";
}

void tst_CacheDir::location()
{
    QFETCH(QString, cacheHome);
    QFETCH(QString, expected);
    qputenv("HOME", home.path().toUtf8());
    if (cacheHome.isEmpty())
        qunsetenv("XDG_CACHE_HOME");
    else
        qputenv("XDG_CACHE_HOME", (cacheHome.startsWith('/') ? home.path() + cacheHome : cacheHome).toUtf8());
    QCOMPARE(userCacheDirectory(), home.path() + expected);
    // Naming it makes nothing.
    QCOMPARE(
        QDir(home.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

void tst_CacheDir::privateDirectory_data()
{
    // A shell script run in a shared directory of mode 1777 before the check, by "nobody" (the
    // other local user) or by this user; MORVSM is the directory checked. "nogroup" is the primary
    // group of nobody: a group with a member besides this user.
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
    QTest::newRow("own directory open to a group with another member")
        << false << "mkdir -m 770 MORVSM && chgrp nogroup MORVSM"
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
    // Under umask 002 with user private groups every directory is open to its owner's group.
    QTest::newRow("own directory open to the owner's private group") << false << "mkdir -m 775 MORVSM"
                                                                     << "";
}

void tst_CacheDir::privateDirectory()
{
    QFETCH(bool, byNobody);
    QFETCH(QString, script);
    QFETCH(QString, reason);
    if ((byNobody || script.contains("nogroup")) && !asnobody::unavailable().isEmpty())
        QSKIP(qPrintable(asnobody::unavailable()));
    if (script.contains("-m 775") && !primaryGroupIsPrivate())
        QSKIP("the running user's primary group has other members: no user private group here");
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
        // Left as it was: open to the group only where the group is the owner's alone.
        const QFile::Permissions open
            = script.contains("-m 775") ? QFile::WriteOther : QFile::WriteGroup | QFile::WriteOther;
        QVERIFY(!(QFileInfo(directory).permissions() & open));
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

// Under umask 002, as with user private groups: the missing cache and every missing directory
// above it are made for the owner alone, and the directory passes.
void tst_CacheDir::madePrivateUnderOpenUmask()
{
    QTemporaryDir base;
    const QString directory = base.filePath("home/.cache/MORVSM");
    const mode_t previous = ::umask(002);
    const QString problem = ensurePrivateDirectory(directory);
    ::umask(previous);
    QCOMPARE(problem, QString());
    for (const QString& made : {base.filePath("home"), base.filePath("home/.cache"), directory}) {
        struct stat entry;
        QCOMPARE(::lstat(QFile::encodeName(made).constData(), &entry), 0);
        QCOMPARE(entry.st_mode & 07777, mode_t(0700));
    }
}

void tst_CacheDir::parents_data()
{
    // The directories above MORVSM: base/a/b/MORVSM, with the modes of a and b and whether b
    // belongs to nobody (the other local account).
    QTest::addColumn<int>("modeA");
    QTest::addColumn<int>("modeB");
    QTest::addColumn<bool>("bOfNobody");
    QTest::addColumn<QString>("groupOfB"); // "nogroup" (nobody's), else the running user's
    QTest::addColumn<QString>("refusedAt"); // "a" or "b", empty when MORVSM may be used
    QTest::addColumn<QString>("why");
    QTest::newRow("parent open to all without the sticky bit") << 0755 << 0777 << false << ""
                                                               << "b"
                                                               << "other users can write to '%1' above it";
    QTest::newRow("parent shared with a group with another member")
        << 0755 << 02775 << false << "nogroup"
        << "b"
        << "other users can write to '%1' above it";
    QTest::newRow("grandparent open to all") << 0777 << 0755 << false << ""
                                             << "a"
                                             << "other users can write to '%1' above it";
    QTest::newRow("parent of another account") << 0755 << 0755 << true << ""
                                               << "b"
                                               << "'%1' above it belongs to another user";
    // The friendly twins: a sticky shared parent, as /tmp is, parents only their owner writes, and
    // a parent open only to its owner's private group, as umask 002 leaves it.
    QTest::newRow("sticky parent open to all") << 0755 << 01777 << false << ""
                                               << ""
                                               << "";
    QTest::newRow("parents written by their owner only") << 0700 << 0755 << false << ""
                                                         << ""
                                                         << "";
    QTest::newRow("parent open to the owner's private group") << 0755 << 0775 << false << ""
                                                              << ""
                                                              << "";
}

// Another account that can write a directory above the cache can move the cache aside while the
// user waits on a page and put its own in its place: such a cache is refused, naming the parent.
void tst_CacheDir::parents()
{
    QFETCH(int, modeA);
    QFETCH(int, modeB);
    QFETCH(bool, bOfNobody);
    QFETCH(QString, groupOfB);
    QFETCH(QString, refusedAt);
    QFETCH(QString, why);
    if ((modeB & 020) && groupOfB.isEmpty() && !primaryGroupIsPrivate())
        QSKIP("the running user's primary group has other members: no user private group here");
    QTemporaryDir base;
    const QString a = base.filePath("a");
    const QString b = a + "/b";
    QVERIFY(QDir().mkpath(b + "/MORVSM"));
    QCOMPARE(::chmod(QFile::encodeName(b + "/MORVSM").constData(), 0700), 0);
    QCOMPARE(::chmod(QFile::encodeName(b).constData(), mode_t(modeB)), 0);
    QCOMPARE(::chmod(QFile::encodeName(a).constData(), mode_t(modeA)), 0);
    if (bOfNobody || !groupOfB.isEmpty()) {
        if (!asnobody::unavailable().isEmpty())
            QSKIP(qPrintable(asnobody::unavailable()));
        if (bOfNobody)
            QCOMPARE(QProcess::execute("chown", {"nobody", b}), 0);
        if (!groupOfB.isEmpty())
            QCOMPARE(QProcess::execute("chgrp", {groupOfB, b}), 0);
        // chgrp may clear the set-group-ID bit.
        QCOMPARE(::chmod(QFile::encodeName(b).constData(), mode_t(modeB)), 0);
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
    // Reached through a link in a private directory, the directories it leads to count as they
    // do without it, and the directory is known by where the link leads.
    const QString link = base.filePath("link");
    QVERIFY(QFile::link(b, link));
    QString resolved;
    QCOMPARE(ensurePrivateDirectory(link + "/MORVSM", &resolved).isEmpty(), refusedAt.isEmpty());
    if (refusedAt.isEmpty())
        QCOMPARE(resolved, QFileInfo(directory).canonicalFilePath());
}

void tst_CacheDir::linkedWay_data()
{
    // base/shared, of the mode given, holds the link lnk, made by nobody or by this user, to
    // base/<target>, which holds MORVSM (this user's, mode 0700); lnk/MORVSM is checked.
    QTest::addColumn<int>("sharedMode");
    QTest::addColumn<bool>("linkOfNobody");
    QTest::addColumn<QString>("target"); // "mine" (mode 0700) or "open" (mode 0777)
    QTest::addColumn<QString>("why"); // %1 shared, %2 the target; empty when it may be used
    QTest::newRow("link in a directory open to all without the sticky bit")
        << 0777 << false << "mine"
        << "other users can write to '%1' above it";
    QTest::newRow("another user's link in a sticky directory") << 01777 << true << "mine"
                                                               << "'%1/lnk' above it belongs to another user";
    QTest::newRow("own link leading through a directory open to all")
        << 0755 << false << "open"
        << "other users can write to '%2' above it";
    // The friendly twins: the user's own link where only the user or no one else can change it.
    QTest::newRow("own link in the user's own directory") << 0755 << false << "mine"
                                                          << "";
    QTest::newRow("own link in a sticky directory") << 01777 << false << "mine"
                                                    << "";
}

// The directories along the path as given count, links included: a link that another account can
// change or replace is as unsafe as a directory it can write, whatever the link leads to now.
void tst_CacheDir::linkedWay()
{
    QFETCH(int, sharedMode);
    QFETCH(bool, linkOfNobody);
    QFETCH(QString, target);
    QFETCH(QString, why);
    if (linkOfNobody && !asnobody::unavailable().isEmpty())
        QSKIP(qPrintable(asnobody::unavailable()));
    QTemporaryDir base;
    QCOMPARE(::chmod(QFile::encodeName(base.path()).constData(), 0755), 0);
    const QString shared = base.filePath("shared");
    const QString targetDir = base.filePath(target);
    QVERIFY(QDir().mkpath(targetDir + "/MORVSM") && QDir().mkdir(shared));
    QCOMPARE(::chmod(QFile::encodeName(targetDir + "/MORVSM").constData(), 0700), 0);
    QCOMPARE(::chmod(QFile::encodeName(targetDir).constData(), target == "open" ? 0777 : 0700), 0);
    QCOMPARE(::chmod(QFile::encodeName(shared).constData(), mode_t(sharedMode)), 0);
    const QString link = "ln -s ../" + target + " lnk";
    QString output;
    QVERIFY2((linkOfNobody ? asnobody::runProgram("/bin/sh", {"-c", link}, &output, {}, shared)
                           : QProcess::execute("/bin/sh", {"-c", "cd '" + shared + "' && " + link}))
            == 0,
        qPrintable(output));
    const QString directory = shared + "/lnk/MORVSM";
    QString resolved = "untouched";
    const QString reason = ensurePrivateDirectory(directory, &resolved);
    if (why.isEmpty()) {
        QCOMPARE(reason, QString());
        QCOMPARE(resolved, targetDir + "/MORVSM");
    } else {
        QCOMPARE(reason,
            "The directory '" + directory + "' cannot hold the setup's files: "
                + QString(why).replace("%1", shared).replace("%2", targetDir)
                + ". Remove it or choose another cache directory (XDG_CACHE_HOME).");
        QCOMPARE(resolved, QString("untouched"));
    }
}

QTEST_GUILESS_MAIN(tst_CacheDir)
#include "tst_cachedir.moc"
