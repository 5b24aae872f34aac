/*
 * Tests the download-only update path, in which the update page writes a plan into the
 * installation's tmp directory and a separate shell applier, started here through QProcess,
 * applies it while the page follows its report. The plan is a U_DONE file holding the number of
 * updates the installation should end with, plus a restores.xml copy of the plan. A U_TERM
 * directory carries a stop request. HandOff builds an installation with numbered published
 * updates, sets the page to download-only and hands the plan off. Each test then starts the
 * applier in one of its modes and waits on updateHasFinished. Leaving the window withdraws the
 * plan unless an applier has already taken it.
 */
#include "common/testfiles.h"
#include "common/updates/updaterun.h"

#include "common/testpaths.h"
#include "updates/setup_handoff.h"

#include <QFile>
#include <QProcess>
#include <QtTest>

using namespace updatetest;
using testfiles::readFile;
using testfiles::writeFile;

namespace {

// Every update that HandOff publishes carries this same change, which writes the text doc v2 to
// morv-9/share/doc and has nothing in its second member.
const Change change {{{"morv-9/share/doc", "doc v2"}}, {}};

QString applier()
{
    // startApplier runs this script through sh, so it does not have to be executable.
    return testpaths::testsDir() + "/updates/applier.sh";
}

// A download-only run handed to the stand-in applier.
class HandOff {
public:
    // Ids are zero-padded to three digits, so i = 7 publishes "007". A non-empty installed list,
    // such as "001 002", becomes the restores.xml in inst.restore that the page reads as the
    // installed catalogue. With an empty list, no such file is written. downloadOnly is set before
    // setup() runs.
    explicit HandOff(int updates = 3, const QString& installed = QString())
    {
        for (int i = 1; i <= updates; ++i)
            inst.publish(QString("%1").arg(i, 3, 10, QChar('0')), change, false);
        if (!installed.isEmpty())
            writeText(inst.restore + "restores.xml", catalogueXml(installed, false));
        run.page.downloadOnly = true;
        run.setup();
    }
    ~HandOff()
    {
        // Kills an applier that is still waiting or working, and waits for it to exit, so that no
        // script outlives the test.
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }

    // Plans, hands the plan off and waits until it is in place.
    bool handOff(const QString& ticks)
    {
        // ticks is a space-separated list such as "+003" or "-004", or empty for no change. A tick
        // that cannot be made returns false before anything is planned.
        if (!click(run.list, ticks))
            return false;
        run.list.dataMissing();
        // The page is given both catalogues and the tmp directory before startUpdate, because the
        // plan it writes is built from them.
        run.page.serverCatalogue = run.list.serverCatalogue;
        run.page.restoreCatalogue = run.list.restoreCatalogue;
        run.page.setTmpDirectory(run.list.getUpdateTmpDir());
        run.page.startUpdate(&run.status);
        // The log is opened in the same step that writes the signal files.
        return QTest::qWaitFor(
            [&] { return run.page.separateApplier && run.page.separateApplier->isLogOpen(); }, 10000);
    }

    // Returns at once; the script's arguments are the restore directory and a mode such as
    // success, failure, split or slow.
    void startApplier(const QString& mode) { process.start("sh", {applier(), inst.restore, mode}); }

    QString displayed() const { return run.displayed(); }

    // Declaration order matters: run is built from inst, and the spy watches run.page, so each
    // member must come after the one it uses.
    Installation inst;
    Run run {inst};
    QSignalSpy finished {&run.page, &CSetupUpdatePage::updateHasFinished};
    QProcess process;
};

} // namespace

class tst_DownloadOnly : public QObject {
    Q_OBJECT

private slots:
    void target_data();
    void target();
    void success();
    void failure();
    void lineInTwoParts();
    void stop();
    void stopWithThePlanDone();
    void signalsOfAnEarlierRun();
    void stopBeforeTheApplierStarts();
    void leaveWithoutApplier_data();
    void leaveWithoutApplier();
    void leaveWithApplierAtWork();
};

void tst_DownloadOnly::target_data()
{
    QTest::addColumn<int>("updates");
    QTest::addColumn<QString>("installed");
    QTest::addColumn<QString>("ticks");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QString>("installedAfter");

    // Seven published, five installed, "+007": the target is 7, and 006 is installed along with
    // 007.
    QTest::newRow("installing the records at positions 5 and 6")
        << 7 << "001 002 003 004 005"
        << "+007" << QByteArray("7\n") << "001 002 003 004 005 006 007";
    // Unticking 004 also takes away 005, leaving a target of 3 and the ids 001 to 003.
    QTest::newRow("removing the two newest of five installed")
        << 5 << "001 002 003 004 005"
        << "-004" << QByteArray("3\n") << "001 002 003";
    // An empty tick list writes the installed count, 2, as the target.
    QTest::newRow("a plan without changes keeps every installed update")
        << 3 << "001 002"
        << "" << QByteArray("2\n") << "001 002";
}

