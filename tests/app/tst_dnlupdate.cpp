#include "common/testfiles.h"
#include "common/updates/updaterun.h"

#include "common/stdoutcapture.h"
#include "common/testpeers.h"

#include "components/setup_dnlpage.h"
#include "qtx/downloadmanager.h"

#include <QLabel>
#include <QSignalSpy>
#include <QtTest>

using namespace updatetest;
using testfiles::readFile;

// The update road with the real download page between the update list page and the update
// page: the list page's download list is fetched over HTTP into the restore directory's "tmp"
// and applied from there.
class tst_DnlUpdate : public QObject {
    Q_OBJECT

private slots:
    void downloadAndApply_data();
    void downloadAndApply();
};

namespace {

const Change first {{{"morv-9/share/doc", "doc v2"}, {"morv-9/share/new1", "new one"}}, {}};
const Change second {{{"morv-9/bin/tool", "tool v2"}}, {}};

} // namespace

void tst_DnlUpdate::downloadAndApply_data()
{
    QTest::addColumn<int>("mode");
    QTest::newRow("graphical update run") << int(RUN_CHECK_ACTIVE);
    QTest::newRow("automatic update on the console") << int(RUN_AUTO);
}

void tst_DnlUpdate::downloadAndApply()
{
    QFETCH(int, mode);
    const bool withFrame = mode != RUN_AUTO;

    Installation inst;
    QVERIFY(inst.publish("001", first, false));
    QVERIFY(inst.publish("002", second, false));
    testpeers::HttpServer http;
    QVERIFY2(http.start(inst.pub), qPrintable(http.errorString()));

    Run run(inst, mode, withFrame);
    QCOMPARE(run.setup(), 0);
    if (withFrame)
        QVERIFY(click(run.list, "+002"));
    else
        QCOMPARE(run.list.selectAll(), 2);

    qtx::DownloadManager manager;
    QList<int> started;
    connect(&manager, &qtx::DownloadManager::progress, this, [&started](qtx::DownloadData report) {
        if (report.status == qtx::DownloadData::Started)
            ++started.last();
    });
    CSetupDnlPage page(&run.runMode);
    if (withFrame)
        page.makePageFrame(nullptr);
    page.setupPage();
    page.readSetupTask(pageElement("<page template=\"downloads\"><title>t</title><next>1</next></page>"));
    page.setServer(http.url());
    QLabel status;
    QSignalSpy finished(&page, &CSetupDnlPage::downloadHasFinished);

    // Each pass from the list page rebuilds its download list with new records; the second pass
    // finds the packages in place and fetches nothing.
    QList<QByteArray> printed;
    for (int pass = 0; pass < 2; ++pass) {
        QVERIFY(run.list.dataMissing());
        CUpdateData* downloads = run.list.getDnloadData();
        QCOMPARE(ids(downloads), QStringLiteral("001.pck 002.pck"));
        page.setUpdateData(downloads);
        page.setTmpDirectory(run.list.getUpdateTmpDir());
        QCOMPARE(page.tmpDir, inst.tmp);
        started << 0;
        StdoutCapture capture;
        page.startDownload(withFrame ? &status : nullptr, &manager);
        QVERIFY(finished.wait(20000));
        printed << capture.finish();
        QVERIFY(page.success());
    }
    QCOMPARE(started, (QList<int> {2, 0}));
    QCOMPARE(finished.count(), 2);
    for (const char* id : {"001.pck", "002.pck"})
        QCOMPARE(readFile(inst.tmp + id), readFile(inst.pub + id));
    if (withFrame) {
        QCOMPARE(status.text(), QStringLiteral(" Download finished successfully"));
        delete page.frame;
    } else {
        const QByteArray end = "\n ... Download finished successfully\n";
        const QByteArray bars(50, '|');
        QCOMPARE(printed.first(), "     001.pck: " + bars + "\n     002.pck: " + bars + "\n" + end);
        // Packages in place: each record's line says so instead of a bar.
        QCOMPARE(
            printed.last(), "     001.pck: already downloaded\n     002.pck: already downloaded\n" + end);
    }

    QVERIFY(run.start());
    QCOMPARE(inst.current("morv-9/share/doc"), QStringLiteral("doc v2"));
    QCOMPARE(inst.current("morv-9/bin/tool"), QStringLiteral("tool v2"));
}

QTEST_MAIN(tst_DnlUpdate)
#include "tst_dnlupdate.moc"
