/*
 * Qt Test suite for the download page. It runs the page against a local HTTP server that serves
 * files from one temporary directory, and writes downloads into a fresh temporary directory for
 * each test. Each test builds a page with makePage, fills it with components or update records,
 * sets the download directory and then runs it with start or runToEnd. It then checks the
 * manager's reports, the status label, the list rows and bars, the buttons, the files left on
 * disk, and either the message boxes (answered through ModalScript) or the console output
 * (captured through StdoutCapture). init creates the manager and connects the report recorder
 * before any run, start connects the test's hook after the page has started, and cleanup tears
 * down the spy, page, frame, components, records, manager and label in that order.
 */
#include "common/filesums.h"
#include "common/modalscript.h"
#include "common/smalldisk.h"
#include "common/stdoutcapture.h"
#include "common/testfiles.h"
#include "common/testpeers.h"

#include "components/setup_compdata.h"
#include "components/setup_datachunk.h"
#include "components/setup_dnlpage.h"
#include "components/setup_package.h"
#include "engine/setup_updatedata.h"
#include "engine/setup_updateitem.h"
#include "frame/setup_utils.h"
#include "qtx/downloadmanager.h"

#include <QDir>
#include <QDomDocument>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>

#include <functional>
#include <memory>
#include <vector>

using testfiles::readFile;
using testfiles::writeFile;

namespace {

// Status text after a successful run. Tests compare it exactly, so the leading space is part of
// it.
const QString successText = QStringLiteral(" Download finished successfully");
// Advice appended to every status text of an interrupted or failed run; tests build their expected
// texts by concatenating it.
const QString wayOn
    = QStringLiteral(" To go on, press Back and then Next: what is still missing is fetched again.");
// Status text that stop() expects once stopDownload has ended a run.
const QString interruptedText = "Download interrupted." + wayOn;

// The manager's reports as they arrive, and an optional hook that runs after the page
// has seen each report (it is connected after the page).
struct Reports {
    // Every report from the manager, in arrival order. init empties it through Reports(), and
    // tests clear it before a second run so that started() only lists the new run's requests.
    QList<qtx::DownloadData> all;
    // Set by a test to inspect the page's state at each report. It is called from the connection
    // that start() makes, so it always runs after the page has handled the same report.
    std::function<void(const qtx::DownloadData&)> hook;

    // URLs of the Started reports in order. A file that the page judges intact is never started,
    // so tests compare this with the list of files they expect to be fetched.
    QStringList started() const
    {
        QStringList urls;
        for (const qtx::DownloadData& report : all)
            if (report.status == qtx::DownloadData::Started)
                urls << report.url;
        return urls;
    }
    // Whether any report carries the given status. The status is an int so that DownloadData's
    // enum values compare directly.
    bool has(int status) const
    {
        for (const qtx::DownloadData& report : all)
            if (report.status == status)
                return true;
        return false;
    }
};

// Parses a task with one downloads page holding the given children into the caller's document and
// returns that page element. The element refers into doc, so doc must outlive its use in
// readSetupTask.
QDomElement pageElement(QDomDocument& doc, const QString& children)
{
    doc.setContent(QStringLiteral("<sm_task><page template=\"downloads\">%1</page></sm_task>").arg(children));
    return doc.documentElement().firstChildElement(QStringLiteral("page"));
}

// Task with a title and every button flag set to 1; the default for makePage.
const QString allButtons = QStringLiteral("<title>Get {b}files{/b}</title><back>1</back><next>1</next>"
                                          "<cancel>1</cancel><download>1</download>");
// Task without a title or Next button. endOfRun uses it to see whether a successful run moves on
// by itself.
const QString noNextButton = QStringLiteral("<back>1</back><cancel>1</cancel><download>1</download>");

} // namespace

// Fixture for one page at a time. Members are recreated per test by init and makePage, and are
// freed by cleanup.
class tst_DnlPage : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void componentRows();
    void updateRows();
    void refillReleasesOldRows();

    void setupRun_data();
    void setupRun();
    void barShare_data();
    void barShare();
    void progressText_data();
    void progressText();
    void md5Mismatch_data();
    void md5Mismatch();
    void stop_data();
    void stop();
    void failedRowSaysSo_data();
    void failedRowSaysSo();
    void writeFailure_data();
    void writeFailure();
    void diskFillsDuringDownload();
    void unknownSizeStopsBeforeTheDiskIsFull();
    void sourceDirectory_data();
    void sourceDirectory();
    void endOfRun_data();
    void endOfRun();

    void updateSizeRule_data();
    void updateSizeRule();
    void updateDirectoryThatIsALink();
    void consoleBars_data();
    void consoleBars();
    void shortPackage_data();
    void shortPackage();
    void listedSizeBound_data();
    void listedSizeBound();

private:
    // A page with widgets, as the window makes it, or a page without any.
    void makePage(bool withFrame, const QString& task = allButtons, int mode = 0);
    // Builds a component whose single package, both listed and current, holds the given chunks.
    // The fixture owns the component; the page only keeps pointers to it.
    CCompData* component(const QString& name, const QString& ref, QList<CDataChunk*> chunks, int select = 1,
        bool fixed = false);
    CDataChunk* chunk(const QString& name, const QString& md5, qint64 size);
    // Appends an update record to updates; the page reads the whole list in setUpdateData.
    CUpdateItem* record(const QString& id, int action, qint64 size);
    QString served(const QString& name) const { return servedDir->filePath(name); }
    QString downloaded(const QString& name) const { return downloadDir->filePath(name); }
    void start();
    bool runToEnd();

    // Started once in initTestCase on servedDir's path. Files named "<name>.special" carry a
    // directive for how that name is answered, and "/special/..." paths give the trickle answers
    // used for slow transfers.
    testpeers::HttpServer http;
    std::unique_ptr<QTemporaryDir> servedDir;
    std::unique_ptr<QTemporaryDir> downloadDir;
    std::unique_ptr<qtx::DownloadManager> manager;
    std::unique_ptr<QWidget> pageFrame;
    std::unique_ptr<CSetupDnlPage> page;
    // Kept so that start() can drop the previous run's hook connection; otherwise a second run on
    // the same page would call the hook twice per report.
    QMetaObject::Connection hookConnection;
    std::unique_ptr<QLabel> status;
    std::unique_ptr<QSignalSpy> finished;
    std::unique_ptr<CUpdateData> updates;
    std::vector<std::unique_ptr<CCompData>> comps;
    Reports reports;
    // The page is given this field's address, so it lives in the fixture and outlives every page.
    // Tests pass 1 in md5Mismatch and 4 for the automatic update's console output.
    int runMode = 0;
};

void tst_DnlPage::initTestCase()
{
    // Made once for the whole test case, because the server is started only once on this path.
    servedDir = std::make_unique<QTemporaryDir>();
    QVERIFY(servedDir->isValid());
    QVERIFY2(http.start(servedDir->path()), qPrintable(http.errorString()));
}

void tst_DnlPage::init()
{
    // Empties the served directory by removing it and making it again at the same path, so the
    // already started server keeps serving the same root.
    QDir(servedDir->path()).removeRecursively();
    QVERIFY(QDir().mkpath(servedDir->path()));
    // Replacing the previous QTemporaryDir removes the earlier test's downloads with it.
    downloadDir = std::make_unique<QTemporaryDir>();
    manager = std::make_unique<qtx::DownloadManager>();
    // Also drops the previous test's hook, whose captured references point into a finished test
    // function.
    reports = Reports();
    // Connected here, before start() makes the hook connection, so each report is recorded before
    // the hook sees it.
    connect(manager.get(), &qtx::DownloadManager::progress, this,
        [this](qtx::DownloadData report) { reports.all << report; });
    updates = std::make_unique<CUpdateData>();
}

void tst_DnlPage::cleanup()
{
    // Teardown order: the spy watches the page, and the page points at the components and update
    // records, so these go first; the manager and the label the page reports to go last.
    finished.reset();
    page.reset();
    pageFrame.reset();
    comps.clear();
    updates.reset();
    manager.reset();
    status.reset();
}

