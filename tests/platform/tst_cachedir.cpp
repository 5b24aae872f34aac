#include "platform/cachedir.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

// Where the downloaded packages are kept for the user: the XDG cache on Linux, never a macOS tree.
class tst_CacheDir : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void location_data();
    void location();

private:
    QTemporaryDir home;
    QByteArray savedHome;
    QByteArray savedCacheHome;
    bool hadCacheHome = false;
};

void tst_CacheDir::initTestCase()
{
    QVERIFY(home.isValid());
    savedHome = qgetenv("HOME");
    hadCacheHome = qEnvironmentVariableIsSet("XDG_CACHE_HOME");
    savedCacheHome = qgetenv("XDG_CACHE_HOME");
}

void tst_CacheDir::cleanupTestCase()
{
    qputenv("HOME", savedHome);
    if (hadCacheHome)
        qputenv("XDG_CACHE_HOME", savedCacheHome);
    else
        qunsetenv("XDG_CACHE_HOME");
}

void tst_CacheDir::location_data()
{
    QTest::addColumn<QString>("cacheHome"); // below the home directory; unset when empty
    QTest::addColumn<QString>("expected"); // below the home directory
    QTest::newRow("no XDG_CACHE_HOME: .cache in the home") << ""
                                                           << "/.cache/MORVSM";
    QTest::newRow("XDG_CACHE_HOME names the cache") << "/xdg/cache"
                                                    << "/xdg/cache/MORVSM";
    QTest::newRow("XDG_CACHE_HOME with a trailing slash") << "/xdg/cache/"
                                                          << "/xdg/cache/MORVSM";
}

void tst_CacheDir::location()
{
    QFETCH(QString, cacheHome);
    QFETCH(QString, expected);
    qputenv("HOME", home.path().toUtf8());
    if (cacheHome.isEmpty())
        qunsetenv("XDG_CACHE_HOME");
    else
        qputenv("XDG_CACHE_HOME", (home.path() + cacheHome).toUtf8());
    QCOMPARE(userCacheDirectory(), home.path() + expected);
    // Naming it makes nothing.
    QCOMPARE(
        QDir(home.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

QTEST_GUILESS_MAIN(tst_CacheDir)
#include "tst_cachedir.moc"