// The applier brings the installation to the target that the page wrote.
void tst_DownloadOnly::target()
{
    QFETCH(int, updates);
    QFETCH(QString, installed);
    QFETCH(QString, ticks);
    QFETCH(QByteArray, target);
    QFETCH(QString, installedAfter);

    HandOff run(updates, installed);
    QVERIFY(run.handOff(ticks));
    // U_DONE holds the target count in decimal followed by a newline.
    QCOMPARE(readFile(run.inst.tmp + "U_DONE"), target);
    CUpdateData plan;
    // readUpdates returns an empty string when it reads the file without error.
    QCOMPARE(plan.readUpdates(run.inst.tmp + "restores.xml"), QString());
    QCOMPARE(ids(&plan), ids(run.run.list.serverCatalogue));
    // After the hand-off, the page stays running with Stop offered until the applier reports.
    QVERIFY(run.run.page.isRunning());
    QCOMPARE(run.run.page.showStopInstButton(), 1);
    run.startApplier("success");
    QVERIFY(run.finished.wait(20000));
    QCOMPARE(run.run.status.text(), QString("Update finished successfully"));
    CUpdateData after;
    QCOMPARE(after.readUpdates(run.inst.restore + "restores.xml"), QString());
    QCOMPARE(ids(&after), installedAfter);
}

void tst_DownloadOnly::success()
{
    HandOff run;
    // The page shows only what the applier adds to the log, so this earlier text must not appear
    // on screen.
    QVERIFY(writeFile(run.inst.restore + "update.log", "an earlier run\n"));
    QVERIFY(run.handOff("+003"));
    QCOMPARE(readFile(run.inst.tmp + "U_DONE"), QByteArray("3\n"));
    run.startApplier("success");
    QVERIFY(run.finished.wait(20000));
    QCOMPARE(run.run.status.text(), QString("Update finished successfully"));
    QCOMPARE(run.run.page.showFinishButton(), 1);
    QCOMPARE(run.run.page.showStopInstButton(), 0);
    QVERIFY(!run.run.page.isRunning());
    const QString shown = run.displayed();
    QVERIFY2(shown.endsWith(" --- target 3\n --- shown as it is: <b>not bold</b>\n --- Latin-1: na\u00efve\n"
                            " --- applying update 001\n --- applying update 002\n --- applying update 003\n"
                            " --- DONE."),
        qPrintable(shown));
    QVERIFY(!shown.contains("an earlier run"));
    // The applier writes the log; the page adds nothing to it.
    QVERIFY(readFile(run.inst.restore + "update.log").startsWith("an earlier run\n --- target 3\n"));
    QVERIFY(!readFile(run.inst.restore + "update.log").contains("Ready to make changes"));
}

void tst_DownloadOnly::failure()
{
    HandOff run;
    // No "update.log" yet: the first download-only run must not fail on it.
    QVERIFY(!QFileInfo::exists(run.inst.restore + "update.log"));
    QVERIFY(run.handOff("+002"));
    run.startApplier("failure");
    QVERIFY(run.finished.wait(20000));
    QCOMPARE(run.run.status.text(), QString("Update failed"));
    // cleanPath gives the normalised form of bin/morvum under inst.m, which is how the failure
    // hint names the program.
    const QString program = QDir::cleanPath(run.inst.m + "bin/morvum");
    QVERIFY2(run.displayed().endsWith(" --- applying update 002\n *** update failed\n\n\nUpdate failed\n\n"
                                      "Try to apply update from Terminal:\n"
                 + program + " -m 99\n\nPlease also write to MORV help desk at:\n" MORV_HELP_MAIL "\n\n"),
        qPrintable(run.displayed()));
    QCOMPARE(run.run.page.showFinishButton(), 1);
}

void tst_DownloadOnly::lineInTwoParts()
{
    HandOff run;
    QVERIFY(run.handOff("+001"));
    run.startApplier("split");
    // split mode writes an unfinished line and waits. pendingTail holds the piece after the last
    // newline.
    QTRY_VERIFY(run.run.page.separateApplier->pendingTail().startsWith(" --- caf"));
    // Complete lines are shown while the applier still runs; the cut one is not.
    QVERIFY(run.displayed().endsWith(" --- applying update 001"));
    // tmp must still exist, or the continue file that releases the applier could not be written.
    QVERIFY(QFileInfo::exists(run.inst.tmp));
    QVERIFY(writeFile(run.inst.tmp + "continue", ""));
    // Once the applier finishes the line, the two halves appear as one line, é included.
    QVERIFY(run.finished.wait(20000));
    QVERIFY2(run.displayed().endsWith(" --- caf\u00e9 and the second half\n --- DONE."),
        qPrintable(run.displayed()));
}

