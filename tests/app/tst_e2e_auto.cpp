#include "common/asnobody.h"
#include "common/autosuite.h"
#include "common/installtree.h"
#include "common/testfiles.h"
#include "common/testpaths.h"
#include "common/testpeers.h"
#include "common/updatetask.h"

#include "engine/setup_updatedata.h"
#include "engine/setup_updateitem.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

// The automatic update as a calling script sees it: the built program copied into an
// installation tree, against a real HTTP server or a local directory that holds update packages
// made by mkupdate.
class tst_E2eAuto : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void updateRoad();
    void packageAlreadyThere();
    void endings_data();
    void endings();
    void activeCheckFindsUpdates();
    void damagedRecords_data();
    void damagedRecords();
    void corruptCatalogue_data();
    void corruptCatalogue();
    void readOnlyRestoreDirectory();
    void readOnlyInstallation_data();
    void readOnlyInstallation();
    void escapes_data();
    void escapes();
    void hostileTextOnTheConsole();
    void markupCharactersOnTheConsole();
    void restoreFilesKeptFromOthers();
    void versionedDirectoryBehindALink();
    void permissionOnALink();
    void idsAsTheServerChoosesThem();

private:
    QString newDistribution(const QString& name, bool withFirstUpdate = false);
    QTemporaryDir served;
    testpeers::HttpServer server;
};

namespace {

using namespace autosuite;
using testfiles::writeFile;

// The files of the installation that updates change: everything below morv-9 but the program
// and the restore directory.
Tree suiteFiles(const QString& root)
{
    Tree tree;
    const QString base = installtree::installDir(root);
    QDirIterator it(base, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(base).relativeFilePath(path);
        if (relative.startsWith(QLatin1String("bin/")) || relative.startsWith(QLatin1String("restore/")))
            continue;
        tree.insert(relative, testfiles::readFile(path));
    }
    return tree;
}

// Changes one byte in the middle of a package: its size stays, its MD5 sum no longer matches.
bool damage(const QString& path)
{
    QByteArray bytes = testfiles::readFile(path);
    if (bytes.size() < 8)
        return false;
    bytes[bytes.size() / 2] = char(bytes.at(bytes.size() / 2) ^ 0x5a);
    return writeFile(path, bytes);
}

const Tree secondUpdate {{"doc/readme.txt", "readme 2\n"}};

// The current data row's tag as a name for its served directory.
QString rowName()
{
    return QString::fromLatin1(QTest::currentDataTag())
        .replace(QRegularExpression(QStringLiteral("\\W+")), QStringLiteral("-"));
}

Tree afterBoth()
{
    Tree tree = installedSuite;
    tree.insert(QStringLiteral("lib/solver.txt"), "solver 1.1\n");
    tree.insert(QStringLiteral("share/data.txt"), "data\n");
    tree.insert(QStringLiteral("doc/readme.txt"), "readme 2\n");
    return tree;
}

// The number of runs appended to "update.log" after the earlier one, or -1 when the log is not
// the earlier text followed by whole blocks: a blank line, the time-stamp line, without a
// window an empty display, and after a failure its cause and the advice.
int loggedRuns(const QString& root)
{
    const QByteArray log = testfiles::readFile(installtree::restoreDir(root) + QStringLiteral("/update.log"));
    if (!log.startsWith(earlierLog))
        return -1;
    const QString rest = QString::fromLatin1(log.mid(earlierLog.size()));
    static const QRegularExpression block(
        QStringLiteral("\\G\\n\\[\\w{3} \\w{3} \\d{1,2} \\d{4} \\d\\d:\\d\\d:\\d\\d\\]\\n"
                       "(\\n \\*\\*\\* Error: [^\\n]+\\n\\n === THERE WERE ERRORS\\.\\n.*?report this to "
                       "MORV\\.\\n)?\\n"),
        QRegularExpression::DotMatchesEverythingOption);
    int count = 0;
    int at = 0;
    for (QRegularExpressionMatch m = block.match(rest, at); m.hasMatch(); m = block.match(rest, at)) {
        at = m.capturedEnd();
        ++count;
    }
    return at == rest.size() ? count : -1;
}

int recordCount(const QString& catalogue)
{
    return QString::fromUtf8(testfiles::readFile(catalogue)).count(QStringLiteral("<update>"));
}

const QString banner = QStringLiteral("\n MORV 9 AutoUpdate 324\n\n ... Checking for updates\n");
const QString nothingToDo = QStringLiteral(" ... No new updates detected. Your system is up-to-date.\n"
                                           "     Nothing to do.\n");
// The report of the two updates: ids of 4 and 6 characters, underlined with 5 and 7 tildes, and
// their descriptions without their brace markup; the empty line after the heading holds no blanks.
const QString twoReported = QStringLiteral(" ... 2 new update(s) detected:\n"
                                           "\n"
                                           "     u001:\n"
                                           "     ~~~~~\n"
                                           "     Faster solver\n"
                                           "     u002fx:\n"
                                           "     ~~~~~~~\n"
                                           "     Fixes the reader\n"
                                           "     and the docs\n"
                                           "\n");
QString bars(const QString& name)
{
    return QStringLiteral("     ") + name + QStringLiteral(": ") + QString(50, QLatin1Char('|'))
        + QLatin1Char('\n');
}
const QString downloading = QStringLiteral(" ... Downloading updates\n\n");
const QString downloaded = bars(QStringLiteral("u001.pck")) + bars(QStringLiteral("u002fx.pck"))
    + QStringLiteral("\n ... Download finished successfully\n");

}

void tst_E2eAuto::initTestCase()
{
    QVERIFY2(QFileInfo(testpaths::morvsm()).isExecutable(), qPrintable(testpaths::morvsm()));
    QVERIFY2(QFileInfo(testpaths::mkupdate()).isExecutable(), qPrintable(testpaths::mkupdate()));
    QVERIFY(served.isValid());
    QVERIFY2(server.start(served.path()), qPrintable(server.errorString()));
}

void tst_E2eAuto::cleanupTestCase()
{
    server.stop();
}

QString tst_E2eAuto::newDistribution(const QString& name, bool withFirstUpdate)
{
    return autosuite::newDistribution(served.path(), name, withFirstUpdate);
}