void tst_DnlPage::makePage(bool withFrame, const QString& task, int mode)
{
    // Set before the page is made, since the page keeps the address of this field.
    runMode = mode;
    // The spy is attached to the page being replaced, so it goes before that page does.
    finished.reset();
    page = std::make_unique<CSetupDnlPage>(&runMode);
    pageFrame.reset();
    if (withFrame) {
        // The fixture owns the frame the page builds. The status label exists only with a frame,
        // so without one start() passes a null label and the page writes to the console.
        pageFrame.reset(page->makePageFrame(nullptr));
        status = std::make_unique<QLabel>();
    } else {
        status.reset();
    }
    // Steps in order: set the page up, read the task's title and button flags, then point it at
    // the test server; tests may set another server afterwards.
    page->setupPage();
    QDomDocument doc;
    page->readSetupTask(pageElement(doc, task));
    page->setServer(http.url());
    // Created after the page is complete, so its count holds only this page's finished signals.
    finished = std::make_unique<QSignalSpy>(page.get(), &CSetupDnlPage::downloadHasFinished);
}

// select 1 and fixed false are the defaults. componentRows shows that a fixed component or one
// with select 0 is left out of the list, and that select 2 keeps it in.
CCompData* tst_DnlPage::component(
    const QString& name, const QString& ref, QList<CDataChunk*> chunks, int select, bool fixed)
{
    auto* package = new CPackage;
    for (CDataChunk* file : chunks)
        package->addChunk(file);
    // The vector frees each component in cleanup. The package pointer is stored both in packages
    // and as the current package.
    comps.push_back(std::make_unique<CCompData>());
    CCompData* c = comps.back().get();
    c->name = name;
    c->ref = ref;
    c->select = select;
    c->fixed = fixed;
    c->packages << package;
    c->package = package;
    return c;
}

CDataChunk* tst_DnlPage::chunk(const QString& name, const QString& md5, qint64 size)
{
    // The name may be a full URL, as in progressText and stop; an empty md5 means no sum to check,
    // and size 0 means an unknown size.
    return new CDataChunk(name, md5, size);
}

CUpdateItem* tst_DnlPage::record(const QString& id, int action, qint64 size)
{
    // updateRows shows that only actions 1 and 2 reach the page's list; records with -1 and 0 are
    // dropped.
    auto* item = new CUpdateItem;
    item->id = id;
    item->action = action;
    item->size = size;
    updates->items << item;
    return item;
}

void tst_DnlPage::start()
{
    // Disconnecting an empty connection does nothing, so the first run needs no special case.
    disconnect(hookConnection);
    // status.get() is null for a page without widgets, which then reports on standard output.
    page->startDownload(status.get(), manager.get());
    // After the page, so that the hook sees what the page has already done with a report.
    hookConnection
        = connect(manager.get(), &qtx::DownloadManager::progress, this, [this](qtx::DownloadData report) {
              if (reports.hook)
                  reports.hook(report);
          });
}

bool tst_DnlPage::runToEnd()
{
    // Counting from the current value lets a second run on the same page wait for its own finish,
    // not the one already recorded.
    const int before = finished->count();
    start();
    // qWaitFor keeps the event loop running for up to 20 s; on timeout it returns false and the
    // calling QVERIFY fails.
    return QTest::qWaitFor([this, before] { return finished->count() > before; }, 20000);
}

// Shows which components get rows: fixed and unchosen ones are left out, and phony packages get a
// row without a bar that names their owner.
void tst_DnlPage::componentRows()
{
    makePage(true);
    CCompData* core
        = component("Core", "core", {chunk("core_a.tgz", "", 1500), chunk("core_b.tgz", "", 500)});
    core->packages.first()->refs = QStringList {"docs"};
    CCompData* installed = component("Installed", "inst", {chunk("inst.tgz", "", 10)}, 1, true);
    CCompData* unchosen = component("Unchosen", "none", {chunk("none.tgz", "", 10)}, 0);
    CCompData* docs = component("Docs", "docs", {}, 1);
    docs->package->phony = true;
    CCompData* orphan = component("Orphan", "orphan", {chunk("orphan.tgz", "", 7)}, 2);
    orphan->package->phony = true;
    // select 2 keeps a component in the list just as select 1 does; here it also gives a second
    // bar.
    CCompData* must = component("Must", "must", {chunk("must.tgz", "", 2000000)}, 2);
    // Its owner is in the list but not chosen: the owner is named all the same.
    unchosen->packages.first()->refs = QStringList {"extras"};
    CCompData* extras = component("Extras", "extras", {chunk("extras.tgz", "", 3)}, 1);
    extras->package->phony = true;
    page->setComponents({core, installed, unchosen, docs, orphan, must, extras});

    QCOMPARE(page->components, (QList<CCompData*> {core, docs, orphan, must, extras}));
    // Only listed components count, and each counts its whole total, phony or not: 1500 + 500 + 7
    // + 2000000 + 3 = 2002010, with Docs adding nothing since it has no chunks.
    QCOMPARE(page->totalSize, qint64(1500 + 500 + 7 + 2000000 + 3));
    QTreeWidget* list = page->itemList;
    QCOMPARE(list->headerItem()->text(0), QStringLiteral("Component"));
    QCOMPARE(list->headerItem()->text(1), QStringLiteral("Size"));
    QCOMPARE(list->headerItem()->text(2), QStringLiteral("Download"));
    QStringList rows;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = list->topLevelItem(i);
        rows << row->text(0) + '|' + row->text(1) + '|' + row->text(2);
        // Before a run every row's third column is italic text, with no bar placed in the list
        // yet.
        QVERIFY(row->font(2).italic());
        QVERIFY(!list->itemWidget(row, 2));
    }
    // Phony rows show no size; Orphan has no owner among the components, so its text names none.
    QCOMPARE(rows,
        (QStringList {"Core|" + getSizeString(2000) + "| ", "Docs|  |Included in Core",
            "Orphan|  |Included in another package", "Must|" + getSizeString(2000000) + "| ",
            "Extras|  |Included in Unchosen"}));
    QCOMPARE(core->downloadItem, list->topLevelItem(0));
    QVERIFY(core->progressBar && must->progressBar);
    QCOMPARE(docs->progressBar, nullptr);
    QCOMPARE(orphan->progressBar, nullptr);
    QCOMPARE(installed->downloadItem, nullptr);
    // Before a run neither Next nor Stop is offered.
    QCOMPARE(page->showNextButton(), 0);
    QCOMPARE(page->showStopDnlButton(), 0);
    QCOMPARE(status->text(), QString());

    // Without widgets the list is the same, with no rows and no bars.
    makePage(false);
    page->setComponents({core, installed, unchosen, docs, orphan, must, extras});
    QCOMPARE(page->components, (QList<CCompData*> {core, docs, orphan, must, extras}));
    QCOMPARE(core->downloadItem, nullptr);
    QCOMPARE(core->progressBar, nullptr);
}

// Only actions 1 and 2 become rows; the total is 1500 + 70 = 1570.
void tst_DnlPage::updateRows()
{
    makePage(true);
    record("10.rst", -1, 5);
    record("11.pck", 0, 5);
    CUpdateItem* install = record("12.pck", 1, 1500);
    CUpdateItem* remove = record("9.rst", 2, 70);
    page->setUpdateData(updates.get());

    QCOMPARE(page->updateItems, (QList<CUpdateItem*> {install, remove}));
    QCOMPARE(page->totalSize, qint64(1570));
    QTreeWidget* list = page->itemList;
    QCOMPARE(list->headerItem()->text(0), QStringLiteral("Update"));
    QCOMPARE(list->topLevelItemCount(), 2);
    QCOMPARE(list->topLevelItem(0)->text(0) + '|' + list->topLevelItem(0)->text(1),
        "12.pck|" + getSizeString(1500));
    QCOMPARE(remove->downloadItem, list->topLevelItem(1));
    QVERIFY(remove->progressBar);
}

void tst_DnlPage::refillReleasesOldRows()
{
    makePage(true);
    CCompData* core = component("Core", "core", {chunk("core.tgz", "", 10)});
    page->setComponents({core});
    // QPointer turns null when the bar is deleted, which is how the next step sees the old bar go.
    QPointer<QProgressBar> unplaced = core->progressBar;
    QVERIFY(unplaced);

    // An update list replaces the component list: the old bars go and the old
    // components no longer point at rows of this page.
    CUpdateItem* install = record("1.pck", 1, 10);
    page->setUpdateData(updates.get());
    QVERIFY(!unplaced);
    QCOMPARE(core->progressBar, nullptr);
    QCOMPARE(core->downloadItem, nullptr);
    QCOMPARE(page->itemList->topLevelItemCount(), 1);

    // The list page deletes its download list before it hands over a new one: the page
    // must not touch the records of the list it held before.
    QPointer<QProgressBar> updateBar = install->progressBar;
    // Deleting the records before handing over the new list mimics the list page. The page must
    // then release the old rows without reading the deleted records.
    qDeleteAll(updates->items);
    updates->items.clear();
    CUpdateItem* next = record("2.pck", 1, 20);
    page->setUpdateData(updates.get());
    QVERIFY(!updateBar);
    QCOMPARE(page->updateItems, QList<CUpdateItem*> {next});
}

