/*
 * Tests the proxy credential store against a Secret Service keyring on the session bus: values
 * written come back, another client and a new process see them, empty values remove the entry, and
 * queued events do not run during a request. The same binary becomes a child process when started
 * with --child. That lets runs with no bus, with KDE session variables or against a silent bus
 * each get their own environment. runChild starts that child and returns what it printed.
 * initTestCase needs a session bus with an unlocked collection, and cleanupTestCase removes the
 * entry again.
 */
#include <QtTest>

#include "platform/credentialstore.h"

#include <cstdio>

// Runs one store operation in a separate process, so that its environment (no session
// bus) and its memory (the run-only fallback) are its own.
static int childMain(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // The child's arguments are argv[1] "--child", argv[2] the service name, argv[3] the operation
    // and an optional argv[4] time limit in milliseconds, which defaults to 15000; silentStore
    // passes 700.
    CCredentialStore::setServiceName(args.value(2));
    const int limit = args.value(4, QStringLiteral("15000")).toInt();
    QString out;
    // Any operation other than write-read, such as "read", only reads.
    if (args.value(3) == QLatin1String("write-read")) {
        const bool stored = CCredentialStore::writeProxyCredentials(
            QStringLiteral("carol"), QStringLiteral("pa55 word"), limit);
        QString user, password;
        const bool answered = CCredentialStore::readProxyCredentials(user, password, limit);
        // The bools go through arg(int) and print as 1 or 0, giving a line such as "stored=0
        // answered=0 user=carol password=pa55 word" that the parent compares verbatim.
        out = QStringLiteral("stored=%1 answered=%2 user=%3 password=%4")
                  .arg(stored)
                  .arg(answered)
                  .arg(user, password);
    } else {
        QString user, password;
        const bool answered = CCredentialStore::readProxyCredentials(user, password, limit);
        out = QStringLiteral("answered=%1 user=%2 password=%3").arg(answered).arg(user, password);
    }
    // No newline is written, because the parent compares the whole of stdout exactly.
    std::fputs(out.toUtf8().constData(), stdout);
    return 0;
}

class tst_CredentialStore : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void roundTrip_data();
    void roundTrip();
    void inKeyring();
    void emptyRemoves();
    void noEventsWhileWaiting();
    void noStore_data();
    void noStore();
    void silentStore();

private:
    QString runChild(const QStringList& args, const QProcessEnvironment& env, int* msecs = nullptr);
    QProcessEnvironment noBusEnvironment(const QString& home);

    // Holds the service name that keys the keyring entry; it carries the process id, and children
    // are given the same name so they reach the same entry.
    QString service;
};

void tst_CredentialStore::initTestCase()
{
    service = QStringLiteral("morvsm test %1").arg(QCoreApplication::applicationPid());
    CCredentialStore::setServiceName(service);
    // The bus check comes first, so a machine without a bus skips rather than failing on the probe
    // below.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        QSKIP("no session bus: run under dbus-run-session with an unlocked gnome-keyring");
    QString user, password;
    // The read doubles as a probe and only fails when no unlocked collection answers; an absent
    // entry still counts as an answer.
    QVERIFY2(CCredentialStore::readProxyCredentials(user, password),
        "the session bus has no unlocked Secret Service collection");
}

void tst_CredentialStore::cleanupTestCase()
{
    // Empty user and password remove the entry, as emptyRemoves checks; the result is ignored.
    CCredentialStore::writeProxyCredentials(QString(), QString());
}

void tst_CredentialStore::roundTrip_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::newRow("plain") << "alice"
                           << "s3cret";
    QTest::newRow("blanks and symbols") << "DOMAIN\\bob smith"
                                        << "p@ss: w0rd;\"'";
    QTest::newRow("non-ASCII") << QString::fromUtf8("jürgen") << QString::fromUtf8("päßwörd€");
    QTest::newRow("user without password") << "dave"
                                           << "";
    // Data rows run in order against the one shared entry, so this row overwrites what the rows
    // before it stored.
    QTest::newRow("replaces the earlier values") << "erin"
                                                 << "second";
}