// Two new updates, then none, then a damaged one, on one installation.
void tst_E2eAuto::updateRoad()
{
    QTemporaryDir root;
    QVERIFY(makeSuite(root.path()));
    const QString dist = newDistribution(QStringLiteral("road"));
    QVERIFY(!dist.isEmpty());
    QVERIFY(addUpdate(dist, QStringLiteral("u001"), QStringLiteral("{b}Faster{/b} solver"), firstUpdate,
        QStringLiteral("2026-01-05")));
    QVERIFY(
        addUpdate(dist, QStringLiteral("u002fx"), QStringLiteral("Fixes the {i}reader{/i}{br}and the docs"),
            secondUpdate, QStringLiteral("2026-02-07")));
    const QStringList args {
        QStringLiteral("-uri"), server.url(QStringLiteral("/road/")).toString(), QStringLiteral("-auto")};
    const QString restores = installtree::restoreDir(root.path()) + QStringLiteral("/restores.xml");

    // Two new updates: reported, downloaded with console bars, applied, logged.
    installtree::Run run = installtree::run(root.path(), args);
    QVERIFY(run.finished);
    QString out = QString::fromLatin1(run.out);
    QCOMPARE(run.status, QProcess::NormalExit);
    QVERIFY2(
        out.startsWith(banner + twoReported + downloading + downloaded + QStringLiteral(" ... Installing\n")),
        qPrintable(out));
    QVERIFY2(out.endsWith(QStringLiteral("\n --- DONE.\n\n ... Finished\n")), qPrintable(out));
    QVERIFY2(!out.contains(QStringLiteral("!!!")) && !out.contains(QStringLiteral("***")), qPrintable(out));
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(suiteFiles(root.path()), afterBoth());
    QCOMPARE(recordCount(restores), 2);
    QVERIFY(!QFileInfo::exists(installtree::restoreDir(root.path()) + QStringLiteral("/tmp")));
    QCOMPARE(loggedRuns(root.path()), 1);
    const QByteArray restoresAfterTwo = testfiles::readFile(restores);

    // Nothing new: the same installation is up to date.
    run = installtree::run(root.path(), args);
    QVERIFY(run.finished);
    QCOMPARE(QString::fromLatin1(run.out), banner + nothingToDo);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(suiteFiles(root.path()), afterBoth());
    QCOMPARE(testfiles::readFile(restores), restoresAfterTwo);
    QCOMPARE(loggedRuns(root.path()), 1);

    // A third update whose package fails its MD5 sum: the error, and the installation as it was.
    QVERIFY(addUpdate(dist, QStringLiteral("u003"), QStringLiteral("Solver 1.2"),
        {{"lib/solver.txt", "solver 1.2\n"}}, QStringLiteral("2026-03-09")));
    const QByteArray sound = testfiles::readFile(dist + QStringLiteral("/u003.pck"));
    QVERIFY(damage(dist + QStringLiteral("/u003.pck")));
    run = installtree::run(root.path(), args);
    QVERIFY(run.finished);
    out = QString::fromLatin1(run.out);
    QVERIFY2(out.startsWith(banner + QStringLiteral(" ... 1 new update(s) detected:\n")), qPrintable(out));
    QVERIFY2(out.contains(QStringLiteral(" ... Installing\n")), qPrintable(out));
    QVERIFY2(out.contains(QStringLiteral("Update encountered the following error:")), qPrintable(out));
    QVERIFY2(out.contains(QStringLiteral("\n === THERE WERE ERRORS.\n")), qPrintable(out));
    QVERIFY2(out.endsWith(QStringLiteral(" ... Finished\n")), qPrintable(out));
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(suiteFiles(root.path()), afterBoth());
    QCOMPARE(testfiles::readFile(restores), restoresAfterTwo);
    QCOMPARE(loggedRuns(root.path()), 2);
    // The log holds the cause, and no advice to uninstall a module that this run did not install.
    const QString log = QString::fromLatin1(
        testfiles::readFile(installtree::restoreDir(root.path()) + QStringLiteral("/update.log")));
    QVERIFY2(log.contains(QStringLiteral("\n *** Error: MD5 sum mismatch")), qPrintable(log));
    QVERIFY2(
        log.endsWith(QStringLiteral("\n === WHAT TO DO:\n  1. Check above messages")
            + QStringLiteral(" (they may be found in update log in 'restore'\n     directory) and try to "
                             "eliminate the cause for update failure.\n  2. Try to repeat updating; if "
                             "problem persists, report this to MORV.\n\n")),
        qPrintable(log));
    QVERIFY2(!out.contains(QStringLiteral("uninstall")), qPrintable(out));

    // The server mends the package: the next run fetches it again instead of the damaged copy.
    QVERIFY(writeFile(dist + QStringLiteral("/u003.pck"), sound));
    run = installtree::run(root.path(), args);
    QVERIFY(run.finished);
    out = QString::fromLatin1(run.out);
    QVERIFY2(out.endsWith(QStringLiteral("\n --- DONE.\n\n ... Finished\n")), qPrintable(out));
    QCOMPARE(run.exitCode, 0);
    Tree mended = afterBoth();
    mended.insert(QStringLiteral("lib/solver.txt"), "solver 1.2\n");
    QCOMPARE(suiteFiles(root.path()), mended);
    QCOMPARE(recordCount(restores), 3);
}

// A run killed after its download leaves the package in "tmp": the next run says that it is
// there instead of a line without a bar, and installs it.
void tst_E2eAuto::packageAlreadyThere()
{
    QTemporaryDir root;
    QVERIFY(makeSuite(root.path()));
    const QString dist = newDistribution(QStringLiteral("there"));
    QVERIFY(!dist.isEmpty());
    QVERIFY(addFirstUpdate(dist));
    const QString tmp = installtree::restoreDir(root.path()) + QStringLiteral("/tmp");
    QVERIFY(QDir().mkpath(tmp));
    QVERIFY(QFile::copy(dist + QStringLiteral("/u001.pck"), tmp + QStringLiteral("/u001.pck")));
    const installtree::Run run = installtree::run(root.path(),
        {QStringLiteral("-uri"), server.url(QStringLiteral("/there/")).toString(), QStringLiteral("-auto")});
    QVERIFY(run.finished);
    const QString out = QString::fromLatin1(run.out);
    QVERIFY2(out.contains(downloading
                 + QStringLiteral("     u001.pck: already downloaded\n\n ... Download finished "
                                  "successfully\n")),
        qPrintable(out));
    QVERIFY2(out.endsWith(QStringLiteral("\n --- DONE.\n\n ... Finished\n")), qPrintable(out));
    QCOMPARE(run.exitCode, 0);
}

void tst_E2eAuto::endings_data()
{
    QTest::addColumn<QString>("task"); // "full", or the template left out of it
    QTest::addColumn<int>("updates"); // how many of the two updates the server lists
    QTest::addColumn<QString>("second"); // how the server has the second package: "sound",
                                         // "missing", or the special answer it gets
    QTest::addColumn<bool>("local"); // "-uri" names the directory instead of the server
    QTest::addColumn<QStringList>("extra");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("applied"); // the tree holds both updates afterwards
    QTest::addColumn<QStringList>("downloadedTo"); // packages left whole in restore/tmp
    QTest::addColumn<QString>("output"); // the whole output; "%%" marks a part not compared

    const QString head = banner + twoReported + downloading;
    QTest::newRow("no new update") << "full" << 0 << "sound" << false << QStringList() << 0 << false
                                   << QStringList() << banner + nothingToDo;
    QTest::newRow("-uri naming a local directory with a full update")
        << "full" << 2 << "sound" << true << QStringList() << 0 << true << QStringList()
        << head + downloaded + QStringLiteral(" ... Installing\n%%\n --- DONE.\n\n ... Finished\n");
    QTest::newRow("a package missing on the server: no installation")
        << "full" << 2 << "missing" << false << QStringList() << 2 << false << QStringList {"u001.pck"}
        << head + bars(QStringLiteral("u001.pck")) + QStringLiteral("     u002fx.pck: %%");
    // The head of the answer is not kept either: of the listed size, it would pass for the package.
    QTest::newRow("a package from a server that never stops sending: stopped at its size")
        << "full" << 2 << "endless" << false << QStringList() << 2 << false << QStringList {"u001.pck"}
        << head + bars(QStringLiteral("u001.pck"))
            + QStringLiteral("     u002fx.pck: %% +++ Connection error: Update has encountered a network "
                             "problem: The answer from %%/u002fx.pck is larger than the %% bytes "
                             "expected: the transfer was stopped %%");
    QTest::newRow("a package that is a compressed bomb: stopped at its size")
        << "full" << 2 << "gzip" << false << QStringList() << 2 << false << QStringList {"u001.pck"}
        << head + bars(QStringLiteral("u001.pck"))
            + QStringLiteral("     u002fx.pck: %%/u002fx.pck is larger than the %% bytes expected%%");
    QTest::newRow("-download-only downloads and applies nothing")
        << "full" << 2 << "sound" << false << QStringList {QStringLiteral("-download-only")} << 2 << false
        << QStringList {"u001.pck", "u002fx.pck"}
        << head + downloaded
            + QStringLiteral(" ... Download only: the updates were downloaded into\n     %%");
    QTest::newRow("no update page: downloaded, not installed")
        << "update" << 2 << "sound" << false << QStringList() << 2 << false
        << QStringList {"u001.pck", "u002fx.pck"} << head + downloaded;
    QTest::newRow("no download page: reported, nothing fetched")
        << "downloads" << 2 << "sound" << false << QStringList() << 2 << false << QStringList()
        << banner + twoReported;
}

