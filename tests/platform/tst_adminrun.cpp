#include <QtTest>

#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <pwd.h>
#include <unistd.h>

#include "common/asnobody.h"
#include "common/elevationstandin.h"
#include "common/setuidpkexec.h"
#include "common/testfiles.h"
#include "platform/adminrun.h"

namespace {

// What a run's standard error says with the elevated shell's naming of its directory taken out and
// that directory written RUN; run receives it (empty when there was none).
QString reported(QProcess& process, QString* run = nullptr)
{
    QString text = QString::fromUtf8(process.readAllStandardError());
    const QString directory = adminrun::takeRunDirectory(text);
    if (!directory.isEmpty())
        text.replace(directory, "RUN");
    if (run)
        *run = directory;
    return text;
}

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
    // Nobody follows a log here: the shell need not wait.
    process.closeWriteChannel();
    if (!process.waitForFinished(30000))
        return 99;
    printf("exit=%d stderr=%s\n", process.exitCode(), qPrintable(reported(process)));
    return 0;
}

// The files of an unpack run in dir: a script, its parameters (which name the run's directory), an
// unpack program, and a package kept in "downloads" and linked in.
bool putUnpackFiles(const QDir& dir)
{
    const auto put = [&](const QString& name, const QByteArray& bytes, QFileDevice::Permissions mode) {
        QFile file(dir.filePath(name));
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size()
            && file.setPermissions(mode);
    };
    const QFileDevice::Permissions readWrite = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    return put("unpack.sh",
               "#!/bin/sh\n. ./\"$1\"\nprintf 'original %s in %s with %s and %s as %s, log %s\\n' "
               "\"$greeting\" "
               "\"$(pwd)\" \"$(cat pkg.tgz)\" \"$(cat untar)\" \"$(id -u)\" \"$logPath\" >&2\n",
               readWrite | QFileDevice::ExeOwner)
        && put(
            "sm_parameters.sh", "greeting='hello'\nlogPath='@MORV_RUN_DIRECTORY@/install.log'\n", readWrite)
        && put("untar", "unpacker", readWrite | QFileDevice::ExeOwner) && dir.mkpath("downloads")
        && put("downloads/pkg.tgz", "package", readWrite)
        && QFile::link(dir.filePath("downloads/pkg.tgz"), dir.filePath("pkg.tgz"));
}

// Child as nobody: the files of an unpack run in dir, run through the layer with the stand-in for
// pkexec of args 1; prints the exit code, the standard error and whether the run's own directory
// is still there afterwards.
int checkedRunChild(const QStringList& args)
{
    adminrun::setElevationProgram(args.value(1));
    const QDir dir(args.value(2));
    if (!putUnpackFiles(dir))
        return 98;
    QProcess process;
    process.setWorkingDirectory(dir.path());
    // args 3: the name of one more package, a copy of pkg.tgz; args 4: pkg.tgz's size instead.
    if (!args.value(4).isEmpty()
        && !QFile::resize(dir.filePath("downloads/pkg.tgz"), args.value(4).toLongLong()))
        return 96;
    QStringList packages {"pkg.tgz"};
    if (!args.value(3).isEmpty() && args.value(3) != "-") {
        if (!QFile::copy(dir.filePath("downloads/pkg.tgz"), dir.filePath(args.value(3))))
            return 97;
        packages << args.value(3);
    }
    adminrun::start(&process, adminrun::appleScript("./unpack.sh sm_parameters.sh"),
        {{"unpack.sh", "sm_parameters.sh", "untar"}, packages, {"sm_parameters.sh"}, "install.log", {}});
    process.closeWriteChannel();
    if (!process.waitForFinished(30000))
        return 99;
    QString run;
    const QString stderrText = reported(process, &run);
    printf("exit=%d stderr=%s left=%s\n", process.exitCode(), qPrintable(stderrText.trimmed()),
        run.isEmpty()            ? "(none)"
            : QDir(run).exists() ? "(there)"
                                 : "(gone)");
    return 0;
}

