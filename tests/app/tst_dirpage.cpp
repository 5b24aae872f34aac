/*
 * Checks the installation-directory page of the setup wizard: reading its part of the task XML,
 * checking typed or browsed paths, choosing a starting path, storing settings, asking about
 * unusual characters and picking a temporary directory. Most slots build pages through makePage,
 * which parents them to the test object, places their frames in one host widget and shares runMode
 * with them by pointer. startingPath runs copies of this binary with --child; main then skips the
 * test run, and childMain prints the path the page starts with and whether that path holds an
 * installation. The keyboard slots drive a whole CSetupWindow loaded from the component fixtures.
 */
#include "app/setup_window.h"
#include "components/setup_compdata.h"
#include "components/setup_componentlistwidget.h"
#include "components/setup_customlineedit.h"
#include "components/setup_dirpage.h"
#include "components/setup_selpage.h"

#include "common/isolatedsettings.h"
#include "common/modalscript.h"
#include "common/testfiles.h"
#include "common/testpaths.h"

#include <QApplication>
#include <QCheckBox>
#include <QDomDocument>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>

namespace {

// The result of setContent is ignored: invalid XML gives a null document element and so a null
// page. The element points into doc, so the caller's doc must outlive its use.
QDomElement pageOf(QDomDocument& doc, const QByteArray& xml)
{
    doc.setContent(xml);
    return doc.documentElement().firstChildElement(QStringLiteral("page"));
}

QByteArray fixture(const QString& name)
{
    return testfiles::readFile(testpaths::fixturesDir() + QStringLiteral("/components/") + name);
}

// HOME names the directory for the life of the object.
class HomeAt {
public:
    explicit HomeAt(const QString& path)
        : saved(qgetenv("HOME"))
    {
        qputenv("HOME", QFile::encodeName(path));
    }
    // Restoring in the destructor puts HOME back even when a failed QCOMPARE returns from the slot
    // early.
    ~HomeAt() { qputenv("HOME", saved); }

private:
    QByteArray saved;
};

// The empty restores.xml is what the validatePath rows count as an installation, since the half
// row, with only the restore directory, does not count; && opens the file only after mkpath
// succeeded.
bool makeInstallation(const QString& destination)
{
    const QString restore = destination + QStringLiteral("/morv-9/restore");
    QFile catalogue(restore + QStringLiteral("/restores.xml"));
    return QDir().mkpath(restore) && catalogue.open(QIODevice::WriteOnly);
}

// Child mode: the starting path depends on where the program lies, so the test runs copies of
// itself inside directory trees and prints what the page shows after reading its settings.
int childMain(int argc, char* argv[])
{
    // The child builds its own QApplication, because main creates none in this mode.
    QApplication app(argc, argv);
    int mode = RUN_SETUP;
    CSetupDirPage page(&mode, nullptr);
    QWidget window;
    page.makePageFrame(&window);
    // Same order as makePage: frame, setup, then a task whose default is /opt/tasks, the last
    // fallback the startingPath rows can reach.
    page.setupPage();
    QDomDocument doc;
    page.readSetupTask(pageOf(doc,
        "<setup><page><directory name=\"destination\" default=\"/opt/tasks\"/>"
        "<next>1</next></page></setup>"));
    // The organization and application names decide which file QSettings reads below the
    // XDG_CONFIG_HOME set by the parent.
    QSettings settings(QStringLiteral("MORV"), QStringLiteral("morvpm"));
    page.readSettings(&settings);
    // The output is path|0 or path|1, which startingPath compares after trimming the newline.
    std::printf("%s|%d\n", qPrintable(page.getDestDirectory()), int(page.existingInstall));
    return 0;
}

} // namespace

class tst_DirPage : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void readTask();
    void modifyGlobalEnv_data();
    void modifyGlobalEnv();
    void validatePath_data();
    void validatePath();
    void typedHome_data();
    void typedHome();
    void startingPath_data();
    void startingPath();
    void settingsStored();
    void checkPathChars_data();
    void checkPathChars();
    void backslashTyped();
    void tmpDirectory_data();
    void tmpDirectory();
    void withoutFrame();
    void keyboardWalk();
    void keyboardSelection();