void tst_DnlPage::setupRun_data()
{
    QTest::addColumn<QByteArray>("present");
    QTest::addColumn<QString>("listedMd5");
    QTest::addColumn<qint64>("listedSize");
    QTest::addColumn<bool>("fetched");

    // 2000 bytes of test pattern and its md5 shared by every row.
    const QByteArray content = testpeers::pattern(2000);
    const QString sum = testsums::md5(content);
    QByteArray corrupt = content;
    // Flipping bits of one byte keeps the size, so only the sum can tell the file is corrupt.
    corrupt[1000] = char(corrupt[1000] ^ 0x55);

    QTest::newRow("absent file fetched") << QByteArray() << sum << qint64(2000) << true;
    QTest::newRow("intact file not requested again") << content << sum << qint64(2000) << false;
    QTest::newRow("corrupt file of the right size fetched again") << corrupt << sum << qint64(2000) << true;
    // The listed sum's letter case does not matter, for received data or for a file already
    // present.
    QTest::newRow("lower-case listed sum matches the received data")
        << QByteArray() << sum.toLower() << qint64(2000) << true;
    QTest::newRow("intact file by a lower-case sum") << content << sum.toLower() << qint64(2000) << false;
    QTest::newRow("no sum: received file accepted") << QByteArray() << QString() << qint64(2000) << true;
    // Without a sum, size alone decides: a present file up to 3 bytes shorter than listed is kept
    // (1997 of 2000), and 4 bytes short (1996) is fetched again.
    QTest::newRow("no sum: 3 bytes short counts as intact")
        << content.left(1997) << QString() << qint64(2000) << false;
    QTest::newRow("no sum: 4 bytes short fetched again")
        << content.left(1996) << QString() << qint64(2000) << true;
}

void tst_DnlPage::setupRun()
{
    QFETCH(QByteArray, present);
    QFETCH(QString, listedMd5);
    QFETCH(qint64, listedSize);
    QFETCH(bool, fetched);

    const QByteArray content = testpeers::pattern(2000);
    QVERIFY(writeFile(served("pkg.tgz"), content));
    // A second file that is never present locally, so every run starts at least this request.
    QVERIFY(writeFile(served("other.tgz"), "other"));
    if (!present.isNull())
        QVERIFY(writeFile(downloaded("pkg.tgz"), present));

    makePage(true);
    CCompData* comp = component("Core", "core",
        {chunk("pkg.tgz", listedMd5, listedSize), chunk("other.tgz", testsums::md5("other"), 5)});
    page->setComponents({comp});
    page->setTmpDirectory(downloadDir->path());
    // A completed row shows its text, not its bar, from the moment it is complete.
    const QPointer<QProgressBar> bar = comp->progressBar;
    bool barShownAtEnd = true;
    connect(page.get(), &CSetupDnlPage::downloadHasFinished, this,
        [&] { barShownAtEnd = bar && !bar->isHidden(); });
    QVERIFY(runToEnd());
    QVERIFY(!barShownAtEnd);

    QStringList expected;
    if (fetched)
        expected << http.url("/pkg.tgz").toString();
    expected << http.url("/other.tgz").toString();
    // The expected list holds pkg.tgz only when this row says it must be fetched, followed by
    // other.tgz in chunk order.
    QCOMPARE(reports.started(), expected);
    // A file judged intact must stay exactly as it was written.
    QCOMPARE(readFile(downloaded("pkg.tgz")), fetched ? content : present);
    QCOMPARE(finished->count(), 1);
    QVERIFY(page->success());
    QCOMPARE(status->text(), successText);
    QCOMPARE(comp->downloadItem->text(2), QStringLiteral("Completed"));
    QVERIFY(!page->itemList->itemWidget(comp->downloadItem, 2));
    // Once the row completes, the component no longer points at a bar.
    QCOMPARE(comp->progressBar, nullptr);
    QCOMPARE(page->showNextButton(), 1);
    QCOMPARE(page->showBackButton(), 1);
    QCOMPARE(page->showCancelButton(), 1);
    QCOMPARE(page->showStartDnlButton(), 0);
    QCOMPARE(page->showStopDnlButton(), 0);
}

void tst_DnlPage::barShare_data()
{
    QTest::addColumn<qint64>("firstSize");
    QTest::addColumn<qint64>("secondSize");
    QTest::addColumn<int>("barAtStart");
    QTest::addColumn<bool>("barMoves");
    // At the second file's Started, the 1000 bytes of the present first file show as 1000 × 1000 /
    // 3000 = 333 thousandths; at its Completed the bar shows 1000.
    QTest::newRow("intact first file's share shown") << qint64(1000) << qint64(2000) << 333 << true;
    // With a total of 0 no share can be computed: the bar reads -1 at both reports.
    QTest::newRow("package of size 0 never moves its bar") << qint64(0) << qint64(0) << -1 << false;
}

void tst_DnlPage::barShare()
{
    QFETCH(qint64, firstSize);
    QFETCH(qint64, secondSize);
    QFETCH(int, barAtStart);
    QFETCH(bool, barMoves);

    // The first file is only present locally, not served; the second is served with 2000 bytes
    // whatever its listed size.
    QVERIFY(writeFile(downloaded("first.tgz"), testpeers::pattern(firstSize)));
    QVERIFY(writeFile(served("second.tgz"), testpeers::pattern(2000)));
    makePage(true);
    CCompData* comp
        = component("Core", "core", {chunk("first.tgz", "", firstSize), chunk("second.tgz", "", secondSize)});
    page->setComponents({comp});
    page->setTmpDirectory(downloadDir->path());
    QProgressBar* bar = comp->progressBar;
    QList<int> values;
    // Reads the bar after the page has handled the report, so it sees the share the page set for
    // it.
    reports.hook = [&](const qtx::DownloadData& report) {
        if (report.status == qtx::DownloadData::Started || report.status == qtx::DownloadData::Completed)
            values << bar->value();
    };
    QVERIFY(runToEnd());
    QCOMPARE(values.size(), 2);
    QCOMPARE(values.first(), barAtStart);
    if (barMoves)
        QCOMPARE(values.last(), 1000);
    else
        QCOMPARE(values.last(), barAtStart);
    QVERIFY(page->success());
}

void tst_DnlPage::progressText_data()
{
    QTest::addColumn<qint64>("listedSize");
    // A component still to come adds to the time remaining even though it is not transferred.
    QTest::addColumn<qint64>("laterSize"); // a component still to come, present already; 0 for none
    QTest::addColumn<QString>("pattern");
    QTest::newRow("listed size: time remaining and speed")
        << qint64(5000) << qint64(30000000)
        << "^<font size=\"-1\">time remaining: \\d\\d:\\d\\d:\\d\\d at +\\d+\\.\\d (bytes/sec|kB/s)</font>$";
    // Nothing to count down from, but the transfer is not a check of a file.
    QTest::newRow("listed with size 0: the speed alone")
        << qint64(0) << qint64(0) << "^<font size=\"-1\"> *\\d+\\.\\d (bytes/sec|kB/s)</font>$";
}

