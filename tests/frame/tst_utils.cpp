/*
 * Tests the helpers in setup_utils: the write access check on a tree of directories owned by root
 * and nobody, the setup and restore directories found from where the program lies, the size
 * string, and the conversion from HTML to plain text. The ownership cases need root and are
 * skipped without it. For the directory cases main doubles as a probe: when MORV_UTILS_PROBE is
 * set it prints three paths and exits. getSetupDir copies this program into made-up installation
 * trees, runs each copy and compares its output.
 */
#include <QtTest>

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>

#include "frame/setup_utils.h"

namespace {

// Set by getSetupDir in the environment of the copy, and checked first in main to choose the probe
// over the tests.
const char probeVariable[] = "MORV_UTILS_PROBE";

// Sets USER for one scope (a null value unsets it) and puts the old value back.
class UserScope {
public:
    explicit UserScope(const QString& user)
        : old(qgetenv("USER"))
    {
        // A null user unsets USER, while an empty one sets it to an empty value; the rows use
        // both.
        if (user.isNull())
            qunsetenv("USER");
        else
            qputenv("USER", user.toLocal8Bit());
    }
    // Restoring in the destructor puts USER back even when a failed QCOMPARE returns from the case
    // early.
    ~UserScope()
    {
        if (old.isNull())
            qunsetenv("USER");
        else
            qputenv("USER", old);
    }

private:
    QByteArray old;
};

}

class tst_Utils : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();

    void writeAccess_data();
    void writeAccess();

    void getSetupDir_data();
    void getSetupDir();
    void getRestoreDir_data();
    void getRestoreDir();

    void getSizeString_data();
    void getSizeString();

    void html2plain_data();
    void html2plain();

private:
    bool makeDir(const QString& name, const char* owner, mode_t mode);

    // Removed with all its contents when the test object goes away.
    QTemporaryDir tree;
    QString base;
    // Set only at the end of a root run of initTestCase; writeAccess skips its rows while it is
    // false.
    bool ownershipReady = false;
};

// Creates base/name, then hands its last part to owner and sets mode. It fails on an unknown owner
// or a failed mkpath. Only the last part is handed over, so a parent must be made first, as mine
// is before mine/sub; otherwise the parent stays with root and its default mode.
bool tst_Utils::makeDir(const QString& name, const char* owner, mode_t mode)
{
    const QByteArray path = QFile::encodeName(base + QLatin1Char('/') + name);
    const passwd* pw = getpwnam(owner);
    if (!pw || !QDir().mkpath(QString::fromLocal8Bit(path)))
        return false;
    return chown(path.constData(), pw->pw_uid, pw->pw_gid) == 0 && chmod(path.constData(), mode) == 0;
}