private:
    // A page with a frame that has read the task of the given page element.
    CSetupDirPage* makePage(const QByteArray& xml);

    // Pages keep a pointer to it, so it must live as long as the test object that owns them.
    int runMode = RUN_SETUP;
    // Parent widget for the frame of each page that makePage builds; the frames stay in it for the
    // whole run.
    QWidget host;
    // Every directory the slots create lies in here and is removed with the test object.
    QTemporaryDir scratch;
    QList<CSetupDirPage*> made;
};

void tst_DirPage::initTestCase()
{
    QVERIFY(scratch.isValid());
    // A MORV value in the environment would change the starting path the pages choose.
    qunsetenv("MORV");
    // Hiding the wizard windows at the end of the keyboard slots must not quit the application.
    QApplication::setQuitOnLastWindowClosed(false);
}

CSetupDirPage* tst_DirPage::makePage(const QByteArray& xml)
{
    // Parented to this, so the pages live until the test object is destroyed rather than until the
    // slot ends.
    auto* page = new CSetupDirPage(&runMode, this);
    made << page;
    page->makePageFrame(&host);
    page->setupPage();
    QDomDocument doc;
    page->readSetupTask(pageOf(doc, xml));
    return page;
}

void tst_DirPage::readTask()
{
    QDomDocument doc;
    CSetupDirPage page(&runMode, nullptr);
    page.makePageFrame(&host);
    page.setupPage();
    QVERIFY(page.readSetupTask(pageOf(doc, fixture(QStringLiteral("directories.xml")))));
    QCOMPARE(page.titleLabel->text(), QStringLiteral("Where should <b>MORV</b> go?"));
    // The last "destination" element with a default wins; one without keeps the path.
    QCOMPARE(page.getDestDirectory(), QStringLiteral("/opt/tasks"));
    QCOMPARE(page.showNextButton(), 1);
    QCOMPARE(page.pageID(), int(PAGE_DIR));
    QCOMPARE(page.browseButton->text(), QStringLiteral("browse"));
    QCOMPARE(page.envCheckBox->text(), QStringLiteral("modify command line environment"));

    // A page with no children gets the title "XML error", the destination /Applications and a
    // showNextButton of 0.
    CSetupDirPage* bare = makePage("<setup><page/></setup>");
    QCOMPARE(bare->titleLabel->text(), QStringLiteral("XML error"));
    QCOMPARE(bare->getDestDirectory(), QStringLiteral("/Applications"));
    QCOMPARE(bare->showNextButton(), 0);

    // A title holding an element instead of text also counts as an XML error, while an empty title
    // gives empty text.
    CSetupDirPage* broken = makePage("<setup><page><title><b/></title></page></setup>");
    QCOMPARE(broken->titleLabel->text(), QStringLiteral("XML error"));
    CSetupDirPage* blank = makePage("<setup><page><title/></page></setup>");
    QCOMPARE(blank->titleLabel->text(), QString());
}

void tst_DirPage::modifyGlobalEnv_data()
{
    QTest::addColumn<QString>("child");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<bool>("checked");

    QTest::newRow("1: shown and checked") << "<modify_global_env>1</modify_global_env>" << true << true;
    QTest::newRow("2: shown, unchecked") << "<modify_global_env>2</modify_global_env>" << true << false;
    QTest::newRow("0: hidden") << "<modify_global_env>0</modify_global_env>" << false << false;
    QTest::newRow("missing: hidden") << "" << false << false;
}

void tst_DirPage::modifyGlobalEnv()
{
    QFETCH(QString, child);
    QFETCH(bool, shown);
    QFETCH(bool, checked);
    CSetupDirPage* page = makePage("<setup><page>" + child.toUtf8() + "</page></setup>");
    QCOMPARE(!page->envCheckBox->isHidden(), shown);
    QCOMPARE(page->envCheckBox->isChecked(), checked);
    // modifyGlobalEnv reports the box's checked state, so value 2 shows the box but returns false.
    QCOMPARE(page->modifyGlobalEnv(), checked);
}