void tst_DnlPage::progressText()
{
    QFETCH(qint64, listedSize);
    QFETCH(qint64, laterSize);
    QFETCH(QString, pattern);
    // A phony package of two files comes first: its whole total is done once it is passed.
    CCompData* docs
        = component("Docs", "docs", {chunk("docs_a.tgz", "", 40000000), chunk("docs_b.tgz", "", 10)});
    docs->package->phony = true;
    // 5000 bytes over about 2.5 s: the text is written when a new second of the clock begins.
    const QString slow = http.url("/special/trickle?size=5000&chunk=100&delay=50").toString();
    QList<CCompData*> list {docs, component("Core", "core", {chunk(slow, "", listedSize)})};
    if (laterSize > 0) {
        // Present and intact by its size (no sum): still to come while Core is fetched.
        QFile later(downloaded("later.tgz"));
        // resize makes a 30000000-byte file without writing it; with no sum, its size alone makes
        // it intact.
        QVERIFY(later.open(QIODevice::WriteOnly) && later.resize(laterSize));
        later.close();
        list << component("Later", "later", {chunk("later.tgz", "", laterSize)});
    }
    makePage(true);
    page->setComponents(list);
    page->setTmpDirectory(downloadDir->path());
    // The size the expected text counts down from: the first row gives 5000 + 30000000.
    const qint64 remainingAtStart = listedSize + laterSize;
    QStringList texts;
    QStringList expected;
    reports.hook = [&](const qtx::DownloadData& report) {
        if (report.status == qtx::DownloadData::Progress
            && (texts.isEmpty() || texts.last() != status->text())) {
            texts << status->text();
            expected << "<font size=\"-1\">"
                    + qtx::DownloadManager::getProgressString(
                        report.speed, remainingAtStart - report.bytesReceived)
                    + "</font>";
        }
    };
    QElapsedTimer clock;
    clock.start();
    QVERIFY(runToEnd());
    // Whole seconds the run took, the bound for how often the text may change.
    const qint64 seconds = clock.elapsed() / 1000;
    QVERIFY(page->success());
    // The first text may be the checking text, written before the transfer began.
    if (!texts.isEmpty() && texts.first().contains("Checking file")) {
        texts.removeFirst();
        expected.removeFirst();
    }
    // With a remaining size, written again after the first second of the transfer, when the bytes
    // received make a whole second of difference to the remaining time; the speed alone may
    // read the same every second.
    QVERIFY2(texts.size() >= (remainingAtStart > 0 ? 2 : 1), qPrintable(texts.join('\n')));
    QCOMPARE(texts, expected);
    const QRegularExpression progress(pattern);
    for (const QString& text : qAsConst(texts))
        QVERIFY2(progress.match(text).hasMatch(), qPrintable(text));
    // At most once a second of the clock.
    QVERIFY2(texts.size() <= seconds + 2, qPrintable(texts.join('\n')));
}

void tst_DnlPage::md5Mismatch_data()
{
    QTest::addColumn<bool>("withFrame");
    // The same mismatch is reported in a box with a frame, or on the console without one.
    QTest::newRow("box after the end of the run") << true;
    QTest::newRow("console line without widgets") << false;
}

void tst_DnlPage::md5Mismatch()
{
    QFETCH(bool, withFrame);
    const QByteArray content = testpeers::pattern(3000);
    // Same size as the served content but a different pattern, so the listed sum can only match
    // after the server is changed.
    const QByteArray repaired = testpeers::pattern(3000, 7);
    QVERIFY(writeFile(served("pkg.tgz"), content));

    // Mode 1 is the run mode used for this test.
    makePage(withFrame, allButtons, 1);
    CCompData* comp = component("Core", "core", {chunk("pkg.tgz", testsums::md5(repaired), 3000)});
    page->setComponents({comp});
    page->setTmpDirectory(downloadDir->path());

    int finishedWhenBoxShown = -1;
    // The script answers the one expected box, and notes how many finishes had been signalled when
    // it appeared.
    ModalScript script({[&](QWidget* box) {
        finishedWhenBoxShown = finished->count();
        ModalScript::click(QMessageBox::Ok)(box);
    }});
    QByteArray printed;
    {
        StdoutCapture capture;
        QVERIFY(runToEnd());
        if (withFrame)
            QTRY_COMPARE(script.boxes.size(), 1);
        printed = capture.finish();
    }
    QCOMPARE(finished->count(), 1);
    QVERIFY(!page->success());
    // The bad file stays for the retry, which must not take it as intact.
    QCOMPARE(readFile(downloaded("pkg.tgz")), content);
    if (withFrame) {
        // The box comes after the run has already signalled its end.
        QCOMPARE(finishedWhenBoxShown, 1);
        QCOMPARE(script.seen,
            QStringList {"Download error|Download data corrupt (MD5 sum mismatch) in <b>"
                + downloaded("pkg.tgz") + "</b><p>Please go back or cancel and repeat installation|"});
        QCOMPARE(script.boxes.first().icon, int(QMessageBox::Critical));
        QCOMPARE(status->text(),
            QStringLiteral("<font color=\"red\">Download data of pkg.tgz is corrupt (MD5 sum mismatch); "
                           "go back/cancel and retry</font>"));
        QCOMPARE(page->showBackButton(), 1);
        QCOMPARE(page->showCancelButton(), 1);
        QCOMPARE(page->showNextButton(), 0);
    } else {
        QCOMPARE(printed,
            " +++ Download error: download data corrupt (MD5 sum mismatch) in "
                + downloaded("pkg.tgz").toLocal8Bit() + ".\nPlease repeat installation");
    }

    // The server now has the listed file: the kept one is fetched again and replaced.
    QVERIFY(writeFile(served("pkg.tgz"), repaired));
    // Cleared so that started() lists only the retry's requests.
    reports.all.clear();
    QVERIFY(runToEnd());
    QCOMPARE(reports.started(), QStringList {http.url("/pkg.tgz").toString()});
    QCOMPARE(readFile(downloaded("pkg.tgz")), repaired);
    QCOMPARE(finished->count(), 2);
    QVERIFY(page->success());
}

// Where stop() interrupts the run; the metatype declaration below lets QFETCH carry it.
enum StopAt { StopBeforeFirstStep, StopWhileStartPending, StopBetweenFiles, StopDuringTransfer };
Q_DECLARE_METATYPE(StopAt)

void tst_DnlPage::stop_data()
{
    QTest::addColumn<StopAt>("stopAt");
    QTest::addColumn<bool>("updateMode");
    QTest::newRow("before the first step") << StopBeforeFirstStep << false;
    QTest::newRow("while the manager's start is pending") << StopWhileStartPending << false;
    QTest::newRow("between two files, with the next step pending") << StopBetweenFiles << false;
    QTest::newRow("during a slow transfer") << StopDuringTransfer << false;
    QTest::newRow("update package, between two files") << StopBetweenFiles << true;
    QTest::newRow("update package, during a slow transfer") << StopDuringTransfer << true;
}