// The hostile hooks of a stand-in while it "asks": "$5" is the user's working directory.
void addChangedFileRows()
{
    QTest::addColumn<QByteArray>("hook");
    QTest::addColumn<QString>("report");
    const QString nothing = " changed while administrator rights were asked: nothing was run left=(gone)";
    QTest::newRow("script changed") << QByteArray(
        "printf '#!/bin/sh\\necho swapped >&2\\n' > \"$5/unpack.sh\"\n")
                                    << "exit=1 stderr=unpack.sh" + nothing;
    QTest::newRow("parameters changed") << QByteArray("echo 'greeting=$(id)' > \"$5/sm_parameters.sh\"\n")
                                        << "exit=1 stderr=sm_parameters.sh" + nothing;
    QTest::newRow("unpack program changed")
        << QByteArray("printf '#!/bin/sh\\nid\\n' > \"$5/untar\"\n") << "exit=1 stderr=untar" + nothing;
    QTest::newRow("package changed where it is kept")
        << QByteArray("printf 'evil' > \"$5/downloads/pkg.tgz\"\n") << "exit=1 stderr=pkg.tgz" + nothing;
    QTest::newRow("package link turned to another file")
        << QByteArray("echo evil > \"$5/other\" && ln -sf other \"$5/pkg.tgz\"\n")
        << "exit=1 stderr=pkg.tgz" + nothing;
    QTest::newRow("script replaced by a link")
        << QByteArray("mv \"$5/unpack.sh\" \"$5/real.sh\" && ln -s real.sh \"$5/unpack.sh\"\n")
        << "exit=1 stderr=unpack.sh is not a plain file: nothing was run left=(gone)";
    QTest::newRow("names of earlier run directories squatted")
        << QByteArray("for n in 1 2 3; do mkdir -p /tmp/morv-elevated-squat$n; done\n")
        << "exit=0 stderr=original hello in RUN with package and unpacker as @U, log RUN/install.log "
           "left=(gone)";
}

// What a hook made in /tmp goes again.
void removeSquatted()
{
    for (const QString& name : QDir("/tmp").entryList({"morv-elevated-squat*"}, QDir::Dirs))
        QDir("/tmp/" + name).removeRecursively();
}

uid_t nobodyUid()
{
    const passwd* entry = ::getpwnam("nobody");
    return entry ? entry->pw_uid : uid_t(-1);
}

} // namespace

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
    void setuidRun_data();
    void setuidRun();
    void oddPackageNames_data();
    void oddPackageNames();
    void copiesOnAFullTmp();
    void runDirectoryChecked_data();
    void runDirectoryChecked();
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
    process.closeWriteChannel();
    QVERIFY(process.waitForFinished());
    adminrun::setElevationProgram("pkexec");
    QCOMPARE(process.exitCode(), 3);
    QString run;
    QCOMPARE(reported(process, &run), QDir(dir.path()).canonicalPath());
    QCOMPARE(process.readAllStandardOutput(), QByteArray("out\n"));
    QVERIFY(run.startsWith("/tmp/morv-elevated-"));
    QVERIFY(!QFileInfo::exists(run));
}

void tst_AdminRun::runDirectoryChecked_data()
{
    QTest::addColumn<QString>("owner");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("link");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("root's, closed to others") << "root" << 0755 << false << true;
    QTest::newRow("squatted by another account") << "nobody" << 0755 << false << false;
    QTest::newRow("root's, but open to all") << "root" << 0777 << false << false;
    QTest::newRow("root's, open to all but sticky") << "root" << 01777 << false << false;
    QTest::newRow("root's, open to its group") << "root" << 0775 << false << false;
    QTest::newRow("a link to root's own") << "root" << 0755 << true << false;
}

// The page reads a log only from a directory that no one but root can have written.
void tst_AdminRun::runDirectoryChecked()
{
    QFETCH(QString, owner);
    QFETCH(int, mode);
    QFETCH(bool, link);
    QFETCH(bool, accepted);
    if (::geteuid() != 0)
        QSKIP("needs root to give directories to root and nobody");
    QTemporaryDir base;
    const QString dir = base.filePath("run");
    QVERIFY(QDir().mkdir(dir));
    QCOMPARE(QProcess::execute("chown", {owner, dir}), 0);
    QCOMPARE(::chmod(QFile::encodeName(dir).constData(), mode_t(mode)), 0);
    QString named = dir;
    if (link) {
        named = base.filePath("link");
        QVERIFY(QFile::link(dir, named));
    }
    QCOMPARE(adminrun::isRunDirectory(named), accepted);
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
    addChangedFileRows();
    // The friendly twin: the very files run, in the run's own directory, the package read through its link.
    QTest::newRow("nothing changed")
        << QByteArray()
        << "exit=0 stderr=original hello in RUN with package and unpacker as @U, log "
           "RUN/install.log left=(gone)";
}

// As nobody, with a stand-in for pkexec that changes the user's files while it "asks": the
// originals run, or nothing does.
void tst_AdminRun::checkedRun()
{
    QFETCH(QByteArray, hook);
    QFETCH(QString, report);
    const QString why = asnobody::unavailable();
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    ElevationStandIn elevation;
    QVERIFY(elevation.make(hook + "exec \"$@\"\n"));
    QString output;
    QCOMPARE(asnobody::runSelf({"checked", elevation.program(), elevation.work()}, &output), 0);
    removeSquatted();
    QCOMPARE(output.trimmed(), QString(report).replace("@U", QString::number(nobodyUid())));
}

