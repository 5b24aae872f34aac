#include "common/childcheck.h"
#include "common/processstate.h"
#include "common/testfiles.h"

#include "platform/processgroup.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <csignal>

using processstate::isRunning;

namespace {

// Each script writes the process ids of what it started into g1, g2, … (whole, through a rename).
const char twoInBackground[] = "sleep 600 & echo $! > g1.tmp && mv g1.tmp g1\n"
                               "sleep 600 & echo $! > g2.tmp && mv g2.tmp g2\n"
                               "wait\n";
const char grandchildOfAGrandchild[] = "sh -c 'sleep 600 & echo $! > g1.tmp && mv g1.tmp g1; wait' &\n"
                                       "wait\n";
const char termIgnored[] = "trap '' TERM\n"
                           "sleep 600 & echo $! > g1.tmp && mv g1.tmp g1\n"
                           "wait\n";
const char leaderLeaves[] = "sleep 600 > /dev/null 2>&1 & echo $! > g1.tmp && mv g1.tmp g1\n";

// Grace for the group to end on its own before what is left of it is killed.
const int graceMsecs = 300;

} // namespace

class tst_ProcessGroup : public QObject {
    Q_OBJECT

private slots:
    void cleanup();
    void endGroup_data();
    void endGroup();
    void destroyingEndsTheGroup();
    void nothingToEnd_data();
    void nothingToEnd();

private:
    // Starts the script in a fresh directory and waits until it has written its grandchildren's ids.
    QList<qint64> start(CGroupProcess& process, const QByteArray& script, int grandchildren);

    std::unique_ptr<QTemporaryDir> work;
    QList<qint64> grandchildIds;
};

void tst_ProcessGroup::cleanup()
{
    // After a failure, what the script left running goes too: only processes that run in its directory.
    for (qint64 id : grandchildIds) {
        if (isRunning(id)
            && QFileInfo(QStringLiteral("/proc/%1/cwd").arg(id)).symLinkTarget() == work->path())
            ::kill(pid_t(id), SIGKILL);
    }
    grandchildIds.clear();
}

QList<qint64> tst_ProcessGroup::start(CGroupProcess& process, const QByteArray& script, int grandchildren)
{
    work.reset(new QTemporaryDir);
    QList<qint64> ids;
    if (!work->isValid() || !testfiles::writeFile(work->filePath(QStringLiteral("script.sh")), script, 0755))
        return ids;
    process.setWorkingDirectory(work->path());
    process.start(QStringLiteral("/bin/sh"), {QStringLiteral("script.sh")});
    if (!process.waitForStarted())
        return ids;
    for (int i = 1; i <= grandchildren; ++i) {
        const QString file = work->filePath(QStringLiteral("g%1").arg(i));
        if (!childcheck::waitFor([&] { return QFile::exists(file); }, 30000))
            return ids;
        ids << testfiles::readFile(file).trimmed().toLongLong();
    }
    grandchildIds = ids;
    return ids;
}

void tst_ProcessGroup::endGroup_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<int>("grandchildren");
    QTest::addColumn<bool>("leaderEndsFirst");

    QTest::newRow("two grandchildren in the background") << QByteArray(twoInBackground) << 2 << false;
    QTest::newRow("a grandchild of a grandchild") << QByteArray(grandchildOfAGrandchild) << 1 << false;
    QTest::newRow("members that ignore the request are killed") << QByteArray(termIgnored) << 1 << false;
    QTest::newRow("the leader gone, its grandchild left") << QByteArray(leaderLeaves) << 1 << true;
}

void tst_ProcessGroup::endGroup()
{
    QFETCH(QByteArray, script);
    QFETCH(int, grandchildren);
    QFETCH(bool, leaderEndsFirst);

    CGroupProcess process;
    const QList<qint64> ids = start(process, script, grandchildren);
    QCOMPARE(ids.size(), grandchildren);
    for (qint64 id : ids)
        QVERIFY2(isRunning(id), qPrintable(QString::number(id)));
    if (leaderEndsFirst) {
        // Waiting for the grandchild's id runs the event loop, which may already have seen the leader end.
        QVERIFY(process.state() == QProcess::NotRunning || process.waitForFinished());
        QVERIFY(isRunning(ids.first()));
    }

    QVERIFY(process.endGroup(graceMsecs));
    QCOMPARE(process.state(), QProcess::NotRunning);
    // A killed process is gone once the system has taken it down; nothing else is waited for.
    for (qint64 id : ids)
        QTRY_VERIFY2(!isRunning(id), qPrintable(QString::number(id)));
}

void tst_ProcessGroup::destroyingEndsTheGroup()
{
    QList<qint64> ids;
    {
        CGroupProcess process;
        ids = start(process, twoInBackground, 2);
        QCOMPARE(ids.size(), 2);
        QVERIFY(isRunning(ids.at(0)) && isRunning(ids.at(1)));
    }
    for (qint64 id : ids)
        QTRY_VERIFY2(!isRunning(id), qPrintable(QString::number(id)));
}

void tst_ProcessGroup::nothingToEnd_data()
{
    QTest::addColumn<bool>("started");

    QTest::newRow("never started") << false;
    QTest::newRow("the leader ended alone") << true;
}

void tst_ProcessGroup::nothingToEnd()
{
    QFETCH(bool, started);

    CGroupProcess process;
    if (started) {
        QCOMPARE(start(process, "exit 0\n", 0).size(), 0);
        QVERIFY(process.state() == QProcess::NotRunning || process.waitForFinished());
        QCOMPARE(process.exitCode(), 0);
    }
    // The group's id may belong to another group by now: nothing is signalled.
    QVERIFY(process.endGroup(graceMsecs));
    QCOMPARE(process.state(), QProcess::NotRunning);
}

QTEST_GUILESS_MAIN(tst_ProcessGroup)
#include "tst_processgroup.moc"
