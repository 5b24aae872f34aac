/*
 * Drives the update list page through the ListPage fixture. Each test writes a restore catalogue
 * into a temporary restore directory and hands the page a server catalogue text. It then ticks or
 * unticks rows with click, where "+id" ticks and "-id" unticks the row of id. dataMissing builds
 * the plan, after which each catalogue's per-record actions and the download list can be read as
 * "id:action" strings. Other tests check the table's rows, column widths and keyboard focus, the
 * summary, buttons and descriptions, the refusals for withdrawn or unmatched installed updates,
 * the stored hide setting, and that markup from the server stays text and opens no file.
 */
#include "common/updates/updatetestutil.h"

#include "common/fifoguard.h"
#include "common/hostilemarkup.h"
#include "common/isolatedsettings.h"
#include "common/modalscript.h"

#include "engine/setup_updatedata.h"
#include "engine/setup_updateitem.h"
#include "updates/setup_ulistpage.h"

#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QSettings>
#include <QSignalSpy>
#include <QStyle>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QtTest>

#include "qtx/table.h"

using namespace updatetest;

namespace {

// Page description for readSetupTask. Its title carries {b} markup, which table() expects to
// appear as <b> in the title label.
const char pageXml[] = "<page template=\"update_list\"><title>Pick {b}updates{/b}</title><next>1</next>"
                       "<cancel>1</cancel><finish>1</finish></page>";

// A page with a frame, set up on a restore directory that holds the given catalogue.
struct ListPage {
    // Passed by address to the page, so it is declared before page. Members are destroyed in
    // reverse order, so runMode outlives the page.
    int runMode = 3;
    // Declared before page so the directories the page is pointed at stay on disk while the page
    // lives.
    QTemporaryDir dir;
    CSetupUListPage page {&runMode, nullptr};
    // The return value of setupUpdates, left at -1 until the constructor sets it.
    int result = -1;

    // A server catalogue text given whole replaces the one made of the record list.
    ListPage(const QString& server, const QString& restores, bool serverMode, bool expert = false,
        bool withFrame = true, const QString& serverText = QString())
    {
        // The word none leaves the restore directory without restores.xml; an empty string still
        // writes a catalogue with no records, as descriptions() relies on.
        if (restores != QLatin1String("none"))
            writeText(restoreDir() + "restores.xml", catalogueXml(restores, serverMode));
        page.expert = expert;
        // Without a frame the page has no table, which counts() checks.
        if (withFrame)
            page.makePageFrame(nullptr);
        // setupUpdates comes last because it reads restores.xml from the restore directory that
        // setClientDirs names, and it reports a corrupt or missing one through its result.
        page.setupPage();
        page.setClientDirs(dir.path() + "/morv-9/", restoreDir());
        page.readSetupTask(pageElement(pageXml));
        // A whole serverText wins. Otherwise an empty record list gives an empty text, which
        // setupUpdates treats as no server data and still lists the installed updates.
        const QString text = !serverText.isEmpty() ? serverText
            : server.isEmpty()                     ? QString()
                                                   : catalogueXml(server, serverMode);
        // The second argument is the silent flag of setupUpdates_data; corruptServerDataIsShown
        // passes false to get its message box.
        result = page.setupUpdates(text, true);
    }
    // Runs in the destructor body, before the page member itself is destroyed.
    ~ListPage() { delete page.frame; }
    QString restoreDir() const { return dir.path() + "/morv-9/restore/"; }
    // Reads the page's download list as space-separated "id.ext:action" tokens.
    QString downloads() const { return actions(page.getDnloadData()); }
};

// A local-restore server catalogue of records "id:size" (bytes, also the full size), oldest first.
QString sizedCatalogue(const QString& records)
{
    QString xml = "<updates>\n <version>v1.02</version>\n";
    int day = 0;
    // Splits on spaces and skips empty tokens. section splits at the first colon, so "001:227"
    // gives id 001 and size 227.
    for (const QString& token : records.split(' ', Qt::SkipEmptyParts)) {
        const QString id = token.section(':', 0, 0);
        const QString size = token.section(':', 1);
        // The day counter wraps. The first record gets day 1, so 1 % 28 + 1 = 2 and its date is
        // 2025-01-02. The 27th record gets 28, and the 28th wraps to 01, which keeps forty records
        // on valid dates while their order comes from the list.
        xml += " <update><id>" + id + "</id><onhold>no</onhold><blocking>no</blocking><date>2025-01-"
            + QString::number(++day % 28 + 1).rightJustified(2, '0') + "</date><description>About " + id
            + "</description><message></message><checksum>" + checksumOf(id) + "</checksum><size>" + size
            + "</size><fullsize>" + size + "</fullsize></update>\n";
    }
    return xml + "</updates>\n";
}

} // namespace

// Each private slot is a test function, and each slot ending in _data supplies the rows for the
// slot of the same name.
class tst_UListPage : public QObject {
    Q_OBJECT

private slots:
    void plan_data();
    void plan();
    void restorePackageInDownloadList();
    void removalWithoutPackage_data();
    void removalWithoutPackage();
    void setupUpdates_data();
    void setupUpdates();
    void corruptServerDataIsShown();
    void hostileIdInTheBoxIsText();
    void table();
    void columnsShowTheirTexts_data();
    void columnsShowTheirTexts();
    void tabLeavesTable();
    void hideInstalled();
    void deemedUpdate();
    void summaryAndButtons_data();
    void summaryAndButtons();
    void buttonsChangedOnSignFlip();
    void descriptions();
    void counts();
    void withdrawnUpdates_data();
    void withdrawnUpdates();
    void withdrawnUpdateDescription();
    void hideSettingIsStored();
    // Rows come from hostilemarkup::addRows, which supplies the markup column fetched in
    // localResourcesNotRead.
    void localResourcesNotRead_data() { hostilemarkup::addRows(); }
    void localResourcesNotRead();
};

