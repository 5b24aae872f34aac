/*
 * Checks the setup program's command-line handling, from parsing arguments and reading integers to
 * the result file and exit code a finished check leaves. Most slots call the parsing and result
 * functions directly and compare them against data rows. binary and run instead start the built
 * program as a separate process and inspect its output, exit code and any files it leaves behind.
 * describe flattens a parsed command line into one string, so one comparison covers every field.
 * Rows that meet files of another account need root and the asnobody helper, and are skipped
 * without them.
 */
#include <QTcpServer>
#include <QtTest>

#include "app/setup_cmdline.h"
#include "app/setup_main.h"
#include "common/asnobody.h"
#include "common/testpaths.h"

#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

Q_DECLARE_METATYPE(SetupCommandLine)

namespace {

// Every compared field goes into one string, so QCOMPARE reports all differences of a row in a
// single message; a field left out here would not be checked by parse at all.
QString describe(const SetupCommandLine& c)
{
    static const char* actions[] = {"run", "version", "usage"};
    // Each arg fills the lowest remaining marker; the two-string overload at the oskey step fills
    // %9 and %10 together, so the chain still ends with timeout in %11.
    return QStringLiteral(
        "%1 mode=%2 uri=%3[%4] result=%5[%6] expert=%7 dnlonly=%8 oskey=%9 stamp=%10 timeout=%11")
        .arg(QLatin1String(actions[c.action]))
        .arg(c.mode)
        .arg(c.hasUri)
        .arg(c.uri)
        .arg(c.hasResultFile)
        .arg(c.resultFile)
        .arg(c.expert)
        .arg(c.downloadOnly)
        .arg(c.oskey, c.stamp)
        .arg(c.timeout);
}

// The default of -1 is the mode that an argument list with no mode option yields, as the first
// parse row shows.
SetupCommandLine expect(int mode = -1)
{
    SetupCommandLine c;
    c.mode = mode;
    return c;
}

// Used for rows where parsing stops at an action; every other field is then expected to stay at
// its default.
SetupCommandLine withAction(SetupCommandLine::Action a)
{
    SetupCommandLine c;
    c.action = a;
    return c;
}

// parseCommandLine receives the whole argument vector, so a program path is put first as argv[0],
// and the rows expect it never to be read as an option.
QStringList argv(const QStringList& rest)
{
    return QStringList {QStringLiteral("/opt/morv-9/bin/morvsm")} + rest;
}

} // namespace

class tst_CmdLine : public QObject {
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
    void readInt_data();
    void readInt();
    void fieldBound();
    void usageText();
    void binary_data();
    void binary();
    void result_data();
    void result();
    void resultFile();
    void resultFileNotRegular_data();
    void resultFileNotRegular();
    void resultFileAtOwnName_data();
    void resultFileAtOwnName();
    void run_data();
    void run();
};

