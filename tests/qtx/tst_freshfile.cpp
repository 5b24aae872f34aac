/*
 * Checks that qtx::openFreshFile makes a new file at a name in a temporary directory, whatever
 * held that name before: a symbolic link to a file, a hard link to it, a dangling link, a
 * directory, a plain file or nothing. Each row writes a file named victim first. After the call
 * the victim must still read victim. When opening succeeds, the name must hold only the new bytes
 * and must no longer be a link.
 */
#include "qtx/freshfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

// Files that the setup writes into its directory are new files: whatever had the name goes, and
// nothing behind a link or another name changes.
class tst_FreshFile : public QObject {
    Q_OBJECT

private slots:
    void replaces_data();
    void replaces();
};

void tst_FreshFile::replaces_data()
{
    QTest::addColumn<QString>("before"); // what has the name: "", "file", "link", "hard link", "dir"
    QTest::addColumn<bool>("opened");
    QTest::newRow("link to a victim file") << "link" << true;
    QTest::newRow("hard link to a victim file") << "hard link" << true;
    QTest::newRow("dangling link") << "dangling" << true;
    QTest::newRow("directory of that name") << "dir" << false;
    QTest::newRow("an earlier file") << "file" << true;
    QTest::newRow("nothing") << "" << true;
}

void tst_FreshFile::replaces()
{
    QFETCH(QString, before);
    QFETCH(bool, opened);
    QTemporaryDir dir;
    const QString victim = dir.filePath("victim");
    const QString name = dir.filePath("sm_untar");
    QFile original(victim);
    QVERIFY(original.open(QIODevice::WriteOnly) && original.write("victim") == 6);
    original.close();
    // The ln tool makes victim and the name one file, so writing through the name in place would
    // change the victim as well.
    if (before == "link")
        QVERIFY(QFile::link(victim, name));
    else if (before == "hard link")
        QVERIFY(QProcess::execute("ln", {victim, name}) == 0);
    else if (before == "dangling")
        QVERIFY(QFile::link(dir.filePath("absent"), name));
    else if (before == "dir")
        QVERIFY(QDir().mkdir(name));
    else if (before == "file")
        QVERIFY(QFile::copy(victim, name));

    QFile file(name);
    QCOMPARE(qtx::openFreshFile(file), opened);
    if (opened) {
        QCOMPARE(file.write("new"), qint64(3));
        file.close();
        QVERIFY(!QFileInfo(name).isSymLink());
        QFile written(name);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), QByteArray("new"));
    }
    // In the dangling row, following the link on open would have created the absent target.
    QVERIFY(!QFileInfo::exists(dir.filePath("absent")));
    QFile kept(victim);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("victim"));
}

QTEST_GUILESS_MAIN(tst_FreshFile)
#include "tst_freshfile.moc"