void tst_DirPage::validatePath_data()
{
    QTest::addColumn<QString>("path"); // below the scratch directory; "" stays empty
    QTest::addColumn<bool>("fromBrowse");
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("next");
    QTest::addColumn<bool>("installed");
    QTest::addColumn<QString>("destination"); // what the page hands on, below the scratch directory

    const QString installedText = QStringLiteral("MORV is already installed in this folder.\nThe Setup "
                                                 "Manager is locked here until MORV is uninstalled "
                                                 "or the folder is (re)moved.\n\nPress Next to install "
                                                 "missing parts or uninstall parts of the current "
                                                 "installation.");
    QTest::newRow("holds an installation") << "inst" << false << installedText << true << true << "inst";
    // Trailing and doubled slashes and a dot are dropped before checking, so all three rows hand
    // on .../inst.
    QTest::newRow("installation, typed with a trailing slash")
        << "inst/" << false << installedText << true << true << "inst";
    QTest::newRow("installation, typed with a doubled slash and a dot")
        << "inst//./" << false << installedText << true << true << "inst";
    QTest::newRow("existing folder, typed")
        << "plain" << false << "Valid path (existing folder)" << true << false << "plain";
    // A browsed path gets the shorter status without "(existing folder)"; both statuses allow
    // Next.
    QTest::newRow("existing folder, browsed") << "plain" << true << "Valid path" << true << false << "plain";
    QTest::newRow("folder holding morv-9 without a catalogue")
        << "half" << false << "Valid path (existing folder)" << true << false << "half";
    // The status refuses a file, yet getDestDirectory still returns the path as typed.
    QTest::newRow("a file") << "file.txt" << false << "Invalid path (not a folder)" << false << false
                            << "file.txt";
    QTest::newRow("new folder") << "plain/new" << false << "Valid path (a new folder)" << true << false
                                << "plain/new";
    QTest::newRow("new folder without parent")
        << "none/new" << false << "Invalid path (non-existent parent for a new folder)" << false << false
        << "none/new";
    QTest::newRow("empty path is refused") << "" << false << "Invalid path (empty)" << false << false << "";
}

