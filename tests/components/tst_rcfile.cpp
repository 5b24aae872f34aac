/*
 * Tests editStartupFile on shell start-up files in a temporary home directory. It puts '#' in
 * front of lines that source the set-up script of another version, and appends a marker comment
 * and the quoted set-up line unless that line is already there. It returns whether the file
 * changed; when it does, the earlier contents land in a ".back" file and no ".temp" file stays.
 * Missing files and dangling links stay untouched, links to real files are edited through, and
 * permissions survive. On a full disk the file keeps its contents, and the failure text names the
 * file and the system's reason.
 */
#include <QtTest>

#include <QTemporaryDir>

#include "common/smalldisk.h"
#include "common/testfiles.h"
#include "components/setup_rcfile.h"

namespace {

// The marker line written just before the appended set-up line. secondRunLeavesFileAlone counts it
// to show it is added only once.
const QByteArray comment = "# Added by MORV package manager:\n";

using testfiles::readFileOrMissing;
using testfiles::writeFile;

// Writes to the file until its file system is full.
void fillUp(const QString& path)
{
    QFile file(path);
    // Unbuffered makes each write reach the file system at once, so the first refused write ends
    // its loop.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return;
    const QByteArray block(4096, 'f');
    while (file.write(block) == block.size()) { }
    // Once 4096-byte blocks no longer fit, single bytes use up whatever room is left.
    while (file.write("f", 1) == 1) { }
}

}

class tst_RcFile : public QObject {
    Q_OBJECT
private slots:
    void init();
    void edit_data();
    void edit();
    void secondRunLeavesFileAlone();
    void missingFileStaysMissing();
    void modeKept();
    void symlinkEditedThroughLink();
    void quoteInInstallationPath();
    void fullDiskLeavesFileAlone_data();
    void fullDiskLeavesFileAlone();

private:
    // One directory serves every test function, and init empties it before each.
    QTemporaryDir home;
    QString bin;
    QByteArray shLine;
    QByteArray cshLine;
};

void tst_RcFile::init()
{
    QVERIFY(home.isValid());
    // QDir::Hidden picks up the dot files, and QDir::System also lists broken symbolic links, such
    // as the one missingFileStaysMissing leaves. Subdirectories such as dotfiles stay.
    for (const QString& name : QDir(home.path()).entryList(QDir::Hidden | QDir::Files | QDir::System))
        QFile::remove(home.filePath(name));
    bin = "/opt/suite/morv-9/bin";
    // These are the set-up lines expected for bin, with the script path in single quotes.
    shLine = ". '/opt/suite/morv-9/bin/morv.setup-sh'\n";
    cshLine = "source '/opt/suite/morv-9/bin/morv.setup-csh'\n";
}

void tst_RcFile::edit_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");

    const QByteArray sh = ". '/opt/suite/morv-9/bin/morv.setup-sh'\n";
    const QByteArray csh = "source '/opt/suite/morv-9/bin/morv.setup-csh'\n";
    // The line for another version (8.0) is commented by putting '#' at the very start of the
    // line.
    QTest::newRow("older dotted version commented, set-up appended")
        << "sh" << QByteArray(". /Applications/morv-8.0/bin/morv.setup-sh\n")
        << "#. /Applications/morv-8.0/bin/morv.setup-sh\n" + comment + sh;
    QTest::newRow("empty file gets the set-up line") << "sh" << QByteArray() << comment + sh;
    // The '#' goes in front of the leading blanks, so the rest of the line keeps its bytes.
    QTest::newRow("leading blanks keep their place after the mark")
        << "sh" << QByteArray("export A=1\n   . /x/morv-10/bin/morv.setup-sh # old\n")
        << "export A=1\n#   . /x/morv-10/bin/morv.setup-sh # old\n" + comment + sh;
    // The set-up line is already there, so nothing is appended. The older line still gets
    // commented, so the file counts as modified.
    QTest::newRow("set-up line present, older line after it commented, nothing appended")
        << "sh" << sh + ". /x/morv-8.1.2/bin/morv.setup-sh\n"
        << sh + "#. /x/morv-8.1.2/bin/morv.setup-sh\n";
    // The same version in another directory is left alone, and the exact set-up line is still
    // appended.
    QTest::newRow("another morv-9 directory is not an older version")
        << "sh" << QByteArray(". /elsewhere/morv-9/bin/morv.setup-sh\n")
        << ". /elsewhere/morv-9/bin/morv.setup-sh\n" + comment + sh;
    // The unfinished last line gets a line end, so the marker starts on a line of its own.
    QTest::newRow("last line without line end gets one before the appended lines")
        << "sh" << QByteArray("export PATH=/bin") << "export PATH=/bin\n" + comment + sh;
    // A null expected value means no change, so the call must return false. sh.left drops the line
    // end, yet the line still counts as present.
    QTest::newRow("set-up line as last line without line end counts as found")
        << "sh" << QByteArray("x=1\n") + sh.left(sh.size() - 1) << QByteArray();
    QTest::newRow("csh source of an older version")
        << "csh" << QByteArray("source /opt/morv-8.0/bin/morv.setup-csh\n")
        << "#source /opt/morv-8.0/bin/morv.setup-csh\n" + comment + csh;
    // A line starting ":." also sources a set-up script and is commented as well.
    QTest::newRow("colon-dot form") << "sh" << QByteArray(":. /o/morv-7.5/bin/morv.setup-sh\n")
                                    << "#:. /o/morv-7.5/bin/morv.setup-sh\n" + comment + sh;
    // Lines that only mention morv, without sourcing a set-up script, stay as they are.
    QTest::newRow("unrelated lines with morv are left")
        << "sh" << QByteArray("# morv-8.0 notes\nalias m=morv\n")
        << "# morv-8.0 notes\nalias m=morv\n" + comment + sh;
    QTest::newRow("CRLF lines copied byte for byte")
        << "sh" << QByteArray("a=1\r\n") << "a=1\r\n" + comment + sh;
}

