#include "platform/loadedfiles.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QtTest>

// The files a process runs from, as the update engine asks for them to keep its own program whole.
class tst_LoadedFiles : public QObject {
    Q_OBJECT

private slots:
    void executableAndLibraries();
};

void tst_LoadedFiles::executableAndLibraries()
{
    const QStringList files = platform::loadedFiles();
    QVERIFY(!files.isEmpty());
    QCOMPARE(files.first(), QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath());
    QStringList distinct = files;
    QCOMPARE(distinct.removeDuplicates(), 0);
    for (const QString& file : files)
        QVERIFY2(QFileInfo(file).isAbsolute(), qPrintable(file));
#ifdef Q_OS_LINUX
    // The library that holds QCoreApplication is mapped from its real path.
    bool hasCore = false;
    for (const QString& file : files)
        hasCore
            = hasCore || (QFileInfo(file).fileName().startsWith("libQt5Core.so") && QFileInfo(file).isFile());
    QVERIFY2(hasCore, qPrintable(files.join('\n')));
#endif
}

QTEST_GUILESS_MAIN(tst_LoadedFiles)
#include "tst_loadedfiles.moc"