// Record lists are space-separated ids, oldest first, with optional letters after a slash that
// catalogueXml reads as record flags. before and ticks are click scripts; the action strings give
// each record as id:action, and downloads gives each package as id.ext:action.
void tst_UListPage::plan_data()
{
    QTest::addColumn<bool>("serverMode");
    QTest::addColumn<bool>("expert");
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("restores");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("ticks");
    QTest::addColumn<QString>("serverActions");
    QTest::addColumn<QString>("restoreActions");
    QTest::addColumn<QString>("downloads");

    // In local mode the download list names every server record's .pck with its action, zeros
    // included. Ticking 004 also ticks the older new 003.
    QTest::newRow("local: ticking the newest installs every new one")
        << false << false << "001 002 003 004"
        << "001 002"
        << ""
        << "+004"
        << "001:0 002:0 003:1 004:1"
        << "001:0 002:0"
        << "001.pck:0 002.pck:0 003.pck:1 004.pck:1";
    // Ticking the oldest new update leaves the newer one free, so installs run upward from the
    // oldest.
    QTest::newRow("local: ticking the oldest new one installs it alone")
        << false << false << "001 002 003 004"
        << "001 002"
        << ""
        << "+003"
        << "001:0 002:0 003:1 004:0"
        << "001:0 002:0"
        << "001.pck:0 002.pck:0 003.pck:1 004.pck:0";
    // Unticking 002 unticks the newer 003 too, so both get -1 in both catalogues.
    QTest::newRow("local: unticking an older update removes the newer ones too")
        << false << false << "001 002 003"
        << "001 002 003"
        << ""
        << "-002"
        << "001:0 002:-1 003:-1"
        << "001:0 002:-1 003:-1"
        << "001.pck:0 002.pck:-1 003.pck:-1";
    // 003 is installed but not listed, so it shows only in the restore catalogue, and it is
    // removed along with 002.
    QTest::newRow("local: more installed than listed, newer unlisted ones go first")
        << false << false << "001 002"
        << "001 002 003"
        << ""
        << "-002"
        << "001:0 002:-1"
        << "001:0 002:-1 003:-1"
        << "001.pck:0 002.pck:-1";
    QTest::newRow("local: an installed update that the server no longer lists keeps its place and is removed")
        << false << false << "001 003"
        << "001 002"
        << ""
        << "-002"
        << "001:0 002:-1 003:0"
        << "001:0 002:-1"
        << "001.pck:0 002.pck:-1 003.pck:0";
    // 002 is installed but not listed; removing it also removes the installed 003 after it, while
    // 004 stays 0.
    QTest::newRow("local: removing a withdrawn update removes the installed ones after it")
        << false << false << "001 003 004"
        << "001 002 003"
        << ""
        << "-002"
        << "001:0 002:-1 003:-1 004:0"
        << "001:0 002:-1 003:-1"
        << "001.pck:0 002.pck:-1 003.pck:-1 004.pck:0";
    // The plan built after the earlier +004 is not kept: once 002 is unticked, 004 is back to 0
    // and only the removal remains.
    QTest::newRow("local: a removal taken back before the plan is made again")
        << false << false << "001 002 003 004"
        << "001 002"
        << "+004"
        << "-002"
        << "001:0 002:-1 003:0 004:0"
        << "001:0 002:-1"
        << "001.pck:0 002.pck:-1 003.pck:0 004.pck:0";

    // In server mode only non-zero actions reach the download list, and plain installs fetch only
    // .pck packages.
    QTest::newRow("server: install fetches update packages only") << true << false << "001 002 003"
                                                                  << "001"
                                                                  << ""
                                                                  << "+003"
                                                                  << "001:0 002:1 003:1"
                                                                  << "001:0"
                                                                  << "002.pck:1 003.pck:1";
    // The on-hold 003 gets action 2, and its .rst comes ahead of the .pck files. Across the server
    // rows, actions 2 and -2 come with a .rst download and 1 and -1 without one.
    QTest::newRow("server: an on-hold install also fetches its restore package, restore packages first")
        << true << true << "001 002 003/h"
        << "001"
        << ""
        << "+003"
        << "001:0 002:1 003:2"
        << "001:0"
        << "003.rst:1 002.pck:1 003.pck:1";
    // Without expert the server list stops before 003/h, so 004 is not offered either.
    QTest::newRow("server: without expert the list ends before an on-hold update")
        << true << false << "001 002 003/h 004"
        << "001"
        << ""
        << "+002"
        << "001:0 002:1"
        << "001:0"
        << "002.pck:1";
    // Removing 003 gives action -2 in both catalogues and fetches 003.rst from the server.
    QTest::newRow("server: removing a public update fetches its restore package")
        << true << false << "001 002 003"
        << "001 002 003"
        << ""
        << "-003"
        << "001:0 002:0 003:-2"
        << "001:0 002:0 003:-2"
        << "003.rst:1";
    // The installed on-hold 002 is removed with -1 and nothing is downloaded; 003 was never
    // installed and stays 0.
    QTest::newRow("server: removing an on-hold update uses the kept restore package")
        << true << true << "001 002/h 003"
        << "001 002/h"
        << ""
        << "-002"
        << "001:0 002:-1 003:0"
        << "001:0 002:-1"
        << "";
    // Split records are removed with the server's restore packages under their ids, which are
    // theirs while the restore sums and sizes agree.
    QTest::newRow("server: records that no longer match are split off and removed")
        << true << false << "001 002 003 004"
        << "001 002/x 003"
        << ""
        << ""
        << "001:0 002:0 003:0 004:0"
        << "001:0 002:-2 003:-2"
        << "002.rst:1 003.rst:1";
    // Ticking 003 installs the server's builds of 002 and 003 once their split records are
    // removed; the restore packages come first in the downloads.
    QTest::newRow("server: split records go, the server's builds are installed")
        << true << false << "001 002 003 004"
        << "001 002/x 003"
        << ""
        << "+003"
        << "001:0 002:1 003:1 004:0"
        << "001:0 002:-2 003:-2"
        << "002.rst:1 003.rst:1 002.pck:1 003.pck:1";
    // The first plan already holds the split removals. After the second clicks, each split record
    // appears once in the downloads and the server actions are all 0.
    QTest::newRow("server: a second plan joins the split records once") << true << false << "001 002 003 004"
                                                                        << "001 002/x 003"
                                                                        << "+004"
                                                                        << "-002"
                                                                        << "001:0 002:0 003:0 004:0"
                                                                        << "001:0 002:-2 003:-2"
                                                                        << "002.rst:1 003.rst:1";
    // The kept restore package removes the installed 002 (-1), and the server's 002 gets 2, with
    // its .rst fetched before the .pck.
    QTest::newRow("server: a split record on hold uses its kept restore package")
        << true << true << "001 002/h"
        << "001 002/xh"
        << ""
        << "+002"
        << "001:0 002:2"
        << "001:0 002:-1"
        << "002.rst:1 002.pck:1";
    // 002/xr has another restore package than the server's, so no 002.rst is fetched and its
    // removal is -1.
    QTest::newRow("server: a split record with another restore package is not fetched")
        << true << false << "001 002 003"
        << "001 002/xr"
        << ""
        << "+003"
        << "001:0 002:1 003:1"
        << "001:0 002:-1"
        << "002.pck:1 003.pck:1";
    // Ticking 003 again reverses the earlier untick, so every action returns to 0 and nothing is
    // downloaded.
    QTest::newRow("server: a removal ticked again leaves no stale restore action")
        << true << false << "001 002 003"
        << "001 002 003"
        << "-003"
        << "+003"
        << "001:0 002:0 003:0"
        << "001:0 002:0 003:0"
        << "";
    // Unticking 002 reverses the earlier tick, leaving only zeros and an empty download list.
    QTest::newRow("server: an install unticked again fetches nothing") << true << true << "001 002/h"
                                                                       << "001"
                                                                       << "+002"
                                                                       << "-002"
                                                                       << "001:0 002:0"
                                                                       << "001:0"
                                                                       << "";
}

