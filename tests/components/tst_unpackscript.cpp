/*
 * Runs the shell script sm_unpack.sh end to end against real .tar.gz packages made with the
 * system's tar. init() builds a fresh temporary tree for every test: a tmp directory, with a blank
 * and a quote in its name, that holds copies of sm_unpack.sh and sm_untar plus the core-1 and
 * docs-1 packages, and an empty dest directory. parameters() fills CInstallParameters for the
 * named packages. run() writes them through parametersScript() to sm_parameters.sh and runs the
 * script there. The tests then check the exit code, stderr, the installed files and install.log.
 */
#include <QtTest>

#include <QProcess>
#include <QTemporaryDir>

#include "common/testfiles.h"
#include "common/testpaths.h"
#include "components/setup_parameters.h"

namespace {

using testfiles::readFileOrMissing;
using testfiles::writeFile;

// A .tar.gz of the tree below root, made with the system's tar.
// keepNames keeps "../" in member names, as a hostile package would have them.
bool makePackage(
    const QString& archive, const QString& root, const QStringList& members, bool keepNames = false)
{
    // tar runs with root as its working directory, so member names are relative to root; -P keeps
    // "../" in them.
    QProcess tar;
    tar.setWorkingDirectory(root);
    tar.start("tar", QStringList {keepNames ? "-czPf" : "-czf", archive} + members);
    // Fails if tar cannot start, times out after the default 30 seconds or exits nonzero.
    return tar.waitForFinished() && tar.exitCode() == 0;
}

}

class tst_UnpackScript : public QObject {
    Q_OBJECT
private slots:
    void init();
    void installsAndAppendsToLog();
    void markerFirstWhenElevated();
    void deletesConfirmedPaths();
    void failures_data();
    void failures();

private:
    int run(const CInstallParameters& p, QByteArray* err = nullptr);
    CInstallParameters parameters(const QStringList& refs);

    // Reset in every init(), which deletes the previous temporary tree along with its files.
    QScopedPointer<QTemporaryDir> tree;
    QString tmp;
    QString dest;
};

void tst_UnpackScript::init()
{
    tree.reset(new QTemporaryDir);
    // The blank and the quote in the path exercise quoting in the script.
    tmp = tree->filePath("tmp with 'quote'");
    dest = tree->filePath("dest dir");
    QVERIFY(QDir().mkpath(tmp) && QDir().mkpath(dest));
    for (const char* name : {"sm_unpack.sh", "sm_untar"})
        QVERIFY(QFile::copy(testpaths::sourceDir() + "/demo/setup/" + name, tmp + "/" + name));
    const QString src = tree->filePath("src");
    QVERIFY(writeFile(src + "/core/bin/morv.setup-sh", "# set-up\n"));
    QVERIFY(writeFile(src + "/core/restore/restores.xml", "<updates/>\n"));
    QVERIFY(writeFile(src + "/docs/index.html", "<html/>\n"));
    // The core package holds bin and restore at its top level and is unpacked straight into
    // morv-9.
    QVERIFY(makePackage(tmp + "/core-1.tar.gz", src + "/core", {"bin", "restore"}));
    QVERIFY(makePackage(tmp + "/docs-1.tar.gz", src + "/docs", {"index.html"}));
}

CInstallParameters tst_UnpackScript::parameters(const QStringList& refs)
{
    CInstallParameters p;
    p.morvDir = dest + "/morv-9";
    p.logPath = tmp + "/install.log";
    for (const QString& ref : refs)
        p.packages.append(
            {ref + " it's", dest + "/morv-9" + (ref == "core" ? "" : "/" + ref), {ref + "-1.tar.gz"}, ref});
    return p;
}

int tst_UnpackScript::run(const CInstallParameters& p, QByteArray* err)
{
    // Negative results never equal the 0 or 1 the tests expect: -2 when the parameter file cannot
    // be written, -3 after a 60-second timeout, -1 on a crash.
    if (!writeFile(tmp + "/sm_parameters.sh", parametersScript(p)))
        return -2;
    QProcess script;
    script.setWorkingDirectory(tmp);
    // The parameter file is named relative to the working directory tmp.
    script.start(tmp + "/sm_unpack.sh", {"sm_parameters.sh"});
    if (!script.waitForFinished(60000))
        return -3;
    if (err)
        *err = script.readAllStandardError();
    return script.exitStatus() == QProcess::NormalExit ? script.exitCode() : -1;
}

void tst_UnpackScript::installsAndAppendsToLog()
{
    // A line already in the log checks that the script appends to it instead of overwriting it.
    QVERIFY(writeFile(tmp + "/install.log", "line of the page\n"));
    QByteArray err;
    QCOMPARE(run(parameters({"core", "docs"}), &err), 0);
    QCOMPARE(err, QByteArray());
    QCOMPARE(readFileOrMissing(dest + "/morv-9/bin/morv.setup-sh"), QByteArray("# set-up\n"));
    QCOMPARE(readFileOrMissing(dest + "/morv-9/restore/restores.xml"), QByteArray("<updates/>\n"));
    QCOMPARE(readFileOrMissing(dest + "/morv-9/docs/index.html"), QByteArray("<html/>\n"));
    const QByteArray log = readFileOrMissing(tmp + "/install.log");
    QVERIFY2(log.startsWith("line of the page\n# Installing core it's (core) into "), log);
    QVERIFY(log.endsWith("# Done.\n"));
}

