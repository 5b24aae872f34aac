#include "common/programrun.h"
#include "common/testpaths.h"
#include "common/testpeers.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

#include <sys/resource.h>
#include <sys/stat.h>

// The check modes as a calling script sees them: the built program, copied into an installation
// tree, run against a local server or an "sm_data" directory beside it.
class tst_E2eCheck : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void check_data();
    void check();

private:
    QTemporaryDir served;
    testpeers::HttpServer server;
    // Accepts connections into its backlog and never answers them.
    QTcpServer silentServer;
};

namespace {

bool copyFile(const QString& from, const QString& to)
{
    QFile::remove(to);
    return QFile::copy(from, to);
}

QString withoutSlash(QString text)
{
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return text;
}

QString fixture(const QString& name)
{
    return testpaths::fixturesDir() + QStringLiteral("/window/sm_task-") + name + QStringLiteral(".xml");
}

// An update run's task file, which fetches the catalogue "updates.xml".
QString updateTask()
{
    return testpaths::fixturesDir() + QStringLiteral("/updates/sm_task-update.xml");
}

}

void tst_E2eCheck::initTestCase()
{
    QVERIFY2(QFileInfo(testpaths::morvsm()).isExecutable(), qPrintable(testpaths::morvsm()));
    QVERIFY(served.isValid());
    // One directory of the server per task file, each served as "sm_task.xml".
    for (const char* name :
        {"corrupt", "nopage", "fetch404", "fetchunsafe", "expired", "walk", "unprocessed", "hashname"}) {
        const QString dir = served.filePath(QString::fromLatin1(name));
        QVERIFY(QDir().mkpath(dir));
        QVERIFY(copyFile(fixture(QString::fromLatin1(name)), dir + QStringLiteral("/sm_task.xml")));
        QVERIFY(copyFile(testpaths::fixturesDir() + QStringLiteral("/window/listing.txt"),
            dir + QStringLiteral("/listing.txt")));
    }
    // The server's update catalogue lists no update.
    const QString update = served.filePath(QStringLiteral("update"));
    QVERIFY(QDir().mkpath(update));
    QVERIFY(copyFile(updateTask(), update + QStringLiteral("/sm_task.xml")));
    QVERIFY(copyFile(testpaths::fixturesDir() + QStringLiteral("/window/updates.xml"),
        update + QStringLiteral("/updates.xml")));
    // The file of a fetched name with "#"; "list" alone, which the name must not turn into, is missing.
    QVERIFY(copyFile(testpaths::fixturesDir() + QStringLiteral("/window/listing.txt"),
        served.filePath(QStringLiteral("hashname/list#1.txt"))));
    QVERIFY2(server.start(served.path()), qPrintable(server.errorString()));
    QVERIFY(silentServer.listen(QHostAddress::LocalHost, 0));
}

void tst_E2eCheck::cleanupTestCase()
{
    server.stop();
    silentServer.close();
}