// c is reused between rows, and each row that changes fields resets it with expect first.
void tst_CmdLine::parse_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<SetupCommandLine>("expected");

    QTest::newRow("no arguments: graphical setup, defaults") << argv({}) << expect();

    // After -check-silent, the next non-option argument becomes the result file and the -timeout
    // pair is still read: mode 2, file r, timeout 5000.
    SetupCommandLine c = expect(2);
    c.hasResultFile = true;
    c.resultFile = "r";
    c.timeout = 5000;
    QTest::newRow("silent check, file, timeout pair")
        << argv({"-check-silent", "r", "-timeout", "5000"}) << c;

    c = expect(2);
    c.timeout = 5000;
    QTest::newRow("silent check without file takes the timeout pair")
        << argv({"-check-silent", "-timeout", "5000"}) << c;

    // Only mode 3 reaches the result, because the two arguments after the mode are consumed
    // together and neither flag is applied.
    QTest::newRow("flags after active check are passed over as a pair")
        << argv({"-check-active", "-download-only", "-expert"}) << expect(3);

    // The next row uses the same -timeout and it is accepted there, because -uri comes before the
    // mode; the position relative to the mode decides which arguments are consumed.
    QTest::newRow("-uri X passed over as a pair, then -timeout is unknown")
        << argv({"-check-active", "-uri", "X", "-timeout", "10"}) << withAction(SetupCommandLine::PrintUsage);

    c = expect(3);
    c.hasUri = true;
    c.uri = "X";
    c.timeout = 10;
    QTest::newRow("uri before active check, timeout after it")
        << argv({"-uri", "X", "-check-active", "-timeout", "10"}) << c;

    QTest::newRow("-timeout after -auto is unknown")
        << argv({"-auto", "-timeout", "10"}) << withAction(SetupCommandLine::PrintUsage);
    QTest::newRow("-timeout in graphical setup is unknown")
        << argv({"-timeout", "10"}) << withAction(SetupCommandLine::PrintUsage);

    c = expect();
    c.hasUri = true;
    c.uri = "-version";
    // The argument after -uri is taken as its value before any option test, so -version here sets
    // uri and leaves the action as run.
    QTest::newRow("-version as the value of -uri") << argv({"-uri", "-version"}) << c;

    QTest::newRow("-version after other options")
        << argv({"-expert", "-stamp", "x", "-version"}) << withAction(SetupCommandLine::PrintVersion);
    QTest::newRow("-version before an unknown argument")
        << argv({"-version", "-bogus"}) << withAction(SetupCommandLine::PrintVersion);
    // The first unknown argument ends parsing with PrintUsage, so a later -version is never
    // reached; the row before shows the opposite order.
    QTest::newRow("unknown argument before -version")
        << argv({"-bogus", "-version"}) << withAction(SetupCommandLine::PrintUsage);
    QTest::newRow("-pre from the usage is not an option")
        << argv({"-pre"}) << withAction(SetupCommandLine::PrintUsage);
    QTest::newRow("options are case-sensitive")
        << argv({"-Auto"}) << withAction(SetupCommandLine::PrintUsage);

    c = expect(4);
    c.hasResultFile = true;
    c.resultFile = "f";
    // -auto overwrites the mode with 4, but it does not clear the result file taken by
    // -check-silent.
    QTest::newRow("last mode wins, result file stays") << argv({"-check-silent", "f", "-auto"}) << c;

    c = expect(4);
    c.timeout = 7;
    QTest::newRow("timeout taken in a check mode stays after -auto")
        << argv({"-check-active", "-timeout", "7", "-auto"}) << c;

    c = expect(2);
    c.timeout = 3;
    // Traced: -expert and x are consumed as the pair after the mode, so expert stays false; -stamp
    // s and -timeout 3 are then read as options.
    QTest::newRow("pair after an option that follows the check mode")
        << argv({"-check-silent", "-expert", "x", "-stamp", "s", "-timeout", "3"}) << [] {
               SetupCommandLine e = expect(2);
               e.stamp = "s";
               e.timeout = 3;
               return e;
           }();

    c = expect(2);
    c.expert = true;
    // With only one argument after the mode there is no pair to consume, so -expert is read as an
    // option.
    QTest::newRow("single argument after a check mode is read as an option")
        << argv({"-check-silent", "-expert"}) << c;

    c = expect();
    // An option that needs a value but comes last leaves its field at the default instead of
    // causing PrintUsage.
    QTest::newRow("-uri last is ignored") << argv({"-uri"}) << c;
    QTest::newRow("-oskey last is ignored") << argv({"-oskey"}) << c;
    QTest::newRow("-stamp last is ignored") << argv({"-stamp"}) << c;

    c = expect();
    c.oskey = "lnx";
    c.stamp = "15a";
    c.expert = true;
    c.downloadOnly = true;
    QTest::newRow("values and flags in graphical setup")
        << argv({"-oskey", "lnx", "-stamp", "15a", "-expert", "-download-only"}) << c;

    c = expect();
    c.stamp = "b";
    QTest::newRow("later value replaces the earlier") << argv({"-stamp", "a", "-stamp", "b"}) << c;

    c = expect(2);
    c.hasResultFile = true;
    c.resultFile = "ünïcödé.txt";
    QTest::newRow("result file name is UTF-8") << argv({"-check-silent", "ünïcödé.txt"}) << c;

    c = expect(2);
    c.hasResultFile = true;
    c.resultFile = "f";
    // Traced: f becomes the file, then the second -check-silent and -expert are consumed as a
    // pair, so the file stays and expert stays false.
    QTest::newRow("second -check-silent taken as half of a pair")
        << argv({"-check-silent", "f", "-check-silent", "-expert"}) << c;

    c = expect(2);
    c.expert = true;
    // Traced: f is the file and x y are consumed as the pair; the second -check-silent is then
    // followed by an option, which empties the file and lets -expert be read.
    QTest::newRow("later -check-silent before an option clears the file")
        << argv({"-check-silent", "f", "x", "y", "-check-silent", "-expert"}) << c;

    c = expect(3);
    c.timeout = 0;
    // 0 matches what readCommandLineInt returns for text that holds no digits.
    QTest::newRow("timeout that is no number gives 0") << argv({"-check-active", "-timeout", "abc"}) << c;
}

