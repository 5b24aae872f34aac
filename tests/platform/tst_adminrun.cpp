#include <QtTest>

#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <unistd.h>

#include "common/asnobody.h"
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

bool writeScript(const QString& path, const QByteArray& body)
{
    // Run by others too, but writable by its owner alone.
    return testfiles::writeFile(path, "#!/bin/sh\n" + body, 0705);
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

    QTemporaryDir tools;
    QVERIFY(QFile::setPermissions(
        tools.path(), QFile::permissions(tools.path()) | QFileDevice::ExeOther | QFileDevice::ReadOther));
    const QString program = tools.filePath("pkexec-stand-in");
    QVERIFY(writeScript(program, standIn));
    // A directory the child may write, so that a granted request shows its effect.
    QVERIFY(QDir(tools.path()).mkdir("work"));
    const QString work = tools.filePath("work");
    QVERIFY(QFile::setPermissions(work, QFileDevice::Permissions(0x7777)));

    QString output;
    QCOMPARE(
        asnobody::runSelf({"elevate", standIn.isNull() ? QString("-") : program, work, command}, &output), 0);
    QCOMPARE(output.trimmed(), report);
    QCOMPARE(QFile::exists(work + "/ran"), ran);
}

int main(int argc, char** argv)
{
    const QStringList child = asnobody::childArguments(argc, argv);
    if (!child.isEmpty()) {
        QCoreApplication app(argc, argv);
        return child.first() == "elevate" ? elevateChild(child) : 2;
    }
    QCoreApplication app(argc, argv);
    tst_AdminRun test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_adminrun.moc"