void tst_DownloadOnly::stop()
{
    HandOff run;
    QVERIFY(run.handOff("+003"));
    // Until the applier answers, the window says whom it waits for.
    QCOMPARE(run.run.status.text(), QString("Waiting for the update applier ..."));
    QVERIFY2(
        run.displayed().endsWith("The changes are handed over to the separate update applier,\n"
                                 "which the update's wrapper script starts. It applies them from\n"
            + run.inst.tmp
            + "\nand its report appears here as it works. Stop asks it to stop\nafter its current update."),
        qPrintable(run.displayed()));
    run.startApplier("slow");
    // In slow mode, each file named next lets the applier go on; here the first one lets it start
    // update 001.
    QVERIFY(writeFile(run.inst.tmp + "next", ""));
    QTRY_VERIFY(run.displayed().endsWith(" --- applying update 001"));
    // After Stop, only Cancel is offered until the applier answers.
    run.run.page.stopUpdate();
    QCOMPARE(run.run.page.showStopInstButton(), 0);
    QCOMPARE(run.run.page.showFinishButton(), 0);
    QCOMPARE(run.run.page.showStartUpdateButton(), 0);
    // An applier that never answers does not leave the window without a button.
    QCOMPARE(run.run.page.showCancelButton(), 1);
    // U_TERM appears as a directory, and the test polls for it until it exists.
    QTRY_VERIFY(QFileInfo(run.inst.tmp + "U_TERM").isDir());
    QCOMPARE(run.run.status.text(), QString("Stopping after the current update is installed"));
    // The second next lets the applier finish 001; it then finds U_TERM and stops before 002.
    QVERIFY(writeFile(run.inst.tmp + "next", ""));
    QVERIFY(run.finished.wait(20000));
    QVERIFY2(run.displayed().endsWith(" --- applying update 001\n --- stopped before 002\n --- DONE."),
        qPrintable(run.displayed()));
    // One of the three planned updates is in: the stop is no success.
    QCOMPARE(run.run.status.text(), QString("Update stopped: not every change was applied"));
    QCOMPARE(run.run.page.showFinishButton(), 1);
}

// Its friendly twin: a stop after which the installation holds what the plan asked for ends in
// success.
void tst_DownloadOnly::stopWithThePlanDone()
{
    HandOff run(3, "001");
    // One update is installed and no tick changes the plan, so its target equals what is already
    // there.
    QVERIFY(run.handOff(""));
    run.run.page.stopUpdate();
    QTRY_VERIFY(QFileInfo(run.inst.tmp + "U_TERM").isDir());
    // This applier starts after the stop, yet the installation already matches the plan, so the
    // run counts as a success.
    run.startApplier("success");
    QVERIFY(run.finished.wait(20000));
    QVERIFY2(run.displayed().endsWith(" --- DONE."), qPrintable(run.displayed()));
    QCOMPARE(run.run.status.text(), QString("Update finished successfully"));
}

void tst_DownloadOnly::signalsOfAnEarlierRun()
{
    HandOff run;
    // These are leftovers of an earlier run; the hand-off must remove the stop signals and replace
    // U_DONE and the plan.
    QVERIFY(writeFile(run.inst.tmp + "A_TERM", ""));
    QVERIFY(QDir().mkpath(run.inst.tmp + "U_TERM"));
    QVERIFY(writeFile(run.inst.tmp + "U_DONE", "0\n"));
    QVERIFY(writeFile(run.inst.tmp + "restores.xml", "<updates/>"));
    QVERIFY(run.handOff("+003"));
    QVERIFY(!QFileInfo::exists(run.inst.tmp + "A_TERM"));
    QVERIFY(!QFileInfo::exists(run.inst.tmp + "U_TERM"));
    QCOMPARE(readFile(run.inst.tmp + "U_DONE"), QByteArray("3\n"));
    run.startApplier("success");
    QVERIFY(run.finished.wait(20000));
    QCOMPARE(run.run.status.text(), QString("Update finished successfully"));
    // Only the tail is checked; the applier applies all three updates before DONE.
    QVERIFY(run.displayed().endsWith(" --- applying update 003\n --- DONE."));
}