// Runs that end before, after or instead of the installation.
void tst_E2eAuto::endings()
{
    QFETCH(QString, task);
    QFETCH(int, updates);
    QFETCH(QString, second);
    QFETCH(bool, local);
    QFETCH(QStringList, extra);
    QFETCH(int, exitCode);
    QFETCH(bool, applied);
    QFETCH(QStringList, downloadedTo);
    QFETCH(QString, output);

    QTemporaryDir root;
    QVERIFY(makeSuite(root.path()));
    const QString name = rowName();
    const QString dist = newDistribution(name);
    QVERIFY(!dist.isEmpty());
    if (task != QLatin1String("full")) {
        QString text = QString::fromLatin1(updatetask::threePages);
        text.remove(
            QRegularExpression(QStringLiteral("  <page template=\"") + task + QStringLiteral("\">[^\n]*\n")));
        QVERIFY(writeFile(dist + QStringLiteral("/sm_task.xml"), text.toUtf8()));
    }
    if (updates > 0)
        QVERIFY(addUpdate(dist, QStringLiteral("u001"), QStringLiteral("{b}Faster{/b} solver"), firstUpdate,
            QStringLiteral("2026-01-05")));
    if (updates > 1)
        QVERIFY(addUpdate(dist, QStringLiteral("u002fx"),
            QStringLiteral("Fixes the {i}reader{/i}{br}and the docs"), secondUpdate,
            QStringLiteral("2026-02-07")));
    const QString secondPackage = dist + QStringLiteral("/u002fx.pck");
    if (second != QLatin1String("sound"))
        QVERIFY(QFile::remove(secondPackage));
    if (second != QLatin1String("sound") && second != QLatin1String("missing"))
        QVERIFY(writeFile(secondPackage + QStringLiteral(".special"), second.toUtf8()));
    const QByteArray restoresBefore
        = testfiles::readFile(installtree::restoreDir(root.path()) + QStringLiteral("/restores.xml"));

    const QString uri = local ? dist : server.url(QLatin1Char('/') + name + QLatin1Char('/')).toString();
    const installtree::Run run = installtree::run(
        root.path(), QStringList {QStringLiteral("-uri"), uri, QStringLiteral("-auto")} + extra);
    QVERIFY(run.finished);
    QCOMPARE(run.status, QProcess::NormalExit);
    const QString out = QString::fromLatin1(run.out);
    // The expected output in its parts; "%%" stands for text between them that is not compared.
    const QStringList parts = output.split(QStringLiteral("%%"));
    QVERIFY2(out.startsWith(parts.first()), qPrintable(out));
    int at = parts.first().size();
    for (int i = 1; i < parts.size(); ++i) {
        const int found = out.indexOf(parts.at(i), at);
        QVERIFY2(found >= at, qPrintable(QStringLiteral("no '%1' in:\n%2").arg(parts.at(i), out)));
        at = found + parts.at(i).size();
    }
    if (!parts.last().isEmpty() || parts.size() == 1)
        QVERIFY2(at == out.size(), qPrintable(out));
    if (!applied)
        QVERIFY2(!out.contains(QStringLiteral("Installing")), qPrintable(out));
    QCOMPARE(run.exitCode, exitCode);

    QCOMPARE(suiteFiles(root.path()), applied ? afterBoth() : installedSuite);
    const QString restores = installtree::restoreDir(root.path()) + QStringLiteral("/restores.xml");
    if (applied)
        QCOMPARE(recordCount(restores), 2);
    else
        QCOMPARE(testfiles::readFile(restores), restoresBefore);
    const QString tmp = installtree::restoreDir(root.path()) + QStringLiteral("/tmp");
    for (const QString& package : downloadedTo)
        QCOMPARE(testfiles::readFile(tmp + QLatin1Char('/') + package),
            testfiles::readFile(dist + QLatin1Char('/') + package));
    if (downloadedTo.isEmpty())
        QCOMPARE(QDir(tmp).entryList(QDir::Files), QStringList());
    if (second != QLatin1String("sound") && second != QLatin1String("missing")) {
        QVERIFY(!QFileInfo::exists(tmp + QStringLiteral("/u002fx.pck")));
        // The bars follow what was kept, not what the network layer read ahead.
        QVERIFY2(!out.contains(QString(51, QLatin1Char('|'))), qPrintable(out));
    }
    QCOMPARE(loggedRuns(root.path()), applied ? 1 : 0);
}

// The active check that finds updates shows its window and goes on as a graphical update run:
// it does not end by itself, and says nothing on the console.
void tst_E2eAuto::activeCheckFindsUpdates()
{
    QTemporaryDir root;
    QVERIFY(makeSuite(root.path()));
    const QString dist = newDistribution(QStringLiteral("active"));
    QVERIFY(!dist.isEmpty());
    const QStringList args {QStringLiteral("-uri"), server.url(QStringLiteral("/active/")).toString(),
        QStringLiteral("-check-active"), QStringLiteral("-timeout"), QStringLiteral("3000")};

    // Nothing new: the check ends at once, without a window.
    const installtree::Run none = installtree::run(root.path(), args);
    QVERIFY(none.finished);
    QCOMPARE(none.exitCode, 0);
    QCOMPARE(none.out, QByteArray());

    QVERIFY(addFirstUpdate(dist));
    QProcess process;
    process.setProcessEnvironment(installtree::environment(root.path()));
    process.setWorkingDirectory(root.path());
    process.start(installtree::program(root.path()), args);
    QVERIFY(process.waitForStarted());
    // The time-out ends an active check only until it has become a graphical run; long after it
    // the window still waits for its user.
    QVERIFY2(!process.waitForFinished(8000), process.readAllStandardOutput().constData());
    QCOMPARE(process.readAllStandardOutput(), QByteArray());
    // The update list waits for a choice: no empty update ran, nothing was logged or fetched.
    QCOMPARE(loggedRuns(root.path()), 0);
    QVERIFY(!QFileInfo::exists(installtree::restoreDir(root.path()) + QStringLiteral("/tmp")));
    process.kill();
    process.waitForFinished();
    QCOMPARE(suiteFiles(root.path()), installedSuite);
    QCOMPARE(recordCount(installtree::restoreDir(root.path()) + QStringLiteral("/restores.xml")), 0);
}