void tst_DirPage::validatePath()
{
    QFETCH(QString, path);
    QFETCH(bool, fromBrowse);
    QFETCH(QString, status);
    QFETCH(bool, next);
    QFETCH(bool, installed);
    QFETCH(QString, destination);

    const QString root = scratch.path() + QStringLiteral("/validate");
    // Every row rebuilds the same tree, and mkpath and the creating open succeed again when it is
    // already there.
    QVERIFY(makeInstallation(root + QStringLiteral("/inst")));
    QVERIFY(QDir().mkpath(root + QStringLiteral("/plain")));
    QVERIFY(QDir().mkpath(root + QStringLiteral("/half/morv-9/restore")));
    QFile file(root + QStringLiteral("/file.txt"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    CSetupDirPage* page = makePage("<setup><page><next>1</next></page></setup>");
    // The empty row passes an empty string instead of root, so the empty case itself is tested.
    const QString full = path.isEmpty() ? QString() : root + QLatin1Char('/') + path;
    page->pathEdit->setText(full);
    page->validatePath(full, fromBrowse);
    QCOMPARE(page->pathStatusLabel->text(), status);
    // showNextButton gives 1 when Next may be used and 2 when it is refused.
    QCOMPARE(page->showNextButton(), next ? 1 : 2);
    QCOMPARE(page->existingInstall, installed);
    // Only a recognised installation yields a core directory, its morv-9 child; every other row
    // gets an empty string.
    QCOMPARE(page->getCoreDirectory(), installed ? root + QStringLiteral("/inst/morv-9") : QString());
    QCOMPARE(
        page->getDestDirectory(), destination.isEmpty() ? QString() : root + QLatin1Char('/') + destination);
}

void tst_DirPage::typedHome_data()
{
    QTest::addColumn<QString>("typed"); // "@" stands for the scratch directory
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("destination"); // "~" stands for the home directory, "@" as above
    QTest::addColumn<bool>("installed");

    QTest::newRow("the home itself") << "~"
                                     << "Valid path (existing folder)"
                                     << "~" << false;
    QTest::newRow("a new folder in the home") << "~/apps"
                                              << "Valid path (a new folder)"
                                              << "~/apps" << false;
    QTest::newRow("an installation in the home, with a trailing slash")
        << "~/inst/"
        << "MORV is already installed in this folder.\nThe Setup Manager is locked here until MORV "
           "is uninstalled or the folder is (re)moved.\n\nPress Next to install missing parts "
           "or uninstall parts of the current installation."
        << "~/inst" << true;
    const QString relative = QStringLiteral("Invalid path (not absolute: begin it with \"/\" or \"~/\")");
    QTest::newRow("another user's home is not expanded: a relative path")
        << "~nobody/apps" << relative << "~nobody/apps" << false;
    QTest::newRow("a relative name") << "relapps" << relative << "relapps" << false;
    QTest::newRow("the working directory itself") << "." << relative << "." << false;
    QTest::newRow("a step up from the working directory") << "../apps" << relative << "../apps" << false;
    // The .. is resolved in the path text, so scratch/plain need not exist; scratch/apps counts as
    // a new folder because scratch exists.
    QTest::newRow("an absolute path with a step up") << "@/plain/../apps"
                                                     << "Valid path (a new folder)"
                                                     << "@/apps" << false;
    QTest::newRow("a tilde inside a name stays") << "@/a~b"
                                                 << "Valid path (a new folder)"
                                                 << "@/a~b" << false;
}

// A typed "~" stands for the home directory, as it does in the task file's defaults.
void tst_DirPage::typedHome()
{
    QFETCH(QString, typed);
    QFETCH(QString, status);
    QFETCH(QString, destination);
    QFETCH(bool, installed);
    const QString home = scratch.path() + QStringLiteral("/home");
    QVERIFY(makeInstallation(home + QStringLiteral("/inst")));
    // HOME points at a scratch home for the slot, and the page is made afterwards, so it sees that
    // value.
    const HomeAt at(home);
    // Mirrors the expansion the rows expect: a leading ~ becomes the home, ~nobody is left alone,
    // and @ becomes the scratch path.
    const auto expanded = [&](QString text) {
        if (text.startsWith(QLatin1Char('~')) && !text.startsWith(QLatin1String("~nobody")))
            text.replace(0, 1, home);
        return text.replace(QLatin1Char('@'), scratch.path());
    };

    CSetupDirPage* page = makePage("<setup><page><next>1</next></page></setup>");
    page->pathEdit->setText(expanded(QStringLiteral("@")));
    // Ctrl+A selects the prefilled text, so the typed characters replace it.
    QTest::keyClick(page->pathEdit, Qt::Key_A, Qt::ControlModifier);
    // replace changes typed in place, so the next comparison already sees @ expanded.
    QTest::keyClicks(page->pathEdit, typed.replace(QLatin1Char('@'), scratch.path()));
    QCOMPARE(page->pathEdit->text(), typed);
    QCOMPARE(page->pathStatusLabel->text(), status);
    QCOMPARE(page->showNextButton(), status.startsWith(QLatin1String("Invalid")) ? 2 : 1);
    QCOMPARE(page->getDestDirectory(), expanded(destination));
    QCOMPARE(page->getCoreDirectory(), installed ? home + QStringLiteral("/inst/morv-9") : QString());
}

void tst_DirPage::startingPath_data()
{
    QTest::addColumn<QString>("bin"); // where the program lies, below the tree
    QTest::addColumn<QString>("morv"); // MORV, below the tree; empty for unset
    QTest::addColumn<QString>("stored"); // the stored destination; empty for none
    QTest::addColumn<QString>("expected"); // "@" stands for the tree
    QTest::addColumn<bool>("installed");

    // The rows follow the order of precedence: an installation above the program, then MORV when
    // its parent holds one, then the stored destination, then the task default.
    QTest::newRow("installation above the program wins over everything") << "inst/morv-9/bin"
                                                                         << "other/morv-9"
                                                                         << "/stored/dest"
                                                                         << "@/inst" << true;
    QTest::newRow("installation two levels above the program") << "inst/morv-9/libexec/tools"
                                                               << ""
                                                               << ""
                                                               << "@/inst" << true;
    QTest::newRow("MORV names an installation elsewhere") << "plain/bin"
                                                          << "other/morv-9"
                                                          << "/stored/dest"
                                                          << "@/other" << true;
    QTest::newRow("MORV whose parent holds none: the stored path") << "plain/bin"
                                                                   << "plain/morv-9"
                                                                   << "/stored/dest"
                                                                   << "/stored/dest" << false;
    QTest::newRow("stored path over the task default") << "plain/bin"
                                                       << ""
                                                       << "/stored/dest"
                                                       << "/stored/dest" << false;
    QTest::newRow("task default when nothing is stored") << "plain/bin"
                                                         << ""
                                                         << ""
                                                         << "/opt/tasks" << false;
}

void tst_DirPage::startingPath()
{
    QFETCH(QString, bin);
    QFETCH(QString, morv);
    QFETCH(QString, stored);
    QFETCH(QString, expected);
    QFETCH(bool, installed);

    // Each row gets its own tree, so a config file from an earlier row cannot affect the child.
    QTemporaryDir tree(scratch.path() + QStringLiteral("/tree-XXXXXX"));
    QVERIFY(makeInstallation(tree.path() + QStringLiteral("/inst")));
    QVERIFY(makeInstallation(tree.path() + QStringLiteral("/other")));
    const QString binDir = tree.path() + QLatin1Char('/') + bin;
    QVERIFY(QDir().mkpath(binDir));
    const QString binary = binDir + QStringLiteral("/tst_dirpage");
    // The child is a copy of this test binary, so the row's bin path is where the child believes
    // it lies.
    QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), binary));

    const QString config = tree.path() + QStringLiteral("/config");
    if (!stored.isEmpty()) {
        // This is the file that QSettings with these organization and application names reads
        // below XDG_CONFIG_HOME on Linux.
        QSettings file(config + QStringLiteral("/MORV/morvpm.conf"), QSettings::IniFormat);
        file.setValue(QStringLiteral("directories/destination"), stored);
    }

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // MORV is removed first, so only rows that name it give the child one.
    env.remove(QStringLiteral("MORV"));
    if (!morv.isEmpty())
        env.insert(QStringLiteral("MORV"), tree.path() + QLatin1Char('/') + morv);
    child.setProcessEnvironment(env);
    child.start(binary, {QStringLiteral("--child")});
    QVERIFY(child.waitForFinished(30000));
    // @ can be replaced only now that the random tree path is known.
    expected.replace(QLatin1Char('@'), tree.path());
    QCOMPARE(QString::fromUtf8(child.readAllStandardOutput()).trimmed(),
        expected + QLatin1Char('|') + QString::number(int(installed)));
}

