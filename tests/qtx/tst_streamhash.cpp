#include "qtx/streamhash.h"

#include <QCryptographicHash>
#include <QtTest>

// The sum of bytes handed to the helper thread in pieces must be the sum of the whole stream, in
// its order, however the pieces fall against the bound of what may wait.
class tst_StreamHash : public QObject {
    Q_OBJECT

private slots:
    void sumOfPieces_data();
    void sumOfPieces();
    void resetStartsAnewAfterPendingBytes();
    void callerChangesItsCopyAfterwards();
};

namespace {

// Bytes that differ from piece to piece, so that a piece lost, doubled or out of order shows.
QByteArray piece(int index, int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char((index * 131 + i * 7) & 0xff);
    return bytes;
}

}

void tst_StreamHash::sumOfPieces_data()
{
    QTest::addColumn<QList<int>>("sizes");
    const int bound = int(qtx::StreamHash::MaxPendingBytes);
    QTest::newRow("nothing") << QList<int> {};
    QTest::newRow("empty pieces among others") << QList<int> {0, 5, 0, 3, 0};
    QTest::newRow("many small pieces past the bound") << QVector<int>(4000, 4096).toList();
    QTest::newRow("one piece larger than the bound") << QList<int> {bound + 1};
    QTest::newRow("pieces that meet the bound exactly") << QList<int> {bound / 2, bound / 2, bound / 2, 1};
    QTest::newRow("a large piece after small ones") << QList<int> {10, 20, 2 * bound, 30};
}

void tst_StreamHash::sumOfPieces()
{
    QFETCH(QList<int>, sizes);
    qtx::StreamHash hash;
    QCryptographicHash whole(QCryptographicHash::Md5);
    for (int i = 0; i < sizes.size(); ++i) {
        const QByteArray bytes = piece(i, sizes.at(i));
        hash.addData(bytes);
        whole.addData(bytes);
    }
    QCOMPARE(hash.result().toHex(), whole.result().toHex());
    // Asked again, the sum stays.
    QCOMPARE(hash.result().toHex(), whole.result().toHex());
}

void tst_StreamHash::resetStartsAnewAfterPendingBytes()
{
    qtx::StreamHash hash;
    for (int i = 0; i < 64; ++i)
        hash.addData(piece(i, 256 * 1024));
    hash.reset();
    hash.addData("second stream");
    QCOMPARE(
        hash.result().toHex(), QCryptographicHash::hash("second stream", QCryptographicHash::Md5).toHex());
}

void tst_StreamHash::callerChangesItsCopyAfterwards()
{
    qtx::StreamHash hash;
    QByteArray bytes = piece(1, 1024 * 1024);
    const QByteArray original = bytes;
    hash.addData(bytes);
    bytes.fill('x');
    QCOMPARE(hash.result().toHex(), QCryptographicHash::hash(original, QCryptographicHash::Md5).toHex());
}

QTEST_GUILESS_MAIN(tst_StreamHash)
#include "tst_streamhash.moc"