void tst_UListPage::plan()
{
    QFETCH(bool, serverMode);
    QFETCH(bool, expert);
    QFETCH(QString, server);
    QFETCH(QString, restores);
    QFETCH(QString, before);
    QFETCH(QString, ticks);
    QFETCH(QString, serverActions);
    QFETCH(QString, restoreActions);
    QFETCH(QString, downloads);

    ListPage list(server, restores, serverMode, expert);
    QCOMPARE(list.result, int(CSetupUListPage::SetupReady));
    // The plan built here must be replaced by the next clicks, not added to.
    if (!before.isEmpty()) {
        QVERIFY(click(list.page, before));
        list.page.dataMissing();
    }
    QVERIFY(click(list.page, ticks));
    // dataMissing builds the plan and returns true exactly when something must be downloaded.
    QCOMPARE(list.page.dataMissing(), !downloads.isEmpty());
    QCOMPARE(actions(list.page.serverCatalogue), serverActions);
    QCOMPARE(actions(list.page.restoreCatalogue), restoreActions);
    QCOMPARE(list.downloads(), downloads);

    // Back and on again without a change gives the same plan.
    QCOMPARE(list.page.dataMissing(), !downloads.isEmpty());
    QCOMPARE(actions(list.page.serverCatalogue), serverActions);
    QCOMPARE(actions(list.page.restoreCatalogue), restoreActions);
    QCOMPARE(list.downloads(), downloads);
}

// Server mode with all three installed: unticking 003 needs its restore package from the server.
void tst_UListPage::restorePackageInDownloadList()
{
    ListPage list("001 002 003", "001 002 003", true);
    QVERIFY(click(list.page, "-003"));
    QVERIFY(list.page.dataMissing());
    QCOMPARE(list.page.getDnloadData()->n_updates(), 1);
    // The download item mirrors the server record with the two sets of fields swapped. Its
    // checksum, size and full size are the record's r fields, and its rchecksum is the record's
    // package checksum. items.last() is 003, the newest record.
    const CUpdateItem* rst = list.page.getDnloadData()->items.first();
    const CUpdateItem* record = list.page.serverCatalogue->items.last();
    QCOMPARE(rst->id, QString("003.rst"));
    QCOMPARE(rst->checksum, record->rchecksum);
    QCOMPARE(rst->size, record->rsize);
    QCOMPARE(rst->fullsize, record->rfullsize);
    QCOMPARE(rst->rchecksum, record->checksum);
    // The download data is a catalogue of its own with no extension, and its packages go into tmp
    // under the restore directory.
    QVERIFY(list.page.getDnloadData() != list.page.serverCatalogue);
    QCOMPARE(list.page.getDnloadData()->ext, QString());
    QCOMPARE(list.page.getUpdateTmpDir(), QDir(list.restoreDir()).absoluteFilePath("tmp"));
}

// A plan that removes an installed update whose restore package is nowhere is refused before
// anything is fetched, saying what happened and what to do.
void tst_UListPage::removalWithoutPackage_data()
{
    QTest::addColumn<bool>("serverMode");
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("restores");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("why");

    // %1 takes the id of the installed update, which the expected error then names.
    const QString again = "the server now lists another update %1 in its place (it was issued again)";
    // 004/xr carries another restore package than the server's new 004, so nothing on the server
    // can remove the installed one.
    QTest::newRow("server: an installed update issued again with another restore package")
        << true << "001 002 003 004 005"
        << "001 002 003 004/xr"
        << "004" << again.arg("004");
    QTest::newRow("server: an installed update that the server no longer lists")
        << true << "001 002"
        << "001 002 003"
        << "003"
        << "the server no longer lists it";
    // Two installed updates lack a match; the error names only the older one, 002.
    QTest::newRow("server: the first of two unmatched installed updates is named")
        << true << "001 002/r 003/r"
        << "001 002/x 003"
        << "002" << again.arg("002");
    // The friendly twins: a restore package that the server or the restore directory holds.
    QTest::newRow("server: issued again with the same restore package") << true << "001 002 003"
                                                                        << "001 002/x"
                                                                        << ""
                                                                        << "";
    QTest::newRow("server: issued again, the installed one on hold") << true << "001 002/h 003"
                                                                     << "001 002/xrh"
                                                                     << ""
                                                                     << "";
    QTest::newRow("server: every installed update matches") << true << "001 002 003"
                                                            << "001 002"
                                                            << ""
                                                            << "";
    // The word provided marks a row where the test puts 004.rst into tmp before asking, which must
    // clear the error.
    QTest::newRow("server: the installed one's restore package put into tmp by hand")
        << true << "001 002 003 004 005"
        << "001 002 003 004/xr"
        << "provided 004"
        << "";
    // In local mode restore packages are made here, so this row is not refused.
    QTest::newRow("local: restore packages are made here") << false << "001 002 003"
                                                           << "001 002/x"
                                                           << ""
                                                           << "";
}

void tst_UListPage::removalWithoutPackage()
{
    QFETCH(bool, serverMode);
    QFETCH(QString, server);
    QFETCH(QString, restores);
    QFETCH(QString, id);
    QFETCH(QString, why);

    ListPage list(server, restores, serverMode, true);
    QCOMPARE(list.result, int(CSetupUListPage::SetupReady));
    // mid(9) drops the nine characters of "provided ", leaving 004. Clearing id then makes the
    // test expect no error.
    if (id.startsWith("provided ")) {
        // The size that the installed record gives for its restore package.
        QVERIFY(writeText(list.restoreDir() + "tmp/" + id.mid(9) + ".rst", QString(5040, 'p')));
        id.clear();
    }
    // Asked before dataMissing: the refusal comes from the catalogues alone, before any plan or
    // download exists.
    const QString error = list.page.removalWithoutPackageError();
    if (id.isEmpty()) {
        QCOMPARE(error, QString());
        return;
    }
    QCOMPARE(error,
        "The changes cannot be applied: they first remove installed update " + id
            + ", which no longer matches the server's list, and " + why
            + ". The restore package that removes the installed update " + id
            + " is therefore not on the server, and it is not kept in the restore directory either.<br><br>"
              "Nothing has been changed, and the installed updates stay in place. To go on, ask MORV for the "
              "restore package of the installed update "
            + id + " and put it into " + list.page.getUpdateTmpDir() + " as " + id
            + ".rst; the changes can be applied then.");
    // Nothing is fetched for the installed update: its id names another package on the server.
    list.page.dataMissing();
    // The download list must not name the refused id's .rst, since that name belongs to a
    // different package on the server.
    QVERIFY2(!list.downloads().contains(id + ".rst"), qPrintable(list.downloads()));
}