void tst_UnpackScript::markerFirstWhenElevated()
{
    // With elevation set, stderr must begin with the __STARTED__ marker, followed directly by the
    // error for the missing second file.
    CInstallParameters p = parameters({"docs"});
    p.elevated = true;
    p.packages[0].files << "missing.tar.gz";
    QByteArray err;
    QCOMPARE(run(p, &err), 1);
    QCOMPARE(err, QByteArray("__STARTED__package file missing.tar.gz is missing\n"));
    // docs-1.tar.gz comes first in the list, so it is installed before the failure.
    QCOMPARE(readFileOrMissing(dest + "/morv-9/docs/index.html"), QByteArray("<html/>\n"));
}

void tst_UnpackScript::deletesConfirmedPaths()
{
    QVERIFY(writeFile(dest + "/oldsuite/a/b.txt", "x"));
    QVERIFY(writeFile(dest + "/morv-9/stale.txt", "x"));
    QVERIFY(writeFile(dest + "/keep it/c.txt", "x"));
    QVERIFY(writeFile(dest + "/single'file", "x"));
    CInstallParameters p = parameters({"core"});
    p.dirDelTmp = dest + "/sm123";
    // morv-9 is deleted whole and then reinstalled, so stale.txt is gone; "gone" does not exist
    // and still leaves exit code 0; "keep it" is not listed and survives.
    p.dirDelList = QStringList {dest + "/morv-9", dest + "/oldsuite", dest + "/single'file", dest + "/gone"};
    QCOMPARE(run(p), 0);
    QVERIFY(!QFile::exists(dest + "/oldsuite"));
    QVERIFY(!QFile::exists(dest + "/morv-9/stale.txt"));
    QVERIFY(!QFile::exists(dest + "/single'file"));
    QVERIFY(!QFile::exists(dest + "/sm123"));
    QCOMPARE(readFileOrMissing(dest + "/keep it/c.txt"), QByteArray("x"));
    QVERIFY(QFile::exists(dest + "/morv-9/bin/morv.setup-sh"));
}

void tst_UnpackScript::failures_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("error");
    // Each expected error only needs to occur somewhere in stderr.
    QTest::newRow("package file missing")
        << "missing" << QByteArray("package file nothere.tar.gz is missing\n");
    QTest::newRow("member escaping the target")
        << "escape" << QByteArray("holds the unsafe member ../evil.txt");
    QTest::newRow("damaged package") << "damaged" << QByteArray("is not a readable package");
    QTest::newRow("relative deletion path")
        << "relative" << QByteArray("refusing to delete relative path 'oldsuite'\n");
    QTest::newRow("deleting the root") << "root" << QByteArray("refusing to delete '/'\n");
    QTest::newRow("path separator in a file name")
        << "slash" << QByteArray("refusing package file name '../core-1.tar.gz'\n");
}

void tst_UnpackScript::failures()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, error);
    CInstallParameters p = parameters({"docs"});
    if (kind == "missing") {
        p.packages[0].files = QStringList {"nothere.tar.gz"};
    } else if (kind == "escape") {
        QVERIFY(writeFile(tree->filePath("src/bad/inner/x"), "x"));
        QVERIFY(writeFile(tree->filePath("src/bad/evil.txt"), "evil"));
        QVERIFY(
            makePackage(tmp + "/bad.tar.gz", tree->filePath("src/bad/inner"), {"x", "../evil.txt"}, true));
        p.packages[0].files = QStringList {"bad.tar.gz"};
    } else if (kind == "damaged") {
        QVERIFY(writeFile(tmp + "/broken.tar.gz", "not gzip at all"));
        p.packages[0].files = QStringList {"broken.tar.gz"};
    } else if (kind == "relative" || kind == "root") {
        // "/" and the relative "oldsuite" must both be refused.
        p.dirDelList = QStringList {kind == "root" ? "/" : "oldsuite"};
        p.dirDelTmp = dest + "/sm1";
    } else if (kind == "slash") {
        p.packages[0].files = QStringList {"../core-1.tar.gz"};
    }
    // The log is prefilled so the test can check that it is appended to on failure.
    QVERIFY(writeFile(tmp + "/install.log", "before\n"));
    QByteArray err;
    QCOMPARE(run(p, &err), 1);
    QVERIFY2(err.contains(error), err);
    // The escaping member must land neither in dest nor in morv-9.
    QVERIFY(!QFile::exists(dest + "/evil.txt") && !QFile::exists(dest + "/morv-9/evil.txt"));
    const QByteArray log = readFileOrMissing(tmp + "/install.log");
    QVERIFY2(
        log.startsWith("before\n") && log.contains("ERROR: ") && log.endsWith("# There were errors.\n"), log);
}

// A QCoreApplication is enough here.
QTEST_GUILESS_MAIN(tst_UnpackScript)
#include "tst_unpackscript.moc"