// Nothing is being applied: the status does not say that an update is.
void tst_DownloadOnly::stopBeforeTheApplierStarts()
{
    HandOff run;
    QVERIFY(run.handOff("+003"));
    run.run.page.stopUpdate();
    // The stop is passed on even though no applier has started, and the plan is still not taken.
    QTRY_VERIFY(QFileInfo(run.inst.tmp + "U_TERM").isDir());
    QCOMPARE(run.run.status.text(), QString("Stop passed on: the update applier has not started yet"));
    QVERIFY(!run.run.page.handOffTaken());
    // The applier that starts now stops before its first update.
    run.startApplier("success");
    QVERIFY(run.finished.wait(20000));
    QCOMPARE(run.run.status.text(), QString("Update stopped: not every change was applied"));
    CUpdateData after;
    QCOMPARE(after.readUpdates(run.inst.restore + "restores.xml"), QString());
    // The applier stops before its first update, so the installed catalogue is readable and lists
    // no update.
    QCOMPARE(after.n_updates(), 0);
}

// The window closes while no applier has taken the plan: the plan is withdrawn, so that an
// applier started later applies nothing, and the run ends at once.
void tst_DownloadOnly::leaveWithoutApplier_data()
{
    QTest::addColumn<bool>("stoppedFirst");
    QTest::newRow("closed while waiting") << false;
    QTest::newRow("closed after Stop") << true;
}

void tst_DownloadOnly::leaveWithoutApplier()
{
    QFETCH(bool, stoppedFirst);
    HandOff run;
    QVERIFY(run.handOff("+002"));
    if (stoppedFirst) {
        run.run.page.stopUpdate();
        QTRY_VERIFY(QFileInfo(run.inst.tmp + "U_TERM").isDir());
    }
    QVERIFY(run.run.page.isRunning());
    QVERIFY(!run.run.page.handOffTaken());
    // leaveHandOff returns true when it could withdraw the plan. It emits updateHasFinished before
    // returning, so the count is 1 with no waiting.
    QVERIFY(run.run.page.leaveHandOff());
    QCOMPARE(run.finished.count(), 1);
    QVERIFY(!run.run.page.isRunning());
    // All four signal files are removed, so a later applier finds no plan.
    for (const char* name : {"U_DONE", "restores.xml", "U_TERM", "A_TERM"})
        QVERIFY2(!QFileInfo::exists(run.inst.tmp + name), name);
    QVERIFY(run.displayed().endsWith(
        "The changes were withdrawn before the update applier took them: nothing was applied."));
    // No poll of the withdrawn run reports anything later.
    run.startApplier("success");
    QVERIFY(run.process.waitForFinished(20000));
    // A second emission would mean that a poll of the withdrawn run had reported something.
    QVERIFY(!run.finished.wait(100));
    QCOMPARE(run.finished.count(), 1);
    CUpdateData after;
    QCOMPARE(after.readUpdates(run.inst.restore + "restores.xml"), QString());
    QCOMPARE(after.n_updates(), 0);
}

// Its neighbour: an applier at work is not left without word; it is asked to stop after its
// current update, and finishes that one.
void tst_DownloadOnly::leaveWithApplierAtWork()
{
    HandOff run;
    QVERIFY(run.handOff("+003"));
    run.startApplier("slow");
    QVERIFY(writeFile(run.inst.tmp + "next", ""));
    QTRY_VERIFY(run.displayed().endsWith(" --- applying update 001"));
    QVERIFY(run.run.page.handOffTaken());
    // With the plan taken, leaveHandOff returns false. It still ends the page's run, writes U_TERM
    // and leaves restores.xml for the applier.
    QVERIFY(!run.run.page.leaveHandOff());
    QCOMPARE(run.finished.count(), 1);
    QVERIFY(QFileInfo(run.inst.tmp + "U_TERM").isDir());
    QVERIFY(QFileInfo::exists(run.inst.tmp + "restores.xml"));
    QVERIFY2(run.displayed().endsWith("The update applier is asked to stop after its current update. It "
                                      "finishes that update\nwithout this window; its report is in "
                 + run.inst.restore + "update.log"),
        qPrintable(run.displayed()));
    QVERIFY(writeFile(run.inst.tmp + "next", ""));
    QVERIFY(run.process.waitForFinished(20000));
    // The applier goes on without the window, and its report is read from the log file.
    QVERIFY(readFile(run.inst.restore + "update.log").endsWith(" --- stopped before 002\n --- DONE.\n"));
    CUpdateData after;
    QCOMPARE(after.readUpdates(run.inst.restore + "restores.xml"), QString());
    // Only the update that was under way when the window closed ends up installed.
    QCOMPARE(ids(&after), QString("001"));
}

QTEST_MAIN(tst_DownloadOnly)
#include "tst_downloadonly.moc"
