/*
 * Tests a listed download chunk in two ways: whether a file already in a directory differs from
 * its listing by checksum or size, and which local name and download address a listed name maps
 * to. The differ cases write a file into a fresh directory per row and check the verdict. The
 * localName cases also require the download manager to save the address under the very name the
 * check looks for. The executable doubles as a child process: given --differ and four arguments,
 * main runs one check and prints its verdict, which differUnreadable uses on a file its reader
 * cannot open.
 */
#include "components/setup_datachunk.h"
#include "qtx/downloadmanager.h"

#include "common/filesums.h"
#include "common/testfiles.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <unistd.h>

class tst_DataChunk : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void differ_data();
    void differ();
    void differAcrossFourGiB();
    void differUnreadable();
    void localName_data();
    void localName();

private:
    QTemporaryDir dir;
    // dir's path with a trailing slash, the form in which differ is given a directory here.
    QString dirPath;
};

void tst_DataChunk::initTestCase()
{
    QVERIFY(dir.isValid());
    dirPath = dir.path() + QLatin1Char('/');
}

void tst_DataChunk::differ_data()
{
    QTest::addColumn<QString>("present"); // the file written, empty for none
    // Number of bytes written; unused when present is empty.
    QTest::addColumn<int>("presentSize");
    QTest::addColumn<QString>("listed");
    QTest::addColumn<QString>("md5"); // "=" the present file's sum, "=lower" in lower case
    QTest::addColumn<qint64>("size");
    // Expected result of differ.
    QTest::addColumn<bool>("differs");

    // With no file written the chunk differs, whatever it lists.
    QTest::newRow("missing file") << "" << 0 << "a.pck"
                                  << "" << qint64(0) << true;
    QTest::newRow("same sum") << "a.pck" << 5000 << "a.pck"
                              << "=" << qint64(1) << false;
    QTest::newRow("same sum listed in lower case") << "a.pck" << 5000 << "a.pck"
                                                   << "=lower" << qint64(1) << false;
    QTest::newRow("other sum") << "a.pck" << 5000 << "a.pck"
                               << "0123456789ABCDEF0123456789ABCDEF" << qint64(5000) << true;
    // 2500000 bytes, so the sum is taken over more than one hash block.
    QTest::newRow("sum over more than one hash block") << "a.pck" << 2500000 << "a.pck"
                                                       << "=" << qint64(0) << false;
    QTest::newRow("empty file with its sum") << "a.pck" << 0 << "a.pck"
                                             << "=" << qint64(0) << false;
    // Without a sum only the size decides, and these rows bracket a margin. A 1000-byte file
    // against a listed 1003, or a 1003-byte file against 1000, counts as the same; a gap of 4
    // either way differs.
    QTest::newRow("no sum, listed size") << "a.pck" << 1000 << "a.pck"
                                         << "" << qint64(1000) << false;
    QTest::newRow("no sum, 3 bytes short of the listing") << "a.pck" << 1000 << "a.pck"
                                                          << "" << qint64(1003) << false;
    QTest::newRow("no sum, 4 bytes short") << "a.pck" << 1000 << "a.pck"
                                           << "" << qint64(1004) << true;
    QTest::newRow("no sum, 3 bytes over") << "a.pck" << 1003 << "a.pck"
                                          << "" << qint64(1000) << false;
    QTest::newRow("no sum, 4 bytes over") << "a.pck" << 1004 << "a.pck"
                                          << "" << qint64(1000) << true;
    // A negative listed size never matches, not even an empty file.
    QTest::newRow("no sum, negative listed size") << "a.pck" << 0 << "a.pck"
                                                  << "" << qint64(-2) << true;
    // Only the last segment of a listed path names the local file, so sub/a.pck is looked for as
    // a.pck in the directory itself.
    QTest::newRow("listed with a directory: checked under its local name") << "a.pck" << 1000 << "sub/a.pck"
                                                                           << "" << qint64(1000) << false;
    // The query text is part of the local name: the file written is literally named a.pck?v=2.
    QTest::newRow("listed with a query: checked under its local name") << "a.pck?v=2" << 1000 << "a.pck?v=2"
                                                                       << "=" << qint64(1000) << false;
    // A full address is checked under its last path segment, x.pck.
    QTest::newRow("listed as an address") << "x.pck" << 1000 << "http://mirror.example.org/d/x.pck"
                                          << "" << qint64(1000) << false;
}