namespace {

// Every file of the restore directory with its bytes.
Tree restoreFiles(const QString& root)
{
    Tree tree;
    const QString dir = installtree::restoreDir(root);
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        tree.insert(QDir(dir).relativeFilePath(path), testfiles::readFile(path));
    }
    return tree;
}

// The records of a catalogue text, each "<update>...</update>" whole.
QStringList records(const QByteArray& catalogue)
{
    QStringList out;
    const QRegularExpression record(
        QStringLiteral("<update>.*?</update>"), QRegularExpression::DotMatchesEverythingOption);
    for (auto it = record.globalMatch(QString::fromUtf8(catalogue)); it.hasNext();)
        out << it.next().captured();
    return out;
}

// The catalogue with its records replaced.
QByteArray withRecords(const QByteArray& catalogue, const QStringList& replaced)
{
    QString text = QString::fromUtf8(catalogue);
    const QStringList old = records(catalogue);
    const int from = text.indexOf(old.first());
    const int to = text.indexOf(old.last()) + old.last().size();
    return text.replace(from, to - from, replaced.join(QLatin1Char('\n'))).toUtf8();
}

}

void tst_E2eAuto::damagedRecords_data()
{
    QTest::addColumn<int>("installed"); // of the two updates, installed before the damage
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("reason"); // the cause named after the file

    QTest::newRow("restores.xml truncated") << 2 << "truncated"
                                            << "Wrong XML format";
    QTest::newRow("restores.xml of random bytes") << 2 << "noise"
                                                  << "Wrong XML format";
    QTest::newRow("restores.xml with an empty date") << 2 << "empty date"
                                                     << "Empty update date";
    QTest::newRow("restores.xml missing, restore packages present")
        << 2 << "missing"
        << "The file is missing, but the restore directory holds restore packages: u001.rst, u002fx.rst";
    QTest::newRow("restore package that restores.xml does not list")
        << 1 << "unlisted"
        << "The restore directory holds restore packages that the file does not list: u000.rst";
    QTest::newRow("restores.xml repeating an id: the second update is not taken as installed")
        << 1 << "repeated"
        << "Update u001 is listed more than once";
    QTest::newRow("restores.xml in reverse order")
        << 2 << "reversed"
        << "Update u001 is listed after update u002fx, out of the order of the updates";
}

// Damaged restore data: the automatic update and the silent check change nothing, end with 255,
// and say which file holds what; the silent check writes "-1".
void tst_E2eAuto::damagedRecords()
{
    QFETCH(int, installed);
    QFETCH(QString, damage);
    QFETCH(QString, reason);

    QTemporaryDir root;
    QVERIFY(makeSuite(root.path()));
    const QString name = rowName();
    const QString dist = newDistribution(name, true);
    QVERIFY(!dist.isEmpty());
    const QStringList args {QStringLiteral("-uri"),
        server.url(QLatin1Char('/') + name + QLatin1Char('/')).toString(), QStringLiteral("-auto")};
    if (installed > 1)
        QVERIFY(addUpdate(dist, QStringLiteral("u002fx"), QStringLiteral("Fixes the reader"), secondUpdate,
            QStringLiteral("2026-02-07")));
    installtree::Run run = installtree::run(root.path(), args);
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 0);
    if (installed < 2)
        QVERIFY(addUpdate(dist, QStringLiteral("u002fx"), QStringLiteral("Fixes the reader"), secondUpdate,
            QStringLiteral("2026-02-07")));

    const QString restore = installtree::restoreDir(root.path());
    const QString catalogue = restore + QStringLiteral("/restores.xml");
    const QByteArray bytes = testfiles::readFile(catalogue);
    QCOMPARE(records(bytes).size(), installed);
    if (damage == QLatin1String("truncated")) {
        QVERIFY(writeFile(catalogue, bytes.left(bytes.size() / 2)));
    } else if (damage == QLatin1String("noise")) {
        QByteArray noise;
        for (int i = 0; i < 600; ++i)
            noise.append(char((i * 7919) >> 3));
        QVERIFY(writeFile(catalogue, noise));
    } else if (damage == QLatin1String("empty date")) {
        QVERIFY(writeFile(catalogue, QByteArray(bytes).replace("<date>2026-01-05</date>", "<date></date>")));
    } else if (damage == QLatin1String("missing")) {
        QVERIFY(QFile::remove(catalogue));
    } else if (damage == QLatin1String("unlisted")) {
        // Older than the installed update: no leftover of a run killed while it installed.
        QVERIFY(writeFile(restore + QStringLiteral("/u000.rst"), testfiles::readFile(restore + "/u001.rst")));
    } else if (damage == QLatin1String("repeated")) {
        const QStringList one = records(bytes);
        QVERIFY(writeFile(catalogue, withRecords(bytes, {one.first(), one.first()})));
    } else if (damage == QLatin1String("reversed")) {
        const QStringList both = records(bytes);
        QVERIFY(writeFile(catalogue, withRecords(bytes, {both.last(), both.first()})));
    }
    const Tree suite = suiteFiles(root.path());
    const Tree restoreData = restoreFiles(root.path());

    run = installtree::run(root.path(), args);
    QVERIFY(run.finished);
    QCOMPARE(run.status, QProcess::NormalExit);
    const QString out = QString::fromLatin1(run.out);
    const QString expected
        = QStringLiteral("Corrupt restore data: Restore data in your MORV setup appears to be "
                         "corrupt. Error message: ")
        + catalogue + QStringLiteral(": ") + reason + QStringLiteral(" Nothing has been changed.");
    QVERIFY2(out.startsWith(QStringLiteral("\n *** ")), qPrintable(out));
    QVERIFY2(out.simplified().contains(expected), qPrintable(out));
    QVERIFY2(!out.contains(QStringLiteral("remove the following directory")), qPrintable(out));
    QCOMPARE(run.exitCode, 255);
    QCOMPARE(suiteFiles(root.path()), suite);
    QCOMPARE(restoreFiles(root.path()), restoreData);

    const QString result = root.filePath(QStringLiteral("result.txt"));
    run = installtree::run(root.path(), {args.at(0), args.at(1), QStringLiteral("-check-silent"), result});
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 255);
    QCOMPARE(run.out, QByteArray());
    QCOMPARE(testfiles::readFile(result), QByteArray("-1"));
    QCOMPARE(suiteFiles(root.path()), suite);
    QCOMPARE(restoreFiles(root.path()), restoreData);
}

void tst_E2eAuto::corruptCatalogue_data()
{
    QTest::addColumn<QByteArray>("catalogue");
    QTest::addColumn<QString>("reason");

    QTest::newRow("truncated catalogue") << QByteArray("cut") << "Wrong XML format";
    QTest::newRow("HTML page in place of the catalogue") << QByteArray(
        "<!DOCTYPE html>\n<html><head><meta charset=utf-8><title>Gateway</title></head>"
        "<body><p>Try later<br></body></html>\n") << "Wrong XML format";
    QTest::newRow("well-formed XHTML page in place of the catalogue")
        << QByteArray("<html><head><title>Gateway</title></head><body><p>Try later</p></body></html>\n")
        << "Not an update catalogue";
    QTest::newRow("negative package size")
        << QByteArray("<updates><update><id>u009</id><date>2026-01-01</date><description>d</description>"
                      "<size>-148</size><fullsize>10</fullsize></update></updates>\n")
        << "Negative size in update 'u009'";
}

