#include <QtTest>

#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <unistd.h>

#include "common/asnobody.h"
#include "common/elevationstandin.h"
#include "common/testfiles.h"
#include "platform/adminrun.h"

namespace {

// Child as nobody: runs the command of args 3 (by default "touch ran; printf done >&2") in dir
// through the layer with the given stand-in for pkexec, and prints the exit code and the standard
// error. A stand-in of "-" leaves pkexec to a PATH without it.
int elevateChild(const QStringList& args)
{
    QTemporaryDir emptyDir;
    if (args.value(1) == "-") {
        adminrun::setElevationProgram("pkexec");
        qputenv("PATH", QFile::encodeName(emptyDir.path()));
    } else {
        adminrun::setElevationProgram(args.value(1));
    }
    QProcess process;
    process.setWorkingDirectory(args.value(2));
    const QString command = args.value(3).isEmpty() ? QString("touch ran && printf done >&2") : args.value(3);
    adminrun::start(&process, adminrun::appleScript(command));
    if (!process.waitForFinished(30000))
        return 99;
    printf("exit=%d stderr=%s\n", process.exitCode(), process.readAllStandardError().constData());
    return 0;
}

// Child as nobody: the files of an unpack run in dir (a script, its parameters, a package), run
// through the layer with the stand-in for pkexec of args 1; prints the exit code, the standard
// error and what the run's own directory holds afterwards ("(gone)" when it went).
int checkedRunChild(const QStringList& args)
{
    adminrun::setElevationProgram(args.value(1));
    const QDir dir(args.value(2));
    const auto put = [&](const QString& name, const QByteArray& bytes, QFileDevice::Permissions mode) {
        QFile file(dir.filePath(name));
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size()
            && file.setPermissions(mode);
    };
    const QFileDevice::Permissions readWrite = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    if (!put("unpack.sh",
            "#!/bin/sh\n. ./\"$1\"\nprintf 'original %s in %s with %s\\n' \"$greeting\" \"$(pwd)\" "
            "\"$(cat pkg.tgz)\" >&2\n",
            readWrite | QFileDevice::ExeOwner)
        || !put("sm_parameters.sh", "greeting='hello'\n", readWrite) || !put("pkg.tgz", "package", readWrite))
        return 98;
    const QString run = adminrun::newRunDirectory();
    QProcess process;
    process.setWorkingDirectory(dir.path());
    adminrun::start(&process, adminrun::appleScript("./unpack.sh sm_parameters.sh"), run,
        {{"unpack.sh", "sm_parameters.sh"}, {"pkg.tgz"}});
    if (!process.waitForFinished(30000))
        return 99;
    QString stderrText = QString::fromUtf8(process.readAllStandardError());
    stderrText.replace(run, "RUN");
    printf("exit=%d stderr=%s left=%s\n", process.exitCode(), qPrintable(stderrText.trimmed()),
        qPrintable(QDir(run).exists()
                ? QDir(run).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).join(',')
                : QString("(gone)")));
    return 0;
}

}

class tst_AdminRun : public QObject {
    Q_OBJECT
private slots:
    void appleScriptText();
    void roundTrip_data();
    void roundTrip();
    void foreignTextRefused_data();
    void foreignTextRefused();
    void rootRunsDirectly();
    void unprivileged_data();
    void unprivileged();
    void checkedRun_data();
    void checkedRun();
};

void tst_AdminRun::appleScriptText()
{
    QCOMPARE(adminrun::appleScript("./sm_unpack.sh sm_parameters.sh"),
        QString("do shell script \"./sm_unpack.sh sm_parameters.sh\" with administrator privileges "
                "without altering line endings"));
}

void tst_AdminRun::roundTrip_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("plain") << "./unpack.sh sm_parameters.sh";
    QTest::newRow("double quotes") << "'./a \"b\".sh' sm_parameters.sh";
    QTest::newRow("backslashes") << "./a\\\\b\\\".sh x";
    QTest::newRow("quote that would end the AppleScript string") << "./x\" & do shell script \"id";
    QTest::newRow("line end") << "echo a\necho b";
}

void tst_AdminRun::roundTrip()
{
    QFETCH(QString, command);
    const QString text = adminrun::appleScript(command);
    QCOMPARE(adminrun::shellCommand(text), command);
    // Only escaped quotes inside: the string cannot end before the fixed tail.
    const QString body = text.mid(18, text.size() - 18 - 62);
    QVERIFY(!body.contains(QRegularExpression("(^|[^\\\\])(\\\\\\\\)*\"")));
}

void tst_AdminRun::foreignTextRefused_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << "";
    QTest::newRow("other verb") << "display dialog \"x\"";
    QTest::newRow("without administrator privileges") << "do shell script \"id\"";
    QTest::newRow("unescaped quote inside")
        << "do shell script \"a\" & \"b\" with administrator privileges without altering line endings";
    QTest::newRow("trailing backslash")
        << "do shell script \"a\\\" with administrator privileges without altering line endings";
}

void tst_AdminRun::foreignTextRefused()
{
    QFETCH(QString, text);
    QCOMPARE(adminrun::shellCommand(text), QString());
    QProcess process;
    adminrun::start(&process, text);
    QVERIFY(process.waitForFinished());
    QCOMPARE(process.exitCode(), 1);
}