void tst_DirPage::settingsStored()
{
    IsolatedSettings isolated;
    QSettings settings(QStringLiteral("MORV"), QStringLiteral("morvpm"));
    CSetupDirPage* page = makePage("<setup><page/></setup>");
    // The blank in the path shows that writing does not check characters.
    page->pathEdit->setText(QStringLiteral("/typed/at the end"));
    page->writeSettings(&settings);
    QCOMPARE(settings.value(QStringLiteral("directories/destination")).toString(),
        QStringLiteral("/typed/at the end"));

    CSetupDirPage* next = makePage("<setup><page/></setup>");
    next->readSettings(&settings);
    QCOMPARE(next->getDestDirectory(), QStringLiteral("/typed/at the end"));
    // Reading checks the stored path: /typed does not exist, so the status refuses it, but the
    // destination is still taken over.
    QCOMPARE(
        next->pathStatusLabel->text(), QStringLiteral("Invalid path (non-existent parent for a new folder)"));
}

void tst_DirPage::checkPathChars_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("answer"); // 0: no box expected
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("box");

    const QString question
        = QStringLiteral("|Revise Installation Path|Many MORV programs require that the installation path "
                         "components contain only "
                         "alphanumeric characters, dots, minuses and underscores.\n\nRevise the path?");
    QTest::newRow("letters, digits, dot, minus, underscore") << "/opt/MORV-9.1_x" << 0 << true << "";
    // No keeps the path despite the blank; Yes sends the user back to revise it, so the call
    // returns false.
    QTest::newRow("blank, kept with No") << "/opt/my morv" << int(QMessageBox::No) << true << question;
    QTest::newRow("blank, revised with Yes") << "/opt/my morv" << int(QMessageBox::Yes) << false << question;
    QTest::newRow("accented letter asks")
        << "/opt/d\u00e9j\u00e0" << int(QMessageBox::No) << true << question;
    // A leading ~ does not count as an unusual character.
    QTest::newRow("a leading tilde stands for the home: no question") << "~/morv" << 0 << true << "";
    QTest::newRow("a tilde inside a name asks") << "/opt/a~b" << int(QMessageBox::Yes) << false << question;
    QTest::newRow("empty path is refused")
        << "" << int(QMessageBox::Ok) << false
        << "|Invalid Installation Path|Please enter the folder in which MORV is to be installed.";
    QTest::newRow("relative path is refused")
        << "relapps" << int(QMessageBox::Ok) << false
        << "|Invalid Installation Path|Please enter the folder in which MORV is to be installed as an "
           "absolute path, beginning with \"/\" or \"~/\".";
}