// A catalogue that cannot be read is no "up to date": 255, "-1" in the result file, and the
// message on the console.
void tst_E2eAuto::corruptCatalogue()
{
    QFETCH(QByteArray, catalogue);
    QFETCH(QString, reason);

    QTemporaryDir root;
    QVERIFY(makeSuite(root.path()));
    const QString name = rowName();
    const QString dist = newDistribution(name, true);
    QVERIFY(!dist.isEmpty());
    const QString served = dist + QStringLiteral("/updates.xml");
    const QByteArray sound = testfiles::readFile(served);
    QVERIFY(writeFile(served, catalogue == "cut" ? sound.left(sound.size() - 40) : catalogue));
    const Tree suite = suiteFiles(root.path());
    const Tree restoreData = restoreFiles(root.path());
    const QString uri = server.url(QLatin1Char('/') + name + QLatin1Char('/')).toString();

    installtree::Run run
        = installtree::run(root.path(), {QStringLiteral("-uri"), uri, QStringLiteral("-auto")});
    QVERIFY(run.finished);
    const QString out = QString::fromLatin1(run.out);
    QVERIFY2(
        out.startsWith(QStringLiteral("\n *** Corrupt update data: Update data on server appears to be")),
        qPrintable(out));
    QVERIFY2(out.simplified().contains(QStringLiteral("Error message: ") + reason), qPrintable(out));
    QVERIFY2(!out.contains(QStringLiteral("up-to-date")) && !out.contains(QStringLiteral("uninstall")),
        qPrintable(out));
    QCOMPARE(run.exitCode, 255);
    QCOMPARE(suiteFiles(root.path()), suite);
    QCOMPARE(restoreFiles(root.path()), restoreData);

    const QString result = root.filePath(QStringLiteral("result.txt"));
    run = installtree::run(
        root.path(), {QStringLiteral("-uri"), uri, QStringLiteral("-check-silent"), result});
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 255);
    QCOMPARE(run.out, QByteArray());
    QCOMPARE(testfiles::readFile(result), QByteArray("-1"));
    QCOMPARE(restoreFiles(root.path()), restoreData);
}

void tst_E2eAuto::escapes_data()
{
    // Each update as its entries: "link path=target", "content path", "remove path",
    // "permission entry"; @V is the victim directory beside the installation, @0 a NUL.
    QTest::addColumn<QStringList>("first");
    QTest::addColumn<QStringList>("second");
    QTest::addColumn<QString>("refused"); // the entry that the error names
    QTest::addColumn<QString>("reason");

    const QStringList earlierLink {QStringLiteral("link morv-9/evil=@V")};
    const QString leadsOut
        = QStringLiteral("goes through the link '@B/morv-9/evil', which leads outside the installation");
    QTest::newRow("content through a link made by an earlier update")
        << earlierLink << QStringList {QStringLiteral("content morv-9/evil/victim.txt")}
        << QStringLiteral("morv-9/evil/victim.txt") << leadsOut;
    QTest::newRow("removal through a link made by an earlier update")
        << earlierLink << QStringList {QStringLiteral("remove morv-9/evil/victim.txt")}
        << QStringLiteral("morv-9/evil/victim.txt") << leadsOut;
    QTest::newRow("permission through a link of the same package")
        << QStringList {QStringLiteral("link morv-9/evil=@V"),
               QStringLiteral("permission morv-9/evil/victim.txt:7777")}
        << QStringList() << QStringLiteral("morv-9/evil/victim.txt") << leadsOut;
    QTest::newRow("absolute content outside the installation")
        << QStringList {QStringLiteral("content @V/pwn")} << QStringList() << QStringLiteral("@V/pwn")
        << QStringLiteral("lies outside the installation");
    QTest::newRow("content holding a NUL")
        << QStringList {QStringLiteral("content morv-9/restore/restores.xml@0/../../../x")} << QStringList()
        << QStringLiteral("morv-9/restore/restores.xml\\0/../../../x")
        << QStringLiteral("holds a NUL character");
}

// Hostile updates from a real server through the automatic update: nothing beside the
// installation changes, the run reports the entry and does not end with 0.
void tst_E2eAuto::escapes()
{
    QFETCH(QStringList, first);
    QFETCH(QStringList, second);
    QFETCH(QString, refused);
    QFETCH(QString, reason);

    QTemporaryDir root;
    QVERIFY(makeSuite(root.path()));
    const QString victim = root.filePath(QStringLiteral("victim"));
    QVERIFY(writeFile(victim + QStringLiteral("/victim.txt"), "precious\n"));
    auto snapshotOf = [](const QString& dir) {
        QMap<QString, QString> tree;
        QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
            QDirIterator::Subdirectories);
        tree.insert(QStringLiteral("."), QString::number(int(QFileInfo(dir).permissions()), 16));
        while (it.hasNext()) {
            const QString path = it.next();
            tree.insert(path,
                QString::number(int(it.fileInfo().permissions()), 16) + QLatin1Char(' ')
                    + QString::fromLatin1(testfiles::readFile(path).toHex()));
        }
        return tree;
    };
    const QMap<QString, QString> victimBefore = snapshotOf(victim);

    const QString name = rowName();
    const QString dist = newDistribution(name);
    QVERIFY(!dist.isEmpty());
    const QString source = dist + QStringLiteral("-source/pwn");
    QVERIFY(writeFile(source, "pwned\n"));
    auto fill = [&](QString text) {
        return text.replace(QStringLiteral("@V"), victim)
            .replace(QStringLiteral("@B"), root.path())
            .replace(QStringLiteral("@0"), QString(QChar(0)));
    };
    CUpdateData catalogue;
    QCOMPARE(catalogue.readUpdates(dist + QStringLiteral("/updates.xml")), QString());
    const QList<QStringList> updates
        = second.isEmpty() ? QList<QStringList> {first} : QList<QStringList> {first, second};
    for (int i = 0; i < updates.size(); ++i) {
        QStringList dests, sources, removals, permissions, links, targets;
        for (const QString& item : updates.at(i)) {
            const QString entry = fill(item.section(QLatin1Char(' '), 1));
            if (item.startsWith(QLatin1String("link "))) {
                links << entry.section(QLatin1Char('='), 0, 0);
                targets << entry.section(QLatin1Char('='), 1);
            } else if (item.startsWith(QLatin1String("content "))) {
                dests << entry;
                sources << source;
            } else if (item.startsWith(QLatin1String("remove "))) {
                removals << entry;
            } else {
                permissions << entry;
            }
        }
        QCOMPARE(catalogue.makeUpdateBundle(dist, QStringLiteral("u00%1").arg(i + 1), false, false,
                     QStringLiteral("2026-04-0%1").arg(i + 1), QStringLiteral("hostile"), dests, sources, {},
                     {}, removals, {}, permissions, links, targets, {}, QString(), false),
            QString());
    }

    const installtree::Run run = installtree::run(root.path(),
        {QStringLiteral("-uri"), server.url(QLatin1Char('/') + name + QLatin1Char('/')).toString(),
            QStringLiteral("-auto")});
    QVERIFY(run.finished);
    const QString out = QString::fromLatin1(run.out);
    QCOMPARE(snapshotOf(victim), victimBefore);
    const QString failed = second.isEmpty() ? QStringLiteral("u001") : QStringLiteral("u002");
    const QString message = QStringLiteral("Path '") + fill(refused) + QStringLiteral("' in update package '")
        + installtree::restoreDir(root.path()) + QStringLiteral("/tmp/") + failed + QStringLiteral(".pck' ")
        + fill(reason);
    // The console wraps the message.
    QVERIFY2(out.simplified().contains(message), qPrintable(out));
    QVERIFY2(out.contains(QStringLiteral("\n === THERE WERE ERRORS.\n")), qPrintable(out));
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(suiteFiles(root.path()), installedSuite);
    QCOMPARE(recordCount(installtree::restoreDir(root.path()) + QStringLiteral("/restores.xml")),
        updates.size() - 1);
}