void tst_UListPage::setupUpdates_data()
{
    // layout says how the restore directory is prepared, and result is the return value of
    // setupUpdates. errorStart is the expected start of errorText, with %D standing for the
    // restore directory. writtenVersion is the version of a catalogue that setupUpdates writes
    // itself.
    QTest::addColumn<QString>("serverText");
    QTest::addColumn<QString>("layout");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("errorStart");
    QTest::addColumn<QString>("listed");
    QTest::addColumn<QString>("writtenVersion");
    QTest::addColumn<bool>("silent");

    // v7 is the server's version, which a new restore directory takes over.
    const QString server = catalogueXml("001 002 003", false, "v7");
    QTest::newRow("installed updates and new ones") << server << "catalogue" << 0 << ""
                                                    << "001 002 003"
                                                    << "" << true;
    QTest::newRow("no server data lists the installed updates") << ""
                                                                << "catalogue" << 0 << ""
                                                                << "001 002"
                                                                << "" << true;
    // When not silent, corrupt server data still returns 0, sets the error and lists the two
    // installed updates from restores.xml.
    QTest::newRow("corrupt server data lists the installed updates")
        << "<updates><update>"
        << "catalogue" << 0
        << "Update data on server appears to be corrupt.<br><br>Error message:<br>Wrong XML format<br><br>"
        << "001 002"
        << "" << false;
    // Without a window nobody can uninstall anything, and no count of new updates can be had.
    QTest::newRow("corrupt server data in a run without a window")
        << "<updates><update>"
        << "catalogue" << 6
        << "Update data on server appears to be corrupt.<br><br>Error message:<br>Wrong XML format<br><br>"
        << ""
        << "" << true;
    // Updates follow one another: a catalogue out of order or with a repeated id is refused as a
    // whole before anything changes, and the error names the ids.
    QTest::newRow("server ids out of order: refused, the installed updates listed")
        << catalogueXml("001 003 002", false) << "catalogue" << 0
        << "Update data on server appears to be corrupt.<br><br>Error message:<br>Update 002 is listed after "
           "update 003, out of the order of the updates<br><br>"
        << "001 002"
        << "" << false;
    QTest::newRow("server id repeated, in a run without a window")
        << catalogueXml("001 002 003 003", false) << "catalogue" << 6
        << "Update data on server appears to be corrupt.<br><br>Error message:<br>Update 003 is listed more "
           "than once<br><br>"
        << ""
        << "" << true;
    // With restore packages from the server, the server's order stands; a repeated id does not.
    QTest::newRow("server restore: ids in the server's own order are accepted")
        << catalogueXml("001 003 002", true) << "catalogue" << 0 << ""
        << "001 003 002"
        << "" << true;
    QTest::newRow("server restore: a repeated id is refused")
        << catalogueXml("001 002 002", true) << "catalogue" << 6
        << "Update data on server appears to be corrupt.<br><br>Error message:<br>Update 002 is listed more "
           "than once<br><br>"
        << ""
        << "" << true;
    // An id that only its length keeps from naming a package: that record and the ones after it
    // are not offered, the ones before it are.
    QTest::newRow("server id too long for a package name")
        << catalogueXml("001 002 003 " + QString(243, 'x') + "04 005", false) << "catalogue" << 0 << ""
        << "001 002 003"
        << "" << true;
    // The order fault before the long id still refuses the whole catalogue.
    QTest::newRow("server id too long, the records before it out of order")
        << catalogueXml("002 001 " + QString(243, 'x') + "04", false) << "catalogue" << 6
        << "Update data on server appears to be corrupt.<br><br>Error message:<br>Update 001 is listed after "
           "update 002, out of the order of the updates<br><br>"
        << ""
        << "" << true;
    // With no restores.xml, setupUpdates writes one carrying the server's version and also creates
    // tmp.
    QTest::newRow("new restore directory takes the server's version") << server << "none" << 0 << ""
                                                                      << "001 002 003"
                                                                      << "v7" << true;
    // An existing empty directory gets a catalogue with an empty version and no tmp, as the checks
    // below show.
    QTest::newRow("restore directory without catalogue gets one without version")
        << server << "empty directory" << 0 << ""
        << "001 002 003"
        << "" << true;
    // A regular file stands where morv-9 should be, so the restore directory cannot be made. The
    // result is 4, yet the server's records are still listed.
    QTest::newRow("restore directory cannot be made")
        << server << "blocked" << 4
        << "Update cannot initialise restore directory in your MORV setup:<br><br>"
        << "001 002 003"
        << "" << true;
    // The restore catalogue's parse error is reported with its full path, ending in restores.xml.
    QTest::newRow("corrupt restore catalogue")
        << server << "corrupt" << 5
        << "Restore data in your MORV setup appears to be corrupt.<br><br>Error message:<br>%Drestores.xml: "
           "Wrong XML format"
        << "001 002 003"
        << "" << true;
}

void tst_UListPage::setupUpdates()
{
    QFETCH(QString, serverText);
    QFETCH(QString, layout);
    QFETCH(int, result);
    QFETCH(QString, errorStart);
    QFETCH(QString, listed);
    QFETCH(QString, writtenVersion);
    QFETCH(bool, silent);

    QTemporaryDir dir;
    const QString restoreDir = dir.path() + "/morv-9/restore/";
    // %D expands to the restore directory, which ends in a slash.
    errorStart.replace("%D", restoreDir);
    if (layout == "catalogue")
        QVERIFY(writeText(restoreDir + "restores.xml", catalogueXml("001 002", false)));
    else if (layout == "empty directory")
        QVERIFY(QDir().mkpath(restoreDir));
    else if (layout == "blocked")
        QVERIFY(writeText(dir.path() + "/morv-9", "a file where the installation should be"));
    else if (layout == "corrupt")
        QVERIFY(writeText(restoreDir + "restores.xml", "<updates><update>"));

    // Run mode 2 with no frame and no page description; this page has no window.
    int runMode = 2;
    CSetupUListPage page(&runMode, nullptr);
    page.setupPage();
    // The restore directory is passed without its trailing slash, yet the expected error shows the
    // path with one, from %D.
    page.setClientDirs(dir.path() + "/morv-9/", dir.path() + "/morv-9/restore");
    QCOMPARE(page.setupUpdates(serverText, silent), result);
    QCOMPARE(page.errorText.isEmpty(), errorStart.isEmpty());
    QVERIFY2(errorStart.isEmpty() || page.errorText.startsWith(errorStart), qPrintable(page.errorText));
    // A non-zero result leaves no listing or written catalogue to check.
    if (result != 0)
        return;
    QCOMPARE(ids(page.serverCatalogue), listed);
    if (layout == "none" || layout == "empty directory") {
        CUpdateData written;
        // Preset, so the check below shows that readUpdates really set the version, even to an
        // empty one.
        written.version = "unread";
        QCOMPARE(written.readUpdates(restoreDir + "restores.xml"), QString());
        QCOMPARE(written.version, writtenVersion);
        QCOMPARE(written.n_updates(), 0);
        // Only a directory that setupUpdates created itself gets tmp.
        QCOMPARE(QFileInfo(restoreDir + "tmp").isDir(), layout == "none");
    }
    // Each server record starts ticked exactly when the restore catalogue holds it, that is, when
    // it is installed.
    for (const CUpdateItem* record : page.serverCatalogue->items)
        QCOMPARE(record->checked, page.restoreCatalogue->findUpdate(record->id) != nullptr);
    // setupUpdates sets the restore catalogue's file name and extension itself.
    QCOMPARE(page.restoreCatalogue->fileName, QString("restores.xml"));
    QCOMPARE(page.restoreCatalogue->ext, QString(".rst"));
}