void tst_Utils::initTestCase()
{
    QVERIFY(tree.isValid());
    // base has symbolic links resolved, so paths built on it compare with resolved paths.
    base = QFileInfo(tree.path()).canonicalFilePath();
    // Only the ownership cases need root; the rest of the test runs without it.
    if (geteuid() != 0)
        return;

    // QTemporaryDir makes its directory for its owner only; opening it up lets nobody reach the
    // directories below.
    QVERIFY(chmod(QFile::encodeName(base).constData(), 0755) == 0);
    QVERIFY(makeDir(QStringLiteral("mine"), "nobody", 0700));
    QVERIFY(makeDir(QStringLiteral("mine/sub"), "nobody", 0700));
    QVERIFY(makeDir(QStringLiteral("rootdir"), "root", 0755));
    QVERIFY(makeDir(QStringLiteral("rootnowrite"), "root", 0555));
    // 0577, 0377 and 0677 each take one of write, read and execute away from the owner while
    // leaving the other two.
    QVERIFY(makeDir(QStringLiteral("nowrite"), "nobody", 0577));
    QVERIFY(makeDir(QStringLiteral("noread"), "nobody", 0377));
    QVERIFY(makeDir(QStringLiteral("noexec"), "nobody", 0677));
    QVERIFY(makeDir(QStringLiteral("dotted.dir"), "nobody", 0700));
    // An empty file below mine, for the row where an existing file is given instead of a
    // directory.
    QFile file(base + QStringLiteral("/mine/file.txt"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    ownershipReady = true;
}

// The rows expect 3 when USER names the owner of the nearest existing directory and that owner has
// read, write and execute. They expect 2 when another user or no user is named. A root-owned
// directory its owner can write gives 1, whatever USER says. They expect 0 when the owner lacks
// any of the three bits, root lacks write, or no existing directory is found. A missing path is
// judged by its nearest existing ancestor and a file by its directory.
void tst_Utils::writeAccess_data()
{
    QTest::addColumn<QString>("path"); // "@" stands for the test's directory
    QTest::addColumn<QString>("user"); // null: USER unset
    QTest::addColumn<int>("expected");

    const QString nobody = QStringLiteral("nobody");
    QTest::newRow("own directory 700") << "@/mine" << nobody << 3;
    QTest::newRow("own directory with trailing slash") << "@/mine/" << nobody << 3;
    QTest::newRow("existing file probes its directory") << "@/mine/file.txt" << nobody << 3;
    QTest::newRow("missing path below own directory") << "@/mine/a/b/c.txt" << nobody << 3;
    QTest::newRow("nearest existing is the parent") << "@/mine/sub/new" << nobody << 3;
    QTest::newRow("point in a directory name") << "@/dotted.dir/x.y/z" << nobody << 3;
    QTest::newRow("directory of another user") << "@/mine"
                                               << "daemon" << 2;
    QTest::newRow("USER differs in case") << "@/mine"
                                          << "NOBODY" << 2;
    QTest::newRow("USER unset") << "@/mine" << QString() << 2;
    QTest::newRow("USER empty") << "@/mine"
                                << "" << 2;
    QTest::newRow("root directory 755") << "@/rootdir" << nobody << 1;
    QTest::newRow("root directory although USER is root") << "@/rootdir"
                                                          << "root" << 1;
    QTest::newRow("missing path below root directory") << "@/rootdir/x/y" << nobody << 1;
    QTest::newRow("root directory without owner write") << "@/rootnowrite"
                                                        << "root" << 0;
    QTest::newRow("owner lacks write") << "@/nowrite" << nobody << 0;
    QTest::newRow("owner lacks read") << "@/noread" << nobody << 0;
    QTest::newRow("owner lacks execute") << "@/noexec" << nobody << 0;
    QTest::newRow("below missing top-level directory") << "/morv-no-such-top-level/a/b" << nobody << 0;
    QTest::newRow("relative name without slash") << "morv-no-such-name" << nobody << 0;
    QTest::newRow("relative path that never exists") << "morv-no-such/x/y" << nobody << 0;
    QTest::newRow("empty path") << "" << nobody << 0;
}

void tst_Utils::writeAccess()
{
    QFETCH(QString, path);
    QFETCH(QString, user);
    QFETCH(int, expected);
    // These rows depend on the tree that initTestCase builds only when run as root.
    if (!ownershipReady)
        QSKIP("the ownership cases need root to hand directories to \"nobody\"");
    // @ becomes base; paths without it, such as the relative ones, stay as given.
    path.replace(QLatin1Char('@'), base);
    const UserScope scope(user);
    // The leading :: calls the free function rather than this class's slot of the same name; the
    // other cases do the same.
    QCOMPARE(int(::writeAccess(path)), expected);
}

// The program's place decides these, so a copy of this test program runs from a made-up tree.
void tst_Utils::getSetupDir_data()
{
    QTest::addColumn<QString>("programDir");
    QTest::addColumn<QString>("setupDir");
    QTest::addColumn<QString>("restoreDir");

    // Only a program in a bin directory whose parent is named exactly morv-9 gives a setup dir,
    // written with a trailing slash, and the restore dir adds restore/ to it. A program directly
    // in morv-9, a name in another case, or one that merely ends in morv-9 gives empty strings for
    // both.
    QTest::newRow("bin inside morv-9") << "inst/morv-9/bin"
                                       << "@/inst/morv-9/"
                                       << "@/inst/morv-9/restore/";
    QTest::newRow("directly in morv-9") << "direct/morv-9"
                                        << ""
                                        << "";
    QTest::newRow("other case MORV-9") << "upper/MORV-9/bin"
                                       << ""
                                       << "";
    QTest::newRow("name only ends in morv-9") << "old/oldmorv-9/bin"
                                              << ""
                                              << "";
    QTest::newRow("no installation") << "plain/bin"
                                     << ""
                                     << "";
}

void tst_Utils::getSetupDir()
{
    QFETCH(QString, programDir);
    QFETCH(QString, setupDir);
    QFETCH(QString, restoreDir);
    // Each row gets its own tree below base/probe, apart from the writeAccess directories.
    const QString dir = base + QStringLiteral("/probe/") + programDir;
    QVERIFY(QDir().mkpath(dir));
    const QString program = dir + QStringLiteral("/tst_utils");
    // QFile::copy does not overwrite an existing file, so a copy left by an earlier run is removed
    // first.
    QFile::remove(program);
    QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), program));

    QProcess probe;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(probeVariable), QStringLiteral("1"));
    probe.setProcessEnvironment(env);
    probe.start(program, QStringList());
    // A copy that hangs fails the row after 30 seconds instead of stalling the run.
    QVERIFY(probe.waitForFinished(30000));
    QCOMPARE(probe.exitCode(), 0);
    // @ is replaced by base/probe, which is where dir was made.
    setupDir.replace(QStringLiteral("@"), base + QStringLiteral("/probe"));
    restoreDir.replace(QStringLiteral("@"), base + QStringLiteral("/probe"));
    // The probe prints three lines: name.txt beside the program, the setup dir, and getRestoreDir
    // of an empty name. The rows expect that last line to follow the setup dir, for example
    // @/inst/morv-9/restore/ in the first row.
    const QString expected
        = dir + QStringLiteral("/name.txt\n") + setupDir + QLatin1Char('\n') + restoreDir + QLatin1Char('\n');
    QCOMPARE(QString::fromLocal8Bit(probe.readAllStandardOutput()), expected);
}