// A restore directory that the user cannot write: nothing is installed, and the message says
// which file could not be written and why, without advice to uninstall or a guess of a full disk.
void tst_E2eAuto::readOnlyRestoreDirectory()
{
    const QString why = asnobody::unavailable();
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    QTemporaryDir root;
    QVERIFY(makeSuite(root.path()));
    const QString dist = newDistribution(QStringLiteral("readonly"), true);
    QVERIFY(!dist.isEmpty());
    // Everything the user's, but the restore directory, which stays root's; its "tmp" takes
    // the download.
    const QString restore = installtree::restoreDir(root.path());
    QVERIFY(QDir().mkpath(restore + QStringLiteral("/tmp")));
    QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("home"))));
    QCOMPARE(QProcess::execute(QStringLiteral("chown"),
                 {QStringLiteral("-R"), QStringLiteral("nobody:nogroup"), root.path()}),
        0);
    QCOMPARE(QProcess::execute(QStringLiteral("chown"),
                 {QStringLiteral("root:root"), restore, restore + QStringLiteral("/restores.xml"),
                     restore + QStringLiteral("/update.log")}),
        0);
    QVERIFY(QFile::setPermissions(restore,
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup
            | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther));
    const Tree suite = suiteFiles(root.path());
    const QByteArray log = testfiles::readFile(restore + QStringLiteral("/update.log"));
    const QByteArray catalogue = testfiles::readFile(restore + QStringLiteral("/restores.xml"));

    QString out;
    const int code = asnobody::runProgram(installtree::program(root.path()),
        {QStringLiteral("-uri"), server.url(QStringLiteral("/readonly/")).toString(),
            QStringLiteral("-auto")},
        &out,
        {QStringLiteral("HOME=") + root.filePath(QStringLiteral("home")),
            QStringLiteral("XDG_CONFIG_HOME=") + root.filePath(QStringLiteral("home/config"))},
        root.path());
    // Without the lock no run changes the installation: the run ends before anything is fetched.
    QCOMPARE(code, 255);
    QVERIFY2(out.simplified().contains(QStringLiteral("Cannot create file '") + restore
                 + QStringLiteral("/update.lock': Permission denied. No run changes the installation without "
                                  "this lock: nothing has been changed.")),
        qPrintable(out));
    QVERIFY2(!out.contains(QStringLiteral("uninstall")) && !out.contains(QStringLiteral("Disk full")),
        qPrintable(out));
    QCOMPARE(suiteFiles(root.path()), suite);
    QCOMPARE(testfiles::readFile(restore + QStringLiteral("/update.log")), log);
    QCOMPARE(testfiles::readFile(restore + QStringLiteral("/restores.xml")), catalogue);
    QVERIFY(!QFileInfo::exists(restore + QStringLiteral("/u001.rst")));
}

void tst_E2eAuto::readOnlyInstallation_data()
{
    QTest::addColumn<QStringList>("mode"); // "R" stands for the result file
    QTest::addColumn<int>("updates"); // how many updates the server lists
    QTest::addColumn<bool>("catalogue"); // the restore directory holds "restores.xml"
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("result"); // "none": no result file

    // Without "restores.xml" a read-only restore directory cannot be prepared; the server's
    // catalogue was read all the same, so the result file holds the counts.
    QTest::newRow("silent check whose restore directory cannot be prepared")
        << QStringList {"-check-silent", "R"} << 1 << false << 1 << "1 1";
    // A download-only run needs no write access: no question, and with nothing new the check ends.
    QTest::newRow("active check in download-only mode")
        << QStringList {"-check-active", "-download-only"} << 0 << true << 0 << "none";
}

