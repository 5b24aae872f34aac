/*
 * Tests CSetupLogEcho by appending bytes to a log in a temporary directory, running one read pass
 * at a time and checking what its lines signal carried. Each test calls setLogFileName first, and
 * that call empties the file. Each later pass reads only what was added since the pass before and
 * emits the finished lines. Each line is decoded on its own as UTF-8, or else as Latin-1. An
 * unfinished last line is held back until a later pass, or until the watched process ends.
 */
#include <QtTest>

#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include "components/setup_logecho.h"

// Declared here and registered in initTestCase, so the meta-object system knows the state type
// carried by the string-based connection to handleLogTimer.
Q_DECLARE_METATYPE(QProcess::ProcessState)

class tst_LogEcho : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void growth_data();
    void growth();
    void drainAfterProcessEnds();
    void uncreatableLog();
    void newLogStartsEmpty();
    void deletedInThePass();

private:
    static void append(const QString& path, const QByteArray& bytes);
    static void pass(CSetupLogEcho& echo);
};

void tst_LogEcho::initTestCase()
{
    qRegisterMetaType<QProcess::ProcessState>();
}

// A failing QVERIFY or QCOMPARE here returns from this helper only, but the failure is still
// recorded for the calling test. Append mode puts each step after the bytes of the steps before
// it.
void tst_LogEcho::append(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Append));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

void tst_LogEcho::pass(CSetupLogEcho& echo)
{
    // invokeMethod reaches readLogStream by name through the meta-object. On the echo's own thread
    // the default connection runs it at once, so the pass is over when this returns.
    QVERIFY(QMetaObject::invokeMethod(&echo, "readLogStream"));
}

// Each step appends bytes and runs one pass; the column holds what every pass emits.
void tst_LogEcho::growth_data()
{
    QTest::addColumn<QList<QByteArray>>("steps");
    QTest::addColumn<QStringList>("emitted");

    // Trace: the first pass sees only "unpack" and emits nothing. The second sees both whole lines
    // and sends them in one emission, joined by a line end.
    QTest::newRow("half a line, then its rest and one more line") << QList<QByteArray> {
        "unpack", "ing core\nsecond line\n"} << QStringList {"unpacking core\nsecond line"};
    QTest::newRow("last line without line end is held back")
        << QList<QByteArray> {"one\ntwo"} << QStringList {"one"};
    // The explicit length keeps the embedded NUL (14 bytes). The first pass emits "first" and
    // keeps "sec", and "ond\n" after the NUL is dropped. The next pass then joins "sec" to
    // "third".
    QTest::newRow("zero byte cuts the rest of that read") << QList<QByteArray> {
        QByteArray("first\nsec\0ond\n", 14), "third\n"} << QStringList {"first", "secthird"};
    // The parameters script hands the unpack script its names in UTF-8, which it logs.
    const QString names = QStringLiteral("installing \u00c6r\u00f8sk\u00f8bing\n\u00fcbung");
    QTest::newRow("names in UTF-8") << QList<QByteArray> {names.toUtf8() + '\n'} << QStringList {names};
    const QByteArray split = QStringLiteral("\u00c6r\u00f8\n").toUtf8();
    // left(1) is only the lead byte of the two-byte Æ, so the first pass must wait for the rest
    // instead of emitting a broken character.
    QTest::newRow("a character split between two growths")
        << QList<QByteArray> {split.left(1), split.mid(1)} << QStringList {QStringLiteral("\u00c6r\u00f8")};
    QTest::newRow("bytes that are not UTF-8 read as Latin-1")
        << QList<QByteArray> {"gr\xfc\xdf\n"} << QStringList {QString::fromLatin1("gr\xfc\xdf")};
    QTest::newRow("each line read by its own bytes")
        << QList<QByteArray> {"gr\xfc\xdf\n" + QStringLiteral("\u00fcber\n").toUtf8()}
        << QStringList {QStringLiteral("gr\u00fc\u00df\n\u00fcber")};
    // The lead byte 0xC3 followed by a line end is not valid UTF-8, so that line alone falls back
    // to Latin-1 and shows as Ã. The next line still decodes as usual.
    QTest::newRow("a character cut short by its line end")
        << QList<QByteArray> {"a\xc3\nb\n"} << QStringList {QStringLiteral("a\u00c3\nb")};
    QTest::newRow("empty lines are kept") << QList<QByteArray> {"a\n\n\nb\n"} << QStringList {"a\n\n\nb"};
}