void tst_Utils::getRestoreDir_data()
{
    QTest::addColumn<QString>("dir");
    QTest::addColumn<QString>("expected");

    // getRestoreDir appends restore/ with no separator of its own, so the caller's trailing slash
    // matters. An empty argument falls back on this program's setup dir, which is empty when the
    // test does not run from an installation.
    QTest::newRow("installation directory") << "/opt/x/morv-9/"
                                            << "/opt/x/morv-9/restore/";
    QTest::newRow("no separator added") << "/opt/x/morv-9"
                                        << "/opt/x/morv-9restore/";
    QTest::newRow("empty outside an installation") << ""
                                                   << "";
}

void tst_Utils::getRestoreDir()
{
    QFETCH(QString, dir);
    QFETCH(QString, expected);
    QCOMPARE(::getRestoreDir(dir), expected);
}

// Halfway values round up (away from zero), judged on the exact count, not on its
// nearest double.
void tst_Utils::getSizeString_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("expected");

    // Counts below 1000, and every negative count, stay in bytes. Units step by 1000 up to TB.
    // Below 100 of a unit one decimal is shown and at 100 or more none, except in TB, which keeps
    // its decimal at any size.
    QTest::newRow("zero") << qint64(0) << "0 B";
    QTest::newRow("negative") << qint64(-5) << "-5 B";
    QTest::newRow("large negative stays bytes") << qint64(-2000000) << "-2000000 B";
    QTest::newRow("999") << qint64(999) << "999 B";
    QTest::newRow("1000") << qint64(1000) << "1.0 KB";
    QTest::newRow("1049 rounds down") << qint64(1049) << "1.0 KB";
    QTest::newRow("1050 halfway up") << qint64(1050) << "1.1 KB";
    // 1.15 has no exact double and its nearest one lies just below it, so rounding the double
    // would give 1.1; the row expects 1.2.
    QTest::newRow("1150 halfway up") << qint64(1150) << "1.2 KB";
    QTest::newRow("1250 halfway up") << qint64(1250) << "1.3 KB";
    QTest::newRow("99949") << qint64(99949) << "99.9 KB";
    // The number of decimals is chosen before rounding: 99950 is 99.95 KB, below 100, so it keeps
    // a decimal and rounds to 100.0. In the same way, 999500 stays in KB as 1000 rather than
    // becoming 1.0 MB.
    QTest::newRow("99950 halfway to 100.0") << qint64(99950) << "100.0 KB";
    QTest::newRow("99999") << qint64(99999) << "100.0 KB";
    QTest::newRow("100000") << qint64(100000) << "100 KB";
    QTest::newRow("100500 halfway up") << qint64(100500) << "101 KB";
    QTest::newRow("101500 halfway up") << qint64(101500) << "102 KB";
    QTest::newRow("999499") << qint64(999499) << "999 KB";
    QTest::newRow("999500 halfway to 1000") << qint64(999500) << "1000 KB";
    QTest::newRow("1000000") << qint64(1000000) << "1.0 MB";
    QTest::newRow("1234567") << qint64(1234567) << "1.2 MB";
    QTest::newRow("2350000 halfway up") << qint64(2350000) << "2.4 MB";
    QTest::newRow("99999999") << qint64(99999999) << "100.0 MB";
    QTest::newRow("100000000") << qint64(100000000) << "100 MB";
    QTest::newRow("1000000000") << qint64(1000000000) << "1.0 GB";
    QTest::newRow("4650000000 halfway up") << qint64(4650000000LL) << "4.7 GB";
    QTest::newRow("150 GB") << qint64(150000000000LL) << "150 GB";
    QTest::newRow("999999999999") << qint64(999999999999LL) << "1000 GB";
    QTest::newRow("one trillion") << qint64(1000000000000LL) << "1.0 TB";
    QTest::newRow("1.25 TB halfway up") << qint64(1250000000000LL) << "1.3 TB";
    QTest::newRow("TB keeps a decimal above 100") << qint64(123456000000000LL) << "123.5 TB";
    // The largest qint64 is about 9223372.04 TB, so TB is the last unit, and the row expects the
    // count to be formatted without overflow.
    QTest::newRow("largest count") << qint64(LLONG_MAX) << "9223372.0 TB";
}