void tst_CmdLine::parse()
{
    QFETCH(QStringList, args);
    QFETCH(SetupCommandLine, expected);
    // Comparing describe strings needs no operator== on SetupCommandLine and prints every field on
    // a mismatch.
    QCOMPARE(describe(parseCommandLine(args)), describe(expected));
}

// The rows set out the reading rules: blanks and tabs are skipped, a sign must sit directly before
// the digits, reading stops at the first non-digit, 0 comes back when no digit is read, and values
// out of range saturate instead of wrapping.
void tst_CmdLine::readInt_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("value");
    QTest::newRow("plain") << "5000" << 5000;
    QTest::newRow("leading blanks and tab") << " \t 42" << 42;
    QTest::newRow("plus sign") << "+8" << 8;
    QTest::newRow("negative") << "-15" << -15;
    QTest::newRow("stops at first non-digit") << "12ms" << 12;
    QTest::newRow("nothing readable") << "ms" << 0;
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("sign alone") << "-" << 0;
    QTest::newRow("blank between sign and digits") << "- 5" << 0;
    QTest::newRow("largest int") << "2147483647" << INT_MAX;
    // One past INT_MAX must give INT_MAX and not wrap around to INT_MIN.
    QTest::newRow("overflow saturates") << "2147483648" << INT_MAX;
    QTest::newRow("huge overflow saturates") << "99999999999999999999999" << INT_MAX;
    QTest::newRow("smallest int") << "-2147483648" << INT_MIN;
    QTest::newRow("underflow saturates") << "-99999999999999999999" << INT_MIN;
    // Leading zeros do not count toward overflow: 25 characters still give 12.
    QTest::newRow("leading zeros") << "0000000000000000000000012" << 12;
}

void tst_CmdLine::readInt()
{
    QFETCH(QString, text);
    QFETCH(int, value);
    QCOMPARE(readCommandLineInt(text), value);
}

void tst_CmdLine::fieldBound()
{
    // 150 characters exceed what the fields hold; both come back cut to 99 characters, which for
    // ASCII is 99 bytes.
    const QString ascii(150, QLatin1Char('k'));
    SetupCommandLine c = parseCommandLine(argv({"-oskey", ascii, "-stamp", ascii}));
    QCOMPARE(c.oskey, QString(99, QLatin1Char('k')));
    QCOMPARE(c.stamp, QString(99, QLatin1Char('k')));

    // Two-byte characters: 49 of them fill 98 bytes; the 50th would cross the bound.
    const QString wide(60, QChar(0x00E9));
    // Only whole characters are kept, so the stored stamp is still valid UTF-8 and ends one byte
    // short of the 99 that the ASCII case used.
    c = parseCommandLine(argv({"-stamp", wide}));
    QCOMPARE(c.stamp, QString(49, QChar(0x00E9)));
    QCOMPARE(c.stamp.toUtf8().size(), 98);
}

void tst_CmdLine::usageText()
{
    QFile f(testpaths::fixturesDir() + "/app/usage.txt");
    QVERIFY(f.open(QIODevice::ReadOnly));
    QString expected = QString::fromUtf8(f.readAll());
    // The count is checked first, so a fixture that lost its markers fails here instead of passing
    // the comparison below.
    QCOMPARE(expected.count("%s"), 7);
    expected.replace("%s", "/x/y");
    QCOMPARE(::usageText("/x/y"), expected);
}