void tst_DirPage::checkPathChars()
{
    QFETCH(QString, path);
    QFETCH(int, answer);
    QFETCH(bool, accepted);
    QFETCH(QString, box);
    // A home of letters and digits only, so that the row does not hang on where the test runs.
    const HomeAt at(scratch.path());

    CSetupDirPage* page = makePage("<setup><page/></setup>");
    page->pathEdit->setText(path);
    QList<ModalScript::Step> steps;
    // An answer of 0 adds no step, and seen must then stay empty.
    if (answer)
        steps << ModalScript::click(QMessageBox::StandardButton(answer));
    ModalScript script(steps);
    QCOMPARE(page->checkPathChars(), accepted);
    QCOMPARE(script.seen, box.isEmpty() ? QStringList() : QStringList {box});
    // Yes is the default button of the question, so Return there would revise the path.
    if (answer == QMessageBox::Yes || answer == QMessageBox::No)
        QCOMPARE(script.boxes.first().defaultButton, int(QMessageBox::Yes));
}

void tst_DirPage::backslashTyped()
{
    // Typed keys pass through the edit's key handling, which turns a backslash into a slash;
    // insert bypasses it and keeps the backslash.
    CustomLineEdit edit;
    QTest::keyClicks(&edit, QStringLiteral("\\opt\\morv"));
    QCOMPARE(edit.text(), QStringLiteral("/opt/morv"));
    edit.insert(QStringLiteral("\\pasted"));
    QCOMPARE(edit.text(), QStringLiteral("/opt/morv\\pasted"));
}

void tst_DirPage::tmpDirectory_data()
{
    QTest::addColumn<QStringList>("blockers"); // files made in the home directory first; a directory
                                               // open to all for a name ending in "/"
    QTest::addColumn<QString>("cacheHome"); // XDG_CACHE_HOME below the home directory; none when empty
    QTest::addColumn<QString>("expected");

    // The rows follow the fallback order: the XDG cache directory plus MORVSM, then morvsm_tmp in
    // the home, then nothing.
    QTest::newRow("the XDG cache directory in the home") << QStringList() << ""
                                                         << "/.cache/MORVSM";
    QTest::newRow("the XDG cache directory named by the environment") << QStringList() << "/elsewhere/cache"
                                                                      << "/elsewhere/cache/MORVSM";
    QTest::newRow("cache blocked: morvsm_tmp") << QStringList {".cache"} << ""
                                               << "/morvsm_tmp";
    // Files named .cache and morvsm_tmp sit where directories are needed, so neither can be used.
    QTest::newRow("both blocked: none") << QStringList {".cache", "morvsm_tmp"} << ""
                                        << "";
    // One that is there but unfit is said, not passed over: every call gives the same answer.
    QTest::newRow("cache open to all: refused, no morvsm_tmp") << QStringList {".cache/"} << ""
                                                               << "";
}