void tst_CredentialStore::roundTrip()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QVERIFY(CCredentialStore::writeProxyCredentials(user, password));
    QString readUser, readPassword;
    QVERIFY(CCredentialStore::readProxyCredentials(readUser, readPassword));
    // Joining the fields with '|' checks both in one comparison; the row with no password compares
    // "dave|".
    QCOMPARE(readUser + QLatin1Char('|') + readPassword, user + QLatin1Char('|') + password);
}

void tst_CredentialStore::inKeyring()
{
    // Another client of the Secret Service sees the entry: it really is in the keyring.
    QVERIFY(CCredentialStore::writeProxyCredentials(QStringLiteral("frank"), QStringLiteral("k3y")));
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"),
        {QStringLiteral("lookup"), QStringLiteral("server"), service, QStringLiteral("user"),
            QStringLiteral("password")});
    // secret-tool's output is compared byte for byte, so any extra character fails the check.
    QVERIFY(tool.waitForFinished(10000));
    QCOMPARE(tool.readAllStandardOutput(), QByteArray("k3y"));

    // And a new process reads it back.
    QCOMPARE(runChild({service, QStringLiteral("read")}, QProcessEnvironment::systemEnvironment()),
        QStringLiteral("answered=1 user=frank password=k3y"));
}

void tst_CredentialStore::emptyRemoves()
{
    QVERIFY(CCredentialStore::writeProxyCredentials(QStringLiteral("gina"), QStringLiteral("x")));
    QVERIFY(CCredentialStore::writeProxyCredentials(QString(), QString()));
    // Both outputs are filled with "stale" first, so the check proves that the read clears them
    // rather than leaving them as they were.
    QString user = QStringLiteral("stale"), password = QStringLiteral("stale");
    QVERIFY(CCredentialStore::readProxyCredentials(user, password));
    QCOMPARE(user + QLatin1Char('|') + password, QStringLiteral("|"));
    // Removing what is not there is fine too.
    QVERIFY(CCredentialStore::writeProxyCredentials(QString(), QString()));
}

void tst_CredentialStore::noEventsWhileWaiting()
{
    // The caller's queued steps must not run inside a store request: the entry reads
    // the proxy login while the window's first download is already queued.
    QObject context;
    int ran = 0;
    // A zero-delay single shot is queued here; if a store call spun the event loop, ran would
    // already be 1 at the QCOMPARE below.
    QTimer::singleShot(0, &context, [&ran] { ++ran; });
    QVERIFY(CCredentialStore::writeProxyCredentials(QStringLiteral("hank"), QStringLiteral("w")));
    QString user, password;
    QVERIFY(CCredentialStore::readProxyCredentials(user, password));
    QVERIFY(CCredentialStore::writeProxyCredentials(QString(), QString()));
    QCOMPARE(ran, 0);
    QCOMPARE(user + QLatin1Char('|') + password, QStringLiteral("hank|w"));
    // QTRY_COMPARE runs the event loop, which shows the timer was really queued and not lost.
    QTRY_COMPARE(ran, 1);
}

QProcessEnvironment tst_CredentialStore::noBusEnvironment(const QString& home)
{
    // Uses a fresh home and XDG directories, so any file the store library falls back to lands
    // where noStore scans. The bus address points at a socket that is never created, and DISPLAY
    // is dropped.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
        QStringLiteral("unix:path=") + home + QStringLiteral("/no-bus-here"));
    env.remove(QStringLiteral("DISPLAY"));
    return env;
}