void tst_DnlPage::stop()
{
    QFETCH(StopAt, stopAt);
    QFETCH(bool, updateMode);

    QVERIFY(writeFile(served("first.bin"), testpeers::pattern(1000)));
    QVERIFY(writeFile(served("slow.bin"), testpeers::pattern(20000)));
    // The slow file comes through the server's trickle path: 1000 bytes, 100 every 50 ms.
    const QString slow = http.url("/special/trickle?size=1000&chunk=100&delay=50").toString();
    makePage(true);
    if (updateMode) {
        // In update mode the records replace the component. For a stop during transfer the server
        // becomes "/special" so that the id "trickle" is answered slowly.
        record("first.bin", 1, 1000);
        // An update id is a plain file name; the slow answer comes from a server that
        // trickles every file.
        record(stopAt == StopDuringTransfer ? "trickle" : "slow.bin", 1,
            stopAt == StopDuringTransfer ? 1000 : 20000);
        if (stopAt == StopDuringTransfer)
            page->setServer(http.url("/special"));
        page->setUpdateData(updates.get());
    } else {
        const bool slowly = stopAt == StopDuringTransfer;
        page->setComponents({component("Core", "core",
            {chunk("first.bin", "", 1000), chunk(slowly ? slow : "slow.bin", "", slowly ? 1000 : 20000)})});
    }
    page->setTmpDirectory(downloadDir->path());
    // For the update package stopped during transfer, first.bin is already present, so the run
    // goes straight to the slow record.
    if (updateMode && stopAt == StopDuringTransfer)
        QVERIFY(writeFile(downloaded("first.bin"), testpeers::pattern(1000)));

    bool stopped = false;
    reports.hook = [&](const qtx::DownloadData& report) {
        // Stops only once, even if more reports arrive after stopDownload.
        if (stopped)
            return;
        // QueueEmpty after the first file means the next step is still pending; the transfer case
        // waits until at least 200 of the 1000 trickled bytes have come.
        const bool firstDone = report.status == qtx::DownloadData::QueueEmpty;
        const bool inTransfer = report.status == qtx::DownloadData::Progress && report.bytesReceived >= 200
            && report.bytesReceived < 1000 && report.url.contains("trickle");
        if ((stopAt == StopBetweenFiles && firstDone) || (stopAt == StopDuringTransfer && inTransfer)) {
            stopped = true;
            page->stopDownload();
        }
    };
    start();
    // Disabled while the run goes on, so that the check after the stop can see it made usable.
    page->enableStartDnlButton(false);
    if (stopAt == StopBeforeFirstStep) {
        page->stopDownload();
        stopped = true;
    } else if (stopAt == StopWhileStartPending) {
        // Runs after the page's first step has asked for the file and before the manager starts it.
        QTimer::singleShot(0, this, [&] {
            page->stopDownload();
            stopped = true;
        });
    }
    QTRY_VERIFY_WITH_TIMEOUT(stopped, 20000);
    // Whatever was pending when the run stopped must not carry it on.
    QVERIFY(!finished->wait(500));
    QCOMPARE(finished->count(), 0);
    QVERIFY(!page->success());
    QCOMPARE(status->text(), interruptedText);
    QCOMPARE(page->showStartDnlButton(), 0);
    QVERIFY(!(page->buttonWord & CSetupPage::StartDnlDisabled));
    QCOMPARE(page->showBackButton(), 1);
    QCOMPARE(page->showCancelButton(), 1);
    QCOMPARE(page->showNextButton(), 0);
    QCOMPARE(page->showStopDnlButton(), 0);
    if (stopAt == StopDuringTransfer) {
        // The row of the stopped file says so; its bar shows what stays on disk: for the
        // component its first file, for the update package nothing.
        QProgressBar* bar = updateMode ? updates->items.at(1)->progressBar : comps.front()->progressBar;
        QVERIFY(bar);
        QCOMPARE(bar->text(), QStringLiteral("Stopped"));
        // The component's first 1000 of 2000 bytes stay on disk, so its bar reads 500 of 1000; the
        // stopped update package has nothing on disk and reads 0.
        QCOMPARE(bar->value(), updateMode ? 0 : bar->maximum() / 2);
    }

    // Every bar shows what of its item is on disk: the file cut short is gone.
    if (updateMode) {
        for (const CUpdateItem* r : qAsConst(updates->items)) {
            if (r->progressBar)
                QCOMPARE(qMax(r->progressBar->value(), 0), QFileInfo::exists(downloaded(r->id)) ? 1000 : 0);
        }
    } else {
        const CCompData* c = comps.front().get();
        qint64 onDisk = 0;
        for (const CDataChunk* file : qAsConst(c->package->chunks)) {
            // Only files of their full listed size count as on disk; the share is onDisk × 1000 /
            // total.
            if (QFileInfo(downloaded(file->localName())).size() == file->size)
                onDisk += file->size;
        }
        QVERIFY(c->progressBar);
        QCOMPARE(qMax(c->progressBar->value(), 0), int(onDisk * 1000 / c->package->total));
    }

    // Nothing half-fetched stays; what was complete before the stop does.
    const QStringList left = QDir(downloadDir->path()).entryList(QDir::Files);
    // first.bin survives only when it finished before the stop; a file cut short is removed.
    const bool firstKept = stopAt == StopBetweenFiles || stopAt == StopDuringTransfer;
    QCOMPARE(left, firstKept ? QStringList {"first.bin"} : QStringList());
    // A stop before the second file keeps its request from ever going out.
    for (const QString& url : reports.started())
        QVERIFY2(!url.endsWith("slow.bin") || stopAt == StopDuringTransfer, qPrintable(url));

    // A new run starts again from the first item and completes.
    reports.all.clear();
    // A new run after a stop begins from the first item and completes.
    QVERIFY(runToEnd());
    QCOMPARE(finished->count(), 1);
    QVERIFY(page->success());
    QCOMPARE(status->text(), successText);
}

void tst_DnlPage::failedRowSaysSo_data()
{
    QTest::addColumn<bool>("updateMode");
    QTest::addColumn<QString>("special"); // how the second file is answered
    // The component's first file of two is still on disk after the failure, which gives 500
    // thousandths; an update package's own file is gone, which gives 0.
    QTest::addColumn<int>("shareOnDisk"); // of the row's bar, in thousandths
    QTest::newRow("update package cut off after 30 %") << true << "drop?size=1000&sent=300" << 0;
    QTest::newRow("update package missing on the server") << true << "404" << 0;
    QTest::newRow("second file of a component cut off") << false << "drop?size=1000&sent=300" << 500;
}

// A failed transfer removes its file: the row says that it failed, and its bar no longer stands
// at the share that had arrived.
void tst_DnlPage::failedRowSaysSo()
{
    QFETCH(bool, updateMode);
    QFETCH(QString, special);
    QFETCH(int, shareOnDisk);

    QVERIFY(writeFile(served("first.bin"), testpeers::pattern(1000)));
    // The directive file makes the server answer second.bin by cutting it off after 300 of 1000
    // bytes, or with 404.
    QVERIFY(writeFile(served("second.bin.special"), special.toUtf8()));
    makePage(true);
    if (updateMode) {
        record("first.bin", 1, 1000);
        record("second.bin", 1, 1000);
        page->setUpdateData(updates.get());
    } else {
        page->setComponents(
            {component("Core", "core", {chunk("first.bin", "", 1000), chunk("second.bin", "", 1000)})});
    }
    page->setTmpDirectory(downloadDir->path());
    ModalScript script({ModalScript::click(QMessageBox::Ok)});
    QVERIFY(runToEnd());
    QVERIFY(!page->success());
    // The failed transfer leaves no partial file behind.
    QVERIFY(!QFileInfo::exists(downloaded("second.bin")));
    QProgressBar* bar = updateMode ? updates->items.at(1)->progressBar : comps.front()->progressBar;
    QVERIFY(bar);
    QCOMPARE(bar->text(), QStringLiteral("Failed"));
    QCOMPARE(bar->value(), shareOnDisk);
    if (updateMode) {
        // The row before it is complete.
        QCOMPARE(updates->items.at(0)->downloadItem->text(2), QStringLiteral("Completed"));
    }

    // A new run shows the share again as it fetches.
    QVERIFY(QFile::remove(served("second.bin.special")));
    QVERIFY(writeFile(served("second.bin"), testpeers::pattern(1000)));
    QVERIFY(runToEnd());
    QVERIFY(page->success());
}

void tst_DnlPage::writeFailure_data()
{
    QTest::addColumn<bool>("updateMode");
    QTest::addColumn<bool>("unmakeableDirectory");
    QTest::addColumn<QString>("file"); // the file or directory that cannot be made, in the download directory
    QTest::addColumn<QString>("reason"); // the system's
    QTest::newRow("a directory in place of the file") << false << false << "pkg.tgz"
                                                      << "Is a directory";
    // The directory is the cause to name, not the file that cannot be made in it.
    QTest::newRow("download directory cannot be made") << false << true << "plain/tmp"
                                                       << "Not a directory";
    QTest::newRow("update package, directory in place of the file") << true << false << "pkg.tgz"
                                                                    << "Is a directory";
}

void tst_DnlPage::writeFailure()
{
    QFETCH(bool, updateMode);
    QFETCH(bool, unmakeableDirectory);
    QFETCH(QString, file);
    QFETCH(QString, reason);

    QVERIFY(writeFile(served("pkg.tgz"), "content"));
    makePage(true);
    if (updateMode) {
        record("pkg.tgz", 1, 7);
        page->setUpdateData(updates.get());
    } else {
        page->setComponents({component("Core", "core", {chunk("pkg.tgz", testsums::md5("content"), 7)})});
    }
    if (unmakeableDirectory) {
        QVERIFY(writeFile(downloaded("plain"), "x"));
        page->setTmpDirectory(downloaded("plain/tmp"));
    } else {
        // A directory where the package would go makes the file impossible to open.
        QVERIFY(QDir().mkpath(downloaded("pkg.tgz")));
        page->setTmpDirectory(downloadDir->path());
    }

    bool cancelledWhenBoxShown = true;
    ModalScript script({[&](QWidget* box) {
        // Records whether the manager had already reported the cancel when the box appeared.
        cancelledWhenBoxShown = reports.has(qtx::DownloadData::Cancelled);
        ModalScript::click(QMessageBox::Ok)(box);
    }});
    QVERIFY(runToEnd());
    const QString who = updateMode ? "Update" : "Setup";
    QCOMPARE(script.boxes.size(), 1);
    QCOMPARE(script.boxes.first().text, QStringLiteral("Write Error"));
    // The message names the updater or the installer, then either the directory that cannot be
    // made or the file, followed by the system's reason.
    QCOMPARE(script.boxes.first().informativeText,
        who + " is unable to write download data to temporary directory:<br>"
            + (unmakeableDirectory ? "Cannot create directory '" + downloaded(file) + "': "
                                   : downloaded(file) + ": ")
            + reason + "<br>Check that you have write permissions and that the disk is not full");
    // The box comes while the manager waits; the transfer is cancelled after it.
    QVERIFY(!cancelledWhenBoxShown);
    QVERIFY(reports.has(qtx::DownloadData::Cancelled));
    // The transfer never starts: the write problem is found before any request goes out.
    QVERIFY(!reports.has(qtx::DownloadData::Started));
    QCOMPARE(status->text(), "Check write permissions and disk space." + wayOn);
    QCOMPARE(finished->count(), 1);
    QVERIFY(!page->success());
    QCOMPARE(page->showBackButton(), 1);
    QCOMPARE(page->showCancelButton(), 1);
}