void tst_DirPage::tmpDirectory()
{
    QFETCH(QStringList, blockers);
    QFETCH(QString, cacheHome);
    QFETCH(QString, expected);

    QTemporaryDir home(scratch.path() + QStringLiteral("/home-XXXXXX"));
    for (const QString& name : blockers) {
        if (name.endsWith('/')) {
            QVERIFY(QDir(home.path()).mkdir(name));
            // Permissions 0x7777 give every class full access, which makes the directory open to
            // all.
            QVERIFY(QFile::setPermissions(home.path() + '/' + name, QFileDevice::Permissions(0x7777)));
            continue;
        }
        QFile file(home.path() + QLatin1Char('/') + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // The old values are saved together with whether XDG_CACHE_HOME was set, so the environment
    // can be put back exactly as it was.
    const QByteArray previousHome = qgetenv("HOME");
    const bool hadCacheHome = qEnvironmentVariableIsSet("XDG_CACHE_HOME");
    const QByteArray previousCacheHome = qgetenv("XDG_CACHE_HOME");
    qputenv("HOME", home.path().toUtf8());
    if (cacheHome.isEmpty())
        qunsetenv("XDG_CACHE_HOME");
    else
        qputenv("XDG_CACHE_HOME", (home.path() + cacheHome).toUtf8());
    QString refusal;
    // The first call asks for the reason; the second uses the default argument and must return the
    // same directory.
    const QString directory = CSetupDirPage::getTmpDirectory(&refusal);
    const QString again = CSetupDirPage::getTmpDirectory();
    // Restored before any QCOMPARE, because a failed comparison returns from the slot.
    qputenv("HOME", previousHome);
    if (hadCacheHome)
        qputenv("XDG_CACHE_HOME", previousCacheHome);
    else
        qunsetenv("XDG_CACHE_HOME");
    QCOMPARE(directory, expected.isEmpty() ? QString() : home.path() + expected);
    QCOMPARE(again, directory);
    // No answer comes without its reason.
    QCOMPARE(refusal.isEmpty(), !expected.isEmpty());
    if (!expected.isEmpty())
        QVERIFY(QFileInfo(directory).isDir());
    // Nothing is made where nothing is used.
    if (!blockers.contains(QStringLiteral("morvsm_tmp")))
        QCOMPARE(QFileInfo::exists(home.path() + QStringLiteral("/morvsm_tmp")), expected == "/morvsm_tmp");
    // A Linux home gets no macOS tree.
    QVERIFY(!QFileInfo::exists(home.path() + QStringLiteral("/Library")));
}

void tst_DirPage::withoutFrame()
{
    // No makePageFrame: the page has no widgets, and every call below must still work, giving
    // empty paths and accepting checkPathChars.
    CSetupDirPage page(&runMode, nullptr);
    page.setupPage();
    QDomDocument doc;
    QVERIFY(page.readSetupTask(pageOf(doc, "<setup><page><next>1</next><title><b/></title></page></setup>")));
    QCOMPARE(page.showNextButton(), 1);
    // A null settings object is accepted and changes nothing.
    page.readSettings(nullptr);
    QCOMPARE(page.getDestDirectory(), QString());
    QCOMPARE(page.getCoreDirectory(), QString());
    QVERIFY(!page.modifyGlobalEnv());
    QVERIFY(page.checkPathChars());
}

void tst_DirPage::keyboardWalk()
{
    IsolatedSettings isolated;
    CSetupWindow w(true, QStringLiteral("osx64"), -1, false, QStringLiteral("-keyboard"), nullptr);
    w.setBaseURL(QUrl::fromLocalFile(testpaths::fixturesDir() + QStringLiteral("/components")));
    w.show();
    QApplication::setActiveWindow(w.window);
    QVERIFY(QTest::qWaitForWindowActive(w.window));
    // The pages are built from the fixture after show, so QTRY waits until all four are stacked;
    // index 1 is the first page shown.
    QTRY_COMPARE(w.stack->count(), 4);
    QCOMPARE(w.stack->currentIndex(), 1);
    QVERIFY(w.nextButton->isDefault());

    // Return anywhere on a page presses Next.
    QTest::keyClick(w.window, Qt::Key_Return);
    QTRY_COMPARE(w.stack->currentIndex(), 2);
    QVERIFY(w.dirPage);
    CSetupDirPage* page = w.dirPage;
    QCOMPARE(page->getDestDirectory(), QStringLiteral("/opt/tasks"));

    // Tab reaches every control of the page and of the button row.
    page->pathEdit->setFocus();
    QTRY_VERIFY(page->pathEdit->hasFocus());
    QSet<QWidget*> reached;
    // Twelve Tab presses are more than the six controls listed, so each one is reached wherever in
    // the cycle focus starts.
    for (int i = 0; i < 12; ++i) {
        reached << QApplication::focusWidget();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    const QList<QWidget*> controls {
        page->pathEdit, page->browseButton, page->envCheckBox, w.backButton, w.nextButton, w.cancelButton};
    for (QWidget* control : controls)
        QVERIFY2(reached.contains(control),
            qPrintable(control->objectName() + control->metaObject()->className()));

    // The destination is typed, a backslash entering as a slash; an unusual character asks first.
    page->pathEdit->setFocus();
    page->pathEdit->selectAll();
    // The blank in "my dest" triggers the character question, which the script answers with No to
    // keep the path.
    const QString typed = scratch.path() + QStringLiteral("\\my dest");
    QTest::keyClicks(page->pathEdit, typed);
    QCOMPARE(page->getDestDirectory(), scratch.path() + QStringLiteral("/my dest"));
    QCOMPARE(page->pathStatusLabel->text(), QStringLiteral("Valid path (a new folder)"));
    ModalScript script({ModalScript::click(QMessageBox::No)});
    // Return in the edit presses Next; the character question comes once before the wizard moves
    // on.
    QTest::keyClick(page->pathEdit, Qt::Key_Return);
    QTRY_COMPARE(w.stack->currentIndex(), 3);
    QCOMPARE(script.seen.size(), 1);

    // A focused button takes Return itself: Back goes back.
    w.backButton->setFocus();
    QTest::keyClick(w.backButton, Qt::Key_Return);
    QCOMPARE(w.stack->currentIndex(), 2);

    // An empty destination disables Next, and Return then does nothing.
    page->pathEdit->setFocus();
    page->pathEdit->selectAll();
    QTest::keyClick(page->pathEdit, Qt::Key_Backspace);
    QCOMPARE(page->pathStatusLabel->text(), QStringLiteral("Invalid path (empty)"));
    QVERIFY(!w.nextButton->isEnabled());
    QTest::keyClick(page->pathEdit, Qt::Key_Return);
    QCOMPARE(w.stack->currentIndex(), 2);
    // With confirmClose at 0, hiding the window ends the slot without a closing question.
    w.confirmClose = 0;
    w.window->hide();
}

void tst_DirPage::keyboardSelection()
{
    IsolatedSettings isolated;
    CSetupWindow w(true, QStringLiteral("osx64"), -1, false, QStringLiteral("-keys"), nullptr);
    w.setBaseURL(QUrl::fromLocalFile(testpaths::fixturesDir() + QStringLiteral("/components")));
    w.show();
    QApplication::setActiveWindow(w.window);
    QVERIFY(QTest::qWaitForWindowActive(w.window));
    // This fixture set gives five pages; Return on the first one moves on to the selection page.
    QTRY_COMPARE(w.stack->count(), 5);
    QTest::keyClick(w.window, Qt::Key_Return);
    QTRY_VERIFY(w.currentPage() == w.selPage);
    CSetupSelPage* page = w.selPage;
    QCOMPARE(page->components.size(), 2);

    // Tab reaches the list; the arrow keys move through the components and show their descriptions.
    w.backButton->setFocus();
    // Tabs from Back until the list has focus, at most 12 times, so a list missing from the tab
    // chain fails the next comparison instead of looping.
    for (int i = 0; i < 12 && QApplication::focusWidget() != page->componentList; ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(page->componentList));
    page->componentList->setCurrentItem(page->components.at(0)->listItem);
    QTest::keyClick(page->componentList, Qt::Key_Down);
    QCOMPARE(page->componentList->currentItem(), page->components.at(1)->listItem);
    QCOMPARE(page->descLabel->text(), QStringLiteral("The tools"));

    // Space ticks the component under the cursor; Return, which the list leaves alone, is Next.
    QTest::keyClick(page->componentList, Qt::Key_Space);
    QCOMPARE(page->components.at(1)->select, int(CCompData::Selected));
    // Space acts on the component column whatever column was current before.
    QCOMPARE(page->componentList->currentColumn(), int(ComponentListWidget::ComponentColumn));
    QTest::keyClick(page->componentList, Qt::Key_Space);
    QCOMPARE(page->components.at(1)->select, int(CCompData::NotSelected));
    QTest::keyClick(page->componentList, Qt::Key_Up);
    QCOMPARE(page->descLabel->text(), QStringLiteral("The core"));
    QTest::keyClick(page->componentList, Qt::Key_Space);
    // Space does not untick a Must component.
    QCOMPARE(page->components.at(0)->select, int(CCompData::Must));
    QTest::keyClick(page->componentList, Qt::Key_Return);
    QTRY_VERIFY(w.currentPage() == w.dirPage);
    w.confirmClose = 0;
    w.window->hide();
}

int main(int argc, char* argv[])
{
    // --child is handled before IsolatedSettings and the test QApplication exist, so a child
    // process runs only childMain.
    if (argc >= 2 && qstrcmp(argv[1], "--child") == 0)
        return childMain(argc, argv);
    IsolatedSettings settings;
    QApplication app(argc, argv);
    tst_DirPage tc;
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_dirpage.moc"