void tst_E2eCheck::check_data()
{
    // a served directory, "refused", "silent", "relative" (a directory below the working one), or
    // "special/..." (a special path of the server)
    QTest::addColumn<QString>("base");
    // the task file laid out in "sm_data" beside the program; "FILE": a plain file of that name;
    // "update": an update task with its catalogue
    QTest::addColumn<QString>("smData");
    QTest::addColumn<bool>("restore"); // the installation has "restore/"
    // "R" stands for the result file, "P" for one that is a named pipe, "U" for a path below a
    // plain file, which cannot be written
    QTest::addColumn<QStringList>("mode");
    QTest::addColumn<QString>("result"); // "none": no result file; "unwritable": none and the reason
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("output"); // all of standard output; %u stands for the base address

    const QStringList silent {"-check-silent", "R"};
    // A refused task file or fetch entry reaches the start page, which has no frame here and says so
    // on standard output; a failed transfer ends the silent check without a word.
    const QString startPageLine = QStringLiteral(" +++ Error: cannot download data from server\n");
    QTest::newRow("unreachable server") << "refused"
                                        << "" << true << silent << "-1" << 255 << "";
    QTest::newRow("corrupt task file") << "corrupt"
                                       << "" << true << silent << "-1" << 255 << startPageLine;
    QTest::newRow("task file without page") << "nopage"
                                            << "" << true << silent << "-1" << 255 << startPageLine;
    QTest::newRow("failing fetch") << "fetch404"
                                   << "" << true << silent << "-1" << 255 << "";
    QTest::newRow("fetched name leading out of the directory")
        << "fetchunsafe"
        << "" << true << silent << "-1" << 255 << startPageLine;
    QTest::newRow("expired title page") << "expired"
                                        << "" << true << silent << "254 -1" << 254 << "";
    QTest::newRow("task file nested 50000 deep") << "special/deep"
                                                 << "" << true << silent << "-1" << 255 << startPageLine;
    // Memory stays bounded (checked for every row below); the transfer fails as too large.
    QTest::newRow("task file without end") << "special/endless"
                                           << "" << true << silent << "-1" << 255 << "";
    QTest::newRow("fetched name with #") << "hashname"
                                         << "" << true << silent << "254 -1" << 254 << "";
    QTest::newRow("result file that is a named pipe")
        << "expired"
        << "" << true << QStringList {"-check-silent", "P"} << "254 -1" << 254 << "";
    QTest::newRow("title page, no update list") << "walk"
                                                << "" << true << silent << "-1 -1" << 255 << "";
    QTest::newRow("sm_data replaces the server") << "refused"
                                                 << "expired" << true << silent << "254 -1" << 254 << "";
    // The catalogue in sm_data lists three updates, one of them on hold; the server's none.
    QTest::newRow("update catalogue from the server") << "update"
                                                      << "" << true << silent << "0 0" << 0 << "";
    QTest::newRow("update catalogue fetched from sm_data, not from the server")
        << "update"
        << "update" << true << silent << "2 2" << 2 << "";
    QTest::newRow("a file named sm_data is no data directory")
        << "expired"
        << "FILE" << true << silent << "254 -1" << 254 << "";
    // Condition values stay literal and legacy elements stay outside graphical setup: the page
    // with a condition in "ignore" is skipped and the expired page inside legacy is made.
    QTest::newRow("task file used as downloaded") << "unprocessed"
                                                  << "" << true << silent << "254 -1" << 254 << "";
    QTest::newRow("corrupt task file in sm_data")
        << "walk"
        << "corrupt" << true << silent << "-1" << 255 << startPageLine;
    QTest::newRow("relative -uri naming a local directory") << "relative"
                                                            << "" << true << silent << "254 -1" << 254 << "";
    QTest::newRow("relative -uri with address characters in its directory names")
        << "oddpath"
        << "" << true << silent << "254 -1" << 254 << "";
    QTest::newRow("no restore directory: no download at all")
        << "expired"
        << "" << false << silent << "-1 -1" << 255 << "";
    QTest::newRow("silent check ended by -timeout")
        << "silent"
        << "" << true << QStringList {"-check-silent", "R", "-timeout", "1500"} << "-1 -1" << 255 << "";
    QTest::newRow("active check without an update list ends without a window")
        << "walk"
        << "" << true << QStringList {"-check-active"} << "none" << 255 << "";
    QTest::newRow("active check ended by -timeout")
        << "silent"
        << "" << true << QStringList {"-check-active", "-timeout", "1500"} << "none" << 255 << "";
    QTest::newRow("automatic update, unreachable server")
        << "refused"
        << "" << true << QStringList {"-auto"} << "none" << 255
        << "\n ??? Setup has encountered a network problem that may relate to proxy\n"
           "     settings: Connection refused Would you like to revise your network\n"
           "     proxy settings now?\n"
           " +++ Error: cannot download data from server\n";
    // A failed setup data file is no question: the transfer error, tags and all, then the start page.
    QTest::newRow("automatic update, failing fetch")
        << "fetch404"
        << "" << true << QStringList {"-auto"} << "none" << 255
        << " +++ Connection error: Setup has not found a file on the server: Error transferring "
           "%u/missing.xml - server replied: File not found The file is not on the server: the "
           "distribution there is incomplete. Please tell the maker of the distribution, or try again "
           "once it is complete.\n"
            + startPageLine;
    QTest::newRow("automatic update without an update list ends at once, silently")
        << "walk"
        << "" << true << QStringList {"-auto"} << "none" << 255 << "";
    QTest::newRow("automatic update on an expired program")
        << "expired"
        << "" << true << QStringList {"-auto"} << "none" << 254 << "";
    QTest::newRow("automatic update after -check-silent still writes the result file")
        << "expired"
        << "" << true << QStringList {"-check-silent", "R", "-auto"} << "254 -1" << 254 << "";
    QTest::newRow("active check on an expired program")
        << "expired"
        << "" << true << QStringList {"-check-active"} << "none" << 254 << "";
    QTest::newRow("active check, corrupt task file: nothing shown or printed")
        << "corrupt"
        << "" << true << QStringList {"-check-active"} << "none" << 255 << "";
    QTest::newRow("download-only changes nothing in a check")
        << "expired"
        << "" << true << QStringList {"-download-only", "-check-silent", "R"} << "254 -1" << 254 << "";
    // A calling script would read an old file, or none, as the answer: the check failed.
    const QStringList unwritable {"-check-silent", "U"};
    QTest::newRow("nothing new, result file that cannot be written")
        << "update"
        << "" << true << unwritable << "unwritable" << 255 << "";
    QTest::newRow("expired program, result file that cannot be written")
        << "expired"
        << "" << true << unwritable << "unwritable" << 255 << "";
    QTest::newRow("automatic update whose result file cannot be written")
        << "expired"
        << "" << true << QStringList {"-check-silent", "U", "-auto"} << "unwritable" << 255 << "";
    QTest::newRow("time-out taken in a check mode ends the automatic update")
        << "silent"
        << "" << true << QStringList {"-check-silent", "-timeout", "1500", "-auto"} << "none" << 255 << "";
}