// An installation that belongs to another user, seen by one who may only read it.
void tst_E2eAuto::readOnlyInstallation()
{
    QFETCH(QStringList, mode);
    QFETCH(int, updates);
    QFETCH(bool, catalogue);
    QFETCH(int, exitCode);
    QFETCH(QString, result);

    const QString why = asnobody::unavailable();
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    QTemporaryDir root;
    QVERIFY(makeSuite(root.path()));
    const QString name = rowName();
    const QString dist = newDistribution(name, updates > 0);
    QVERIFY(!dist.isEmpty());
    const QString restore = installtree::restoreDir(root.path());
    if (!catalogue)
        QVERIFY(QFile::remove(restore + QStringLiteral("/restores.xml")));
    // Everything root's and readable, but the home directory, which takes the settings and the result.
    QVERIFY(QFile::setPermissions(root.path(),
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadOther
            | QFileDevice::ExeOther));
    const QString home = root.filePath(QStringLiteral("home"));
    const QString runtime = home + QStringLiteral("/runtime");
    QVERIFY(QDir().mkpath(runtime));
    QVERIFY(QFile::setPermissions(
        runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    QCOMPARE(QProcess::execute(
                 QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("nobody:nogroup"), home}),
        0);
    const Tree suite = suiteFiles(root.path());
    const Tree restoreData = restoreFiles(root.path());

    const QString resultFile = home + QStringLiteral("/result.txt");
    QStringList args {
        QStringLiteral("-uri"), server.url(QLatin1Char('/') + name + QLatin1Char('/')).toString()};
    for (const QString& arg : mode)
        args << (arg == QLatin1String("R") ? resultFile : arg);
    QString out;
    const int code = asnobody::runProgram(installtree::program(root.path()), args, &out,
        {QStringLiteral("HOME=") + home,
            QStringLiteral("XDG_CONFIG_HOME=") + home + QStringLiteral("/config"),
            QStringLiteral("XDG_RUNTIME_DIR=") + runtime},
        root.path());
    QVERIFY2(code == exitCode, qPrintable(QStringLiteral("exit code %1: %2").arg(code).arg(out)));
    QCOMPARE(out, QString());
    if (result == QLatin1String("none"))
        QVERIFY(!QFileInfo::exists(resultFile));
    else
        QCOMPARE(testfiles::readFile(resultFile), result.toLatin1());
    QCOMPARE(suiteFiles(root.path()), suite);
    QCOMPARE(restoreFiles(root.path()), restoreData);
}

// A package file name that would retitle, clear and recolour the terminal, and a description
// with a C1 control (XML holds no C0 one):
// the console shows the control characters as escapes, and the file still gets its name.
void tst_E2eAuto::hostileTextOnTheConsole()
{
    QTemporaryDir root;
    QVERIFY(makeSuite(root.path()));
    const QString dist = newDistribution(QStringLiteral("hostile-console"));
    QVERIFY(!dist.isEmpty());
    const QString name = QStringLiteral("share/a\x1b]0;PWNED-TITLE\x07\x1b[2J\x1b[31mRED");
    QVERIFY(addUpdate(dist, QStringLiteral("u001"), QString::fromUtf16(u"Clears\u009b2J the screen"),
        {{name, "payload\n"}}, QStringLiteral("2026-01-05")));
    const installtree::Run run = installtree::run(root.path(),
        {QStringLiteral("-uri"), server.url(QStringLiteral("/hostile-console/")).toString(),
            QStringLiteral("-auto")});
    QVERIFY(run.finished);
    QVERIFY2(run.exitCode == 0, run.out.constData());
    for (const char control : {'\x1b', '\x07', '\x9b'})
        QVERIFY2(!run.out.contains(control), run.out.constData());
    QVERIFY2(run.out.contains("\n     Clears\\x9B2J the screen\n"), run.out.constData());
    QVERIFY2(run.out.contains("/share/a\\x1B]0;PWNED-TITLE\\x07\\x1B[2J\\x1B[31mRED:dat' written\n"),
        run.out.constData());
    QCOMPARE(testfiles::readFile(installtree::installDir(root.path()) + QLatin1Char('/') + name),
        QByteArray("payload\n"));

    // A refused entry is named in the run's block of update.log, which is read with cat as well:
    // the same visible escapes.
    const QString source = dist + QStringLiteral("-source/pwn");
    QVERIFY(writeFile(source, "pwned\n"));
    const QString outside = root.filePath(QStringLiteral("out\x1b]0;PWNED\x07\x08side"));
    CUpdateData catalogue;
    QCOMPARE(catalogue.readUpdates(dist + QStringLiteral("/updates.xml")), QString());
    QCOMPARE(
        catalogue.makeUpdateBundle(dist, QStringLiteral("u002"), false, false, QStringLiteral("2026-04-01"),
            QStringLiteral("hostile"), {outside}, {source}, {}, {}, {}, {}, {}, {}, {}, {}, QString(), false),
        QString());
    const installtree::Run refused = installtree::run(root.path(),
        {QStringLiteral("-uri"), server.url(QStringLiteral("/hostile-console/")).toString(),
            QStringLiteral("-auto")});
    QVERIFY(refused.finished);
    QVERIFY2(refused.exitCode != 0, refused.out.constData());
    const QByteArray log
        = testfiles::readFile(installtree::restoreDir(root.path()) + QStringLiteral("/update.log"));
    for (const char control : {'\x1b', '\x07', '\x08'})
        QVERIFY2(!log.contains(control), log.constData());
    QVERIFY2(log.contains("out\\x1B]0;PWNED\\x07\\x08side"), log.constData());
    QVERIFY(!QFileInfo::exists(outside));
}

// Ids and paths with markup characters: the console shows them as they are, never as references,
// with an underline one longer than the id.
void tst_E2eAuto::markupCharactersOnTheConsole()
{
    QTemporaryDir base;
    const QString root = base.filePath(QStringLiteral("R&D <lab>"));
    QVERIFY(makeSuite(root));
    const QString dist = newDistribution(QStringLiteral("markup-console"));
    QVERIFY(!dist.isEmpty());
    QVERIFY(addUpdate(dist, QStringLiteral("A&B"), QStringLiteral("Fixes {b}x &lt; y{/b}"),
        {{"share/r.txt", "r\n"}}, QStringLiteral("2026-01-05")));
    const installtree::Run run = installtree::run(root,
        {QStringLiteral("-uri"), server.url(QStringLiteral("/markup-console/")).toString(),
            QStringLiteral("-auto")});
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 0);
    const QString out = QString::fromLatin1(run.out);
    QVERIFY2(out.contains(QStringLiteral("\n     A&B:\n     ~~~~\n     Fixes x < y\n")), qPrintable(out));
    QVERIFY2(out.contains(QStringLiteral("R&D <lab>/morv-9/share/r.txt:dat' written\n")), qPrintable(out));
    QVERIFY2(!out.contains(QLatin1String("&amp;")) && !out.contains(QLatin1String("&lt;")), qPrintable(out));
}

// Root's run with umask 000: the restore files are still not writable by group or others, so no
// other account can change a restore package that root applies later.
void tst_E2eAuto::restoreFilesKeptFromOthers()
{
    QTemporaryDir root;
    QVERIFY(makeSuite(root.path()));
    const QString dist = newDistribution(QStringLiteral("umask-000"), true);
    QVERIFY(!dist.isEmpty());
    QVERIFY(addUpdate(dist, QStringLiteral("u002"), QStringLiteral("Second"),
        {{"lib/solver.txt", "solver 2\n"}}, QStringLiteral("2026-02-05")));
    // As an earlier run with umask 000 left them: rewritten, they are closed to others again.
    const QString restore = installtree::restoreDir(root.path());
    const QFileDevice::Permissions everyone = QFileDevice::ReadOwner | QFileDevice::WriteOwner
        | QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther;
    for (const QString& name : {QStringLiteral("/update.log"), QStringLiteral("/restores.xml")})
        QVERIFY(QFile::setPermissions(restore + name, everyone));
    const mode_t before = ::umask(0);
    const installtree::Run run = installtree::run(root.path(),
        {QStringLiteral("-uri"), server.url(QStringLiteral("/umask-000/")).toString(),
            QStringLiteral("-auto")});
    ::umask(before);
    QVERIFY(run.finished);
    QVERIFY2(run.exitCode == 0, run.out.constData());

    QStringList checked;
    QDirIterator it(
        restore, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        if (info.isFile())
            checked << info.fileName();
        QVERIFY2(
            !(info.permissions() & (QFileDevice::WriteGroup | QFileDevice::WriteOther)), qPrintable(path));
    }
    checked.sort();
    for (const QString& name : {QStringLiteral("u001.rst"), QStringLiteral("u002.rst"),
             QStringLiteral("restores.xml"), QStringLiteral("update.log")})
        QVERIFY2(checked.contains(name), qPrintable(checked.join(QLatin1Char(' '))));

    // Another account that can reach the files cannot change them.
    if (!asnobody::unavailable().isEmpty())
        QSKIP(qPrintable(asnobody::unavailable()));
    QVERIFY(QFile::setPermissions(root.path(), QFile::permissions(root.path()) | QFileDevice::ExeOther));
    for (const QString& name : {QStringLiteral("u002.rst"), QStringLiteral("restores.xml")}) {
        QString output;
        const int code = asnobody::runProgram(QStringLiteral("/bin/sh"),
            {QStringLiteral("-c"), QStringLiteral("printf x >> \"$1\""), QStringLiteral("sh"),
                restore + QLatin1Char('/') + name},
            &output);
        QVERIFY2(code != 0 && output.contains(QLatin1String("Permission denied")),
            qPrintable(name + QLatin1Char(' ') + output));
    }
}