void tst_RcFile::edit()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);

    // The file name does not choose the syntax; the kind and the source command passed with it do.
    const QString rc = home.filePath(kind == "sh" ? ".zshrc" : ".cshrc");
    QVERIFY(writeFile(rc, before));
    // An older backup is put there to show two things: an edit replaces it with the file's earlier
    // contents, and a call without an edit leaves it as it was.
    QVERIFY(writeFile(rc + ".back", "an older backup"));
    const bool modified = editStartupFile(rc, bin, kind == "sh" ? "." : "source", kind);
    QCOMPARE(modified, !after.isNull());
    QCOMPARE(readFileOrMissing(rc), after.isNull() ? before : after);
    QCOMPARE(readFileOrMissing(rc + ".back"), after.isNull() ? QByteArray("an older backup") : before);
    // The work file must be gone both after an edit and when nothing changed.
    QVERIFY(!QFile::exists(rc + ".temp"));
}

void tst_RcFile::secondRunLeavesFileAlone()
{
    const QString rc = home.filePath(".bashrc");
    QVERIFY(writeFile(rc, ". /x/morv-8.0/bin/morv.setup-sh\n"));
    QVERIFY(editStartupFile(rc, bin, ".", "sh"));
    const QByteArray once = readFileOrMissing(rc);
    const QByteArray backup = readFileOrMissing(rc + ".back");
    const QDateTime stamp = QFileInfo(rc).lastModified();
    // The second call finds the set-up line and nothing older to comment, so it must write
    // nothing.
    QVERIFY(!editStartupFile(rc, bin, ".", "sh"));
    QCOMPARE(readFileOrMissing(rc), once);
    // The backup still holds the original, not the result of the first run.
    QCOMPARE(readFileOrMissing(rc + ".back"), backup);
    // An unchanged modification time shows the file was not written again, not merely rewritten
    // with the same bytes.
    QCOMPARE(QFileInfo(rc).lastModified(), stamp);
    QCOMPARE(once.count(comment), 1);
}

void tst_RcFile::missingFileStaysMissing()
{
    const QString rc = home.filePath(".tcshrc");
    // A missing file is not created.
    QVERIFY(!editStartupFile(rc, bin, "source", "csh"));
    QVERIFY(!QFile::exists(rc));
    QVERIFY(!QFile::exists(rc + ".back"));
    QVERIFY(!QFile::exists(rc + ".temp"));
    // A dangling link is no file either.
    QVERIFY(QFile::link(home.filePath("nowhere"), rc));
    QVERIFY(!editStartupFile(rc, bin, "source", "csh"));
    // The link is neither followed into a new target nor replaced by a regular file.
    QVERIFY(QFileInfo(rc).isSymLink());
    QVERIFY(!QFile::exists(home.filePath("nowhere")));
}

void tst_RcFile::modeKept()
{
    const QString rc = home.filePath(".zprofile");
    QVERIFY(writeFile(rc, "secret=1\n"));
    const auto privateMode = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    // Owner read and write only. Both the edited file and its backup must end up with this mode.
    QVERIFY(QFile::setPermissions(rc, privateMode));
    const QFileDevice::Permissions before = QFile::permissions(rc);
    QVERIFY(editStartupFile(rc, bin, ".", "sh"));
    QCOMPARE(QFile::permissions(rc), before);
    QCOMPARE(QFile::permissions(rc + ".back"), before);
}