void tst_CmdLine::binary_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QByteArray>("errorOutput");
    QTest::addColumn<int>("exitCode");
    QFile f(testpaths::fixturesDir() + "/app/usage.txt");
    QVERIFY(f.open(QIODevice::ReadOnly));
    QByteArray usage = f.readAll();
    // The usage that the real program prints carries its own path, so the markers are filled with
    // the path the process is started from.
    usage.replace("%s", testpaths::morvsm().toUtf8());
    const QByteArray version("MORV 9 Package Manager 324 2025-04-23\n");
    // A command line that is not understood: the usage goes to standard error, and the exit code
    // is one that no check or automatic update that ran gives (0 to 253 count new updates).
    const int notUnderstood = 255;

    // The version goes to standard output with exit code 0 and nothing on standard error, even
    // when options come before -version.
    QTest::newRow("version") << QStringList {"-version"} << version << QByteArray() << 0;
    QTest::newRow("version after options")
        << QStringList {"-check-silent", "-version"} << version << QByteArray() << 0;
    QTest::newRow("unknown argument") << QStringList {"--help"} << QByteArray() << usage << notUnderstood;
    QTest::newRow("-pre") << QStringList {"-pre"} << QByteArray() << usage << notUnderstood;
    QTest::newRow("typo of -auto") << QStringList {"-autoo"} << QByteArray() << usage << notUnderstood;
    // An unknown option after a check mode and its file still stops the program before any check
    // runs; the working-directory listing in binary confirms that no file was made.
    QTest::newRow("typo after a check mode")
        << QStringList {"-check-silent", "r", "-expertt"} << QByteArray() << usage << notUnderstood;
    QTest::newRow("-timeout after -auto")
        << QStringList {"-auto", "-timeout", "10"} << QByteArray() << usage << notUnderstood;
}

void tst_CmdLine::binary()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, output);
    QFETCH(QByteArray, errorOutput);
    QFETCH(int, exitCode);
    // Each row gets a fresh empty directory, so the final listing can show that no file of any
    // kind was created.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QProcess p;
    // A run that started would leave its result file here.
    p.setWorkingDirectory(dir.path());
    p.start(testpaths::morvsm(), args);
    // waitForFinished returns false after 20 seconds, which fails the row instead of hanging the
    // suite.
    QVERIFY(p.waitForFinished(20000));
    // NormalExit rules out a crash, so the exit code compared below is the program's own.
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.readAllStandardOutput(), output);
    QCOMPARE(p.readAllStandardError(), errorOutput);
    QCOMPARE(p.exitCode(), exitCode);
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

void tst_CmdLine::result_data()
{
    QTest::addColumn<bool>("failed");
    QTest::addColumn<bool>("expired");
    QTest::addColumn<int>("newUpdates");
    QTest::addColumn<int>("totalUpdates");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("exitCode");

    QTest::newRow("3 new of 17") << false << false << 3 << 17 << QByteArray("3 17") << 3;
    QTest::newRow("nothing new") << false << false << 0 << 17 << QByteArray("0 17") << 0;
    QTest::newRow("253 new") << false << false << 253 << 400 << QByteArray("253 400") << 253;
    // The file keeps the true count of 254, while the exit code is capped at 253 because 254 and
    // 255 mean expiry and failure.
    QTest::newRow("254 new gives 253") << false << false << 254 << 400 << QByteArray("254 400") << 253;
    QTest::newRow("300 new gives 253") << false << false << 300 << 400 << QByteArray("300 400") << 253;
    // A failure writes only -1, with no total, and exits with 255.
    QTest::newRow("download failed") << true << false << -1 << -1 << QByteArray("-1") << 255;
    QTest::newRow("failure wins over expiry") << true << true << 3 << 17 << QByteArray("-1") << 255;
    // Expiry puts 254 in place of the new count but keeps the total of 17.
    QTest::newRow("expired") << false << true << 3 << 17 << QByteArray("254 17") << 254;
    // The total is written even when it is -1.
    QTest::newRow("expired without update list") << false << true << -1 << -1 << QByteArray("254 -1") << 254;
    // The process reports -1 as exit status 255.
    QTest::newRow("no update list") << false << false << -1 << -1 << QByteArray("-1 -1") << -1;
}

void tst_CmdLine::result()
{
    QFETCH(bool, failed);
    QFETCH(bool, expired);
    QFETCH(int, newUpdates);
    QFETCH(int, totalUpdates);
    QFETCH(QByteArray, bytes);
    QFETCH(int, exitCode);
    QCOMPARE(resultFileBytes(failed, expired, newUpdates, totalUpdates), bytes);
    // The file bytes and the exit code come from the same flags; the exit code does not depend on
    // the total.
    QCOMPARE(resultExitCode(failed, expired, newUpdates), exitCode);
}