void tst_UListPage::corruptServerDataIsShown()
{
    QTemporaryDir dir;
    QVERIFY(writeText(dir.path() + "/restore/restores.xml", catalogueXml("001", false)));
    int runMode = 3;
    CSetupUListPage page(&runMode, nullptr);
    page.makePageFrame(nullptr);
    page.setupPage();
    page.setClientDirs(dir.path(), dir.path() + "/restore/");
    page.readSetupTask(pageElement(pageXml));
    // Answers the single expected message box with Ok and records its texts.
    ModalScript script({ModalScript::click(QMessageBox::Ok)});
    // When not silent, corrupt server data shows one box but still returns 0 and lists the
    // installed 001.
    QCOMPARE(page.setupUpdates("<updates>", false), 0);
    QCOMPARE(script.boxes.size(), 1);
    QCOMPARE(script.boxes.first().text, QString("Corrupt update data"));
    QCOMPARE(script.boxes.first().informativeText, page.errorText);
    QVERIFY(page.errorText.endsWith(
        "report this to <a href=\"mailto:" MORV_HELP_MAIL "\">MORV</a>.<br><br>In this session, you may inly "
        "uninstall existing updates."));
    QCOMPARE(page.table->rowCount(), 1);

    // A restore directory that cannot be made disables Next.
    QTemporaryDir other;
    // other/file is a regular file, so other/file/restore cannot be created.
    QVERIFY(writeText(other.path() + "/file", "x"));
    CSetupUListPage blocked(&runMode, nullptr);
    blocked.makePageFrame(nullptr);
    blocked.setupPage();
    blocked.setClientDirs(other.path(), other.path() + "/file/restore");
    blocked.readSetupTask(pageElement(pageXml));
    ModalScript second({ModalScript::click(QMessageBox::Ok)});
    QCOMPARE(blocked.setupUpdates(QString(), false), 4);
    QCOMPARE(second.boxes.size(), 1);
    QCOMPARE(second.boxes.first().text, QString("Cannot initialise restore directory"));
    // Next is reported as 2 here, unlike the 0 and 1 seen on working pages.
    QCOMPARE(blocked.showNextButton(), 2);
    // These pages are not inside a ListPage, so their frames are deleted here.
    delete page.frame;
    delete blocked.frame;
}

// An id from the server quoted in the error stays text: no link to a local file, no image.
void tst_UListPage::hostileIdInTheBoxIsText()
{
    QTemporaryDir dir;
    QVERIFY(writeText(dir.path() + "/restore/restores.xml", catalogueXml("001", false)));
    const QString id = "<a href=\"file:///etc/passwd\">x<img src=\"file:///tmp/probe.png\"></a>";
    int runMode = 3;
    CSetupUListPage page(&runMode, nullptr);
    page.makePageFrame(nullptr);
    page.setupPage();
    page.setClientDirs(dir.path(), dir.path() + "/restore/");
    page.readSetupTask(pageElement(pageXml));
    QString shown;
    // Converts the informative label's rich text to plain text, so the id's markup can survive
    // only as visible characters, which happens only if it was escaped.
    ModalScript script({[&](QWidget* box) {
        if (auto* label = box->findChild<QLabel*>("qt_msgbox_informativelabel")) {
            QTextDocument document;
            document.setHtml(label->text());
            shown = document.toPlainText();
        }
        ModalScript::click(QMessageBox::Ok)(box);
    }});
    // The id is escaped into the XML, so the parser reads the raw markup as the id text.
    QCOMPARE(
        page.setupUpdates(catalogueXml("001", false).replace(">001<", ">" + id.toHtmlEscaped() + "<"), false),
        0);
    QCOMPARE(script.boxes.size(), 1);
    QCOMPARE(script.boxes.first().text, QString("Corrupt update data"));
    QVERIFY2(shown.contains("Invalid update ID '" + id + "'"), qPrintable(shown));
    // The raw anchor and image tags must not appear in the stored error text either.
    QVERIFY2(!page.errorText.contains("<a href=\"file:") && !page.errorText.contains("<img"),
        qPrintable(page.errorText));
    delete page.frame;
}

void tst_UListPage::table()
{
    ListPage list("001 002 003 004", "001 002", false);
    qtx::Table* table = list.page.table;
    // Four records in four columns: id, installed, date and size.
    QCOMPARE(table->rowCount(), 4);
    QCOMPARE(table->columnCount(), 4);
    QStringList headers;
    for (int c = 0; c < 4; ++c)
        headers << table->horizontalHeaderItem(c)->text();
    QCOMPARE(headers, QStringList({"Update", "Installed", "Date", "Size"}));

    QStringList rows;
    for (int r = 0; r < table->rowCount(); ++r) {
        // Installed rows carry an icon and no text in column 1.
        const bool installed = !table->item(r, 1)->icon().isNull();
        rows << QString("%1 %2 %3 %4 %5 %6")
                    .arg(table->item(r, 0)->text(),
                        table->item(r, 0)->checkState() == Qt::Checked ? "ticked" : "free",
                        installed ? "installed" : "new", table->item(r, 2)->text(), table->item(r, 3)->text(),
                        table->item(r, 3)->background().color() == QColor(235, 235, 235) ? "grey" : "plain");
    }
    // Rows run newest first. Installed rows are ticked and have a grey size cell; new ones are
    // free and plain.
    QCOMPARE(rows,
        QStringList({"004 free new 2025-01-04 2.0 KB plain", "003 free new 2025-01-03 2.0 KB plain",
            "002 ticked installed 2025-01-02 2.0 KB grey", "001 ticked installed 2025-01-01 2.0 KB grey"}));
    // AlignCenter already contains AlignHCenter, so the date column is simply centred, and the
    // size column is right-aligned and vertically centred.
    QCOMPARE(int(table->item(0, 2)->textAlignment()), int(Qt::AlignHCenter | Qt::AlignCenter));
    QCOMPARE(int(table->item(0, 3)->textAlignment()), int(Qt::AlignRight | Qt::AlignCenter));
    // Id cells can be ticked and selected but not edited.
    QCOMPARE(table->item(0, 0)->flags(), Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    QCOMPARE(table->item(0, 1)->text(), QString());
    QCOMPARE(table->showGrid(), false);
    QVERIFY(table->verticalHeader()->isHidden());
    // Equal minimum and maximum widths fix the table's width, which widthFixed records.
    QCOMPARE(table->minimumWidth(), table->maximumWidth());
    QVERIFY(list.page.widthFixed);
    QCOMPARE(list.page.titleLabel->text(), QString("Pick <b>updates</b>"));
    QVERIFY(table->selectedItems().isEmpty());
}

void tst_UListPage::columnsShowTheirTexts_data()
{
    QTest::addColumn<QString>("records");
    QTest::addColumn<QString>("installed");
    QTest::addColumn<bool>("hideAndShow");

    QTest::newRow("bytes") << "001:227"
                           << "" << false;
    QTest::newRow("megabytes beside bytes") << "001:227 002:3000000"
                                            << "" << false;
    // A long id and a nine-digit size stretch columns 0 and 3; 001 is installed.
    QTest::newRow("hundreds of megabytes and long ids")
        << "001:227 2025-04-23-hotfix-for-the-solver:123456789 2025-05-01:999"
        << "001" << false;
    // Forty records with ids 001 to 040, padded to three digits, each of 3000000 bytes.
    QString many;
    for (int i = 1; i <= 40; ++i)
        many += QString("%1:3000000 ").arg(i, 3, 10, QChar('0'));
    QTest::newRow("more rows than the view holds: the scroll bar shows") << many << "" << false;
    // Hiding and showing the installed rows rebuilds the table, and the rebuilt columns must still
    // fit their texts.
    QTest::newRow("installed ones hidden and shown again") << "001:987654321 002:123456789 003:227"
                                                           << "001 002" << true;
}

void tst_UListPage::columnsShowTheirTexts()
{
    QFETCH(QString, records);
    QFETCH(QString, installed);
    QFETCH(bool, hideAndShow);

    // The whole server text comes from sizedCatalogue. restores is none when nothing is installed,
    // so no restores.xml is written.
    ListPage list(
        "", installed.isEmpty() ? QString("none") : installed, false, false, true, sizedCatalogue(records));
    QCOMPARE(list.result, 0);
    if (hideAndShow) {
        list.page.hideInstalledBox->setChecked(true);
        list.page.hideInstalledBox->setChecked(false);
    }
    QCOMPARE(list.page.table->rowCount(), records.split(' ', Qt::SkipEmptyParts).size());
    // Shown at 900 by 420 so the header gets real section sizes; with forty rows a vertical scroll
    // bar also narrows the viewport.
    list.page.frame->resize(900, 420);
    list.page.frame->show();
    QVERIFY(QTest::qWaitForWindowExposed(list.page.frame));

    qtx::Table* table = list.page.table;
    QHeaderView* header = table->horizontalHeader();
    const QFontMetrics cellFont(table->font());
    const QFontMetrics headerFont(header->font());
    // The item views' text margin on each side, and the check box before the id.
    const int margin = table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, table) + 1;
    const int indicator = table->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, table);
    const int viewWidth = table->viewport()->width();
    for (int column = 0; column < table->columnCount(); ++column) {
        int needed = headerFont.horizontalAdvance(table->horizontalHeaderItem(column)->text());
        QString longest = table->horizontalHeaderItem(column)->text();
        for (int row = 0; row < table->rowCount(); ++row) {
            const QString text = table->item(row, column)->text();
            // Column 0 adds the check indicator and a margin on each side of it. For example, with
            // a 13 px indicator, 3 px margins and a 50 px id, a cell needs 69 px, and 75 px once
            // the column's own margins are added below.
            const int width = cellFont.horizontalAdvance(text) + (column == 0 ? indicator + 2 * margin : 0);
            if (width > needed) {
                needed = width;
                longest = text;
            }
        }
        needed += 2 * margin;
        const int left = header->sectionViewportPosition(column);
        const int right = left + header->sectionSize(column);
        // Each section must be at least that wide and lie wholly inside the viewport, so no text
        // is cut and nothing needs horizontal scrolling.
        QVERIFY2(header->sectionSize(column) >= needed && left >= 0 && right <= viewWidth,
            qPrintable(QString("column %1 holds \"%2\" (%3 px) in %4 px at %5..%6 of a %7 px view")
                           .arg(column)
                           .arg(longest)
                           .arg(needed)
                           .arg(header->sectionSize(column))
                           .arg(left)
                           .arg(right)
                           .arg(viewWidth)));
    }
}

