#include "common/engine/packagetestutil.h"
#include "common/smalldisk.h"

#include "engine/setup_wholefile.h"

#include <QDataStream>
#include <QTemporaryDir>
#include <QtTest>

using namespace packagetest;

// A whole file takes its name only once all of it is on disk; on a full disk the old file stays
// and the failure names the system's reason.
class tst_WholeFile : public QObject {
    Q_OBJECT

private slots:
    void write_data();
    void write();
    void streamedOnFullDisk();
    void permissionsGiven();
};

namespace {

const QString noSpace = QStringLiteral("No space left on device");

QByteArray noise(int size, int seed)
{
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = char((i * 7919 + seed * 31) ^ (i >> 5));
    return data;
}

} // namespace

void tst_WholeFile::write_data()
{
    QTest::addColumn<bool>("full");
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("reason");

    QTest::newRow("room enough: the new file replaces the old") << false << 3500 << QString();
    QTest::newRow("empty content replaces the old") << false << 0 << QString();
    // Smaller than any write buffer: without the flush checked, it would be committed empty.
    QTest::newRow("full disk, a small file: the old file stays") << true << 3500 << noSpace;
    QTest::newRow("full disk, a file larger than a write buffer") << true << 200 * 1024 << noSpace;
}

void tst_WholeFile::write()
{
    QFETCH(bool, full);
    QFETCH(int, size);
    QFETCH(QString, reason);

    QTemporaryDir work;
    const QString dir = work.filePath("disk");
    const SmallDisk disk(dir, 128 * 1024);
    if (!disk.isMounted())
        QSKIP(disk.skipReason());
    const QString path = dir + "/.bashrc";
    const QByteArray old = noise(3000, 3);
    QVERIFY(writeFile(path, old, 0644));
    if (full)
        fillUp(dir + "/filler");
    const QByteArray bytes = noise(size, 7);

    QCOMPARE(writeWholeFile(path, bytes), reason);
    QCOMPARE(readFile(path), reason.isEmpty() ? bytes : old);
    // No temporary file is left behind.
    const QStringList left = full ? QStringList {".bashrc", "filler"} : QStringList {".bashrc"};
    QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden), left);
}

// A file written piece by piece (a package) fails at the write that the disk cuts short, with
// the system's reason, also when that write went into the middle of a buffer.
void tst_WholeFile::streamedOnFullDisk()
{
    QTemporaryDir work;
    const QString dir = work.filePath("disk");
    const SmallDisk disk(dir, 64 * 1024);
    if (!disk.isMounted())
        QSKIP(disk.skipReason());
    const QString path = dir + "/002.rst";
    QVERIFY(writeFile(path, "older package"));

    CWholeFile file(path);
    QVERIFY(file.open());
    QDataStream stream(&file);
    const QByteArray piece = noise(777, 1);
    int pieces = 0;
    while (stream.status() == QDataStream::Ok && pieces < 1000) {
        stream << piece;
        ++pieces;
    }
    QVERIFY(pieces < 1000);
    QCOMPARE(file.reason(), noSpace);
    file.cancelWriting();
    QCOMPARE(readFile(path), QByteArray("older package"));
    QCOMPARE(QDir(dir).entryList(QDir::Files), QStringList {"002.rst"});
}

void tst_WholeFile::permissionsGiven()
{
    QTemporaryDir work;
    const QString path = work.filePath("rc");
    QVERIFY(writeFile(path, "old", 0644));
    QCOMPARE(writeWholeFile(path, "new", QFileDevice::ReadOwner | QFileDevice::WriteOwner), QString());
    QCOMPARE(readFile(path), QByteArray("new"));
    QCOMPARE(modeOf(path), 0600);
    // A file that cannot be made is named with the system's reason.
    const QString missing = work.filePath("missing/rc");
    QVERIFY(!writeWholeFile(missing, "new").isEmpty());
    QVERIFY(!QFileInfo::exists(missing));
}

QTEST_GUILESS_MAIN(tst_WholeFile)
#include "tst_wholefile.moc"