void tst_Utils::getSizeString()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, expected);
    QCOMPARE(::getSizeString(bytes), expected);
}

// Each row gives HTML, the indent for lines after a break, the width and the expected text. The
// rows expect <br> in any case to end the line and start the next with the indent, and a
// self-closing <br/> to vanish. Block tags such as p, li and h3 keep words apart, while inline
// tags join them. Character references are read once, with unknown ones and bare ampersands kept.
// White space runs collapse, and any non-empty result ends in a newline.
void tst_Utils::html2plain_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("indent");
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("expected");

    const QString five = QStringLiteral("     ");
    QTest::newRow("upper-case BR between sentences")
        << "First sentence.<BR>Second sentence." << five << 72 << "First sentence.\n     Second sentence.\n";
    QTest::newRow("mixed-case bR") << "a<bR>b" << five << 72 << "a\n     b\n";
    QTest::newRow("tags go, references are read")
        << "<b>Bold</b> &lt;tag&gt; &amp;" << five << 72 << "Bold <tag> &\n";
    QTest::newRow("an escaped tag is shown, not removed")
        << "Invalid update ID '&lt;a href=&quot;x&quot;&gt;'" << five << 72
        << "Invalid update ID '<a href=\"x\">'\n";
    QTest::newRow("read once: an escaped reference stays a reference")
        << "R&amp;amp;D &amp;lt;" << five << 72 << "R&amp;D &lt;\n";
    QTest::newRow("numeric references and a no-break space")
        << "&#60;x&#x3E;&nbsp;y &#39;z&apos;" << five << 72 << "<x> y 'z'\n";
    QTest::newRow("an unknown name and a bare ampersand stay as written")
        << "a &bogus; b & c &#; d" << five << 72 << "a &bogus; b & c &#; d\n";
    QTest::newRow("an id with an ampersand and its underline")
        << "<br>A&amp;B:<br>~~~~<br>" << five << 72 << "\n     A&B:\n     ~~~~\n\n";
    QTest::newRow("tag with attributes")
        << "<a href=\"http://x/\">link</a> text" << five << 72 << "link text\n";
    QTest::newRow("self-closing break is removed") << "a<br/>b" << five << 72 << "ab\n";
    QTest::newRow("empty") << "" << five << 72 << "";
    QTest::newRow("only tags") << "<p></p> <br/>" << five << 72 << "";
    QTest::newRow("last word followed by br") << "Hello<br>" << five << 72 << "Hello\n\n";
    // The empty line between two breaks carries no indent.
    QTest::newRow("two breaks in a row: the empty line holds no indent") << "a<br><br>b"
                                                                         << "  " << 72 << "a\n\n  b\n";
    QTest::newRow("a heading between words keeps them apart")
        << "proxy settings:<h3><i>Connection refused </i></h3>Would you" << five << 72
        << "proxy settings: Connection refused Would you\n";
    QTest::newRow("paragraphs and list items, in any case and with attributes")
        << "one<P align=\"left\">two</p><ul><li>three</li></UL>four" << five << 72 << "one two three four\n";
    QTest::newRow("inline tags still join what they touch")
        << "<b>bold</b>er <i>ital</i>ic" << five << 72 << "bolder italic\n";
    QTest::newRow("a report of updates: no line of blanks after its heading")
        << "3 new update(s) detected:<br><br>001:<br>~~~~<br>Notes" << five << 72
        << "3 new update(s) detected:\n\n     001:\n     ~~~~\n     Notes\n";
    QTest::newRow("white space runs and line ends") << "  a\n\n  b\tc  " << five << 72 << "a b c\n";
    QTest::newRow("lone angle bracket stays") << "a < b" << five << 72 << "a < b\n";
    // The width counts the text of a line, not its indent: nine characters fit a width of 9 and
    // wrap at 8.
    QTest::newRow("fills the width exactly") << "aaaa bbbb"
                                             << "  " << 9 << "aaaa bbbb\n";
    QTest::newRow("word reaching the width wraps") << "aaaa bbbb"
                                                   << "  " << 8 << "aaaa\n  bbbb\n";
    QTest::newRow("wraps after indent, indent not counted")
        << "aaaa bbbb cccc dddd eeee"
        << "--------" << 10 << "aaaa bbbb\n--------cccc dddd\n--------eeee\n";
    // A word longer than the width gets a line of its own; as the first word, it moves below an
    // empty line.
    QTest::newRow("long word on a line of its own") << "ab abcdefghijkl cd"
                                                    << ">" << 10 << "ab\n>abcdefghijkl\n>cd\n";
    QTest::newRow("long first word") << "abcdefghijkl"
                                     << ">" << 10 << "\n>abcdefghijkl\n";
    // The <br> itself counts toward the width, so abcde with its break no longer fits a width of
    // 9. In the next row, ab cdefg with its break is pushed past 10.
    QTest::newRow("br marker counts four") << "abcde<br>"
                                           << ">" << 9 << "\n>abcde\n\n";
    QTest::newRow("br marker pushes a wrap") << "ab cdefg<br>x"
                                             << ">" << 10 << "ab\n>cdefg\n>x\n";
}

void tst_Utils::html2plain()
{
    QFETCH(QString, html);
    QFETCH(QString, indent);
    QFETCH(int, width);
    QFETCH(QString, expected);
    QCOMPARE(::html2plain(html, indent, width), expected);
}

int main(int argc, char** argv)
{
    // Run as a probe, the copy prints its three paths on stdout and exits without running any
    // test; getSetupDir reads this output.
    if (qEnvironmentVariableIsSet(probeVariable)) {
        QCoreApplication app(argc, argv);
        // getRestoreDir gets an empty name here, so it works from the program's own setup dir.
        const QByteArray out = (getAppFilePath(QStringLiteral("name.txt")) + QLatin1Char('\n') + getSetupDir()
            + QLatin1Char('\n') + getRestoreDir(QString()) + QLatin1Char('\n'))
                                   .toLocal8Bit();
        // fwrite sends the bytes as they are, with nothing added, so the output matches the
        // expected string exactly.
        fwrite(out.constData(), 1, size_t(out.size()), stdout);
        return 0;
    }
    // A normal run executes the tests with the command-line options passed on.
    QCoreApplication app(argc, argv);
    tst_Utils test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_utils.moc"