void tst_UListPage::tabLeavesTable()
{
    ListPage list("001 002 003", "001", false);
    list.page.frame->show();
    // The frame must be the active window for the key clicks to move focus.
    QApplication::setActiveWindow(list.page.frame);
    QVERIFY(QTest::qWaitForWindowActive(list.page.frame));
    qtx::Table* table = list.page.table;
    // Tab and Shift+Tab must both leave the table rather than move between its cells, and the
    // current cell must stay at row 0, column 0.
    for (const Qt::Key key : {Qt::Key_Tab, Qt::Key_Backtab}) {
        table->setFocus();
        table->setCurrentCell(0, 0);
        QTRY_VERIFY(table->hasFocus());
        QTest::keyClick(table, key);
        QVERIFY2(!table->hasFocus(), key == Qt::Key_Tab ? "Tab" : "Shift+Tab");
        QCOMPARE(table->currentRow(), 0);
        QCOMPARE(table->currentColumn(), 0);
    }
    // The arrow keys still move between the rows.
    table->setFocus();
    QTRY_VERIFY(table->hasFocus());
    // The Down key moves from row 0 to row 1.
    QTest::keyClick(table, Qt::Key_Down);
    QCOMPARE(table->currentRow(), 1);
}

void tst_UListPage::hideInstalled()
{
    ListPage list("001 002 003", "001 002", false);
    // Read before hiding: the table keeps this width, so the page does not change size when rows
    // disappear.
    const int width = list.page.table->minimumWidth();
    list.page.hideInstalledBox->setChecked(true);
    QCOMPARE(list.page.table->rowCount(), 1);
    QCOMPARE(list.page.table->item(0, 0)->text(), QString("003"));
    QCOMPARE(list.page.table->minimumWidth(), width);

    // An installed update unticked for removal stays in view, and its plan with it.
    list.page.hideInstalledBox->setChecked(false);
    // In local mode with 003 not installed, unticking 002 removes only 002, giving -1.
    QVERIFY(click(list.page, "-002"));
    list.page.hideInstalledBox->setChecked(true);
    // 003 and the unticked 002 stay in view; only 001 is hidden.
    QCOMPARE(list.page.table->rowCount(), 2);
    QCOMPARE(list.page.pendingChanges, -1);

    // Only installed updates, all hidden: no row and no Next.
    ListPage installed("", "001 002", false);
    installed.page.hideInstalledBox->setChecked(true);
    QCOMPARE(installed.page.table->rowCount(), 0);
    // With no rows, showNextButton returns 0.
    QCOMPARE(installed.page.showNextButton(), 0);
    QCOMPARE(installed.page.descriptionLabel->text(),
        QString(
            "<br><b>Uncheck</b> updates to be <i>removed</i> (uncheck the \"hide\" checkbox below in order "
            "to see all  installed updates).<br><br>"));
}

void tst_UListPage::deemedUpdate()
{
    ListPage list("001 002 003", "001 002/d 003", false);
    // The 002/d id cell is only selectable, so it cannot be ticked or unticked, and it starts
    // ticked.
    const int deemed = rowOf(list.page, "002");
    QCOMPARE(list.page.table->item(deemed, 0)->flags(), Qt::ItemIsSelectable);
    QCOMPARE(list.page.table->item(deemed, 0)->checkState(), Qt::Checked);
    list.page.table->selectRow(deemed);
    QCOMPARE(list.page.descriptionLabel->text(),
        QString("<i>This update is pre-installed and cannot be removed.</i><p>About 002"));

    // It cannot go through the chain either: an older update below it stays.
    QVERIFY(click(list.page, "-001"));
    QCOMPARE(list.page.table->item(rowOf(list.page, "001"), 0)->checkState(), Qt::Checked);
    QCOMPARE(list.page.pendingChanges, 0);
    // 003 lies above 002, so it can still be removed on its own.
    QVERIFY(click(list.page, "-003"));
    QCOMPARE(list.page.pendingChanges, -1);
    list.page.dataMissing();
    QCOMPARE(actions(list.page.restoreCatalogue), QString("001:0 002:0 003:-1"));
}