void tst_AdminRun::oddPackageNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("report");
    const QString ran = "exit=0 stderr=original hello in RUN with package and unpacker as @U, log "
                        "RUN/install.log left=(gone)";
    QTest::newRow("a package named --") << "--" << ran;
    QTest::newRow("a package named like an option") << "-n" << ran;
    QTest::newRow("a plain second package") << "pkg2.tgz" << ran;
    QTest::newRow("a package name with a line end")
        << "a\nb"
        << "exit=1 stderr='a\nb' is no file name: nothing was run left=(gone)";
}

// Names from the server's listing are only names to the elevated shell: none ends its lists, and
// one that it refuses is named.
void tst_AdminRun::oddPackageNames()
{
    QFETCH(QString, name);
    QFETCH(QString, report);
    const QString why = asnobody::unavailable();
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    ElevationStandIn elevation;
    QVERIFY(elevation.make("exec \"$@\"\n"));
    QString output;
    QCOMPARE(asnobody::runSelf({"checked", elevation.program(), elevation.work(), name}, &output), 0);
    QCOMPARE(output.trimmed(), QString(report).replace("@U", QString::number(nobodyUid())));
}

// As root, with a /tmp of its own that is too small for the copies (a tmpfs in a mount namespace):
// the refusal says that the copies for root could not be made, where, and why.
void tst_AdminRun::copiesOnAFullTmp()
{
    if (geteuid() != 0)
        QSKIP("a /tmp of its own is mounted as root");
    // The small /tmp would hide a test program, or a work directory, that lies below /tmp.
    for (const QString& path : {QCoreApplication::applicationFilePath(), QDir::currentPath()}) {
        if (path == "/tmp" || path.startsWith("/tmp/"))
            QSKIP(qPrintable(
                "the build lies below /tmp (" + path + "), which a small /tmp of its own would hide"));
    }
    QTemporaryDir work(QDir::currentPath() + "/fulltmp-XXXXXX");
    QVERIFY(work.isValid());
    const QString tmpSize = QStringLiteral("64k");
    const QString packageSize = QString::number(1024 * 1024);
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start("unshare",
        {"--mount", "--propagation", "private", "sh", "-c",
            "mount -t tmpfs -o size=\"$1\" tmpfs /tmp || exit 77; shift; exec \"$@\"", "fulltmp", tmpSize,
            QCoreApplication::applicationFilePath(), asnobody::childFlag, "checked", "-", work.path(), "-",
            packageSize});
    QVERIFY(child.waitForFinished(60000));
    const QString output = QString::fromLocal8Bit(child.readAll());
    if (child.exitCode() == 77 || output.contains("unshare: "))
        QSKIP(qPrintable("no /tmp of its own can be mounted here: " + output));
    QCOMPARE(child.exitCode(), 0);
    QCOMPARE(output.trimmed(),
        QStringLiteral(
            "exit=1 stderr=the copies for root could not be made in RUN (No space left on device): "
            "nothing was run left=(gone)"));
}

void tst_AdminRun::setuidRun_data()
{
    addChangedFileRows();
    // Root may read it, but only a copy of what the user named runs, and nobody else reads the copy.
    QTest::newRow("package link turned to a secret of root's")
        << QByteArray("ln -sf /etc/shadow \"$5/pkg.tgz\"\n")
        << "exit=1 stderr=pkg.tgz changed while administrator rights were asked: nothing was run left=(gone)";
    QTest::newRow("nothing changed")
        << QByteArray()
        << "exit=0 stderr=original hello in RUN with package and unpacker as @U, log "
           "RUN/install.log left=(gone)";
    QTest::newRow("declined") << QByteArray("exit 126\n")
                              << "exit=1 stderr=execution error: User canceled. (-128) left=(none)";
}

// As nobody, through a pkexec that really is setuid root and runs a hook as nobody while it
// "asks": the copies of the very files run as root in a directory of root's, or nothing runs; the
// directory goes at every ending.
void tst_AdminRun::setuidRun()
{
    QFETCH(QByteArray, hook);
    QFETCH(QString, report);
    const QString why = asnobody::unavailable();
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    const SetuidPkexec pkexec(hook);
    const QString program = pkexec.program();
    if (program.isEmpty())
        QSKIP(qPrintable(pkexec.unavailable()));
    QTemporaryDir tools;
    QVERIFY(QFile::setPermissions(
        tools.path(), QFile::permissions(tools.path()) | QFileDevice::ExeOther | QFileDevice::ReadOther));
    QVERIFY(QDir(tools.path()).mkdir("work"));
    const QString work = tools.filePath("work");
    QVERIFY(QFile::setPermissions(work, QFileDevice::Permissions(0x7777)));
    QString output;
    QCOMPARE(asnobody::runSelf({"checked", program, work}, &output), 0);
    removeSquatted();
    QCOMPARE(output.trimmed(), QString(report).replace("@U", "0"));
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