// A disk that fills while a package arrives is no network problem: the box names the file and
// the lack of space, and trying again later is not the advice.
void tst_DnlPage::diskFillsDuringDownload()
{
    const QString full = downloaded("full");
    // A 64 KiB disk, skipped where it cannot be mounted; the 300000-byte package cannot fit on it.
    const SmallDisk disk(full, 64 * 1024);
    if (!disk.isMounted())
        QSKIP(disk.skipReason());

    const QByteArray content(300000, 'p');
    QVERIFY(writeFile(served("big.pck"), content));
    makePage(true);
    record("big.pck", 1, content.size());
    page->setUpdateData(updates.get());
    page->setTmpDirectory(full);

    ModalScript script({ModalScript::click(QMessageBox::Ok)});
    QVERIFY(runToEnd());
    QCOMPARE(script.boxes.size(), 1);
    QCOMPARE(script.boxes.first().text, QStringLiteral("Write Error"));
    QCOMPARE(script.boxes.first().informativeText,
        "Cannot write to the file " + full
            + "/big.pck: No space left on device<br><br>The disk is full: make "
              "room on it and repeat the download.");
    QCOMPARE(status->text(), "Disk full: make room on it." + wayOn);
    QCOMPARE(finished->count(), 1);
    QVERIFY(!page->success());
    // The cut file is not kept: it would hold the disk full.
    QVERIFY(!QFileInfo::exists(full + "/big.pck"));
}

// A package listed with size 0 has no bound: an endless answer is stopped while the disk still
// has its reserve, with the disk named as the cause, and nothing of it stays.
void tst_DnlPage::unknownSizeStopsBeforeTheDiskIsFull()
{
    const QString small = downloaded("small");
    const qint64 mib = 1024 * 1024;
    // The manager's free space reserve plus 16 MiB, so the answer can grow to about 16 MiB before
    // the reserve is reached.
    const qint64 diskSize = qtx::DownloadManager::DefaultFreeSpaceReserveBytes + 16 * mib;
    const SmallDisk disk(small, diskSize);
    if (!disk.isMounted())
        QSKIP(disk.skipReason());

    // The directive makes the server answer z.pck without end; size 0 in the record gives the page
    // no bound of its own.
    QVERIFY(writeFile(served("z.pck.special"), "endless"));
    makePage(true);
    record("z.pck", 1, 0);
    page->setUpdateData(updates.get());
    page->setTmpDirectory(small);
    qint64 largest = 0;
    reports.hook
        = [&](const qtx::DownloadData&) { largest = qMax(largest, QFileInfo(small + "/z.pck").size()); };

    ModalScript script({ModalScript::click(QMessageBox::Ok)});
    QVERIFY(runToEnd());
    QCOMPARE(script.boxes.size(), 1);
    QCOMPARE(script.boxes.first().text, QStringLiteral("Write Error"));
    const QString text = script.boxes.first().informativeText;
    // The message begins with the number of free bytes left, which depends on the disk, so only
    // its start and end are compared.
    QVERIFY2(text.startsWith(QStringLiteral("Only ")), qPrintable(text));
    QVERIFY2(text.endsWith(QStringLiteral(" bytes are left free on the disk of ") + small
                 + "/z.pck: the answer from " + http.url("/z.pck").toString()
                 + ", whose size is not known, was stopped before it filled the disk<br><br>The disk is "
                   "nearly full: "
                   "make room on it and repeat the download."),
        qPrintable(text));
    QCOMPARE(status->text(), "Disk nearly full: make room on it." + wayOn);
    QVERIFY(!page->success());
    // Proves the file grew and was stopped within 18 MiB, then removed.
    QVERIFY2(largest > 0 && largest <= 18 * mib, qPrintable(QString::number(largest)));
    QVERIFY(!QFileInfo::exists(small + "/z.pck"));
}

void tst_DnlPage::sourceDirectory_data()
{
    QTest::addColumn<bool>("updateMode");
    QTest::addColumn<QByteArray>("present");
    // Whether the local data directory is also the download directory.
    QTest::addColumn<bool>("sameDirectory");
    QTest::addColumn<bool>("succeeds");

    const QByteArray content = testpeers::pattern(1000);
    QByteArray damaged = content;
    damaged[10] = 'x';
    // Each row reads the files from a local directory through a file URL, where a bad file cannot
    // be fetched again.
    QTest::newRow("damaged file left untouched") << false << damaged << true << false;
    QTest::newRow("missing file reported, not made") << false << QByteArray() << true << false;
    QTest::newRow("intact file used in place") << false << content << true << true;
    QTest::newRow("update package of the wrong size left untouched")
        << true << content.left(500) << true << false;
    QTest::newRow("intact update package used in place") << true << content << true << true;
    // With a different download directory, an intact local file is copied there.
    QTest::newRow("local source elsewhere is copied") << false << content << false << true;
}

void tst_DnlPage::sourceDirectory()
{
    QFETCH(bool, updateMode);
    QFETCH(QByteArray, present);
    QFETCH(bool, sameDirectory);
    QFETCH(bool, succeeds);

    // The data directory is where the files are read from and, when it is the download
    // directory too, where they would be written.
    QTemporaryDir data;
    const QString name = updateMode ? "7.pck" : "pkg.tgz";
    if (!present.isNull())
        QVERIFY(writeFile(data.filePath(name), present));
    makePage(true);
    // A file URL as the server makes the page read the files from the data directory.
    page->setServer(QUrl::fromLocalFile(data.path()));
    if (updateMode) {
        record(name, 1, 1000);
        page->setUpdateData(updates.get());
    } else {
        page->setComponents(
            {component("Core", "core", {chunk(name, testsums::md5(testpeers::pattern(1000)), 1000)})});
    }
    page->setTmpDirectory(sameDirectory ? data.path() : downloadDir->path());

    ModalScript script({ModalScript::click(QMessageBox::Ok)});
    QVERIFY(runToEnd());
    QCOMPARE(finished->count(), 1);
    QCOMPARE(page->success(), succeeds);
    // The local source is never changed: a damaged file stays as it was, and a missing one is not
    // created.
    QCOMPARE(readFile(data.filePath(name)), present);
    QCOMPARE(QFile::exists(data.filePath(name)), !present.isNull());
    if (succeeds) {
        QCOMPARE(script.boxes.size(), 0);
        if (!sameDirectory)
            QCOMPARE(readFile(downloaded(name)), present);
        return;
    }
    // A local source that fails is not requested through the manager at all.
    QVERIFY(reports.started().isEmpty());
    QCOMPARE(script.boxes.size(), 1);
    QCOMPARE(script.boxes.first().text, QStringLiteral("Download error"));
    QCOMPARE(script.boxes.first().informativeText,
        QStringLiteral("The file <b>%1</b> in the local data directory %2/ is missing or does not match the "
                       "%3.<p>It cannot be fetched again from the same directory. Please replace it with an "
                       "intact copy and repeat %4")
            .arg(name, data.path(), updateMode ? "update catalogue" : "file listing",
                updateMode ? "the update" : "installation"));
    QCOMPARE(status->text(),
        QStringLiteral("<font color=\"red\">Local data file %1 is missing or damaged; replace "
                       "it and retry</font>")
            .arg(name));
}

void tst_DnlPage::endOfRun_data()
{
    QTest::addColumn<QString>("task");
    QTest::addColumn<bool>("fails");
    QTest::addColumn<int>("advances");
    QTest::addColumn<int>("nextShown");
    QTest::addColumn<int>("backShown");
    // An empty list succeeds at once; without Next the page moves on by itself once, and with Next
    // it only offers the button.
    QTest::newRow("empty list, task without Next: advances once") << noNextButton << false << 1 << 0 << 0;
    QTest::newRow("empty list, task with Next: Next offered") << allButtons << false << 0 << 1 << 1;
    // A failed run never moves on by itself.
    QTest::newRow("failed run, task without Next: stays") << noNextButton << true << 0 << 0 << 1;
}