void tst_UListPage::summaryAndButtons_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("restores");
    QTest::addColumn<QString>("ticks");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<int>("pending");
    QTest::addColumn<QString>("nextName");
    QTest::addColumn<QString>("buttons");

    // pending is the signed count of planned changes, positive for installs and negative for
    // removals. nextName is the Next button's label, and buttons lists the buttons shown.
    QTest::newRow("new updates, none ticked")
        << "001 002 003 004"
        << "001 002"
        << ""
        << "<i>Total 2 new update(s) available for installation</i>" << 0 << "Next"
        << "finish";
    // +004 also ticks 003, so two are scheduled; Apply then shows with cancel and finish is
    // hidden.
    QTest::newRow("two ticked") << "001 002 003 004"
                                << "001 002"
                                << "+004"
                                << "<i>Total 2 new updates, 2 scheduled for installation</i>" << 2 << "Apply"
                                << "next cancel";
    // Unticking 003 also unticks the newer 004, which leaves nothing scheduled.
    QTest::newRow("ticked and unticked again")
        << "001 002 003 004"
        << "001 002"
        << "+004 -003"
        << "<i>Total 2 new update(s) available for installation</i>" << 0 << "Next"
        << "finish";
    // -002 also removes the newer 003, giving -2.
    QTest::newRow("two removals") << "001 002 003"
                                  << "001 002 003"
                                  << "-002"
                                  << "<i>Total 3 updates installed, 2 scheduled for removal</i>" << -2
                                  << "Apply"
                                  << "next cancel";
    QTest::newRow("up to date") << "001 002"
                                << "001 002"
                                << ""
                                << "<i>Your MORV setup is up to date</i>" << 0 << "Next"
                                << "finish";
    // One update listed and two installed: the count of new updates stops at 0 and the setup reads
    // as up to date.
    QTest::newRow("more installed than listed never counts below 0")
        << "001"
        << "001 002"
        << ""
        << "<i>Your MORV setup is up to date</i>" << 0 << "Next"
        << "finish";
}

void tst_UListPage::summaryAndButtons()
{
    QFETCH(QString, server);
    QFETCH(QString, restores);
    QFETCH(QString, ticks);
    QFETCH(QString, summary);
    QFETCH(int, pending);
    QFETCH(QString, nextName);
    QFETCH(QString, buttons);

    ListPage list(server, restores, false);
    QVERIFY(click(list.page, ticks));
    QCOMPARE(list.page.summaryLabel->text(), summary);
    QCOMPARE(list.page.pendingChanges, pending);
    QCOMPARE(list.page.nextBtnName(), nextName);
    QStringList shown;
    // A return of 1 means the button is shown.
    if (list.page.showNextButton() == 1)
        shown << "next";
    if (list.page.showCancelButton() == 1)
        shown << "cancel";
    if (list.page.showFinishButton() == 1)
        shown << "finish";
    QCOMPARE(shown.join(' '), buttons);
}

void tst_UListPage::buttonsChangedOnSignFlip()
{
    ListPage list("001 002 003", "001 002", false);
    QVERIFY(click(list.page, "+003"));
    QCOMPARE(list.page.pendingChanges, 1);
    // Attached after the first tick, so only the following change is counted.
    QSignalSpy spy(&list.page, &CSetupPage::buttonsChanged);
    // Unticking an installed update unticks the newer new one as well: from +1 straight to -1.
    QVERIFY(click(list.page, "-002"));
    QCOMPARE(list.page.pendingChanges, -1);
    // Exactly one emission for the jump from +1 to -1.
    QCOMPARE(spy.count(), 1);
    QCOMPARE(list.page.nextBtnName(), QString("Apply"));
}

void tst_UListPage::descriptions()
{
    // An empty record list still writes restores.xml; with no server data nothing is listed.
    ListPage empty("", "", false);
    QCOMPARE(empty.page.table->rowCount(), 0);
    QCOMPARE(empty.page.showNextButton(), 0);
    QCOMPARE(empty.page.descriptionLabel->text(), QString("<br><b>No updates</b> nothing to do.<br><br>"));

    ListPage all("001 002", "001", false);
    QCOMPARE(all.page.descriptionLabel->text(),
        QString("<br><b>Check</b> updates to be <i>installed</i>.<br><br><b>Uncheck</b> updates to be "
                "<i>removed</i>.<br><br><b>Select</b> update to see <i>update description</i>."));
    all.page.table->selectRow(rowOf(all.page, "002"));
    // Selecting a row replaces the help text with that record's description.
    QCOMPARE(all.page.descriptionLabel->text(), QString("About 002"));

    ListPage some("001 002 003", "001 002", false);
    // With installed rows hidden, the help text points to the hide box.
    some.page.hideInstalledBox->setChecked(true);
    QCOMPARE(some.page.descriptionLabel->text(),
        QString("<br><b>Check</b> updates to be <i>installed</i>.<br><br><b>Uncheck</b> updates to be "
                "<i>removed</i> (uncheck the \"hide\" checkbox below in order to see all installed "
                "updates).<br><br><b>Select</b> update to see <i>update description</i>."));
}

void tst_UListPage::counts()
{
    // No frame and so no table: the counts below come from the catalogues alone.
    ListPage list("001 002 003 004", "001 002", false, false, false);
    QVERIFY(!list.page.frame && !list.page.table);
    QCOMPARE(list.page.getNofNewUpdates(), 2);
    QCOMPARE(list.page.getTotalNofUpdates(), 4);
    QCOMPARE(list.page.getNewUpdateIDs(), QStringList({"003", "004"}));
    QCOMPARE(list.page.getUpdateDesc("003"), QString("About 003"));
    QCOMPARE(list.page.getUpdateDesc("009"), QString());
    // selectAll ticks every new update and returns their count; the local download list then names
    // all four .pck files.
    QCOMPARE(list.page.selectAll(), 2);
    QVERIFY(list.page.dataMissing());
    QCOMPARE(list.downloads(), QString("001.pck:0 002.pck:0 003.pck:1 004.pck:1"));

    ListPage fewer("001", "001 002", false, false, false);
    QCOMPARE(fewer.page.getNofNewUpdates(), 0);
    QCOMPARE(fewer.page.getNewUpdateIDs(), QStringList());
    QCOMPARE(fewer.page.selectAll(), 0);

    // Never set up: every count is 0 and there is nothing to download.
    int runMode = 4;
    CSetupUListPage unset(&runMode, nullptr);
    QCOMPARE(unset.getNofNewUpdates(), 0);
    QCOMPARE(unset.getTotalNofUpdates(), 0);
    QCOMPARE(unset.getNewUpdateIDs(), QStringList());
    QCOMPARE(unset.selectAll(), 0);
    QVERIFY(!unset.dataMissing());
    // The page reports its id as 10.
    QCOMPARE(unset.pageID(), 10);
}