void tst_RcFile::symlinkEditedThroughLink()
{
    QVERIFY(QDir(home.path()).mkpath("dotfiles"));
    const QString target = home.filePath("dotfiles/zshrc");
    const QString rc = home.filePath(".zshrc");
    QVERIFY(writeFile(target, "a=1\n"));
    // The link is relative and is resolved from the directory that holds it, so it points into
    // home/dotfiles.
    QVERIFY(QFile::link("dotfiles/zshrc", rc));
    QVERIFY(editStartupFile(rc, bin, ".", "sh"));
    QVERIFY(QFileInfo(rc).isSymLink());
    // The edit goes through the link to its target, and the link stays a link.
    QCOMPARE(readFileOrMissing(target), "a=1\n" + comment + shLine);
    QVERIFY(!QFileInfo(rc + ".back").isSymLink());
    // The backup is a regular file with the old contents, not a copy of the link.
    QCOMPARE(readFileOrMissing(rc + ".back"), QByteArray("a=1\n"));
}

void tst_RcFile::quoteInInstallationPath()
{
    // The set-up line stays one word for the shell when the path holds a quote.
    const QString rc = home.filePath(".bash_profile");
    QVERIFY(writeFile(rc, ""));
    QVERIFY(editStartupFile(rc, "/opt/it's/morv-9/bin", ".", "sh"));
    // A quote in the path is written as '\'': close the quote, add an escaped quote, open it
    // again. So "/opt/it's" becomes '/opt/it'\''s/…' and stays one word.
    QCOMPARE(readFileOrMissing(rc), comment + ". '/opt/it'\\''s/morv-9/bin/morv.setup-sh'\n");
}

void tst_RcFile::fullDiskLeavesFileAlone_data()
{
    QTest::addColumn<bool>("roomForBackup"); // the disk fills after the backup is written
    QTest::newRow("no room for the backup") << false;
    QTest::newRow("room for the backup, none for the edited file") << true;
}

// A start-up file on a full disk stays as it was, and the failure is named with its cause.
void tst_RcFile::fullDiskLeavesFileAlone()
{
    QFETCH(bool, roomForBackup);
    QTemporaryDir work;
    const QString disk = work.filePath("home");
    // A 64 KiB file system is mounted at disk. Where it cannot be mounted, the test is skipped
    // with SmallDisk's reason.
    const SmallDisk small(disk, 64 * 1024);
    if (!small.isMounted())
        QSKIP(small.skipReason());
    const QString rc = disk + "/.bashrc";
    QByteArray before;
    // About 3000 bytes: one copy fits in the 4096 bytes freed below, two do not.
    for (int i = 0; before.size() < 3000; ++i)
        before += "export SETTING_" + QByteArray::number(i) + "=value\n";
    QVERIFY(writeFile(rc, before));
    if (roomForBackup) {
        // Room for one more file of this size, less than for two.
        fillUp(disk + "/filler");
        // Shrinking the filler by 4096 bytes gives back room for one file of this size, the
        // backup, but not for the edited file as well.
        QVERIFY(QFile::resize(disk + "/filler", QFileInfo(disk + "/filler").size() - 4096));
    } else {
        // No room at all, so the backup is the first write to fail.
        fillUp(disk + "/filler");
    }

    QString failure;
    QVERIFY(!editStartupFile(rc, bin, ".", "sh", &failure));
    QCOMPARE(readFileOrMissing(rc), before);
    // Without room, the backup write fails and is named. With room, the backup succeeds and
    // writing the edited file fails; the message names the file's own path, not the work file. The
    // reason is the system's text for a full device.
    const QString failed = roomForBackup ? rc : rc + ".back";
    QCOMPARE(failure, "Cannot write file '" + failed + "': No space left on device");
    if (roomForBackup)
        QCOMPARE(readFileOrMissing(rc + ".back"), before);
    // No work file is left behind.
    QStringList left = QDir(disk).entryList(QDir::Files | QDir::Hidden);
    // A backup may or may not be present, so it is dropped from the listing. Any name beyond the
    // two expected ones would be a work file left behind.
    left.removeAll(".bashrc.back");
    QCOMPARE(left, QStringList({".bashrc", "filler"}));
}

QTEST_GUILESS_MAIN(tst_RcFile)
#include "tst_rcfile.moc"