void tst_E2eCheck::check()
{
    QFETCH(QString, base);
    QFETCH(QString, smData);
    QFETCH(bool, restore);
    QFETCH(QStringList, mode);
    QFETCH(QString, result);
    QFETCH(int, exitCode);
    QFETCH(QString, output);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString bin = root.filePath(QStringLiteral("morv-9/bin"));
    QVERIFY(QDir().mkpath(bin));
    if (restore)
        QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("morv-9/restore"))));
    const QString program = bin + QStringLiteral("/morvsm");
    QVERIFY(copyFile(testpaths::morvsm(), program));
    if (smData == QLatin1String("FILE")) {
        QFile plain(bin + QStringLiteral("/sm_data"));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.write("not a directory\n");
    } else if (smData == QLatin1String("update")) {
        QVERIFY(QDir().mkpath(bin + QStringLiteral("/sm_data")));
        QVERIFY(copyFile(updateTask(), bin + QStringLiteral("/sm_data/sm_task.xml")));
        QVERIFY(copyFile(testpaths::fixturesDir() + QStringLiteral("/updates/updates.xml"),
            bin + QStringLiteral("/sm_data/updates.xml")));
    } else if (!smData.isEmpty()) {
        QVERIFY(QDir().mkpath(bin + QStringLiteral("/sm_data")));
        QVERIFY(copyFile(fixture(smData), bin + QStringLiteral("/sm_data/sm_task.xml")));
    }

    QString uri;
    if (base == QLatin1String("refused"))
        uri = QStringLiteral("http://127.0.0.1:%1/").arg(testpeers::freePort());
    else if (base == QLatin1String("relative"))
        uri = QStringLiteral("mirror/dist");
    else if (base == QLatin1String("oddpath"))
        uri = QStringLiteral("mirror #1/100%25 ?/dist");
    else if (base == QLatin1String("silent"))
        uri = QStringLiteral("http://127.0.0.1:%1/").arg(silentServer.serverPort());
    else if (base.startsWith(QLatin1String("special/")))
        uri = server.url(QLatin1Char('/') + base + QLatin1Char('/')).toString();
    else
        uri = server.url(QLatin1Char('/') + base + QLatin1Char('/')).toString();

    if (base == QLatin1String("relative") || base == QLatin1String("oddpath")) {
        QVERIFY(QDir().mkpath(root.filePath(uri)));
        QVERIFY(copyFile(
            fixture(QStringLiteral("expired")), root.filePath(uri + QStringLiteral("/sm_task.xml"))));
    }

    const QString resultFile = root.filePath(QStringLiteral("result.txt"));
    const QString belowAFile = resultFile + QStringLiteral("/r");
    QStringList args {QStringLiteral("-uri"), uri};
    for (const QString& arg : mode) {
        if (arg == QLatin1String("U"))
            args << belowAFile;
        else
            args << (arg == QLatin1String("R") || arg == QLatin1String("P") ? resultFile : arg);
    }
    const QByteArray oldAnswer("3 17");
    if (result == QLatin1String("unwritable")) {
        QFile old(resultFile);
        QVERIFY(old.open(QIODevice::WriteOnly) && old.write(oldAnswer) == oldAnswer.size());
    }
    // The reader that a calling script keeps on its pipe.
    QProcess pipeReader;
    const bool resultPipe = mode.contains(QStringLiteral("P"));
    if (resultPipe) {
        QVERIFY(mkfifo(QFile::encodeName(resultFile).constData(), 0600) == 0);
        pipeReader.start(QStringLiteral("cat"), {resultFile});
        QVERIFY(pipeReader.waitForStarted());
    }

    programrun::Options options;
    options.environment.insert(QStringLiteral("HOME"), root.filePath(QStringLiteral("home")));
    options.environment.insert(QStringLiteral("XDG_CONFIG_HOME"), root.filePath(QStringLiteral("config")));
    options.environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    options.environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    options.workingDirectory = root.path();
    options.timeoutMs = 60000;

    QElapsedTimer clock;
    clock.start();
    const programrun::Run run = programrun::run(program, args, options);
    QVERIFY2(run.finished, "the run did not end");
    const qint64 took = clock.elapsed();
    const QString out = QString::fromLatin1(run.out);

    QCOMPARE(run.status, QProcess::NormalExit);
    QCOMPARE(run.exitCode, exitCode);
    // No run may take the memory, whatever the server sends.
    struct rusage usage;
    QVERIFY(getrusage(RUSAGE_CHILDREN, &usage) == 0);
    QVERIFY2(usage.ru_maxrss < 400 * 1024, qPrintable(QString::number(usage.ru_maxrss)));
    if (resultPipe) {
        QVERIFY(pipeReader.waitForFinished(10000));
        QCOMPARE(QString::fromLatin1(pipeReader.readAllStandardOutput()), result);
        struct stat info;
        QVERIFY(stat(QFile::encodeName(resultFile).constData(), &info) == 0);
        QVERIFY2(S_ISFIFO(info.st_mode), "the pipe was replaced");
    } else if (result == QLatin1String("unwritable")) {
        QFile old(resultFile);
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), oldAnswer);
        const QString said = QString::fromLocal8Bit(run.err);
        const QString prefix
            = QStringLiteral("Cannot write result file '") + belowAFile + QStringLiteral("': ");
        const QStringList lines = said.split(QLatin1Char('\n'));
        QVERIFY2(
            std::any_of(lines.begin(), lines.end(),
                [&](const QString& line) { return line.startsWith(prefix) && line.size() > prefix.size(); }),
            qPrintable(said));
    } else if (result == QLatin1String("none")) {
        QVERIFY(!QFile::exists(resultFile));
    } else {
        QFile file(resultFile);
        QVERIFY2(file.open(QIODevice::ReadOnly), "no result file");
        QCOMPARE(QString::fromLatin1(file.readAll()), result);
    }
    QCOMPARE(out, QString(output).replace(QStringLiteral("%u"), withoutSlash(uri)));
    // The silent check asks nothing and shows no box text.
    if (mode.contains(QStringLiteral("-check-silent")))
        QVERIFY2(
            !out.contains(QStringLiteral("???")) && !out.contains(QStringLiteral("***")), qPrintable(out));
    // A time-out ends the run long before the transfer itself would give up.
    if (base == QLatin1String("silent"))
        QVERIFY2(took < 15000, qPrintable(QString::number(took)));
}

QTEST_GUILESS_MAIN(tst_E2eCheck)
#include "tst_e2e_check.moc"