void tst_CmdLine::resultFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("r");
    {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        // The old content is longer than the new, so a write that did not truncate would leave its
        // tail after "3 17".
        old.write("an older and much longer content\n");
    }
    QCOMPARE(writeResultFile(path, "3 17"), QString());
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("3 17"));
    // Only r remains, so no temporary or backup file is left beside the result.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList {"r"});

    // A result file that cannot be written is named with the system's reason.
    QVERIFY(!writeResultFile(dir.filePath("missing/r"), "3 17").isEmpty());
    // The write does not create a missing parent directory.
    QVERIFY(!QFile::exists(dir.filePath("missing")));
    // The reason is the system's text for opening a directory for writing.
    QCOMPARE(writeResultFile(dir.path(), "3 17"), QStringLiteral("Is a directory"));
    // A parent that is a file, as a caller's typing error leaves it.
    QVERIFY(!writeResultFile(path + "/r", "3 17").isEmpty());
    // The failed attempt through r used as a directory left r itself untouched; the open handle
    // rereads it from the start.
    QVERIFY(f.seek(0));
    QCOMPARE(f.readAll(), QByteArray("3 17"));
}

void tst_CmdLine::resultFileNotRegular_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("named pipe") << "fifo";
    // What a script's process substitution hands over.
    QTest::newRow("/dev/fd path of a pipe") << "devfd";
}