QString tst_CredentialStore::runChild(const QStringList& args, const QProcessEnvironment& env, int* msecs)
{
    QProcess child;
    child.setProcessEnvironment(env);
    QElapsedTimer clock;
    clock.start();
    child.start(QCoreApplication::applicationFilePath(), QStringList {QStringLiteral("--child")} + args);
    // Waits at most 60 s; on a timeout it returns a marker that matches no expected output, and
    // msecs is left unset.
    if (!child.waitForFinished(60000))
        return QStringLiteral("child did not finish");
    if (msecs)
        *msecs = int(clock.elapsed());
    return QString::fromUtf8(child.readAllStandardOutput());
}

void tst_CredentialStore::noStore_data()
{
    QTest::addColumn<QStringList>("desktop"); // NAME=value pairs added to the environment
    QTest::newRow("no bus") << QStringList();
    // A KDE session is where the store library would fall back to a plain-text file.
    QTest::newRow("KDE session variables, no bus") << QStringList {"XDG_CURRENT_DESKTOP=KDE",
        "KDE_SESSION_VERSION=5", "KDE_FULL_SESSION=true", "DESKTOP_SESSION=plasma"};
    QTest::newRow("older KDE session variables, no bus") << QStringList {
        "XDG_CURRENT_DESKTOP=KDE", "KDE_SESSION_VERSION=4", "KDE_FULL_SESSION=true", "DESKTOP_SESSION=kde"};
}

void tst_CredentialStore::noStore()
{
    QFETCH(QStringList, desktop);
    QTemporaryDir home;
    QVERIFY(home.isValid());
    QProcessEnvironment env = noBusEnvironment(home.path());
    // section() splits at the first '='; the value keeps everything after it.
    for (const QString& pair : desktop)
        env.insert(pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1));

    // The values are refused by the store but stay usable for the run.
    QCOMPARE(runChild({service, QStringLiteral("write-read")}, env),
        QStringLiteral("stored=0 answered=0 user=carol password=pa55 word"));
    // A later run has nothing.
    QCOMPARE(runChild({service, QStringLiteral("read")}, env), QStringLiteral("answered=0 user= password="));

    // Nothing was written in the clear anywhere under the child's home.
    QDirIterator it(home.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY2(!f.readAll().contains("pa55"), qPrintable(f.fileName()));
    }
}

void tst_CredentialStore::silentStore()
{
    // A bus that accepts connections and never answers: the time limit ends the wait.
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString socketPath = home.path() + QStringLiteral("/silent-bus");
    QProcess server;
    // The Python server accepts connections and holds them open without ever replying, so the
    // child's requests get no answer.
    server.start(QStringLiteral("python3"),
        {QStringLiteral("-c"),
            QStringLiteral("import socket,sys,time\n"
                           "s=socket.socket(socket.AF_UNIX)\n"
                           "s.bind(sys.argv[1]); s.listen(8)\n"
                           "print('ready', flush=True)\n"
                           "conns=[]\n"
                           "while True:\n"
                           "    c,_=s.accept(); conns.append(c)\n"),
            socketPath});
    // Waiting for "ready" ensures the socket is bound before the child tries to connect.
    QVERIFY(server.waitForReadyRead(10000));
    QProcessEnvironment env = noBusEnvironment(home.path());
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + socketPath);
    int msecs = 0;
    const QString out = runChild({service, QStringLiteral("write-read"), QStringLiteral("700")}, env, &msecs);
    // The server is stopped before the checks, so it does not outlive a failing comparison.
    server.kill();
    server.waitForFinished();
    QCOMPARE(out, QStringLiteral("stored=0 answered=0 user=carol password=pa55 word"));
    // The 20 s bound is far above the 700 ms limit, which leaves room for startup, and below
    // runChild's 60 s cap.
    QVERIFY2(msecs < 20000, qPrintable(QString::number(msecs)));
}

int main(int argc, char* argv[])
{
    // The child path is chosen before QTest parses the arguments; otherwise the test object runs.
    if (argc >= 2 && qstrcmp(argv[1], "--child") == 0)
        return childMain(argc, argv);
    QCoreApplication app(argc, argv);
    tst_CredentialStore tc;
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_credentialstore.moc"