void tst_DnlPage::endOfRun()
{
    QFETCH(QString, task);
    QFETCH(bool, fails);
    QFETCH(int, advances);
    QFETCH(int, nextShown);
    QFETCH(int, backShown);

    makePage(true, task);
    QSignalSpy forward(page.get(), &CSetupPage::moveForward);
    QList<CCompData*> list;
    if (fails)
        list << component("Core", "core", {chunk("missing.tgz", "", 10)});
    page->setComponents(list);
    page->setTmpDirectory(downloadDir->path());
    ModalScript script({ModalScript::click(QMessageBox::Ok)});
    QVERIFY(runToEnd());
    QCOMPARE(page->success(), !fails);
    QCOMPARE(status->text(), fails ? "Unsuccessful download." + wayOn : successText);
    if (fails) {
        QCOMPARE(script.boxes.size(), 1);
        QCOMPARE(script.boxes.first().windowTitle, QStringLiteral("File not found on server"));
    }
    // Right at the end the page has not moved on yet; any advance comes later.
    QCOMPARE(forward.count(), 0);
    QElapsedTimer sinceEnd;
    sinceEnd.start();
    if (advances) {
        QVERIFY(forward.wait(3000));
        // A second after the end, measured from a little later; a coarse timer may fire up to 5 % early.
        QVERIFY2(sinceEnd.elapsed() >= 900, qPrintable(QString::number(sinceEnd.elapsed())));
    } else {
        // Waiting 1.5 s with no moveForward shows the page stays put.
        QVERIFY(!forward.wait(1500));
    }
    QCOMPARE(forward.count(), advances);
    QCOMPARE(page->showNextButton(), nextShown);
    QCOMPARE(page->showBackButton(), backShown);
    QCOMPARE(page->showCancelButton(), backShown);
    QCOMPARE(finished->count(), 1);
}

void tst_DnlPage::updateSizeRule_data()
{
    QTest::addColumn<qint64>("presentSize");
    QTest::addColumn<qint64>("recordSize");
    QTest::addColumn<bool>("fetched");
    QTest::addColumn<bool>("presentAsLink"); // a link to a file of that size, outside the directory
    QTest::addColumn<bool>("withSum"); // the record lists the sum of the served package
    // A present size of -1 means no local file.
    QTest::newRow("absent: fetched") << qint64(-1) << qint64(1000) << true << false << false;
    // A present file within 3 bytes of the record either way is kept, as in 1000 against 1003 or
    // 1003 against 1000; 1000 against 1004 is fetched.
    QTest::newRow("1000 bytes against 1003: kept") << qint64(1000) << qint64(1003) << false << false << false;
    QTest::newRow("1000 bytes against 1004: fetched")
        << qint64(1000) << qint64(1004) << true << false << false;
    QTest::newRow("1003 bytes against 1000: kept") << qint64(1003) << qint64(1000) << false << false << false;
    // 10 bytes and 2^32 + 10 bytes agree in their low 32 bits, yet the full 64-bit sizes differ,
    // so the file is fetched.
    QTest::newRow("4 GiB apart in size, equal in the low 32 bits: fetched")
        << qint64(10) << (qint64(1) << 32) + 10 << true << false << false;
    QTest::newRow("a link to a file of the listed size: fetched in its place, the linked file untouched")
        << qint64(1000) << qint64(1000) << true << true << false;
    QTest::newRow("a stale package of the listed size that fails the listed sum: fetched again")
        << qint64(1000) << qint64(1000) << true << false << true;
}

void tst_DnlPage::updateSizeRule()
{
    QFETCH(qint64, presentSize);
    QFETCH(qint64, recordSize);
    QFETCH(bool, fetched);
    QFETCH(bool, presentAsLink);
    QFETCH(bool, withSum);

    // For the 4 GiB record only 100 bytes are served, so the fetched answer comes up short.
    const QByteArray content = testpeers::pattern(recordSize > 100000 ? 100 : recordSize);
    QVERIFY(writeFile(served("5.pck"), content));
    QVERIFY(writeFile(served("4.rst"), "restore"));
    QTemporaryDir outside;
    const QString linked = outside.filePath("elsewhere.pck");
    if (presentAsLink) {
        QVERIFY(writeFile(linked, testpeers::pattern(presentSize, 3)));
        // A symbolic link in the download directory to a file outside it; the page must replace
        // the link, not write through it.
        QVERIFY(QFile::link(linked, downloaded("5.pck")));
    } else if (presentSize >= 0) {
        QVERIFY(writeFile(downloaded("5.pck"), testpeers::pattern(presentSize, 3)));
    }
    makePage(true);
    // Action 0 gives no row and no request.
    record("3.pck", 0, 10);
    CUpdateItem* listed = record("5.pck", 1, recordSize);
    if (withSum)
        listed->checksum = testsums::md5(content);
    // The friendly twin of a stale package: one that holds the listed sum stays.
    record("4.rst", 2, 7)->checksum = testsums::md5("restore");
    QVERIFY(writeFile(downloaded("4.rst"), "restore"));
    page->setUpdateData(updates.get());
    page->setTmpDirectory(downloadDir->path());
    QVERIFY(runToEnd());

    // A server answer shorter than the record ends the run there as a failed download.
    const bool cutShort = fetched && content.size() < recordSize - 3;
    QStringList expected;
    if (fetched)
        expected << http.url("/5.pck").toString();
    QCOMPARE(reports.started(), expected);
    QCOMPARE(page->success(), !cutShort);
    if (cutShort)
        return;
    QCOMPARE(readFile(downloaded("5.pck")), fetched ? content : testpeers::pattern(presentSize, 3));
    // Whatever was present, the final file is a regular file, not a link.
    QVERIFY(!QFileInfo(downloaded("5.pck")).isSymLink());
    if (presentAsLink)
        QCOMPARE(readFile(linked), testpeers::pattern(presentSize, 3));
    QVERIFY(page->success());
    QCOMPARE(page->updateItems.first()->downloadItem->text(2), QStringLiteral("Completed"));
}

