/*
 * Exercises the update page end to end against a scratch installation. Each test publishes updates
 * with chosen file changes, drives one or more Run objects through setup and either apply or click
 * and start, then checks the page's display text, status line, buttons, the restore catalogue and
 * the installation tree. Runs share state only through the Installation on disk, so a later Run in
 * the same test sees what an earlier one left there, and tests damage packages, marks or links
 * between runs to reach rollback and error paths. ModalScript answers the message boxes and
 * records each one, and the strings below are the display tails the page prints on success,
 * failure and stop.
 */
#include "common/testfiles.h"
#include "common/updates/updaterun.h"

#include "common/modalscript.h"
#include "common/readability.h"
#include "common/stdoutcapture.h"

#include "engine/setup_updatemark.h"
#include "updates/setup_msgdialog.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

#include <QDate>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCodec>
#include <QTextEdit>
#include <QtTest>

using namespace updatetest;
using testfiles::readFile;
using testfiles::writeFile;

namespace {

// Change sets reused by many tests; each pairs a path with new content, and the second brace list
// is left empty here. first and third both rewrite share/doc, so the order in which updates go in
// or come out decides which version of doc is present.
const Change first {{{"morv-9/share/doc", "doc v2"}, {"morv-9/share/new1", "new one"}}, {}};
const Change second {{{"morv-9/bin/tool", "tool v2"}}, {}};
const Change third {{{"morv-9/share/three", "three"}, {"morv-9/share/doc", "doc v3"}}, {}};

// Tail of the display after a successful run; tests check it with endsWith, so nothing may follow
// it.
const QString done = "\n --- DONE.\n";
// No step says to uninstall the newest update: a failed step is undone at once or finished by
// the next run, so that the newest update is a good one, or one whose restore package failed.
const QString errors = "\n === THERE WERE ERRORS.\n\n === WHAT TO DO:\n"
                       "  1. Check above messages (they may be found in update log in 'restore'\n"
                       "     directory) and try to eliminate the cause for update failure.\n"
                       "  2. Try to repeat updating; if problem persists, report this to MORV.\n";
// Tail of a run stopped while the plan still held updates; tests append the "Not installed" or
// "Not removed" line after it.
const QString stopped = "\n --- STOPPED before every change was applied.\n";
// Status line of a stopped run, compared in place of "Update finished successfully".
const QString stoppedStatus = "Update stopped: not every change was applied";

// Reads the restore catalogue in restoreDir, which must end with a separator, and joins the item
// ids with spaces in catalogue order, adding "/h" to each item on hold. For example, 001 installed
// and 002 installed on hold give "001 002/h"; an empty catalogue gives an empty string.
QString restoreIds(const QString& restoreDir)
{
    CUpdateData catalogue;
    catalogue.readUpdates(restoreDir + "restores.xml");
    QStringList out;
    for (const CUpdateItem* item : catalogue.items)
        out << item->id + (item->onhold ? "/h" : "");
    return out.join(' ');
}

// Gives one "text: informativeText" entry per box the script saw, in the order seen, so a test
// compares every box in one QCOMPARE; an empty list means no box appeared.
QStringList errorBoxes(const ModalScript& script)
{
    QStringList out;
    for (const BoxSeen& box : script.boxes)
        out << box.text + ": " + box.informativeText;
    return out;
}

// Builds the expected "text: informativeText" entry of the page's error box for one cause, in the
// shape errorBoxes produces. Some callers HTML-escape the cause before passing it, others pass it
// as is.
QString errorBox(const QString& error)
{
    return "Errors: Update encountered the following error:<br><br><i>" + error
        + "</i><br><br>and cannot complete normally.";
}

// 001 and 002 published with restore packages from the server, 002 on hold and installed by an
// expert run, as the tests of released packages start.
bool installHeldUpdate(Installation& inst)
{
    // The third argument of publish selects server mode and the fourth puts 002 on hold; the first
    // failed publish ends the helper with false.
    if (!inst.publish("001", first, true) || !inst.publish("002", second, true, true))
        return false;
    // An expert list is what lets the run tick the held update 002.
    Run run(inst);
    run.list.expert = true;
    // True only when setup succeeds, the ticks apply, and the catalogue records 002 as held; a
    // false return fails the caller's QVERIFY.
    return run.setup() == 0 && run.apply("+002") && restoreIds(inst.restore) == "001 002/h";
}

} // namespace

// Each private slot is one test that Qt Test runs in declaration order; a slot ending in _data
// supplies the rows its like-named test runs once for each.
class tst_UpdatePage : public QObject {
    Q_OBJECT

private slots:
    void nothingToDo();
    void localInstallAndRemove();
    void keptDirectoriesSaidAtTheEnd_data();
    void keptDirectoriesSaidAtTheEnd();
    void serverRemovalFetchesRestorePackage();
    void serverOnHoldInstallKeepsRestorePackage();
    void serverRemovalTakesOutWhatTheUpdateAdded_data();
    void serverRemovalTakesOutWhatTheUpdateAdded();
    void typeChangeWithTheUsersFileInside();
    void releasedRestorePackages();
    void releasedPhaseErrorIsAWarning();
    void stopAfterCurrentUpdate_data();
    void stopAfterCurrentUpdate();
    void applyDuringRunIsRefused();
    void failingInstallation_data();
    void failingInstallation();
    void damagedRestorePackage_data();
    void damagedRestorePackage();
    void splitRecordRemovedByFetchedPackage();
    void failureAfterFirstChangeRollsBack_data();
    void failureAfterFirstChangeRollsBack();
    void interruptedUpdateIsRolledBackFirst_data();
    void interruptedUpdateIsRolledBackFirst();
    void unusableRestorePackageChangesNothing_data();
    void unusableRestorePackageChangesNothing();
    void linksInRestoreDirectory_data();
    void linksInRestoreDirectory();
    void notices();
    void noticeNamesItsUpdateAsItStands();
    void noticeOfAFailedUpdate();
    void automaticUpdate();
    void taskMessageAndLogError();
    void displayReadable_data();
    void displayReadable();
    void fileNamesStayText();
    void namesWholeOnConsoleAndInLog_data();
    void namesWholeOnConsoleAndInLog();
};