void tst_LogEcho::growth()
{
    QFETCH(QList<QByteArray>, steps);
    QFETCH(QStringList, emitted);

    QTemporaryDir dir;
    const QString log = dir.filePath("install.log");
    CSetupLogEcho echo;
    QSignalSpy spy(&echo, &CSetupLogEcho::lines);
    echo.setLogFileName(log);
    // Setting the file name alone emits nothing.
    QCOMPARE(spy.count(), 0);
    for (const QByteArray& step : steps) {
        append(log, step);
        pass(echo);
    }
    QStringList got;
    for (const QList<QVariant>& args : spy)
        got << args.at(0).toString();
    QCOMPARE(got, emitted);
}

void tst_LogEcho::drainAfterProcessEnds()
{
    QTemporaryDir dir;
    const QString log = dir.filePath("install.log");
    CSetupLogEcho echo;
    QStringList got;
    connect(&echo, &CSetupLogEcho::lines, [&got](const QString& text) { got << text; });
    echo.setLogFileName(log);

    // The script writes its last lines just before it ends; the pass after the end shows them,
    // the last one too, although it has no line end: nothing more can come to end it.
    QProcess process;
    connect(&process, SIGNAL(stateChanged(QProcess::ProcessState)), &echo,
        SLOT(handleLogTimer(QProcess::ProcessState)));
    // sh receives "sh" as $0 and the log path as $1, so the path is never parsed as part of the
    // command text.
    process.start(
        "/bin/sh", {"-c", "printf 'step 1\\n' >> \"$1\"; printf 'last\\nno end' >> \"$1\"", "sh", log});
    QVERIFY(process.waitForStarted());
    // The QTRY macros spin the event loop, so the state changes reach handleLogTimer. The expected
    // text opens with the "Process starting" line that is emitted before any log line.
    QTRY_VERIFY(process.state() == QProcess::NotRunning);
    QTRY_COMPARE(got.join("\n"), QString("Process starting\nstep 1\nlast\nno end"));
}

void tst_LogEcho::uncreatableLog()
{
    QTemporaryDir dir;
    CSetupLogEcho echo;
    QSignalSpy spy(&echo, &CSetupLogEcho::lines);
    // The directory "missing" does not exist, so the log cannot be created. One pass then emits
    // the failure text, once, as a line.
    echo.setLogFileName(dir.filePath("missing/install.log"));
    pass(echo);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), QString("Failed to open log-file for writing."));
}

void tst_LogEcho::newLogStartsEmpty()
{
    QTemporaryDir dir;
    const QString log = dir.filePath("install.log");
    append(log, "from an earlier run\n");
    CSetupLogEcho echo;
    QSignalSpy spy(&echo, &CSetupLogEcho::lines);
    // setLogFileName emptied the file, so the earlier run's line is never emitted. The tail
    // without a line end is held back, so nothing is emitted.
    echo.setLogFileName(log);
    append(log, "tail of a broken line");
    pass(echo);
    QCOMPARE(spy.count(), 0);

    // A second run empties the file and drops the tail the first one left unfinished.
    echo.setLogFileName(log);
    // Size zero shows the second call truncated the file again.
    QCOMPARE(QFileInfo(log).size(), qint64(0));
    append(log, "fresh\n");
    pass(echo);
    QCOMPARE(spy.count(), 1);
    // Only "fresh" comes out: the tail held from before the second call is not put in front of it.
    QCOMPARE(spy.at(0).at(0).toString(), QString("fresh"));
}

// The events that a pass processes may delete the echo (Finish, the window closed): the pass
// ends there and touches nothing of it (AddressSanitizer sees it when it does).
void tst_LogEcho::deletedInThePass()
{
    QTemporaryDir dir;
    const QString log = dir.filePath("install.log");
    auto* echo = new CSetupLogEcho;
    const QPointer<CSetupLogEcho> alive(echo);
    echo->setLogFileName(log);
    QByteArray longLog;
    // Twenty thousand lines give the pass a long log to work through after its first emission.
    for (int i = 0; i < 20000; ++i)
        longLog += "unpacking file " + QByteArray::number(i) + " of the suite\n";
    append(log, longLog);
    int passesSeen = 0;
    connect(echo, &CSetupLogEcho::lines, [&passesSeen, echo](const QString&) {
        // The first emission queues the deletion for the event loop. Any later emission would push
        // passesSeen past 1.
        if (passesSeen++ == 0)
            QTimer::singleShot(0, [echo] { delete echo; });
    });
    pass(*echo);
    // No event loop runs after pass returns, so a null QPointer here means the echo was destroyed
    // during the pass itself.
    QVERIFY(!alive);
    QCOMPARE(passesSeen, 1);
}

QTEST_GUILESS_MAIN(tst_LogEcho)
#include "tst_logecho.moc"