void tst_CmdLine::resultFileNotRegular()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QByteArray received;
    // The write end of a fresh pipe is named by its /dev/fd path; the result must be written into
    // it in place, since a pipe cannot be replaced by another file.
    if (kind == QLatin1String("devfd")) {
        int fds[2];
        QVERIFY(pipe(fds) == 0);
        QCOMPARE(writeResultFile(QStringLiteral("/dev/fd/%1").arg(fds[1]), "3 17"), QString());
        // Closing the write end after the call lets the read below end rather than wait for more
        // writers.
        close(fds[1]);
        char buffer[64];
        // The pipe buffer already holds the four bytes, so one read in this process gets them.
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        close(fds[0]);
        // A failed read returns -1; qMax turns that into an empty array, so the comparison fails
        // instead of building with a negative size.
        received = QByteArray(buffer, int(qMax<ssize_t>(n, 0)));
    } else {
        const QString fifo = dir.filePath(QStringLiteral("fifo"));
        QVERIFY(mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
        // The reader a calling script would have.
        QProcess reader;
        // Opening a fifo for writing waits until a reader opens it, so cat must be running before
        // writeResultFile is called.
        reader.start(QStringLiteral("cat"), {fifo});
        QVERIFY(reader.waitForStarted());
        // cat exits once the writer closes the fifo, which is what lets waitForFinished below
        // return.
        QCOMPARE(writeResultFile(fifo, "3 17"), QString());
        QVERIFY(reader.waitForFinished(10000));
        received = reader.readAllStandardOutput();
        // The pipe is still there, and nothing was put beside it.
        struct stat info;
        // stat must still find a fifo, so a write that put a regular file at the name would fail
        // here.
        QVERIFY(stat(QFile::encodeName(fifo).constData(), &info) == 0);
        QVERIFY(S_ISFIFO(info.st_mode));
        QCOMPARE(
            QDir(dir.path()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList {"fifo"});
    }
    QCOMPARE(received, QByteArray("3 17"));
}

void tst_CmdLine::resultFileAtOwnName_data()
{
    // In a directory that everyone may write (1777, as /tmp): "result" is what lies at the result
    // path, made by whom; "secret" is a file of root's in a directory of root's alone.
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("maker");
    QTest::addColumn<bool>("written");
    QTest::addColumn<QString>("reason");
    // These are the exact refusal texts expected from writeResultFile; a row that is written
    // expects an empty string instead.
    const QString link = QStringLiteral("it is a symbolic link, which is not followed");
    const QString foreign
        = QStringLiteral("it belongs to another account, in a directory that others can write");
    QTest::newRow("new result file") << "none"
                                     << "self" << true << QString();
    QTest::newRow("plain result file of our own") << "file"
                                                  << "self" << true << QString();
    QTest::newRow("link to another file") << "link-secret"
                                          << "self" << false << link;
    QTest::newRow("link to a device") << "link-device"
                                      << "self" << false << link;
    QTest::newRow("link to a named pipe") << "link-fifo"
                                          << "self" << false << link;
    QTest::newRow("link of another account to another file") << "link-secret"
                                                             << "nobody" << false << link;
    QTest::newRow("file of another account") << "file"
                                             << "nobody" << false << foreign;
    QTest::newRow("named pipe of another account") << "fifo"
                                                   << "nobody" << false << foreign;
}

// The result file is written at its own name: what another account put there is neither followed
// nor replaced, and nothing is written anywhere else.
void tst_CmdLine::resultFileAtOwnName()
{
    QFETCH(QString, result);
    QFETCH(QString, maker);
    QFETCH(bool, written);
    QFETCH(QString, reason);
    const bool byNobody = maker == QLatin1String("nobody");
    // Rows where another account makes the object need both the asnobody helper and root, and are
    // skipped otherwise.
    if (byNobody) {
        const QString why = asnobody::unavailable();
        if (!why.isEmpty())
            QSKIP(qPrintable(why));
        if (geteuid() != 0)
            QSKIP("another account's files are met as root, who runs the check from cron");
    }
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Qt permission flags 0x7755 give the owner and the current user full access and group and
    // others read and execute, so the other account can reach pub inside.
    QVERIFY(QFile::setPermissions(dir.path(), QFileDevice::Permissions(0x7755)));
    const QString shared = dir.filePath(QStringLiteral("pub"));
    const QString hidden = dir.filePath(QStringLiteral("rootonly"));
    QVERIFY(QDir().mkdir(shared) && QDir().mkdir(hidden));
    // 01777 makes pub sticky and writable by everyone, like a shared /tmp.
    QVERIFY(chmod(QFile::encodeName(shared).constData(), 01777) == 0);
    // 0700 keeps rootonly, and so secret, out of the other account's reach; only a process of the
    // test's own account can follow a link to it.
    QVERIFY(chmod(QFile::encodeName(hidden).constData(), 0700) == 0);
    const QString secret = hidden + QStringLiteral("/secret");
    const QByteArray secretBytes("root's secret\n");
    {
        QFile file(secret);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(secretBytes) == secretBytes.size());
        // Mode 0600 is checked again afterwards to show that the write did not change it.
        QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    }
    const QString path = shared + QStringLiteral("/result");
    const QString fifo = dir.filePath(QStringLiteral("fifo"));
    QStringList command;
    // Each object is made by an external command, so the same command can run either as the test's
    // account or as the other one.
    if (result == QLatin1String("file"))
        command = QStringList {
            QStringLiteral("sh"), QStringLiteral("-c"), QStringLiteral("printf old > \"$0\""), path};
    else if (result == QLatin1String("fifo"))
        command = QStringList {QStringLiteral("mkfifo"), path};
    else if (result == QLatin1String("link-secret"))
        command = QStringList {QStringLiteral("ln"), QStringLiteral("-s"), secret, path};
    else if (result == QLatin1String("link-device"))
        command = QStringList {QStringLiteral("ln"), QStringLiteral("-s"), QStringLiteral("/dev/null"), path};
    else if (result == QLatin1String("link-fifo"))
        command = QStringList {QStringLiteral("ln"), QStringLiteral("-s"), fifo, path};
    // The fifo a link points at lies outside pub and belongs to the test account; opening it to
    // write would wait forever, which a refusal must avoid.
    if (result == QLatin1String("link-fifo"))
        QVERIFY(mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
    if (!command.isEmpty()) {
        QString output;
        // takeFirst removes the program name and leaves command holding only its arguments.
        if (byNobody)
            QCOMPARE(asnobody::runProgram(command.takeFirst(), command, &output), 0);
        else
            QCOMPARE(QProcess::execute(command.takeFirst(), command), 0);
    }
    struct stat before;
    // lstat looks at a link itself, so inode and owner describe what lies at path and not its
    // target; existed is false only in the row with nothing there.
    const bool existed = lstat(QFile::encodeName(path).constData(), &before) == 0;

    // A refusal must come before any open: a pipe's open would wait for a reader that never comes.
    const QString said = writeResultFile(path, "-1");
    QCOMPARE(said, reason);
    struct stat secretInfo;
    QVERIFY(stat(QFile::encodeName(secret).constData(), &secretInfo) == 0);
    // Masking with 07777 keeps the permission and special bits; secret must still be 0600 and
    // owned by the test's account, whatever lay at the path.
    QCOMPARE(secretInfo.st_mode & 07777, mode_t(0600));
    QCOMPARE(secretInfo.st_uid, geteuid());
    QFile kept(secret);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), secretBytes);
    if (written) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("-1"));
        // A written result must be a plain file at path and not something reached through a link.
        QVERIFY(!QFileInfo(path).isSymLink());
    } else {
        // What was there is there as it was.
        struct stat after;
        QVERIFY(existed && lstat(QFile::encodeName(path).constData(), &after) == 0);
        // The same inode and owner show that the object was neither replaced nor recreated.
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_uid, before.st_uid);
        // Only a regular file is read back, since opening a fifo for reading would wait for a
        // writer.
        if (S_ISREG(after.st_mode)) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), QByteArray("old"));
        }
    }
    // Nothing was left beside it.
    QCOMPARE(QDir(shared).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
        existed || written ? QStringList {"result"} : QStringList());
}