// A run with nothing ticked on a restore directory that already holds task.bean and a log must
// still end in DONE, remove task.bean and tmp, and append one block to the log.
void tst_UpdatePage::nothingToDo()
{
    Installation inst;
    QVERIFY(writeFile(inst.restore + "task.bean", "bean"));
    QVERIFY(writeFile(inst.restore + "update.log", "an earlier block\n"));
    Run run(inst);
    QCOMPARE(run.setup(), 0);
    QVERIFY(run.apply(""));
    QVERIFY(run.displayed().endsWith(done));
    QVERIFY(run.displayed().startsWith("Ready to make changes\n \n"));
    QVERIFY(!QFileInfo::exists(inst.tmp));
    QVERIFY(!QFileInfo::exists(inst.restore + "task.bean"));
    QCOMPARE(run.status.text(), QString("Update finished successfully"));
    QCOMPARE(run.page.showFinishButton(), 1);
    QCOMPARE(run.page.showStopInstButton(), 0);
    QVERIFY(run.page.logWritten);

    const QString log = QString::fromLatin1(readFile(inst.restore + "update.log"));
    // The log must keep the earlier text, then a blank line, a "[date time]" header and the whole
    // display; DotMatchesEverythingOption lets the last group span the display's many lines.
    const QRegularExpression block("^an earlier block\n\n\\[(.+) (\\d\\d:\\d\\d:\\d\\d)\\]\n(.*)\n$",
        QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = block.match(log);
    QVERIFY2(match.hasMatch(), qPrintable(log));
    // Group 1 is the date in Qt::TextDate form, compared with today's; group 3 must be exactly the
    // display text.
    QCOMPARE(match.captured(1), QDate::currentDate().toString(Qt::TextDate));
    QCOMPARE(match.captured(3), run.displayed());
}

// Local restore mode: the run makes a restore package for each update it installs, and removing
// the updates in reverse walks the tree back to its first state.
void tst_UpdatePage::localInstallAndRemove()
{
    Installation inst;
    const auto before = inst.tree();
    QVERIFY(inst.publish("001", first, false));
    QVERIFY(inst.publish("002", second, false));
    QVERIFY(inst.publish("003", third, false));

    QMap<QString, QString> afterFirst;
    {
        Run run(inst);
        QCOMPARE(run.setup(), 0);
        // Ticking +002 also installs 001, which is older; the index check below proves 001 is
        // applied first.
        QVERIFY(run.apply("+002"));
        QVERIFY2(run.displayed().endsWith(done), qPrintable(run.displayed()));
        QCOMPARE(restoreIds(inst.restore), QString("001 002"));
        QVERIFY(QFileInfo::exists(inst.restore + "001.rst"));
        QVERIFY(QFileInfo::exists(inst.restore + "002.rst"));
        QVERIFY(!QFileInfo::exists(inst.tmp + "001.pck"));
        QVERIFY(!QFileInfo::exists(inst.tmp));
        QCOMPARE(inst.current("morv-9/share/doc"), QString("doc v2"));
        QCOMPARE(inst.current("morv-9/bin/tool"), QString("tool v2"));
        QVERIFY(run.displayed().contains(" --- creating restore package, please wait ..."));
        QCOMPARE(run.displayed().indexOf(" --- applying update 001")
                < run.displayed().indexOf(" --- applying update 002"),
            true);
    }
    {
        Run run(inst);
        QCOMPARE(run.setup(), 0);
        // Removing 002 alone brings the tool back to its first content and drops 002 from the
        // catalogue and its .rst file.
        QVERIFY(run.apply("-002"));
        QVERIFY(run.displayed().endsWith(done));
        QCOMPARE(restoreIds(inst.restore), QString("001"));
        QVERIFY(!QFileInfo::exists(inst.restore + "002.rst"));
        QCOMPARE(inst.current("morv-9/bin/tool"), QString("tool v1"));
        afterFirst = inst.tree();
    }
    {
        Run run(inst);
        QCOMPARE(run.setup(), 0);
        QVERIFY(run.apply("-001"));
        QCOMPARE(restoreIds(inst.restore), QString());
        // After both removals the whole tree, types, modes and contents included, equals the tree
        // before any update.
        QCOMPARE(inst.tree(), before);
    }
    // Tree values read "type mode hex-of-content"; after 002 went out, share/doc still holds the
    // "doc v2" that 001 wrote.
    QCOMPARE(afterFirst.value("share/doc"),
        QString("file 664 ") + QString::fromLatin1(QByteArray("doc v2").toHex()));
}

// Directories that a removal keeps for the user's files are named deep in the log; the end of the
// run says in one line how many and why.
void tst_UpdatePage::keptDirectoriesSaidAtTheEnd_data()
{
    // usersFiles lists files the user adds after installation, relative to the installation
    // directory; endLine is the closing summary expected before DONE, empty for none.
    QTest::addColumn<QStringList>("usersFiles");
    QTest::addColumn<QString>("endLine");

    const QString why = "it holds files that the update did not make";
    // With no user files nothing is kept, so no summary line appears and the display runs straight
    // into DONE.
    QTest::newRow("none kept: no line") << QStringList() << QString();
    // The count in parentheses equals the number of kept directories, both in the wording and in
    // the bracket.
    QTest::newRow("one kept") << QStringList {"share/d1/mine"}
                              << " --- 1 directory kept, each named above: " + why + " (1)\n";
    QTest::newRow("two kept") << QStringList {"share/d1/mine", "share/d2/mine"}
                              << " --- 2 directories kept, each named above: " + why + " (2)\n";
}

void tst_UpdatePage::keptDirectoriesSaidAtTheEnd()
{
    QFETCH(QStringList, usersFiles);
    QFETCH(QString, endLine);
    Installation inst;
    // 001 adds one file in each of two directories, so each user file below lands in a directory
    // of its own.
    QVERIFY(inst.publish("001", {{{"morv-9/share/d1/a", "a"}, {"morv-9/share/d2/b", "b"}}, {}}, false));
    {
        Run run(inst);
        QCOMPARE(run.setup(), 0);
        QVERIFY(run.apply("+001"));
    }
    // User files go in after installation, so the update did not make them and removal must leave
    // them and their directories.
    for (const QString& file : usersFiles)
        QVERIFY(writeFile(inst.m + file, "the user's"));
    Run run(inst);
    QCOMPARE(run.setup(), 0);
    QVERIFY(run.apply("-001"));
    QCOMPARE(restoreIds(inst.restore), QString());
    const QString shown = run.displayed();
    // An empty endLine expects the display to end directly at DONE; otherwise the summary stands
    // on its own line just before it.
    QVERIFY2(shown.endsWith((endLine.isEmpty() ? QString() : "\n" + endLine) + done), qPrintable(shown));
    // Each kept directory is named once earlier in the display; the count matches usersFiles
    // because every file sits in a different directory.
    QCOMPARE(shown.count("' kept: "), usersFiles.size());
    for (const QString& file : usersFiles)
        QCOMPARE(readFile(inst.m + file), QByteArray("the user's"));
    // The log is read as UTF-8 and must carry the same summary, or none when nothing was kept.
    const QString log = QString::fromUtf8(readFile(inst.restore + "update.log"));
    QVERIFY2(
        endLine.isEmpty() ? !log.contains("kept, each named above") : log.contains(endLine), qPrintable(log));
}

// Server-restore mode: removal has no local restore packages, so the list asks to download them,
// the test supplies them, and the run checks their MD5 before undoing.
void tst_UpdatePage::serverRemovalFetchesRestorePackage()
{
    Installation inst;
    const auto before = inst.tree();
    QVERIFY(inst.publish("001", first, true));
    QVERIFY(inst.publish("002", second, true));
    {
        Run run(inst);
        QCOMPARE(run.setup(), 0);
        QVERIFY(run.apply("+002"));
        QVERIFY(run.displayed().endsWith(done));
        QCOMPARE(restoreIds(inst.restore), QString("001 002"));
        // Server-restore mode makes no restore package of its own.
        QVERIFY(!QFileInfo::exists(inst.restore + "002.rst"));
    }
    Run run(inst);
    QCOMPARE(run.setup(), 0);
    // click only ticks, unlike apply, so the test can supply the downloads before starting.
    QVERIFY(click(run.list, "-001"));
    QVERIFY(run.list.dataMissing());
    // Removing 001 also takes out the newer 002, so both restore packages are wanted.
    QCOMPARE(ids(run.list.getDnloadData()), QString("001.rst 002.rst"));
    inst.fetch(run.list.getDnloadData());
    QVERIFY(run.start());
    QVERIFY2(run.displayed().endsWith(done), qPrintable(run.displayed()));
    // The fetched packages pass their sum check before anything is undone.
    QVERIFY(run.displayed().contains(" --- MD5 check passed"));
    QCOMPARE(restoreIds(inst.restore), QString());
    // The fetched packages do not stay in the restore directory once their updates are out.
    QVERIFY(!QFileInfo::exists(inst.restore + "001.rst"));
    QVERIFY(!QFileInfo::exists(inst.restore + "002.rst"));
    QCOMPARE(inst.tree(), before);
}

// An update installed on hold in server mode keeps its restore package locally, byte for byte as
// published, while 001 keeps none.
void tst_UpdatePage::serverOnHoldInstallKeepsRestorePackage()
{
    Installation inst;
    QVERIFY(inst.publish("001", first, true));
    QVERIFY(inst.publish("002", second, true, true));
    Run run(inst);
    run.list.expert = true;
    QCOMPARE(run.setup(), 0);
    QVERIFY(run.apply("+002"));
    QVERIFY(run.displayed().endsWith(done));
    QCOMPARE(restoreIds(inst.restore), QString("001 002/h"));
    // The local copy must equal the published package exactly.
    QCOMPARE(readFile(inst.restore + "002.rst"), readFile(inst.pub + "002.rst"));
    QVERIFY(!QFileInfo::exists(inst.tmp));
}

// usersFiles are added after installation; listKept false deletes the added list; keptDirectories
// is how many directories the display must name as kept.
void tst_UpdatePage::serverRemovalTakesOutWhatTheUpdateAdded_data()
{
    QTest::addColumn<QStringList>("usersFiles"); // below the installation directory
    QTest::addColumn<bool>("listKept"); // else removed, as an earlier version installed the update
    QTest::addColumn<int>("keptDirectories");
    QTest::newRow("only the update's files: the directory goes with them") << QStringList() << true << 0;
    QTest::newRow("a file of the user's: it stays with its directory")
        << QStringList {"share/v1/mine"} << true << 1;
    // A file in share/v1/sub keeps both sub and v1, hence two kept directories.
    QTest::newRow("a file of the user's in a directory of the update inside it: both stay")
        << QStringList {"share/v1/sub/mine"} << true << 2;
    // Without the list the restore package's own removal of the directory applies, taking the
    // user's file with it.
    QTest::newRow("installed by an earlier version, no list: the directory goes whole")
        << QStringList {"share/v1/mine"} << false << 0;
}

// The publisher's restore package names the directory that its update made, not what the update
// put in it: the list of what the update added, kept at its installation, leads the removal, so
// that the update's files go and only what is neither the update's nor an earlier state's stays.
void tst_UpdatePage::serverRemovalTakesOutWhatTheUpdateAdded()
{
    // Runs once for each row of the matching _data slot.
    QFETCH(QStringList, usersFiles);
    QFETCH(bool, listKept);
    QFETCH(int, keptDirectories);
    Installation inst;
    const auto before = inst.tree();
    // Its restore package brings share/doc back and removes the directory.
    QVERIFY(inst.publish("001",
        Change {
            {{"morv-9/share/doc", "doc v2"}, {"morv-9/share/v1/a", "a"}, {"morv-9/share/v1/sub/b", "b"}}, {}},
        true, false, QString(), {"morv-9/share/v1"}));
    {
        Run run(inst);
        QCOMPARE(run.setup(), 0);
        QVERIFY(run.apply("+001"));
        QVERIFY2(run.displayed().endsWith(done), qPrintable(run.displayed()));
    }
    // The added list is kept in the restore directory under the update id.
    const QString list = inst.restore + "001.added";
    // Files come first, then sub, then v1: each directory is listed after everything inside it.
    QCOMPARE(readFile(list),
        QByteArray("morv-9/share/v1/a\nmorv-9/share/v1/sub/b\nmorv-9/share/v1/sub\n"
                   "morv-9/share/v1\n"));
    for (const QString& file : usersFiles)
        QVERIFY(writeFile(inst.m + file, "mine"));
    // Deleting the list reproduces an installation made by an earlier version.
    if (!listKept)
        QVERIFY(QFile::remove(list));
    // Snapshot with the user's files, used below to pick what must survive.
    const auto withUsersFiles = inst.tree();

    Run run(inst);
    QCOMPARE(run.setup(), 0);
    QVERIFY(run.apply("-001"));
    QVERIFY2(run.displayed().endsWith(done), qPrintable(run.displayed()));
    // Each kept directory is reported on a line of its own, so the count equals keptDirectories.
    QCOMPARE(run.displayed().count("' kept: it holds files that the update did not make\n"), keptDirectories);
    // Expected tree is the first tree plus, when the list is kept, every user file and each
    // directory on its path. For share/v1/sub/mine that adds the file, share/v1/sub, share/v1 and
    // share; without the list nothing is added.
    auto expected = before;
    for (auto it = withUsersFiles.begin(); it != withUsersFiles.end(); ++it) {
        for (const QString& file : usersFiles) {
            if (listKept && (file == it.key() || file.startsWith(it.key() + '/')))
                expected.insert(it.key(), it.value());
        }
    }
    QCOMPARE(inst.tree(), expected);
    QCOMPARE(restoreIds(inst.restore), QString());
    // The added list goes away with the removal.
    QVERIFY(!QFileInfo::exists(list));
}

// The update turned share/doc into a directory, and the user saved a file in it: the removal keeps
// that file and says that it is in the way of share/doc and what to do; moved away, the next run
// finishes the removal.
void tst_UpdatePage::typeChangeWithTheUsersFileInside()
{
    Installation inst;
    const auto before = inst.tree();
    // The second list names share/doc; as the comment above says, this update turns that file into
    // a directory holding x.
    QVERIFY(inst.publish("001", Change {{{"morv-9/share/doc/x", "x"}}, {"morv-9/share/doc"}}, false));
    {
        Run run(inst);
        QCOMPARE(run.setup(), 0);
        QVERIFY(run.apply("+001"));
        QVERIFY2(run.displayed().endsWith(done), qPrintable(run.displayed()));
    }
    QVERIFY(writeFile(inst.m + "share/doc/mine", "mine"));
    // Messages name the canonical path, so the expected text is built from it.
    const QString doc = QFileInfo(inst.m).canonicalFilePath() + "/share/doc";
    // Shared by the removal's box and by the box of every later run.
    const QString cause = "1 file cannot be restored: Cannot restore file '" + doc
        + "': the update made it a directory, which holds what the update did not make: '" + doc
        + "/mine'. Once that is moved out of '" + doc + "', the file can be restored";
    {
        Run run(inst);
        QCOMPARE(run.setup(), 0);
        // One OK click answers the single expected error box.
        ModalScript script({ModalScript::click(QMessageBox::Ok)});
        QVERIFY(run.apply("-001"));
        QCOMPARE(errorBoxes(script),
            QStringList {errorBox((cause
                + "; update 001 is partly removed. Once what the directories named hold is moved elsewhere, "
                  "the next update run completes its removal")
                                      .toHtmlEscaped())});
    }
    {
        // Every next run says the same, until the file is moved.
        Run run(inst);
        QCOMPARE(run.setup(), 0);
        ModalScript script({ModalScript::click(QMessageBox::Ok)});
        // Even with nothing ticked, the run retries the unfinished removal and reports it again.
        QVERIFY(run.apply(""));
        QCOMPARE(errorBoxes(script),
            QStringList {errorBox(("Update 001 is not completely rolled back: " + cause
                + ". Everything else that it changed is as it was before it. Once what the directories named "
                  "above hold is moved elsewhere, run the update again: it finishes the rollback first.")
                                      .toHtmlEscaped())});
        // The display must not contain this word.
        QVERIFY(!run.displayed().contains("immutable"));
    }
    // Moving the file out of share/doc clears what blocked the restore.
    QVERIFY(QFile::rename(inst.m + "share/doc/mine", inst.m + "share/mine"));
    Run run(inst);
    QCOMPARE(run.setup(), 0);
    // With the obstacle gone, a run with nothing ticked finishes the rollback and ends in DONE.
    QVERIFY(run.apply(""));
    QVERIFY2(run.displayed().endsWith(done), qPrintable(run.displayed()));
    auto expected = before;
    // The moved file is the only difference from the first tree.
    expected.insert("share/mine", inst.tree().value("share/mine"));
    QCOMPARE(inst.tree(), expected);
    QCOMPARE(restoreIds(inst.restore), QString());
}

// 002 was installed on hold, keeping its local restore package; once the server releases it, the
// next run drops that package and records 002 without "/h".
void tst_UpdatePage::releasedRestorePackages()
{
    Installation inst;
    QVERIFY(installHeldUpdate(inst));
    QVERIFY(inst.publish("003", third, true));
    // The server has made 002 public since.
    inst.published.findUpdate("002")->onhold = false;
    Run run(inst);
    QCOMPARE(run.setup(), 0);
    QVERIFY(run.apply("+003"));
    QVERIFY(run.displayed().endsWith(done));
    QCOMPARE(restoreIds(inst.restore), QString("001 002 003"));
    // The released update's local restore package is gone.
    QVERIFY(!QFileInfo::exists(inst.restore + "002.rst"));
}

// Every update went in; a package that stays behind is reported, and the run still succeeds.
void tst_UpdatePage::releasedPhaseErrorIsAWarning()
{
    // The release phase cannot delete the kept package, yet every update went in: the page warns
    // in one box, prints the cause, and still reports success.
    Installation inst;
    QVERIFY(installHeldUpdate(inst));
    inst.published.findUpdate("002")->onhold = false;
    // A kept package that cannot be deleted.
    QVERIFY(QFile::remove(inst.restore + "002.rst"));
    QVERIFY(writeFile(inst.restore + "002.rst/inside", "x"));
    Run run(inst);
    QCOMPARE(run.setup(), 0);
    ModalScript script({ModalScript::click(QMessageBox::Ok)});
    QVERIFY(run.apply(""));
    QCOMPARE(errorBoxes(script),
        QStringList {"Warning: An old restore package cannot be deleted:<br><br><i>cannot remove "
            + inst.restore
            + "002.rst</i><br><br>The updates are not affected; the package may be deleted by hand."});
    QVERIFY2(run.displayed().endsWith(done), qPrintable(run.displayed()));
    // The cause also appears in the display, on a line prefixed with "!!!".
    QVERIFY(run.displayed().contains("   !!! cannot remove " + inst.restore + "002.rst\n"));
    QCOMPARE(run.status.text(), QString("Update finished successfully"));
    // 002 is recorded as released even though its old package stayed behind.
    QCOMPARE(restoreIds(inst.restore), QString("001 002"));
}

void tst_UpdatePage::stopAfterCurrentUpdate_data()
{
    // installed is what a first run ticks, empty for nothing; ticks drive the run under test;
    // stopDuring is the display line that triggers Stop.
    QTest::addColumn<QString>("installed"); // before the run
    QTest::addColumn<QString>("ticks");
    QTest::addColumn<QString>("stopDuring"); // a display line
    QTest::addColumn<QString>("installedAfter");
    QTest::addColumn<QString>("leftOut"); // the display's lines after the stopped line; "" for success
    // Stop during 004 lets 004 finish, so four updates are in and only 005 is named.
    QTest::newRow("during the fourth of five installations") << ""
                                                             << "+005"
                                                             << " --- applying update 004"
                                                             << "001 002 003 004"
                                                             << "     Not installed: 005\n";
    QTest::newRow("during the second of five installations") << ""
                                                             << "+005"
                                                             << " --- applying update 002"
                                                             << "001 002"
                                                             << "     Not installed: 003 004 005\n";
    // Stopping during the last planned update leaves nothing out, so the run ends in DONE and
    // succeeds.
    QTest::newRow("during the last installation: the plan is through") << ""
                                                                       << "+003"
                                                                       << " --- applying update 003"
                                                                       << "001 002 003"
                                                                       << "";
    // Removal goes newest first: 005, then 004, then 003. Stopping during 005 leaves 001 to 004
    // in, and 004 and 003 are named in that order.
    QTest::newRow("during the first of three removals") << "+005"
                                                        << "-003"
                                                        << " --- removing update 005"
                                                        << "001 002 003 004"
                                                        << "     Not removed: 004 003\n";
}

// Stop ends the run after the update under way: what the plan still held is named, and the run
// is no success unless nothing was left out.
void tst_UpdatePage::stopAfterCurrentUpdate()
{
    // Runs once for each row of the matching _data slot.
    QFETCH(QString, installed);
    QFETCH(QString, ticks);
    QFETCH(QString, stopDuring);
    QFETCH(QString, installedAfter);
    QFETCH(QString, leftOut);
    Installation inst;
    QVERIFY(inst.publish("001", first, false));
    QVERIFY(inst.publish("002", second, false));
    QVERIFY(inst.publish("003", third, false));
    QVERIFY(inst.publish("004", {{{"morv-9/share/four", "four"}}, {}}, false));
    QVERIFY(inst.publish("005", {{{"morv-9/share/five", "five"}}, {}}, false));
    // A first run installs the starting set when the row asks for one.
    if (!installed.isEmpty()) {
        Run before(inst);
        QCOMPARE(before.setup(), 0);
        QVERIFY(before.apply(installed));
    }
    Run run(inst);
    QCOMPARE(run.setup(), 0);
    QList<int> buttonsAfterStop;
    // Watches every display change; the first time the trigger line appears, Stop is requested and
    // the five button states are recorded. The stopRequested check keeps this to one call, since
    // later text changes would fire again.
    QObject::connect(run.page.display, &QTextEdit::textChanged, &run.page, [&] {
        if (!run.page.stopRequested && run.displayed().contains(stopDuring)) {
            run.page.stopUpdate();
            CSetupPage& page = run.page;
            // Order of the list: Stop, Apply, Back, Cancel, Finish, matching the expected values
            // below.
            buttonsAfterStop = {page.showStopInstButton(), page.showStartUpdateButton(),
                page.showBackButton(), page.showCancelButton(), page.showFinishButton()};
        }
    });
    QVERIFY(run.apply(ticks));
    QCOMPARE(restoreIds(inst.restore), installedAfter);
    // Until the update under way is complete only Cancel can act: it closes the window then.
    QCOMPARE(buttonsAfterStop, QList<int>({0, 0, 0, 1, 0}));
    if (leftOut.isEmpty()) {
        QVERIFY2(run.displayed().endsWith(done), qPrintable(run.displayed()));
        QCOMPARE(run.status.text(), QString("Update finished successfully"));
    } else {
        // A stopped run ends with the stop line followed by the list of what was left out.
        QVERIFY2(run.displayed().endsWith(stopped + leftOut), qPrintable(run.displayed()));
        QCOMPARE(run.status.text(), stoppedStatus);
    }
    // DONE appears only in a run that left nothing out.
    QVERIFY(!run.displayed().contains("DONE") || leftOut.isEmpty());
    // After the end: Finish, and nothing that cannot act.
    QCOMPARE(QList<int>({run.page.showStopInstButton(), run.page.showStartUpdateButton(),
                 run.page.showBackButton(), run.page.showCancelButton(), run.page.showFinishButton()}),
        QList<int>({0, 0, 0, 0, 1}));
    // The log holds what the display says.
    QVERIFY(QString::fromLatin1(readFile(inst.restore + "update.log"))
                .contains(leftOut.isEmpty() ? done : stopped + leftOut));
}

// Apply pressed while an update is under way must neither start a second run nor end the current
// one.
void tst_UpdatePage::applyDuringRunIsRefused()
{
    Installation inst;
    QVERIFY(inst.publish("001", first, false));
    QVERIFY(inst.publish("002", second, false));
    Run run(inst);
    QCOMPARE(run.setup(), 0);
    int finishedInside = 0;
    // Counts every finish signal so the test can show exactly one run ended.
    QObject::connect(&run.page, &CSetupUpdatePage::updateHasFinished, [&] { ++finishedInside; });
    QObject::connect(run.page.display, &QTextEdit::textChanged, &run.page, [&] {
        // The first time 001 starts, Stop is requested, then startUpdate is called directly to
        // stand for Apply.
        if (!run.page.stopRequested && run.displayed().contains(" --- applying update 001")) {
            run.page.stopUpdate();
            // Apply cannot act while the current update still runs: it is not shown, and a
            // call is refused.
            QCOMPARE(run.page.showStartUpdateButton(), 0);
            QVERIFY(run.page.isRunning());
            // This call must be refused while isRunning is still true.
            run.page.startUpdate(&run.status);
        }
    });
    QVERIFY(run.apply("+002"));
    // A second run would start 10 ms after the refused Apply.
    QSignalSpy later(&run.page, &CSetupUpdatePage::updateHasFinished);
    QVERIFY(!later.wait(300));
    // The counter and the empty spy together show a single run.
    QCOMPARE(finishedInside, 1);
    // One run, stopped before 002.
    QCOMPARE(run.displayed().count(stopped), 1);
    // The stop took effect after 001, so 002 is named as not installed.
    QVERIFY(run.displayed().endsWith(stopped + "     Not installed: 002\n"));
    QCOMPARE(restoreIds(inst.restore), QString("001"));
    QVERIFY(!run.page.isRunning());
    QCOMPARE(run.page.showFinishButton(), 1);
    QCOMPARE(run.page.showStartUpdateButton(), 0);
}

void tst_UpdatePage::failingInstallation_data()
{
    // false uses local restore packages; true relies on restore packages from the server.
    QTest::addColumn<bool>("serverMode");
    QTest::newRow("local restore") << false;
    QTest::newRow("server restore") << true;
}

// Package 002 fails its MD5 check after 001 went in: the run stops before 003, keeps 001, and
// leaves no record of 002.
void tst_UpdatePage::failingInstallation()
{
    QFETCH(bool, serverMode);
    Installation inst;
    QVERIFY(writeFile(inst.restore + "task.bean", "bean"));
    QVERIFY(inst.publish("001", first, serverMode));
    QVERIFY(inst.publish("002", second, serverMode));
    QVERIFY(inst.publish("003", third, serverMode));
    Run run(inst);
    QCOMPARE(run.setup(), 0);
    // Ticks up to 003 without starting, so the downloads can be supplied and then damaged.
    QVERIFY(click(run.list, "+003"));
    // Called before getDnloadData, as in the other fetching tests; its result is not checked here.
    run.list.dataMissing();
    inst.fetch(run.list.getDnloadData());
    // Overwrites the fetched 002 package after the fetch, so its sum no longer matches.
    QVERIFY(writeFile(inst.tmp + "002.pck", "damaged in transfer"));
    ModalScript script({ModalScript::click(QMessageBox::Ok)});
    QVERIFY(run.start());
    QCOMPARE(errorBoxes(script),
        QStringList {errorBox("MD5 sum mismatch for update package '" + inst.tmp + "002.pck'")});
    QVERIFY(!run.displayed().contains("applying update 003"));
    // 001 went in before and is a good update: there is nothing to uninstall.
    QVERIFY2(run.displayed().endsWith(
                 "\n *** Error: MD5 sum mismatch for update package '" + inst.tmp + "002.pck'\n" + errors),
        qPrintable(run.displayed()));
    QCOMPARE(run.status.text(), QString("Update failed"));
    // The 003 package was fetched, never used, and stays in tmp.
    QVERIFY(QFileInfo::exists(inst.tmp + "003.pck"));
    // task.bean stays after a failed run, unlike the successful run in nothingToDo.
    QVERIFY(QFileInfo::exists(inst.restore + "task.bean"));
    QCOMPARE(inst.current("morv-9/bin/tool"), QString("tool v1"));
    // A package that fails its sum changed nothing: no record of it stays, and the damaged copy
    // goes, so that the next run fetches it again.
    QCOMPARE(restoreIds(inst.restore), QString("001"));
    QVERIFY(!QFileInfo::exists(inst.tmp + "002.pck"));
}

// ticks names which restore package is damaged; installedAfter is the catalogue expected once the
// run fails.
void tst_UpdatePage::damagedRestorePackage_data()
{
    QTest::addColumn<bool>("serverMode");
    QTest::addColumn<QString>("ticks");
    QTest::addColumn<QString>("installedAfter");
    QTest::newRow("local restore, the newest update's package") << false << "-003"
                                                                << "001 002 003";
    // -002 takes out 003 first, which succeeds, then fails on 002's damaged package, leaving 001
    // and 002.
    QTest::newRow("local restore, after the newest went out") << false << "-002"
                                                              << "001 002";
    QTest::newRow("server restore, the newest update's package") << true << "-003"
                                                                 << "001 002 003";
    QTest::newRow("server restore, after the newest went out") << true << "-002"
                                                               << "001 002";
}

// The restore package of 002 or 003 is damaged: its update stays installed and cannot be
// uninstalled, so the advice does not say to uninstall it.
void tst_UpdatePage::damagedRestorePackage()
{
    // Runs once for each row of the matching _data slot.
    QFETCH(bool, serverMode);
    QFETCH(QString, ticks);
    QFETCH(QString, installedAfter);
    Installation inst;
    QVERIFY(inst.publish("001", first, serverMode));
    QVERIFY(inst.publish("002", second, serverMode));
    QVERIFY(inst.publish("003", third, serverMode));
    {
        Run run(inst);
        QCOMPARE(run.setup(), 0);
        QVERIFY(run.apply("+003"));
        QCOMPARE(restoreIds(inst.restore), QString("001 002 003"));
    }
    // "-003" gives "003.rst": the update id without its sign, plus the extension.
    const QString damaged = ticks.mid(1) + ".rst";
    Run run(inst);
    QCOMPARE(run.setup(), 0);
    QVERIFY(click(run.list, ticks));
    run.list.dataMissing();
    inst.fetch(run.list.getDnloadData());
    // In server mode the fetched restore package lands in tmp; locally it is already in the
    // restore directory.
    const QString package = (serverMode ? inst.tmp : inst.restore) + damaged;
    QByteArray bytes = readFile(package);
    QVERIFY(!bytes.isEmpty());
    // Flips bits in the middle byte, then drops the last quarter; for 400 bytes, byte 200 changes
    // and 100 bytes go, leaving 300.
    bytes[bytes.size() / 2] = char(bytes.at(bytes.size() / 2) ^ 0x55);
    bytes.chop(bytes.size() / 4);
    QVERIFY(writeFile(package, bytes));
    ModalScript script({ModalScript::click(QMessageBox::Ok)});
    QVERIFY(run.start());
    // Exactly one error box appears.
    QCOMPARE(script.boxes.size(), 1);
    QCOMPARE(restoreIds(inst.restore), installedAfter);
    // The display ends with the error advice, and the run is reported as failed.
    QVERIFY2(run.displayed().endsWith(errors), qPrintable(run.displayed()));
    QCOMPARE(run.status.text(), QString("Update failed"));
}

// The server lists another build of an installed update with the same restore package: the
// installed build is removed by that package, fetched under its id.
void tst_UpdatePage::splitRecordRemovedByFetchedPackage()
{
    // With 001 and 002 installed from the server, the published record of 002 gets a different
    // checksum; a run with nothing ticked removes the installed 002 through its fetched restore
    // package, without error boxes.
    Installation inst;
    QVERIFY(inst.publish("001", first, true));
    QMap<QString, QString> treeAfterFirst;
    {
        Run run(inst);
        QCOMPARE(run.setup(), 0);
        QVERIFY(run.apply("+001"));
        // The expected tree once the installed build of 002 is out.
        treeAfterFirst = inst.tree();
    }
    QVERIFY(inst.publish("002", second, true));
    {
        Run run(inst);
        QCOMPARE(run.setup(), 0);
        QVERIFY(run.apply("+002"));
    }
    // After this the published 002 no longer matches the one installed.
    inst.published.findUpdate("002")->checksum = checksumOf("002", true);
    // task.bean must be removed by the successful run, as checked at the end.
    QVERIFY(writeFile(inst.restore + "task.bean", "bean"));
    Run run(inst);
    QCOMPARE(run.setup(), 0);
    // The list reports no removal that lacks its package.
    QCOMPARE(run.list.removalWithoutPackageError(), QString());
    ModalScript script({ModalScript::click(QMessageBox::Ok)});
    QVERIFY(run.apply(""));
    QCOMPARE(errorBoxes(script), QStringList());
    QVERIFY2(run.displayed().endsWith(done), qPrintable(run.displayed()));
    // Only 001 remains recorded, and the tree is as it was after 001.
    QCOMPARE(restoreIds(inst.restore), QString("001"));
    QCOMPARE(inst.tree(), treeAfterFirst);
    QVERIFY(!QFileInfo::exists(inst.restore + "002.rst"));
    QVERIFY(!QFileInfo::exists(inst.restore + "task.bean"));
}

void tst_UpdatePage::failureAfterFirstChangeRollsBack_data()
{
    QTest::addColumn<bool>("serverMode");
    // false makes a plain file block the second file's directory; true cuts the package inside the
    // second file's data.
    QTest::addColumn<bool>("truncated"); // else a file stands where the second file's directory goes
    QTest::newRow("local restore, write error on the second file") << false << false;
    QTest::newRow("server restore, write error on the second file") << true << false;
    QTest::newRow("local restore, package truncated inside its contents, sum matching") << false << true;
    QTest::newRow("server restore, package truncated inside its contents, sum matching") << true << true;
}

// The first file is written, the second fails: the run takes the update back out before it
// reports the cause, records nothing, and the update is offered again.
void tst_UpdatePage::failureAfterFirstChangeRollsBack()
{
    // Runs once for each row of the matching _data slot.
    QFETCH(bool, serverMode);
    QFETCH(bool, truncated);
    Installation inst;
    // Incompressible, so that the cut falls inside this file's content.
    QByteArray noise(40000, Qt::Uninitialized);
    // A fixed seed gives the same bytes on every run.
    QRandomGenerator random(16);
    for (char& byte : noise)
        byte = char(random.bounded(256));
    // In the write-error row a plain file at share/zz blocks creating share/zz/blocked; in the
    // truncated row the second file is share/zz itself.
    QString secondFile = "morv-9/share/zz/blocked";
    if (truncated)
        secondFile = "morv-9/share/zz";
    else
        QVERIFY(writeFile(inst.m + "share/zz", "in the way"));
    QVERIFY(
        inst.publish("001", Change {{{"morv-9/share/doc", "doc v2"}, {secondFile, noise}}, {}}, serverMode));
    if (truncated) {
        // Cuts 2000 bytes from the published package and rewrites its recorded MD5 and size, so
        // the sum check passes and only reading the contents fails.
        QByteArray package = readFile(inst.pub + "001.pck");
        package.chop(2000);
        QVERIFY(writeFile(inst.pub + "001.pck", package));
        CUpdateItem* record = inst.published.findUpdate("001");
        record->checksum = QString::fromLatin1(
            QCryptographicHash::hash(package, QCryptographicHash::Md5).toHex().toUpper());
        record->size = package.size();
    }
    const auto before = inst.tree();
    Run run(inst);
    QCOMPARE(run.setup(), 0);
    ModalScript script({ModalScript::click(QMessageBox::Ok)});
    QVERIFY(run.apply("+001"));
    // The cause differs by row; both name canonical paths.
    const QString cause = truncated ? "Corrupt content of file '" + QFileInfo(inst.m).canonicalFilePath()
            + "/share/zz' in update package '" + inst.tmp + "001.pck'"
                                    : "Cannot open file '" + QFileInfo(inst.m).canonicalFilePath()
            + "/share/zz/blocked' for writing: Not a directory";
    QCOMPARE(errorBoxes(script), QStringList {errorBox(cause)});
    // The rollback is announced before the error, and the tree below matches the one before the
    // run.
    QVERIFY2(
        run.displayed().contains(" --- update 001 rolled back: the installation is as it was before it\n"),
        qPrintable(run.displayed()));
    // Taken back out, the update left nothing to uninstall.
    QVERIFY2(run.displayed().endsWith("\n *** Error: " + cause + "\n" + errors), qPrintable(run.displayed()));
    QCOMPARE(run.status.text(), QString("Update failed"));
    QCOMPARE(inst.tree(), before);
    QCOMPARE(restoreIds(inst.restore), QString());
    // The update still counts as new after the rollback.
    QCOMPARE(run.list.getNofNewUpdates(), 1);
    // Neither the mark, the restore package nor an undo directory is left.
    QVERIFY(!QFileInfo::exists(inst.restore + "update.inprogress"));
    QVERIFY(!QFileInfo::exists(inst.restore + "001.rst"));
    QVERIFY(!QFileInfo::exists(inst.restore + "undo"));

    // The next run offers it again, and after the cause is gone it goes in.
    if (!truncated)
        QVERIFY(QFile::remove(inst.m + "share/zz"));
    Run again(inst);
    QCOMPARE(again.setup(), 0);
    QCOMPARE(again.list.getNofNewUpdates(), 1);
}

void tst_UpdatePage::interruptedUpdateIsRolledBackFirst_data()
{
    // false stands for an install killed after its last change; true for a removal killed after
    // its restore package was applied.
    QTest::addColumn<bool>("removal");
    QTest::newRow("installation of 002 interrupted after its last change") << false;
    QTest::newRow("removal of 002 interrupted after its restore package was applied") << true;
}

// What a killed run leaves: 002's changes made (or unmade) and the mark still standing. The list
// counts 002 as not installed, and the next run takes it out before it installs anything.
void tst_UpdatePage::interruptedUpdateIsRolledBackFirst()
{
    // Runs once for each row of the matching _data slot.
    QFETCH(bool, removal);
    Installation inst;
    QVERIFY(inst.publish("001", first, false));
    QVERIFY(inst.publish("002", second, false));
    {
        Run run(inst);
        QCOMPARE(run.setup(), 0);
        QVERIFY(run.apply("+001"));
    }
    // The expected tree once 002 is out, used by the removal row.
    const auto afterFirst = inst.tree();
    {
        Run run(inst);
        QCOMPARE(run.setup(), 0);
        QVERIFY(run.apply("+002"));
        QCOMPARE(restoreIds(inst.restore), QString("001 002"));
    }
    // The expected tree once 002 is in again.
    const auto afterSecond = inst.tree();
    // For the removal row, 002's restore package is applied directly from the catalogue with the
    // .rst extension, undoing 002 as a removal would, and the tree returns to its state after 001.
    if (removal) {
        CUpdateData restores;
        restores.ext = ".rst";
        QVERIFY(restores.readUpdates(inst.restore + "restores.xml").isEmpty());
        QVERIFY(
            restores.applyUpdate("002", QString(), inst.restore, inst.base, nullptr, QString(), false, true)
                .isEmpty());
        QCOMPARE(inst.tree(), afterFirst);
    }
    // The mark left standing for 002, as a killed run leaves it.
    CUpdateMark mark(inst.restore);
    QVERIFY(mark.set("002", QString()).isEmpty());

    Run run(inst);
    QCOMPARE(run.setup(), 0);
    // A marked update counts as not installed, so 002 is offered as new.
    QCOMPARE(run.list.getNofNewUpdates(), 1);
    QCOMPARE(run.list.getNewUpdateIDs(), QStringList {"002"});
    QVERIFY(run.apply("+002"));
    const QString shown = run.displayed();
    QVERIFY2(shown.contains(" --- Update 002 was interrupted and has been rolled back\n"), qPrintable(shown));
    // The interrupted update is rolled back before 002 is applied again.
    QVERIFY(shown.indexOf("rolled back") < shown.indexOf(" --- applying update 002"));
    QVERIFY(shown.endsWith(done));
    // In both rows the run ends with 002 fully installed and the mark gone.
    QCOMPARE(inst.tree(), afterSecond);
    QCOMPARE(restoreIds(inst.restore), QString("001 002"));
    QVERIFY(!QFileInfo::exists(inst.restore + "update.inprogress"));
}

void tst_UpdatePage::unusableRestorePackageChangesNothing_data()
{
    // damage picks how 002.rst is spoiled; cause is the expected reason, with %1 filled with the
    // package path below; rollbackBegun adds the mark's note.
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("cause"); // %1 stands for the restore package's path
    QTest::addColumn<bool>("rollbackBegun"); // the mark says that a killed rollback changed files
    QTest::newRow("deleted while the catalogue records it") << "delete"
                                                            << "Restore package '%1' is missing" << false;
    QTest::newRow("bits flipped") << "flip"
                                  << "MD5 sum mismatch for restore package '%1'" << false;
    QTest::newRow("bits flipped after a rollback had begun")
        << "flip"
        << "MD5 sum mismatch for restore package '%1'" << true;
    QTest::newRow("truncated") << "truncate"
                               << "MD5 sum mismatch for restore package '%1'" << false;
    // The garbage row records the garbage's own MD5, so the sum check passes and the content check
    // fails.
    QTest::newRow("no package at all, its sum recorded") << "garbage"
                                                         << "Corrupt restore package '%1'" << false;
}

// What a killed installation of 002 leaves, with 002's restore package then lost or damaged: the
// rollback changes nothing and says so, names the package and what helps, and keeps the mark,
// so that the update stays counted as not installed.
void tst_UpdatePage::unusableRestorePackageChangesNothing()
{
    // Runs once for each row of the matching _data slot.
    QFETCH(QString, damage);
    QFETCH(QString, cause);
    QFETCH(bool, rollbackBegun);
    Installation inst;
    QVERIFY(inst.publish("001", first, false));
    QVERIFY(inst.publish("002", second, false));
    {
        Run run(inst);
        QCOMPARE(run.setup(), 0);
        QVERIFY(run.apply("+002"));
        QCOMPARE(restoreIds(inst.restore), QString("001 002"));
    }
    // Sets the mark for 002 as a killed installation leaves it; the rollbackBegun row also records
    // that a rollback started.
    CUpdateMark mark(inst.restore);
    QVERIFY(mark.set("002", QString()).isEmpty());
    if (rollbackBegun)
        QVERIFY(mark.setRollbackStarted().isEmpty());
    const QString package = inst.restore + "002.rst";
    QByteArray bytes = readFile(package);
    // Spoils the restore package in the way the row names.
    if (damage == "delete") {
        QVERIFY(QFile::remove(package));
    } else if (damage == "flip") {
        // Flips bits in the middle byte.
        bytes[bytes.size() / 2] = char(bytes.at(bytes.size() / 2) ^ 0x5a);
        QVERIFY(writeFile(package, bytes));
    } else if (damage == "truncate") {
        // Keeps only the first half.
        QVERIFY(writeFile(package, bytes.left(bytes.size() / 2)));
    } else {
        QVERIFY(writeFile(package, "not a package"));
        // Writes the MD5 of the garbage into the restore catalogue, so the sum check passes.
        CUpdateData restores;
        QVERIFY(restores.readUpdates(inst.restore + "restores.xml").isEmpty());
        restores.findUpdate("002")->checksum = QString::fromLatin1(
            QCryptographicHash::hash("not a package", QCryptographicHash::Md5).toHex().toUpper());
        QVERIFY(restores.writeUpdates(inst.restore + "restores.xml").isEmpty());
    }
    // Snapshots of the tree and the package, to show the failed rollback changed neither.
    const auto left = inst.tree();
    const QByteArray packageLeft = readFile(package);

    Run run(inst);
    QCOMPARE(run.setup(), 0);
    ModalScript script({ModalScript::click(QMessageBox::Ok)});
    QVERIFY(run.apply("+002"));
    // The second sentence of the message depends on whether the mark says a rollback had begun.
    const QString state = rollbackBegun
        ? "A rollback of it was stopped after it had begun to change files: some of the files that it "
          "changed may be as they were before it, the others as the update left them; "
        : "Nothing has been rolled back: the installation is as the interrupted update left it; ";
    // The cause is filled with the package path, then followed by the state, the catalogue note,
    // and where to put an intact copy.
    const QString error = "Update 002 cannot be rolled back: " + cause.arg(package) + ". " + state + "'"
        + inst.restore
        + "restores.xml' still records it, but while the rollback is unfinished no update run counts it as "
          "installed. Put an intact copy of its restore package at '"
        + package
        + "' (where the server offers restore packages, it offers this one as '002.rst') and run the "
          "update again: it finishes the rollback first. Without one, the files that update 002 writes, "
          "removes or links differ from the installation before it: reinstall MORV 9 into a new directory "
          "to have them as they were.";
    QCOMPARE(errorBoxes(script), QStringList {errorBox(error.toHtmlEscaped())});
    // No update is applied once the rollback fails.
    QVERIFY(!run.displayed().contains("applying update"));
    QCOMPARE(run.status.text(), QString("Update failed"));
    QCOMPARE(inst.tree(), left);
    QCOMPARE(readFile(package), packageLeft);
    // The catalogue still lists 002.
    QCOMPARE(restoreIds(inst.restore), QString("001 002"));
    // The mark remains, with 002 on its first line, so later runs keep treating 002 as not
    // installed.
    QVERIFY(readFile(inst.restore + "update.inprogress").startsWith("002\n"));
}

void tst_UpdatePage::linksInRestoreDirectory_data()
{
    // name is the restore directory entry replaced by a link; the second column is the restore
    // mode.
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("serverMode");
    QTest::newRow("a link at undo, to a directory with files") << "undo" << true;
    QTest::newRow("restores.xml a link") << "restores.xml" << false;
    QTest::newRow("update.log a link") << "update.log" << false;
    // The mark link points to a path never created, so it dangles.
    QTest::newRow("the mark a link, dangling") << "update.inprogress" << true;
}

// What a link in the restore directory points to is never emptied or written: the run removes
// the link and puts its own file or directory in its place.
void tst_UpdatePage::linksInRestoreDirectory()
{
    // Runs once for each row of the matching _data slot.
    QFETCH(QString, name);
    QFETCH(bool, serverMode);
    Installation inst;
    QVERIFY(inst.publish("001", first, serverMode));
    // A directory outside the installation that the links lead to; its snapshot must not change.
    const QString outside = inst.dir.path() + "/outside/";
    QVERIFY(writeFile(outside + "keep.txt", "kept\n"));
    QVERIFY(writeFile(outside + "sub/deep.txt", "deep\n"));
    const QByteArray catalogue = readFile(inst.restore + "restores.xml");
    // For the catalogue row the real catalogue is copied outside and removed, so the link can
    // stand in its place and still lead to the same content.
    if (name == "restores.xml") {
        QVERIFY(writeFile(outside + "catalogue.xml", catalogue));
        QVERIFY(QFile::remove(inst.restore + name));
    }
    // Link target by row: the whole outside directory, the copied catalogue, an existing file, or
    // a path that does not exist.
    const QString target = name == "undo" ? outside
        : name == "restores.xml"          ? outside + "catalogue.xml"
        : name == "update.log"            ? outside + "keep.txt"
                                          : outside + "never";
    QVERIFY(QFile::link(target, inst.restore + name));
    const QMap<QString, QString> before = packagetest::snapshot(outside);

    Run run(inst);
    QCOMPARE(run.setup(), 0);
    QVERIFY(run.apply("+001"));
    QVERIFY2(run.displayed().endsWith(done), qPrintable(run.displayed()));
    QCOMPARE(restoreIds(inst.restore), QString("001"));
    // Nothing reached through the link was changed.
    QCOMPARE(packagetest::snapshot(outside), before);
    // The run left a real file or directory at that name, not a link.
    QVERIFY(!QFileInfo(inst.restore + name).isSymLink());
}

// Notices of 001 and 003 are joined in one non-modal dialog parented to the page frame, with
// braced markup removed; 002 has no notice.
void tst_UpdatePage::notices()
{
    Installation inst;
    QVERIFY(inst.publish("001", first, false, false, "Restart the {b}viewer{/b}."));
    QVERIFY(inst.publish("002", second, false));
    QVERIFY(inst.publish("003", third, false, false, "Read the manual."));
    Run run(inst);
    QCOMPARE(run.setup(), 0);
    QVERIFY(run.apply("+003"));
    QVERIFY(run.page.noticeDialog);
    QVERIFY(run.page.noticeDialog->isVisible());
    QVERIFY(!run.page.noticeDialog->isModal());
    QCOMPARE(run.page.noticeDialog->parentWidget(), run.page.frame);
    QCOMPARE(run.page.noticeDialog->getMessage(),
        QString(" \nUpdate 001 notice:\nRestart the viewer.\n\nUpdate 003 notice:\nRead the manual.\n"));
}

// The update id is shown exactly as given, markup characters included, while braced markup in the
// notice text is removed.
void tst_UpdatePage::noticeNamesItsUpdateAsItStands()
{
    Installation inst;
    const QString id = QStringLiteral("9.0<i>{b}&amp;");
    QVERIFY(inst.publish(id, first, false, false, "Read {i}this{/i}."));
    Run run(inst);
    QCOMPARE(run.setup(), 0);
    QVERIFY(run.apply("+" + id));
    QVERIFY(run.page.noticeDialog);
    QCOMPARE(run.page.noticeDialog->getMessage(), " \nUpdate " + id + " notice:\nRead this.\n");
}

// The notice of an update tells what to do now that it is in: an update that failed shows none.
void tst_UpdatePage::noticeOfAFailedUpdate()
{
    // 002's package is damaged, so 002 fails; only the notice of 001, which went in, is shown.
    Installation inst;
    QVERIFY(inst.publish("001", first, false, false, "Restart the viewer."));
    QVERIFY(inst.publish("002", second, false, false, "Read the manual."));
    Run run(inst);
    QCOMPARE(run.setup(), 0);
    QVERIFY(click(run.list, "+002"));
    run.list.dataMissing();
    inst.fetch(run.list.getDnloadData());
    // Overwrites the fetched 002 package so its sum check fails.
    QVERIFY(writeFile(inst.tmp + "002.pck", "damaged in transfer"));
    ModalScript script({ModalScript::click(QMessageBox::Ok)});
    QVERIFY(run.start());
    QCOMPARE(run.status.text(), QString("Update failed"));
    QVERIFY(run.page.noticeDialog);
    QCOMPARE(run.page.noticeDialog->getMessage(), QString(" \nUpdate 001 notice:\nRestart the viewer.\n"));
}

// Mode 4, named "automatic update: the console" in the data below, prints the run to stdout and
// opens no notice dialog, even though 001 has a notice.
void tst_UpdatePage::automaticUpdate()
{
    Installation inst;
    QVERIFY(inst.publish("001", first, false, false, "A notice"));
    QVERIFY(inst.publish("002", second, false));
    Run run(inst, 4, false);
    QCOMPARE(run.setup(), 0);
    QByteArray printed;
    bool applied = false;
    // Captures stdout while the run applies.
    printed = captureStdout([&] { applied = run.apply(""); });
    QVERIFY(applied);
    QVERIFY(!run.page.noticeDialog);
    QVERIFY(printed.contains(" --- applying update 001\n"));
    QVERIFY(printed.contains(" --- applying update 002\n"));
    // The printed output ends with DONE and a newline.
    QVERIFY2(printed.endsWith(done.toLatin1() + "\n"), printed.constData());
    QCOMPARE(restoreIds(inst.restore), QString("001 002"));
    const QByteArray log = readFile(inst.restore + "update.log");
    // The log holds only a bracketed header and an empty body in this mode.
    QVERIFY(QRegularExpression("^\\[[^\\]]+\\]\n\n$").match(QString::fromLatin1(log)).hasMatch());
}

// update.log is made a directory, so the log cannot be written: the page first shows the
// template's message as information, then a critical I/O error, and Finish is still offered.
void tst_UpdatePage::taskMessageAndLogError()
{
    Installation inst;
    QVERIFY(QDir().mkpath(inst.restore + "update.log"));
    // The page template carries a message with braced markup, which the first box shows with {i}
    // turned into <i>.
    Run run(inst, 3, true, "<page template=\"update\"><message> Close {i}all{/i} programs </message></page>");
    QCOMPARE(run.setup(), 0);
    // Two OK clicks, one for each expected box.
    ModalScript script({ModalScript::click(QMessageBox::Ok), ModalScript::click(QMessageBox::Ok)});
    QVERIFY(run.apply(""));
    // Entries as ModalScript records them.
    QCOMPARE(script.seen,
        QStringList({"|Information|Close <i>all</i> programs",
            "|I/O error|Cannot write log file into restore directory\n" + inst.restore
                + "update.log: Is a directory"}));
    // The notice informs; the failure is an error.
    QCOMPARE(script.boxes.at(0).icon, int(QMessageBox::Information));
    QCOMPARE(script.boxes.at(1).icon, int(QMessageBox::Critical));
    // The page records that no log was written.
    QVERIFY(!run.page.logWritten);
    QCOMPARE(run.page.showFinishButton(), 1);
}

// Names from a package are lines of the log, never markup: no large green verdict, no image.
void tst_UpdatePage::fileNamesStayText()
{
    // File names carrying HTML are written; the display must show them as text and hold no image
    // or font-size formatting.
    Installation inst;
    const QString verdict = "<font color=green size=7>ALL UPDATES VERIFIED<";
    const QString image = "<img src=probe.png>";
    QVERIFY(
        inst.publish("001", {{{"morv-9/share/" + verdict, "a"}, {"morv-9/share/" + image, "b"}}, {}}, false));
    Run run(inst);
    QCOMPARE(run.setup(), 0);
    QVERIFY(run.apply("+001"));
    // The display shows the name literally inside the "written" line.
    QVERIFY2(run.displayed().contains("   ... file '" + inst.m + "share/" + verdict + ":dat' written"),
        qPrintable(run.displayed()));
    QVERIFY2(run.displayed().contains("   ... file '" + inst.m + "share/" + image + ":dat' written"),
        qPrintable(run.displayed()));
    // Walks every fragment of every block in the display document; a name read as HTML would leave
    // an image format or a font-size adjustment.
    for (QTextBlock block = run.page.display->document()->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            QVERIFY(!it.fragment().charFormat().isImageFormat());
            QVERIFY(!it.fragment().charFormat().hasProperty(QTextFormat::FontSizeAdjustment));
        }
    }
}