void tst_DataChunk::differ()
{
    QFETCH(QString, present);
    QFETCH(int, presentSize);
    QFETCH(QString, listed);
    QFETCH(QString, md5);
    QFETCH(qint64, size);
    QFETCH(bool, differs);

    // A fresh directory for each row keeps one row's file from answering for another's.
    QTemporaryDir rowDir(dirPath + QStringLiteral("row-XXXXXX"));
    QByteArray bytes(presentSize, Qt::Uninitialized);
    // Every byte is set here, since Qt::Uninitialized leaves the array's content undefined.
    for (int i = 0; i < presentSize; ++i)
        bytes[i] = char(i * 7 + i / 251);
    if (!present.isEmpty())
        QVERIFY(testfiles::writeFile(rowDir.path() + QLatin1Char('/') + present, bytes));
    // "=" and "=lower" become the MD5 of the bytes just written, the second lowered, so the
    // comparison is shown not to depend on letter case.
    if (md5 == QLatin1String("="))
        md5 = testsums::md5(bytes);
    else if (md5 == QLatin1String("=lower"))
        md5 = testsums::md5(bytes).toLower();

    // The chunk looks for the listed name in the row directory, not for the name written as
    // present.
    const CDataChunk chunk(listed, md5, size);
    QCOMPARE(chunk.differ(rowDir.path() + QLatin1Char('/')), differs);
}

void tst_DataChunk::differAcrossFourGiB()
{
    // Sparse, so that it costs no disk: 4 GiB more than listed is another file, although the
    // low 32 bits of the two sizes agree.
    const QString path = dirPath + QStringLiteral("huge.pck");
    QVERIFY(testfiles::writeFile(path, QByteArray()));
    QFile file(path);
    // The file is 4294967296 + 1000 bytes. A listing of 1000 differs, although both sizes agree in
    // their low 32 bits. A listing of 4294967296 + 1002 is 2 bytes off, within the margin the
    // differ rows show, so it matches.
    QVERIFY(file.resize(Q_INT64_C(4294967296) + 1000));
    QVERIFY(CDataChunk(QStringLiteral("huge.pck"), QString(), 1000).differ(dirPath));
    QVERIFY(!CDataChunk(QStringLiteral("huge.pck"), QString(), Q_INT64_C(4294967296) + 1002).differ(dirPath));
    QVERIFY(file.remove());

    QVERIFY(QDir(dirPath).mkdir(QStringLiteral("adir")));
    // A directory under the listed name counts as differing, even with a listed size of 0.
    QVERIFY(CDataChunk(QStringLiteral("adir"), QString(), 0).differ(dirPath));
}

void tst_DataChunk::differUnreadable()
{
    // Root reads any file, so the check runs in a child process as nobody, for whom the file
    // exists but cannot be read.
    QTemporaryDir shared(QStringLiteral("/tmp/morv-differ-XXXXXX"));
    QVERIFY(shared.isValid());
    // The owner has read, write and search rights and others read and search, so the child running
    // as another user can look into the directory but not write there.
    QVERIFY(QFile::setPermissions(shared.path(),
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadOther
            | QFileDevice::ExeOther));
    const QByteArray bytes("unreadable");
    // Mode 0200 gives the owner write only and everyone else nothing, so the file exists for the
    // child but cannot be opened.
    QVERIFY(testfiles::writeFile(shared.path() + QStringLiteral("/locked.pck"), bytes, 0200));

    // A readable copy shows that the child sees the directory at all.
    QVERIFY(testfiles::writeFile(shared.path() + QStringLiteral("/open.pck"), bytes, 0604));

    // Runs this executable in child mode and returns its standard output. As root it drops to
    // nobody through setpriv with groups cleared; otherwise it runs as the current user, for whom
    // the 0200 file is already unreadable.
    const auto checkAsNobody = [&](const QString& name) {
        // The order main expects: directory, listed name, sum, size.
        const QStringList args {QStringLiteral("--differ"), shared.path() + QLatin1Char('/'), name,
            testsums::md5(bytes), QString::number(bytes.size())};
        QProcess child;
        if (geteuid() == 0)
            child.start(QStringLiteral("setpriv"),
                QStringList {"--reuid=nobody", "--regid=nogroup", "--clear-groups",
                    QCoreApplication::applicationFilePath()}
                    + args);
        else
            child.start(QCoreApplication::applicationFilePath(), args);
        // Output is read once the child ends or 30 seconds pass. A child that printed nothing
        // gives an empty array, which fails the comparison.
        child.waitForFinished(30000);
        return child.readAllStandardOutput();
    };
    QCOMPARE(checkAsNobody(QStringLiteral("open.pck")), QByteArray("same\n"));
    // An unreadable file counts as differing, the same answer as for a missing one.
    QCOMPARE(checkAsNobody(QStringLiteral("locked.pck")), QByteArray("differs\n"));
}