// The versioned directories of a library behind a "current" link: the second update writes
// through the link that the first one made, into the directory it points to.
void tst_E2eAuto::versionedDirectoryBehindALink()
{
    QTemporaryDir root;
    QVERIFY(makeSuite(root.path()));
    const QString dist = newDistribution(QStringLiteral("versioned"));
    QVERIFY(!dist.isEmpty());
    QTemporaryDir first;
    QVERIFY(writeFile(first.filePath(QStringLiteral("morv-9/lib/v1/x")), "x 1\n"));
    QVERIFY(QFile::link(QStringLiteral("v1"), first.filePath(QStringLiteral("morv-9/lib/current"))));
    QTemporaryDir second;
    QVERIFY(writeFile(second.filePath(QStringLiteral("morv-9/lib/current/y")), "y 1\n"));
    for (const auto& update :
        {qMakePair(QStringLiteral("L001"), first.path()), qMakePair(QStringLiteral("L002"), second.path())}) {
        QProcess tool;
        tool.setProcessChannelMode(QProcess::ForwardedChannels);
        tool.start(testpaths::mkupdate(), {dist, update.first, update.second});
        QVERIFY(tool.waitForFinished(60000));
        QCOMPARE(tool.exitCode(), 0);
    }

    const installtree::Run run = installtree::run(root.path(),
        {QStringLiteral("-uri"), server.url(QStringLiteral("/versioned/")).toString(),
            QStringLiteral("-auto")});
    QVERIFY(run.finished);
    const QString out = QString::fromLatin1(run.out);
    const QString lib = installtree::installDir(root.path()) + QStringLiteral("/lib/");
    QVERIFY2(out.contains(QStringLiteral("\n   ... file '") + lib + QStringLiteral("v1/y:dat' written\n")),
        qPrintable(out));
    QVERIFY2(out.endsWith(QStringLiteral("\n --- DONE.\n\n ... Finished\n")), qPrintable(out));
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(QFile::symLinkTarget(lib + QStringLiteral("current")), lib + QStringLiteral("v1"));
    Tree expected = installedSuite;
    expected.insert(QStringLiteral("lib/v1/x"), "x 1\n");
    expected.insert(QStringLiteral("lib/v1/y"), "y 1\n");
    QCOMPARE(suiteFiles(root.path()), expected);
    QCOMPARE(recordCount(installtree::restoreDir(root.path()) + QStringLiteral("/restores.xml")), 2);
}

// A permission entry on a link gives the mode to the file the link points to, and says so.
void tst_E2eAuto::permissionOnALink()
{
    QTemporaryDir root;
    QVERIFY(makeSuite(root.path()));
    const QString dist = newDistribution(QStringLiteral("permission-on-link"));
    QVERIFY(!dist.isEmpty());
    const QString source = dist + QStringLiteral("-source/tool");
    QVERIFY(writeFile(source, "#!/bin/sh\necho tool\n"));
    CUpdateData catalogue;
    QCOMPARE(catalogue.readUpdates(dist + QStringLiteral("/updates.xml")), QString());
    QCOMPARE(
        catalogue.makeUpdateBundle(dist, QStringLiteral("T001"), false, false, QStringLiteral("2026-05-01"),
            QStringLiteral("tool"), {QStringLiteral("morv-9/bin/tool-1.2:dat")}, {source}, {}, {}, {}, {},
            {QStringLiteral("morv-9/bin/tool:exe")}, {QStringLiteral("morv-9/bin/tool")},
            {QStringLiteral("tool-1.2")}, {}, QString(), false),
        QString());

    const installtree::Run run = installtree::run(root.path(),
        {QStringLiteral("-uri"), server.url(QStringLiteral("/permission-on-link/")).toString(),
            QStringLiteral("-auto")});
    QVERIFY(run.finished);
    const QString out = QString::fromLatin1(run.out);
    const QString bin = installtree::installDir(root.path()) + QStringLiteral("/bin/");
    QVERIFY2(out.contains(QStringLiteral("\n   ... file '") + bin
                 + QStringLiteral("tool-1.2:dat' written\n    ... link '") + bin
                 + QStringLiteral("tool' to 'tool-1.2' created\n   ... permissions set: '") + bin
                 + QStringLiteral("tool-1.2:7775'\n")),
        qPrintable(out));
    QVERIFY2(out.endsWith(QStringLiteral("\n --- DONE.\n\n ... Finished\n")), qPrintable(out));
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(
        QFileInfo(bin + QStringLiteral("tool-1.2")).permissions() & 0x7777, QFileDevice::Permissions(0x7775));
}

// Ids that the server chooses go in as they stand: the package is fetched and applied, the
// restore package and its record carry the id, and the silent check counts them.
void tst_E2eAuto::idsAsTheServerChoosesThem()
{
    QTemporaryDir root;
    QVERIFY(makeSuite(root.path()));
    const QString dist = newDistribution(QStringLiteral("ids"));
    QVERIFY(!dist.isEmpty());
    // In the order of their texts, as the catalogue lists them.
    const QStringList ids {
        QStringLiteral("9.0.1+hotfix"), QStringLiteral("Fix 01"), QString::fromUtf8("d\xc3\xa9j\xc3\xa0")};
    for (int i = 0; i < ids.size(); ++i)
        QVERIFY(addUpdate(dist, ids.at(i), QStringLiteral("update"),
            {{QStringLiteral("doc/%1.txt").arg(i), QByteArray::number(i)}},
            QStringLiteral("2026-03-0%1").arg(i + 1)));
    const QString uri = server.url(QStringLiteral("/ids/")).toString();
    const QString result = root.filePath(QStringLiteral("result.txt"));

    installtree::Run run = installtree::run(
        root.path(), {QStringLiteral("-uri"), uri, QStringLiteral("-check-silent"), result});
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 3);
    QCOMPARE(testfiles::readFile(result), QByteArray("3 3"));

    run = installtree::run(root.path(), {QStringLiteral("-uri"), uri, QStringLiteral("-auto")});
    QVERIFY(run.finished);
    const QString out = QString::fromLatin1(run.out);
    QVERIFY2(out.endsWith(QStringLiteral("\n --- DONE.\n\n ... Finished\n")), qPrintable(out));
    QCOMPARE(run.exitCode, 0);
    Tree expected = installedSuite;
    for (int i = 0; i < ids.size(); ++i)
        expected.insert(QStringLiteral("doc/%1.txt").arg(i), QByteArray::number(i));
    QCOMPARE(suiteFiles(root.path()), expected);
    CUpdateData restores;
    QCOMPARE(restores.readUpdates(installtree::restoreDir(root.path()) + QStringLiteral("/restores.xml")),
        QString());
    QStringList recorded;
    for (const CUpdateItem* item : restores.items) {
        recorded << item->id;
        QVERIFY2(
            QFileInfo::exists(installtree::restoreDir(root.path()) + QLatin1Char('/') + item->id + ".rst"),
            qPrintable(item->id));
    }
    QCOMPARE(recorded, ids);

    run = installtree::run(
        root.path(), {QStringLiteral("-uri"), uri, QStringLiteral("-check-silent"), result});
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(testfiles::readFile(result), QByteArray("0 3"));
}

QTEST_GUILESS_MAIN(tst_E2eAuto)
#include "tst_e2e_auto.moc"
