/*
 * Checks parametersScript, which renders CInstallParameters as shell assignments, and
 * refusedParameter, which returns a value that holds a line end. layout compares the whole
 * generated text byte for byte. sourcedBack writes the text to a file, sources it with /bin/sh in
 * a scratch directory and expects every value back unchanged, with no command run. Its rows hold
 * paths and names with blanks, quotes, shell characters and non-ASCII text. Names and targets lose
 * the '~' and '^' characters, which the script uses to separate packages and their fields.
 */
#include <QtTest>

#include <QProcess>
#include <QTemporaryDir>

#include "common/testfiles.h"
#include "components/setup_parameters.h"

namespace {

CInstallParameters sample()
{
    // In brace order, each package's fields are name, target, files and ref. The second package
    // has no files.
    CInstallParameters p;
    p.morvDir = "/opt/suite/morv-9";
    p.logPath = "/tmp/sm/install.log";
    p.verbose = true;
    p.dirDelTmp = "/opt/suite/sm1700000000000";
    p.dirDelList = QStringList {"/opt/suite/morv-9", "/opt/suite/oldsuite"};
    p.packages = {{"Core", "/opt/suite/morv-9", {"core-1.tar.gz", "core-2.tar.gz"}, "core"},
        {"Docs", "/opt/suite/morv-9/docs", {}, "docs"}};
    return p;
}

// Sources the script with sh and prints every value, each ended by a NUL byte.
QList<QByteArray> sourced(const QByteArray& script)
{
    // Any file that a value's text might create lands in this scratch directory, which the trace
    // check below inspects.
    QTemporaryDir dir;
    if (!testfiles::writeFile(dir.filePath("sm_parameters.sh"), script))
        return {};
    QProcess sh;
    sh.setWorkingDirectory(dir.path());
    // printf ends each value with a NUL, so values that hold line ends stay apart.
    // "${startMsg-unset}" prints "unset" only when the variable was never assigned, which tells
    // that case apart from an empty value. The && skips printing when sourcing fails.
    sh.start("/bin/sh",
        {"-c",
            ". ./sm_parameters.sh && printf '%s\\0' \"$smVersion\" \"$sep1\" \"$sep2\" "
            "\"$stdOut\" \"$morvDir\" \"$logPath\" \"$expert\" \"$verbose\" \"${startMsg-unset}\" "
            "\"${dirDelTmp-unset}\" \"${dirDelList-unset}\" \"${packages-unset}\""});
    // An empty list on failure never equals the expected values, so the test fails.
    if (!sh.waitForFinished() || sh.exitCode() != 0)
        return {};
    // Sourcing must not have run anything that leaves a trace.
    if (QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries)
        != QStringList {"sm_parameters.sh"})
        return {"code ran"};
    // The last NUL leaves an empty last piece: "a\0b\0" splits into a, b and an empty piece, and
    // removeLast keeps a and b.
    QList<QByteArray> values = sh.readAllStandardOutput().split('\0');
    values.removeLast();
    return values;
}

}

class tst_Parameters : public QObject {
    Q_OBJECT
private slots:
    void layout();
    void sourcedBack_data();
    void sourcedBack();
    void lineEndsRefused_data();
    void lineEndsRefused();
};

void tst_Parameters::layout()
{
    CInstallParameters p = sample();
    p.elevated = true;
    // '~' and '^' in a name become blanks, so "Core ~ and ^ parts" turns into "Core   and
    // parts", while the '~' in a file name is written as it is.
    p.packages[0].name = "Core ~ and ^ parts";
    p.packages[0].files[0] = "core~1.tar.gz";
    // Each package is its name line, then the target between '^' marks, one line per file, and '^'
    // followed by the ref. A '~' line stands between packages, and each list sits between lines of
    // three quotes.
    QCOMPARE(QString::fromUtf8(parametersScript(p)),
        QString("\n"
                "smVersion='324 2025-04-23'\n"
                "sep1='~'\n"
                "sep2='^'\n"
                "stdOut='no'\n"
                "morvDir='/opt/suite/morv-9'\n"
                "logPath='/tmp/sm/install.log'\n"
                "expert='no'\n"
                "verbose='yes'\n"
                "startMsg='__STARTED__'\n"
                "dirDelTmp='/opt/suite/sm1700000000000'\n"
                "\n"
                "dirDelList='''\n"
                "/opt/suite/morv-9\n"
                "/opt/suite/oldsuite\n"
                "'''\n"
                "\n"
                "packages='''\n"
                "Core   and   parts\n"
                "^/opt/suite/morv-9^\n"
                "core~1.tar.gz\n"
                "core-2.tar.gz\n"
                "^core\n"
                "~\n"
                "Docs\n"
                "^/opt/suite/morv-9/docs^\n"
                "^docs\n"
                "'''\n"
                "\n"));

    // No deletion list and nothing to install: the assignments and one empty line.
    p = CInstallParameters();
    p.morvDir = "/d/morv-9";
    p.logPath = "/t/install.log";
    QCOMPARE(parametersScript(p),
        QByteArray("\nsmVersion='324 2025-04-23'\nsep1='~'\nsep2='^'\nstdOut='no'\nmorvDir='/d/morv-9'\n"
                   "logPath='/t/install.log'\nexpert='no'\nverbose='no'\n\n"));
}