void tst_DataChunk::localName_data()
{
    QTest::addColumn<QString>("listed");
    QTest::addColumn<QString>("local");
    // Address built against the server base; empty where the name is refused, since it is then
    // never checked.
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("refused");

    // Written without a trailing slash; localName passes the same base with one, and the expected
    // addresses add the slash themselves.
    const QString server = QStringLiteral("http://127.0.0.1:8/download9/setup");
    QTest::newRow("plain name") << "core.pck"
                                << "core.pck" << server + "/core.pck" << false;
    QTest::newRow("directory in the name") << "sub/core.pck"
                                           << "core.pck" << server + "/sub/core.pck" << false;
    // "?", "#" and "%" are escaped in the address as %3F, %23 and %25, so the server is asked for
    // the name exactly as written, while the local name keeps the raw characters.
    QTest::newRow("query sign is part of the name")
        << "core.pck?v=2"
        << "core.pck?v=2" << server + "/core.pck%3Fv%3D2" << false;
    QTest::newRow("hash sign is part of the name") << "core#1.pck"
                                                   << "core#1.pck" << server + "/core%231.pck" << false;
    QTest::newRow("percent sign is part of the name") << "a%20b.pck"
                                                      << "a%20b.pck" << server + "/a%2520b.pck" << false;
    // An http address is used as given, with the scheme lowered, and its file is saved under the
    // last path segment.
    QTest::newRow("http address used as it stands") << "http://mirror.example.org/d/x.pck"
                                                    << "x.pck"
                                                    << "http://mirror.example.org/d/x.pck" << false;
    QTest::newRow("HTTP address in capitals") << "HTTP://mirror.example.org/d/x.pck"
                                              << "x.pck"
                                              << "http://mirror.example.org/d/x.pck" << false;
    QTest::newRow("http address with a query: its path's last segment")
        << "http://mirror.example.org/d/x.pck?s=1"
        << "x.pck"
        << "http://mirror.example.org/d/x.pck?s=1" << false;
    // ../x.pck is refused, yet it still yields the local name x.pck and an address; only refusal
    // marks it as unusable.
    QTest::newRow("parent segment refused") << "../x.pck"
                                            << "x.pck" << server + "/../x.pck" << true;
    QTest::newRow("inner parent segment refused") << "a/../../x.pck"
                                                  << "x.pck"
                                                  << "" << true;
    QTest::newRow("name that is a parent refused") << ".."
                                                   << ".."
                                                   << "" << true;
    // A name ending in a slash has no file segment, so its local name is empty.
    QTest::newRow("directory name refused") << "sub/"
                                            << ""
                                            << "" << true;
    QTest::newRow("http address without a file refused") << "http://mirror.example.org/"
                                                         << ""
                                                         << "" << true;
    QTest::newRow("http address leading up refused") << "http://mirror.example.org/../x.pck"
                                                     << "x.pck"
                                                     << "" << true;
}

void tst_DataChunk::localName()
{
    QFETCH(QString, listed);
    QFETCH(QString, local);
    QFETCH(QString, address);
    QFETCH(bool, refused);

    // Sum and size play no part in naming.
    const CDataChunk chunk(listed, QString(), 0);
    // refusal is static and returns text, which is empty when the name is accepted.
    QCOMPARE(!CDataChunk::refusal(listed).isEmpty(), refused);
    QCOMPARE(chunk.localName(), local);
    // Refused names are not given an address or a save name.
    if (refused)
        return;
    const QUrl url = chunk.address(QUrl(QStringLiteral("http://127.0.0.1:8/download9/setup/")));
    QCOMPARE(url.toString(QUrl::FullyEncoded), address);
    // The downloader saves the address under the same name that the check looks for.
    qtx::DownloadManager manager;
    manager.setOutputDir(dirPath);
    // saveFileName joins the output directory and a name taken from the address. It has to equal
    // dirPath plus the chunk's local name, or differ would look for the downloaded file under
    // another name.
    QCOMPARE(manager.saveFileName(url), dirPath + local);
}

// A custom main, so that child mode runs before any application object or test setup exists.
int main(int argc, char* argv[])
{
    // Child mode: one intact-file check, run by differUnreadable as another user.
    if (argc == 6 && qstrcmp(argv[1], "--differ") == 0) {
        // The sum is read as Latin-1 and the names as local 8-bit text; a size that does not parse
        // reads as 0.
        const CDataChunk chunk(
            QString::fromLocal8Bit(argv[3]), QString::fromLatin1(argv[4]), QByteArray(argv[5]).toLongLong());
        // Prints "same" or "differs" and a newline, the exact bytes differUnreadable compares.
        std::printf("%s\n", chunk.differ(QString::fromLocal8Bit(argv[2])) ? "differs" : "same");
        // Returns 0 either way; the verdict is carried only by the output.
        return 0;
    }
    QCoreApplication app(argc, argv);
    tst_DataChunk tc;
    return QTest::qExec(&tc, argc, argv);
}
#include "tst_datachunk.moc"