// The restore directory's "tmp" as a link: the link goes, and the packages land in a directory of
// their own, never in what it pointed to.
void tst_DnlPage::updateDirectoryThatIsALink()
{
    QVERIFY(writeFile(served("5.pck"), "package"));
    QTemporaryDir outside;
    // The directory given to the page is a link to another temporary directory.
    QVERIFY(QFile::link(outside.path(), downloaded("tmp")));
    makePage(true);
    record("5.pck", 1, 7);
    page->setUpdateData(updates.get());
    page->setTmpDirectory(downloaded("tmp"));
    QVERIFY(runToEnd());
    QVERIFY(page->success());
    QCOMPARE(readFile(downloaded("tmp/5.pck")), QByteArray("package"));
    QVERIFY(!QFileInfo(downloaded("tmp")).isSymLink());
    // Nothing was written through the link into the directory it pointed to.
    QCOMPARE(QDir(outside.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
}

void tst_DnlPage::consoleBars_data()
{
    QTest::addColumn<int>("servedSize");
    QTest::addColumn<qint64>("recordSize");
    QTest::addColumn<int>("bars");
    QTest::newRow("whole file of its catalogue size: 50 bars") << 100000 << qint64(100000) << 50;
    // The bar is one line of 50 whatever the server sends within the margin of its listed size.
    QTest::newRow("file 3 bytes larger than its catalogue size: still 50 bars") << 103 << qint64(100) << 50;
    QTest::newRow("answer 400 KB longer than its listed 30 KB: still 50 bars")
        << 430000 << qint64(30000) << 50;
    // A catalogue size of 0 draws no bars.
    QTest::newRow("catalogue size 0: no bar") << 500 << qint64(0) << 0;
}

void tst_DnlPage::consoleBars()
{
    QFETCH(int, servedSize);
    QFETCH(qint64, recordSize);
    QFETCH(int, bars);

    QVERIFY(writeFile(served("8.pck"), testpeers::pattern(servedSize)));
    // A present file for a record with action 2 is reported as already downloaded and not fetched.
    QVERIFY(writeFile(downloaded("6.rst"), "kept"));
    // No frame and mode 4: the automatic update prints its progress on standard output.
    makePage(false, allButtons, 4);
    record("6.rst", 2, 4);
    record("8.pck", 1, recordSize);
    page->setUpdateData(updates.get());
    page->setTmpDirectory(downloadDir->path());
    QByteArray printed;
    {
        StdoutCapture capture;
        QVERIFY(runToEnd());
        printed = capture.finish();
    }
    // One line per record, in record order, then the closing line.
    QCOMPARE(printed,
        "     6.rst: already downloaded\n     8.pck: " + QByteArray(bars, '|')
            + "\n\n ... Download finished successfully\n");
    QVERIFY(page->success());
}

void tst_DnlPage::shortPackage_data()
{
    QTest::addColumn<int>("servedSize");
    QTest::addColumn<qint64>("recordSize");
    QTest::addColumn<QByteArray>("printed"); // after the record's bars
    const QByteArray success("\n\n ... Download finished successfully\n");
    QTest::newRow("half of its catalogue size: a failed download")
        << 500 << qint64(1000)
        << QByteArray("\n ... Unsuccessful download: 9.pck ended after 500 of 1000 bytes\n");
    QTest::newRow("an empty answer: a failed download")
        << 0 << qint64(1000)
        << QByteArray("\n ... Unsuccessful download: 9.pck ended after 0 of 1000 bytes\n");
    // 4 bytes short is one byte beyond the 3-byte margin, so it fails.
    QTest::newRow("4 bytes short: a failed download")
        << 996 << qint64(1000)
        << QByteArray("\n ... Unsuccessful download: 9.pck ended after 996 of 1000 bytes\n");
    QTest::newRow("3 bytes short, as a present file may be: taken") << 997 << qint64(1000) << success;
    QTest::newRow("its catalogue size: taken") << 1000 << qint64(1000) << success;
}

// An answer shorter than its catalogue record is no package: the automatic update says the download
// failed, not that it finished, and nothing of it stays to be applied or taken as present.
void tst_DnlPage::shortPackage()
{
    QFETCH(int, servedSize);
    QFETCH(qint64, recordSize);
    QFETCH(QByteArray, printed);

    const QByteArray content = testpeers::pattern(servedSize);
    QVERIFY(writeFile(served("9.pck"), content));
    makePage(false, allButtons, 4);
    record("9.pck", 1, recordSize);
    page->setUpdateData(updates.get());
    page->setTmpDirectory(downloadDir->path());
    QByteArray output;
    {
        StdoutCapture capture;
        QVERIFY(runToEnd());
        output = capture.finish();
    }
    // The success rows are those whose expected tail contains "successfully".
    const bool taken = printed.contains("successfully");
    QCOMPARE(output, "     9.pck: " + QByteArray(int(servedSize * 50 / recordSize), '|') + printed);
    QCOMPARE(page->success(), taken);
    QCOMPARE(finished->count(), 1);
    // A failed package is removed, so it can neither be applied nor taken as present next time.
    QCOMPARE(QFileInfo::exists(downloaded("9.pck")), taken);
}

void tst_DnlPage::listedSizeBound_data()
{
    QTest::addColumn<bool>("updateMode");
    // The file's bytes, "special:" and a special path, or "missing" for a file the server lacks.
    QTest::addColumn<QByteArray>("served");
    QTest::addColumn<qint64>("listedSize");
    // Empty: the file is taken; "bound N": stopped at N bytes; else the error, %1 its address.
    QTest::addColumn<QString>("failure");

    const QByteArray endless("special:endless");
    const QByteArray bomb("special:gzip");
    const qint64 mib = 1024 * 1024;
    const QString notFound = QStringLiteral("Error transferring %1 - server replied: File not found");
    // For these rows the bound is the listed size plus 1 MiB: 184 + 1048576 = 1048760.
    QTest::newRow("component file, endless answer")
        << false << endless << qint64(184) << QStringLiteral("bound %1").arg(184 + mib);
    QTest::newRow("component file, compressed bomb")
        << false << bomb << qint64(100000) << QStringLiteral("bound %1").arg(100000 + mib);
    QTest::newRow("component file 4 bytes over its listed size: accepted")
        << false << testpeers::pattern(2004) << qint64(2000) << QString();
    QTest::newRow("component file a MiB over its listed size: accepted")
        << false << testpeers::pattern(2000 + mib) << qint64(2000) << QString();
    QTest::newRow("component file a MiB and a byte over its listed size")
        << false << testpeers::pattern(2001 + mib) << qint64(2000)
        << QStringLiteral("bound %1").arg(2000 + mib);
    // Listed with size 0, a component file has no bound, and 5000 bytes are taken.
    QTest::newRow("component file listed without a size: not bounded")
        << false << testpeers::pattern(5000) << qint64(0) << QString();
    QTest::newRow("component file missing on the server, listed small")
        << false << QByteArray("missing") << qint64(134) << notFound;
    QTest::newRow("update package, endless answer")
        << true << endless << qint64(184) << QStringLiteral("bound %1").arg(184 + mib);
    QTest::newRow("update package, compressed bomb")
        << true << bomb << qint64(100000) << QStringLiteral("bound %1").arg(100000 + mib);
    QTest::newRow("update package 4 bytes over its catalogue size: accepted")
        << true << testpeers::pattern(1004) << qint64(1000) << QString();
    QTest::newRow("update package 3 bytes under its catalogue size: accepted")
        << true << testpeers::pattern(997) << qint64(1000) << QString();
    QTest::newRow("update package far over its catalogue size")
        << true << testpeers::pattern(1001 + mib) << qint64(1000)
        << QStringLiteral("bound %1").arg(1000 + mib);
    QTest::newRow("large update package an eighth over its catalogue size: accepted")
        << true << testpeers::pattern(9 * mib) << qint64(8 * mib) << QString();
    // 8 MiB listed gives a bound of 9 MiB; one byte more is stopped.
    QTest::newRow("large update package more than an eighth over its catalogue size")
        << true << testpeers::pattern(9 * mib + 1) << qint64(8 * mib)
        << QStringLiteral("bound %1").arg(9 * mib);
    QTest::newRow("update package missing on the server, listed small")
        << true << QByteArray("missing") << qint64(134) << notFound;
}

void tst_DnlPage::listedSizeBound()
{
    QFETCH(bool, updateMode);
    QFETCH(QByteArray, served);
    QFETCH(qint64, listedSize);
    QFETCH(QString, failure);

    const QString name = updateMode ? QStringLiteral("7.pck") : QStringLiteral("pkg.tgz");
    // mid(8) drops the "special:" prefix, leaving only the directive for the server.
    if (served.startsWith("special:"))
        QVERIFY(writeFile(this->served(name + QStringLiteral(".special")), served.mid(8)));
    else if (served != "missing")
        QVERIFY(writeFile(this->served(name), served));
    // The automatic update draws its bars on the console.
    makePage(false, allButtons, updateMode ? 4 : 0);
    if (updateMode) {
        record(name, 1, listedSize);
        page->setUpdateData(updates.get());
    } else {
        page->setComponents({component("Core", "core", {chunk(name, QString(), listedSize)})});
    }
    page->setTmpDirectory(downloadDir->path());
    qint64 largest = 0;
    reports.hook
        = [&](const qtx::DownloadData&) { largest = qMax(largest, QFileInfo(downloaded(name)).size()); };
    QByteArray printed;
    {
        StdoutCapture capture;
        QVERIFY(runToEnd());
        printed = capture.finish();
    }
    QCOMPARE(finished->count(), 1);
    QCOMPARE(page->success(), failure.isEmpty());
    if (failure.isEmpty()) {
        QCOMPARE(readFile(downloaded(name)), served);
        return;
    }
    // Nothing of a failed transfer stays: no head of the answer, no error page.
    QVERIFY(!QFileInfo::exists(downloaded(name)));
    const QString address = http.url(QLatin1Char('/') + name).toString();
    QString reason = failure.arg(address);
    if (failure.startsWith(QLatin1String("bound "))) {
        // mid(6) drops "bound " to leave the byte count, which is also placed in the expected
        // message.
        const qint64 bound = failure.mid(6).toLongLong();
        QVERIFY2(largest <= bound, qPrintable(QString::number(largest)));
        reason = QStringLiteral(
            "The answer from %1 is larger than the %2 bytes expected: the transfer was stopped")
                     .arg(address, QString::number(bound));
    } else {
        // An error page is no part of the file: no bar for it.
        QVERIFY2(!printed.contains('|'), printed.constData());
    }
    // A file that the server lacks is said to be missing there, not a network problem.
    const bool missing = reason.endsWith(QLatin1String("File not found"));
    const QByteArray lead
        = missing ? " has not found a file on the server: " : " has encountered a network problem: ";
    // The console line names the updater or the installer, the kind of problem and the reason.
    QVERIFY2(printed.contains((missing ? " +++ File not found on server: " : " +++ Connection error: ")
                 + (updateMode ? QByteArray("Update") : QByteArray("Setup")) + lead + reason.toLatin1()),
        printed.constData());
}

// Runs every slot of the fixture in declaration order, each test function once per data row, with
// init and cleanup around each.
QTEST_MAIN(tst_DnlPage)
#include "tst_dnlpage.moc"