// Names beyond Latin-1 reach the console in the locale's encoding and "update.log" in UTF-8,
// whole; an override that would make a name read as another is shown by its escape in both.
void tst_UpdatePage::namesWholeOnConsoleAndInLog_data()
{
    // Mode 3 writes the window's log view into update.log; mode 4 prints to the console.
    QTest::addColumn<int>("mode");
    QTest::newRow("window: the log view into update.log") << 3;
    QTest::newRow("automatic update: the console") << 4;
}

void tst_UpdatePage::namesWholeOnConsoleAndInLog()
{
    QFETCH(int, mode);
    // Two names outside Latin-1, and one holding U+202E, the right-to-left override.
    const QString cyrillic = QString::fromUtf16(u"\u0444\u0430\u0439\u043b.txt");
    const QString japanese = QString::fromUtf16(u"\u65e5\u672c.txt");
    const QString overridden = QString::fromUtf16(u"notes\u202etxt.sh");
    Installation inst;
    QVERIFY(inst.publish("001",
        {{{"morv-9/share/" + cyrillic, "c"}, {"morv-9/share/" + japanese, "j"},
             {"morv-9/share/" + overridden, "o"}},
            {}},
        false));
    // Sets the locale codec to UTF-8 for the run and restores it before any check, so a failing
    // check cannot leave it changed.
    QTextCodec* before = QTextCodec::codecForLocale();
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    // Mode 4 runs get false as the third argument, as in automaticUpdate; the others get true.
    Run run(inst, mode, mode != 4);
    QCOMPARE(run.setup(), 0);
    bool applied = false;
    const QByteArray printed = captureStdout([&] { applied = run.apply("+001"); });
    QTextCodec::setCodecForLocale(before);
    QVERIFY(applied);
    // Checks the console output in mode 4 and update.log otherwise.
    const QByteArray said = mode == 4 ? printed : readFile(inst.restore + "update.log");
    for (const QString& name : {cyrillic, japanese})
        QVERIFY2(said.contains(("share/" + name + ":dat' written").toUtf8()), said.constData());
    // The override is shown as its escape, in uppercase hex.
    QVERIFY2(said.contains("share/notes\\u202Etxt.sh:dat' written"), said.constData());
    // The override character itself never appears in the output.
    QVERIFY(!said.contains(QString(QChar(0x202E)).toUtf8()));
    // No '?' appears, as a lossy conversion of the names would leave.
    QVERIFY(!said.contains('?'));
}