void tst_AdminRun::rootRunsDirectly()
{
    if (::geteuid() != 0)
        QSKIP("needs root: as any other user the layer asks for the rights");
    QTemporaryDir dir;
    adminrun::setElevationProgram("/nonexistent/never-started");
    QProcess process;
    process.setWorkingDirectory(dir.path());
    adminrun::start(&process, adminrun::appleScript("printf '%s' \"$(pwd)\" >&2; echo out; exit 3"));
    QVERIFY(process.waitForFinished());
    adminrun::setElevationProgram("pkexec");
    QCOMPARE(process.exitCode(), 3);
    QCOMPARE(QString::fromUtf8(process.readAllStandardError()), QDir(dir.path()).canonicalPath());
    QCOMPARE(process.readAllStandardOutput(), QByteArray("out\n"));
}

void tst_AdminRun::unprivileged_data()
{
    QTest::addColumn<QByteArray>("standIn");
    QTest::addColumn<QString>("report");
    QTest::addColumn<bool>("ran");
    QTest::addColumn<QString>("command"); // empty for the one that touches "ran"
    // The stand-ins answer as pkexec does: the command with its arguments once granted, 126 for a
    // dismissed and 127 for a refused request.
    QTest::newRow("granted") << QByteArray("exec \"$@\"\n") << "exit=0 stderr=done" << true << "";
    QTest::newRow("dismissed") << QByteArray("exit 126\n")
                               << "exit=1 stderr=execution error: User canceled. (-128)" << false << "";
    QTest::newRow("not authorised") << QByteArray("echo 'Not authorized' >&2; exit 127\n")
                                    << "exit=1 stderr=Not authorized\nexecution error: User canceled. (-128)"
                                    << false << "";
    // The same codes from the command itself are its own: nobody declined anything.
    QTest::newRow("granted, the command exits 126")
        << QByteArray("exec \"$@\"\n") << "exit=126 stderr=own" << false << "printf own >&2; exit 126";
    QTest::newRow("granted, the command exits 127")
        << QByteArray("exec \"$@\"\n") << "exit=127 stderr=own" << false << "printf own >&2; exit 127";
    QTest::newRow("granted, the command cannot be executed")
        << QByteArray("exec \"$@\"\n") << "exit=126 stderr=/bin/sh: 1: ./not-executable: Permission denied"
        << false << "touch not-executable; ./not-executable";
    QTest::newRow("pkexec not installed")
        << QByteArray()
        << "exit=1 stderr=administrator rights cannot be requested here: pkexec is not installed" << false
        << "";
}

void tst_AdminRun::unprivileged()
{
    QFETCH(QByteArray, standIn);
    QFETCH(QString, report);
    QFETCH(bool, ran);
    QFETCH(QString, command);
    const QString why = asnobody::unavailable();
    if (!why.isEmpty())
        QSKIP(qPrintable(why));

    // Its work directory shows the effect of a granted request.
    ElevationStandIn elevation;
    QVERIFY(elevation.make(standIn));

    QString output;
    QCOMPARE(asnobody::runSelf({"elevate", standIn.isNull() ? QString("-") : elevation.program(),
                                   elevation.work(), command},
                 &output),
        0);
    QCOMPARE(output.trimmed(), report);
    QCOMPARE(QFile::exists(elevation.work() + "/ran"), ran);
}

void tst_AdminRun::checkedRun_data()
{
    QTest::addColumn<QByteArray>("standIn"); // "$5" is the user's working directory
    QTest::addColumn<QString>("report");
    const QByteArray grant = "exec \"$@\"\n";
    QTest::newRow("script changed while the rights are asked")
        << "printf '#!/bin/sh\\necho swapped >&2\\n' > \"$5/unpack.sh\"\n" + grant
        << "exit=1 stderr=unpack.sh changed while administrator rights were asked: nothing was run "
           "left=granted,placed";
    QTest::newRow("parameters changed while the rights are asked")
        << "echo 'greeting=$(id)' > \"$5/sm_parameters.sh\"\n" + grant
        << "exit=1 stderr=sm_parameters.sh changed while administrator rights were asked: nothing was run "
           "left=granted,placed,unpack.sh";
    QTest::newRow("script replaced by a link while the rights are asked")
        << "mv \"$5/unpack.sh\" \"$5/real.sh\" && ln -s real.sh \"$5/unpack.sh\"\n" + grant
        << "exit=1 stderr=unpack.sh is not a plain file: nothing was run left=granted";
    QTest::newRow("run directory made beforehand by someone else") << "mkdir \"$7\"\n"
            + grant << "exit=1 stderr=RUN cannot be made as the run's own directory: nothing was run left=";
    // The friendly twin: the very files run, in the run's own directory, the package read through its link.
    QTest::newRow("nothing changed") << grant
                                     << "exit=0 stderr=original hello in RUN with package left=(gone)";
}

// As nobody, with a stand-in for pkexec that changes the user's files while it "asks": the
// originals run, or nothing does.
void tst_AdminRun::checkedRun()
{
    QFETCH(QByteArray, standIn);
    QFETCH(QString, report);
    const QString why = asnobody::unavailable();
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    ElevationStandIn elevation;
    QVERIFY(elevation.make(standIn));
    QString output;
    QCOMPARE(asnobody::runSelf({"checked", elevation.program(), elevation.work()}, &output), 0);
    QCOMPARE(output.trimmed(), report);
}

int main(int argc, char** argv)
{
    const QStringList child = asnobody::childArguments(argc, argv);
    if (!child.isEmpty()) {
        QCoreApplication app(argc, argv);
        if (child.first() == "checked")
            return checkedRunChild(child);
        return child.first() == "elevate" ? elevateChild(child) : 2;
    }
    QCoreApplication app(argc, argv);
    tst_AdminRun test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_adminrun.moc"
