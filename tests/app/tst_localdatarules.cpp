/*
 * Checks, row by row, which directory CSetupLocalDataRules picks for the installation's own files,
 * what installTmpDir gives back after a directory is handed to it, and whether the setup files are
 * its own to clear. initTestCase points HOME at a temporary directory, unsets XDG_CACHE_HOME and
 * creates only "sm_data" there; cleanupTestCase puts both variables back. With that environment,
 * the per-user directory resolves to home/.cache/MORVSM, which is the value the "user" rows stand
 * for.
 */
#include "app/setup_downloaddir.h"
#include "app/setup_localdatarules.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

// Where the installation's own files go beside "sm_data", and whether they are the setup's own to
// clear at Finish. The per-user directory is the XDG cache directory of a private home.
class tst_LocalDataRules : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void rules_data();
    void rules();

private:
    QTemporaryDir home;
    QString userDir;
    QByteArray previousHome;
    QByteArray previousCacheHome;
    bool hadCacheHome = false;
};

void tst_LocalDataRules::initTestCase()
{
    QVERIFY(home.isValid());
    previousHome = qgetenv("HOME");
    // qgetenv gives an empty value both when the variable is unset and when it is set but empty,
    // so this flag is what lets cleanup choose between restoring and unsetting.
    hadCacheHome = qEnvironmentVariableIsSet("XDG_CACHE_HOME");
    previousCacheHome = qgetenv("XDG_CACHE_HOME");
    qputenv("HOME", QFile::encodeName(home.path()));
    // Unset, the XDG cache directory falls back to $HOME/.cache, which is what makes userDir below
    // come out right.
    qunsetenv("XDG_CACHE_HOME");
    userDir = home.path() + QStringLiteral("/.cache/MORVSM");
    // Only sm_data is created; the "gone/sm_data" row relies on its path not existing.
    QVERIFY(QDir().mkpath(home.path() + QStringLiteral("/sm_data")));
}

void tst_LocalDataRules::cleanupTestCase()
{
    qputenv("HOME", previousHome);
    if (hadCacheHome)
        qputenv("XDG_CACHE_HOME", previousCacheHome);
    else
        qunsetenv("XDG_CACHE_HOME");
}

void tst_LocalDataRules::rules_data()
{
    // Paths below the private home; "" is none. "user" stands for the per-user directory.
    QTest::addColumn<QString>("localData"); // the window's "sm_data", when one is in use
    QTest::addColumn<QString>("handed"); // the temporary directory the installation page took
    QTest::addColumn<QString>("installDirectory");
    QTest::addColumn<bool>("setupFilesAreOurs");

    QTest::newRow("no sm_data, before the installation") << ""
                                                         << ""
                                                         << "user" << true;
    QTest::newRow("no sm_data, installing in the per-user directory") << ""
                                                                      << "user"
                                                                      << "user" << true;
    QTest::newRow("writable sm_data, before the installation") << "sm_data"
                                                               << ""
                                                               << "sm_data" << false;
    QTest::newRow("writable sm_data, installing there") << "sm_data"
                                                        << "sm_data"
                                                        << "sm_data" << false;
    // The handed path keeps its "./" and trailing slash in installTmpDir, yet the row expects the
    // same answers as the plain spelling, so the rules must compare paths in a normalised form.
    QTest::newRow("sm_data handed over spelled with ./ and /") << "sm_data"
                                                               << "sm_data/./"
                                                               << "sm_data" << false;
    QTest::newRow("sm_data that takes no files: the per-user directory") << "gone/sm_data"
                                                                         << "user"
                                                                         << "user" << true;
}

void tst_LocalDataRules::rules()
{
    QFETCH(QString, localData);
    QFETCH(QString, handed);
    QFETCH(QString, installDirectory);
    QFETCH(bool, setupFilesAreOurs);

    // Maps a row's name to a path: "" stays empty, "user" becomes userDir, anything else is joined
    // under home. For example, "gone/sm_data" becomes home.path() + "/gone/sm_data".
    const auto below = [this](const QString& name) {
        if (name.isEmpty())
            return QString();
        return name == QLatin1String("user") ? userDir : home.path() + QLatin1Char('/') + name;
    };
    const QString localDataDir = below(localData);
    CSetupDownloadDirectory userDirectory;
    CSetupLocalDataRules rules(localDataDir, userDirectory);
    // Checked before any directory is handed over, so the choice rests only on the local data
    // directory and the per-user directory.
    QCOMPARE(rules.installDirectory(), below(installDirectory));
    rules.setInstallTmpDir(below(handed));
    QCOMPARE(rules.installTmpDir(), below(handed));
    // Checked after setInstallTmpDir, so the answer may depend on the handed directory as well as
    // on localData.
    QCOMPARE(rules.setupFilesAreOurs(), setupFilesAreOurs);
    // The probe leaves nothing behind in sm_data.
    QCOMPARE(QDir(home.path() + QStringLiteral("/sm_data"))
                 .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
        QStringList());
}

QTEST_GUILESS_MAIN(tst_LocalDataRules)
#include "tst_localdatarules.moc"
