/*
 * Checks that initSetupResources makes both setup images reachable as Qt resource paths.
 */
#include <QtTest>

#include "frame/setup_resources.h"

class tst_Skeleton : public QObject {
    Q_OBJECT
private slots:
    void resources()
    {
        initSetupResources();
        QVERIFY(QFile::exists(QStringLiteral(":/images/morvsetup.png")));
        QVERIFY(QFile::exists(QStringLiteral(":/images/tick.png")));
    }
};

QTEST_GUILESS_MAIN(tst_Skeleton)
#include "tst_skeleton.moc"