void tst_CmdLine::run_data()
{
    // Each row runs a copy of the program; inInstallation decides whether that copy sits in a
    // morv-9 tree with a restore directory.
    QTest::addColumn<bool>("inInstallation");
    QTest::addColumn<QStringList>("args"); // %r the result file, %s a server that never answers
    QTest::addColumn<QByteArray>("result"); // empty: no file
    QTest::addColumn<int>("exitCode");

    QTest::newRow("silent check outside an installation")
        << false << QStringList {"-check-silent", "%r"} << QByteArray("-1 -1") << 255;
    // %d/nowhere names no task file, so the check fails while reading it: the file holds only -1
    // and the exit code is 255.
    QTest::newRow("silent check, task file cannot be read")
        << true << QStringList {"-uri", "%d/nowhere", "-check-silent", "%r"} << QByteArray("-1") << 255;
    // The parent of the result path does not exist, so no file appears and the exit code is still
    // 255.
    QTest::newRow("result file that cannot be written")
        << true << QStringList {"-uri", "%d/nowhere", "-check-silent", "%d/no/such/dir/r"} << QByteArray()
        << 255;
    // The silent server keeps the check waiting until the 300 timeout ends it, well within the
    // 30-second wait in run.
    QTest::newRow("time-out ends a silent check that hangs")
        << true << QStringList {"-uri", "%s", "-check-silent", "%r", "-timeout", "300"} << QByteArray("-1 -1")
        << 255;
}

void tst_CmdLine::run()
{
    QFETCH(bool, inInstallation);
    QFETCH(QStringList, args);
    QFETCH(QByteArray, result);
    QFETCH(int, exitCode);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // An installation copy lies in morv-9/bin; the other rows use opt/bin, outside any
    // installation.
    const QString bin = dir.path() + (inInstallation ? "/morv-9/bin" : "/opt/bin");
    QVERIFY(QDir().mkpath(bin));
    if (inInstallation)
        QVERIFY(QDir().mkpath(dir.path() + "/morv-9/restore"));
    // The copy is started instead of the built program, so its own location decides whether it
    // counts as installed.
    QVERIFY(QFile::copy(testpaths::morvsm(), bin + "/morvsm"));

    // A server that accepts connections and never answers.
    QTcpServer silent;
    // Connections reach the listening socket but nothing is ever written back to them.
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    const QString resultPath = dir.path() + "/result";
    for (QString& arg : args) {
        arg.replace("%r", resultPath).replace("%d", dir.path());
        // %s gets the port that listen chose, which the rows cannot know in advance.
        arg.replace("%s", QStringLiteral("http://127.0.0.1:%1/").arg(silent.serverPort()));
    }

    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A private configuration directory keeps the account's own settings out of the run, and the
    // run's settings out of the account.
    env.insert("XDG_CONFIG_HOME", dir.path() + "/config");
    // offscreen lets the program create its Qt GUI objects without a display.
    env.insert("QT_QPA_PLATFORM", "offscreen");
    p.setProcessEnvironment(env);
    p.start(bin + "/morvsm", args);
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    // No row expects standard output; the exit code and the result file carry the outcome.
    QCOMPARE(p.readAllStandardOutput(), QByteArray());
    QCOMPARE(p.exitCode(), exitCode);
    QFile file(resultPath);
    // An empty result column means the file must not exist at all.
    if (result.isEmpty()) {
        QVERIFY(!file.exists());
    } else {
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), result);
    }
}

// The slots run in a QCoreApplication, which the server and the processes need; no widget is
// created.
QTEST_GUILESS_MAIN(tst_CmdLine)
#include "tst_cmdline.moc"