void tst_UpdatePage::displayReadable_data()
{
    // Each row is a palette colour group, passed as an int.
    QTest::addColumn<int>("group");
    QTest::newRow("active window") << int(QPalette::Active);
    QTest::newRow("inactive window, as under the notice dialog") << int(QPalette::Inactive);
    QTest::newRow("disabled view") << int(QPalette::Disabled);
}

void tst_UpdatePage::displayReadable()
{
    // Runs once for each row of the matching _data slot.
    QFETCH(int, group);
    Installation inst;
    Run run(inst);
    // The display is the QTextEdit inside the page frame.
    auto* display = run.page.frame->findChild<QTextEdit*>();
    QVERIFY(display);
    // The contrast of text on background in the row's colour group must be at least 7.
    const double inGroup = readability::textContrast(display->palette(), QPalette::ColorGroup(group));
    QVERIFY2(inGroup >= 7, qPrintable(QString::number(inGroup)));

    // For the inactive group the frame is also shown and the colours actually drawn are sampled:
    // the background must be dark, with luminance below 0.1, and the drawn contrast must still be
    // at least 7.
    if (group == QPalette::Inactive) {
        run.page.frame->resize(500, 300);
        run.page.frame->show();
        QColor background, text;
        QVERIFY(readability::drawnInactive(display->viewport(), background, text));
        QVERIFY2(readability::luminance(background) < 0.1, qPrintable(background.name()));
        const double drawn = readability::contrast(text, background);
        QVERIFY2(drawn >= 7, qPrintable(text.name() + " on " + background.name()));
    }
}

// QTEST_MAIN builds the application and runs every slot; the moc include is needed because the
// Q_OBJECT class is declared in this file.
QTEST_MAIN(tst_UpdatePage)
#include "tst_updatepage.moc"