void tst_UListPage::withdrawnUpdates_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("restores");
    QTest::addColumn<QString>("ticks"); // "all" selects as the automatic update does
    QTest::addColumn<QString>("listed");
    QTest::addColumn<int>("newUpdates");
    QTest::addColumn<QString>("refusedPast"); // "id/withdrawn" of the refusal, or empty
    QTest::addColumn<QString>("unlisted"); // installed updates that the server does not list

    // Wraps newRow so that each row is one call with its seven columns in order.
    const auto row = [](const char* name, const QString& server, const QString& restores,
                         const QString& ticks, const QString& listed, int newUpdates,
                         const QString& refusedPast, const QString& unlisted) {
        QTest::newRow(name) << server << restores << ticks << listed << newUpdates << refusedPast << unlisted;
    };
    // 002 is installed, but the server lists 003 after 001 instead. 003 counts as new and is
    // refused while 002 stays installed.
    row("replaced: the update in its place is new and refused while the old one stays", "001 003", "001 002",
        "all", "001 002 003", 1, "003/002", "002");
    row("replaced, ticked in the window: refused", "001 003", "001 002", "+003", "001 002 003", 1, "003/002",
        "002");
    // Unticking 002 for removal lifts the refusal.
    row("replaced, the old one unticked for removal: nothing refused", "001 003", "001 002", "-002",
        "001 002 003", 1, "", "002");
    // 003 is still listed after the withdrawn 002, so the new 004 is refused as installed past
    // 002.
    row("withdrawn in the middle, the installed one after it still listed", "001 003 004", "001 002 003",
        "all", "001 002 003 004", 1, "004/002", "002");
    row("withdrawn, nothing new: nothing to refuse", "001 003", "001 002 003", "all", "001 002 003", 0, "",
        "002");
    // 002 was last and nothing follows it, so nothing is new and the list shows 001 alone.
    row("withdrawn last: the list holds what the server lists", "001", "001 002", "all", "001", 0, "", "002");
    row("every installed update listed: the plain list", "001 002 003", "001 002", "all", "001 002 003", 1,
        "", "");
}

// A server that withdrew or replaced an installed update: the list keeps the installed one
// where it was installed, counts what comes after it as new, and refuses to install past it
// until it is removed.
void tst_UListPage::withdrawnUpdates()
{
    QFETCH(QString, server);
    QFETCH(QString, restores);
    QFETCH(QString, ticks);
    QFETCH(QString, listed);
    QFETCH(int, newUpdates);
    QFETCH(QString, refusedPast);
    QFETCH(QString, unlisted);

    ListPage list(server, restores, false);
    QCOMPARE(list.result, int(CSetupUListPage::SetupReady));
    QCOMPARE(ids(list.page.serverCatalogue), listed);
    QCOMPARE(list.page.getNofNewUpdates(), newUpdates);
    // The total is the number of listed ids.
    QCOMPARE(list.page.getTotalNofUpdates(), listed.split(' ').size());
    if (ticks == "all")
        QCOMPARE(list.page.selectAll(), newUpdates);
    else
        QVERIFY(click(list.page, ticks));
    QString refusal;
    if (!refusedPast.isEmpty()) {
        // refusedPast reads id/withdrawn: 003/002 gives the refused update 003 and the withdrawn
        // update 002.
        const QString id = refusedPast.section('/', 0, 0);
        const QString withdrawn = refusedPast.section('/', 1);
        refusal = "Update " + id + " cannot be installed: the server no longer lists installed update "
            + withdrawn + ", after which it would be installed. Remove update " + withdrawn
            + " first; the updates after it can be installed then.";
    }
    // An empty refusal means the installs may go ahead.
    QCOMPARE(list.page.installPastGapError(), refusal);
    QCOMPARE(list.page.unlistedInstalledIds().join(' '), unlisted);
}

void tst_UListPage::withdrawnUpdateDescription()
{
    ListPage list("001 003", "001 002", false);
    QCOMPARE(list.result, int(CSetupUListPage::SetupReady));
    // 002 is installed but missing from the server's list.
    QCOMPARE(list.page.withdrawnUpdateIds(), QStringList({"002"}));
    const int row = rowOf(list.page, "002");
    QVERIFY(row >= 0);
    // It stays ticked and marked as installed at its old place.
    QCOMPARE(list.page.table->item(row, 0)->checkState(), Qt::Checked);
    QVERIFY(!list.page.table->item(row, 1)->icon().isNull());
    list.page.table->selectRow(row);
    QCOMPARE(list.page.descriptionLabel->text(),
        QString(
            "<i>The server no longer lists this update. It can be removed with its restore package.</i><p>"
            "About 002"));
    // A listed update that is installed out of its place is an order fault, named as before.
    ListPage skipped("001 002 003", "001 003", false);
    // 003 is installed without 002 while the server lists 002, so setupUpdates reports the restore
    // data as corrupt rather than treating 002 as withdrawn.
    QCOMPARE(skipped.result, int(CSetupUListPage::SetupCorruptRestoreData));
}

void tst_UListPage::hideSettingIsStored()
{
    IsolatedSettings isolated;
    QSettings settings("MORV", "morvpm");
    {
        // The inner scope destroys the first page before the second page reads the setting.
        ListPage list("001 002 003", "001 002", false);
        list.page.readSettings(&settings);
        QVERIFY(!list.page.hideInstalledBox->isChecked());
        list.page.hideInstalledBox->setChecked(true);
        list.page.writeSettings(&settings);
    }
    ListPage again("001 002 003", "001 002", false);
    again.page.readSettings(&settings);
    // readSettings applies the stored hide state at once, so only the new 003 row remains.
    QVERIFY(again.page.hideInstalledBox->isChecked());
    QCOMPARE(again.page.table->rowCount(), 1);
    // The value is stored under the key hide_installed.
    QCOMPARE(settings.value("hide_installed").toBool(), true);
}

// A description of markup from the server, in the page's description label, shows its words and
// opens no file, a FIFO included.
void tst_UListPage::localResourcesNotRead()
{
    QFETCH(QString, markup);
    QTemporaryDir dir;
    // A FIFO stands at the path the markup's resource points to; the guard counts every opening of
    // it.
    FifoGuard fifo(dir.filePath("probe.png"));
    QVERIFY(fifo.isReady());
    QString server = catalogueXml("001 002", false);
    // Escaped because it goes into XML, while the {b} tags pass through as the page's own markup.
    server.replace(
        "About 002", ("{b}About{/b} " + hostilemarkup::withResource(markup, fifo.path())).toHtmlEscaped());
    // The server text is given whole, with no record list, and only 001 is installed.
    ListPage list("", "001", false, false, true, server);
    list.page.table->selectRow(rowOf(list.page, "002"));
    list.page.frame->show();
    // grab paints the frame, so any resource the label would load is requested now.
    list.page.frame->grab();
    QTextDocument shown;
    shown.setHtml(list.page.descriptionLabel->text());
    QVERIFY2(shown.toPlainText().startsWith("About "), qPrintable(list.page.descriptionLabel->text()));
    // The markup's visible text is expected to contain word.
    QVERIFY2(shown.toPlainText().contains("word"), qPrintable(list.page.descriptionLabel->text()));
    // Zero openings: showing the description opened nothing on the file system.
    QCOMPARE(fifo.openings(), 0);
}

QTEST_MAIN(tst_UListPage)
#include "tst_ulistpage.moc"