void tst_Parameters::sourcedBack_data()
{
    QTest::addColumn<QString>("destination");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("file");

    QTest::newRow("plain") << "/opt/suite"
                           << "Core"
                           << "core.tar.gz";
    QTest::newRow("blanks") << "/Users/a b/My Apps"
                            << "Core Tools"
                            << "core tools.tar.gz";
    // If a quote ended the quoted value, touch would create "pwned" in the scratch directory, and
    // sourced would return "code ran".
    QTest::newRow("single quote runs no code") << "/tmp/x'; touch pwned; echo '"
                                               << "Bob's tools'$(touch pwned)'"
                                               << "it's.tar.gz";
    QTest::newRow("tilde and caret") << "/opt/~suite^"
                                     << "Core~^"
                                     << "core~^.tar.gz";
    QTest::newRow("shell characters") << "/opt/$HOME/`id`/\\n"
                                      << "a;b|c&d"
                                      << "*.tar.gz";
    // Lists are closed by a line of three quotes, so a value made of them checks that it cannot
    // end a list early.
    QTest::newRow("three quotes") << "/opt/'''"
                                  << "'''"
                                  << "'''";
    QTest::newRow("non-ASCII") << QString::fromUtf8("/opt/Gr\xc3\xbc\xc3\x9f")
                               << QString::fromUtf8("\xe6\x97\xa5") << "f.tar.gz";
}

void tst_Parameters::sourcedBack()
{
    QFETCH(QString, destination);
    QFETCH(QString, name);
    QFETCH(QString, file);

    CInstallParameters p;
    p.morvDir = destination + "/morv-9";
    p.logPath = destination + "/install.log";
    p.expert = true;
    p.elevated = true;
    p.dirDelTmp = destination + "/sm1";
    p.dirDelList = QStringList {destination + "/old", destination + "/" + name};
    p.packages = {{name, destination + "/" + name, {file, "second"}, name}};

    // The expected name and target have '~' and '^' blanked, so "Core~^" becomes "Core  ". The
    // file, the ref and the deletion list keep them.
    QString cleanName = name;
    cleanName.replace('~', ' ').replace('^', ' ');
    QString cleanTarget = destination + "/" + name;
    cleanTarget.replace('~', ' ').replace('^', ' ');
    // The order follows the printf arguments: expert reads "yes" and verbose "no", and each list
    // value starts and ends with a line end.
    const QList<QByteArray> expected
        = {"324 2025-04-23", "~", "^", "no", p.morvDir.toUtf8(), p.logPath.toUtf8(), "yes", "no",
            "__STARTED__", p.dirDelTmp.toUtf8(), ("\n" + p.dirDelList.join("\n") + "\n").toUtf8(),
            ("\n" + cleanName + "\n^" + cleanTarget + "^\n" + file + "\nsecond\n^" + name + "\n").toUtf8()};
    QCOMPARE(sourced(parametersScript(p)), expected);
}

void tst_Parameters::lineEndsRefused_data()
{
    QTest::addColumn<int>("field");
    // The name string starts with a blank, so its first piece is empty and at(i + 1) is the i-th
    // field: row 0 is named "0morvDir".
    for (int i = 0; i < 7; ++i)
        QTest::newRow(QByteArray::number(i)
            + QByteArray(" morvDir logPath dirDelTmp deletion name target ref").split(' ').at(i + 1))
            << i;
}

void tst_Parameters::lineEndsRefused()
{
    QFETCH(int, field);
    CInstallParameters p = sample();
    const QString bad = "/opt/x\n/etc";
    // The pointers follow the row names: the second deletion entry, the first package's name and
    // target, and the second package's ref.
    QString* fields[] = {&p.morvDir, &p.logPath, &p.dirDelTmp, &p.dirDelList[1], &p.packages[0].name,
        &p.packages[0].target, &p.packages[1].ref};
    // The sample holds no line end, so nothing is refused.
    QCOMPARE(refusedParameter(p), QString());
    *fields[field] = bad;
    // The offending value itself is returned, not the name of its field.
    QCOMPARE(refusedParameter(p), bad);
    p = sample();
    // A line end in one of a package's file names is refused too.
    p.packages[0].files << "a\nb";
    QCOMPARE(refusedParameter(p), QString("a\nb"));
}

QTEST_GUILESS_MAIN(tst_Parameters)
#include "tst_parameters.moc"
