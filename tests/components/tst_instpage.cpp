/*
 * Tests the installation page on its own. PageRun builds one page as the window would: it reads a
 * page task, gives each component one package of one chunk, hands over the temporary and
 * destination directories and the unpack script, and records the button texts and finish signals
 * the page emits. install() starts a run and processes events until the status label begins with
 * one of the four endings. The tests check the log view, the parameters file, the buttons offered
 * afterwards and the dialogs, which ModalScript answers. The elevated cases run this program again
 * as nobody through asnobody::runSelf, and main sends such a child to elevatedChild or
 * trailingSlashChild.
 */
#include <QRegularExpression>
#include <QtTest>

#include <QApplication>
#include <QDesktopServices>
#include <QDomDocument>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "common/asnobody.h"
#include "common/modalscript.h"
#include "common/processstate.h"
#include "common/readability.h"
#include "common/setuidpkexec.h"
#include "common/smalldisk.h"
#include "common/testfiles.h"
#include "common/urlcatcher.h"
#include "components/setup_compdata.h"
#include "components/setup_datachunk.h"
#include "components/setup_instpage.h"
#include "components/setup_package.h"
#include "platform/adminrun.h"

namespace {

// Status beginnings. install() stops waiting at the first status that starts with one of these
// four, so a longer status that begins with the same words also ends the wait.
const char success[] = "(Un)installation finished successfully";
const char failure[] = "<font color=\"red\"><b>(Un)installation was unsuccessful</b></font>";
const char interrupted[] = "(Un)installation interrupted.";
const char nothingDone[] = "Nothing was installed or uninstalled. Go Back to change the choice.";
// A run that did not succeed says what the user can do.
const QString retryHint = QStringLiteral(" Press Install to try again, or Back.");
// The full status of a failed run, compared as a whole: the red failure markup followed by the
// retry hint.
const QString failed = QLatin1String(failure) + retryHint;
// The full status of a run stopped from within, for example by cancelling the deletion dialog.
const QString stopped = QLatin1String(interrupted) + retryHint;
// The status expected when the elevation program declines, with 126 or 127: the user can ask
// again.
const QString declined = QLatin1String(interrupted) + QStringLiteral(" Press Install to ask again, or Back.");
// The status expected when no elevation program can be found; it sends the user Back instead of
// offering another request.
const QString unaskable
    = QLatin1String(interrupted) + QStringLiteral(" Go Back and choose a folder you can write.");

using testfiles::readFileOrMissing;
using testfiles::writeFile;

using processstate::isRunning;

// Reads a process id that a script wrote to a file. Text that is not a number, or an empty file,
// gives 0 from toLongLong.
qint64 pidIn(const QString& path)
{
    return readFileOrMissing(path).trimmed().toLongLong();
}

// One test row's component. PageRun copies each field onto a CCompData. In the rows, fixed with a
// nonzero select stands for a component already installed and kept, and fixed with select 0 for
// one to remove.
struct Component {
    QString name;
    int select;
    bool fixed;
    QStringList erase;
    QStringList uninstall;
    QString subdir;
};

}

// Registers Component so that QList<Component> can be a QTest data column.
Q_DECLARE_METATYPE(Component)

namespace {

// One installation page with its frame, fed as the window feeds it, and what a run left.
struct PageRun {
    // The page keeps the address of this value. It is declared before page, so it exists when page
    // is built and outlives it when PageRun is destroyed.
    int runMode = 0;
    // Parent of the page's frame; logReadable resizes and shows it so the view is really drawn.
    QWidget window;
    // The label startInstallation writes the status into; install() polls its text.
    QLabel status;
    // Built with the address of runMode and no second object.
    CSetupInstPage page {&runMode, nullptr};
    // Keeps the component data alive, because the page is only given raw pointers to it.
    QList<std::shared_ptr<CCompData>> owned;
    // Each text sent by setInstBtnText, in order. buttonText expects exactly one after enter().
    QStringList buttonTexts;
    // Each value sent by finishAsClose; parametersNotWritable waits for a single true.
    QList<bool> finishAsClose;

    // The frame is made and the page set up before the task is read. The signal connections come
    // before setComponents and before any enter(), so texts sent while the page is being filled
    // are recorded too.
    explicit PageRun(const QList<Component>& list, const QByteArray& taskChildren = QByteArray())
    {
        page.makePageFrame(&window);
        page.setupPage();
        // taskChildren is appended inside the page element. directRun uses it to add a message
        // element.
        QDomDocument doc;
        doc.setContent("<page template=\"install\"><title>Install</title><back>1</back>"
                       "<cancel>1</cancel>"
            + taskChildren + "</page>");
        page.readSetupTask(doc.documentElement());
        QObject::connect(
            &page, &CSetupInstPage::setInstBtnText, [this](const QString& text) { buttonTexts << text; });
        QObject::connect(&page, &CSetupInstPage::finishAsClose, [this](bool on) { finishAsClose << on; });
        QList<CCompData*> components;
        for (const Component& c : list) {
            auto data = std::make_shared<CCompData>();
            data->name = c.name;
            data->ref = c.name.toLower();
            data->select = c.select;
            data->fixed = c.fixed;
            data->erase = c.erase;
            data->uninstall = c.uninstall;
            data->subdir = c.subdir;
            // The name pattern and the chunk follow the component's lower-case ref: component
            // "New" gets the pattern "new-" and the chunk "new-1.tar.gz", which is what
            // checkListOfCoreDirectory finds in the parameters file.
            auto* package = new CPackage;
            package->namePattern = data->ref + "-";
            package->addChunk(new CDataChunk(data->ref + "-1.tar.gz", QString(), 10));
            data->packages << package;
            data->package = package;
            owned << data;
            components << data.get();
        }
        // The page gets raw pointers; the shared pointers in owned keep the data alive.
        page.setComponents(components);
    }

    // The window's hand-over when the user walks onto the page, with the unpack script's text.
    void enter(
        const QString& tmp, const QString& dest, const QByteArray& script, const QString& core = QString())
    {
        // The directories are all set before setDirLists, which works on them.
        // failedRunThenAnother repeats setDestDirectory followed by setDirLists to point the page
        // at another folder.
        page.setCoreDirectory(core);
        page.setTmpDirectory(tmp);
        page.setDestDirectory(dest);
        page.setDirLists();
        // The script text always gets a shebang, so even a null script becomes a non-empty byte
        // array here.
        QMap<QString, QByteArray> data {
            {"unpack_script", "#!/bin/sh\n" + script}, {"unpack_exe", "#!/bin/sh\n"}};
        // The script's file name holds a space, so every command line and path built from it must
        // keep it together.
        QMap<QString, QString> files {{"unpack_script", "unpack it.sh"}, {"unpack_exe", "untar"}};
        // A null script sets the first argument to false. Then the page is not given the script to
        // write, which is how directRun's "cannot start" row gets no script file at all and
        // webPagesAtQuit writes its own.
        page.setSetupData(!script.isNull(), data, files);
    }

    // Install, then the status text once the run has ended.
    QString install(bool expert = false)
    {
        // Cleared first, so the ending left by an earlier run cannot end the wait at once.
        status.clear();
        page.startInstallation(&status, expert, false);
        // The four status beginnings that mean the run is over, one way or another.
        const QStringList ends = {success, failure, interrupted, nothingDone};
        const auto ended = [&] {
            for (const QString& end : ends) {
                if (status.text().startsWith(end))
                    return true;
            }
            return false;
        };
        // After 30 seconds the current text is returned anyway, and the caller's comparison fails
        // and shows it.
        QDeadlineTimer deadline(30000);
        // Events are processed in slices of at most 20 ms, so the page's process signals and log
        // updates get delivered.
        while (!ended() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return status.text();
    }

    // The text of the first QTextEdit under the page's frame, which is the log view the page
    // fills.
    QString log() const { return page.frame->findChild<QTextEdit*>()->toPlainText(); }
};

// Child as nobody: an elevated run into dest with the given pkexec stand-in; prints what it saw.
// The script of the row replaces the usual one when given; "-x" keeps the usual one without its
// execute bit, and a stand-in of "-" leaves pkexec to a PATH that has none.
int elevatedChild(const QStringList& args)
{
    // Runs as nobody. args holds "elevated", then the elevation program (or "-"), the destination,
    // and the row's script text (empty, "-x" or a whole script).
    QTemporaryDir tmp;
    // With "-" the page is told to use "pkexec", and PATH becomes an empty temporary directory, so
    // no such program can be found.
    if (args.value(1) == "-") {
        adminrun::setElevationProgram("pkexec");
        qputenv("PATH", QFile::encodeName(tmp.path()));
    } else {
        adminrun::setElevationProgram(args.value(1));
    }
    const QString rowScript = args.value(3);
    // One fresh component installed into the morv-9 subdirectory.
    PageRun run({{"Core", 1, false, {}, {}, "morv-9/"}});
    // The usual script writes the marker to standard error first, then sources the parameters,
    // logs a line, prints two error lines and creates the installed marker. mkdir fails when the
    // run has no rights to dest, and the script then exits with 3.
    run.enter(tmp.path(), args.value(2),
        !rowScript.isEmpty() && rowScript != "-x"
            ? rowScript.toUtf8()
            : "printf '%s' \"__STARTED__\" >&2\n"
              ". ./sm_parameters.sh\n"
              "echo 'installing' >> \"$logPath\"\n"
              "printf 'first\\nsecond\\n' >&2\n"
              "mkdir -p \"$morvDir\" && touch \"$morvDir/installed\" || exit 3\n");
    // The page has written the script by now; taking away its execute bit makes the start fail.
    if (rowScript == "-x")
        QFile::setPermissions(tmp.filePath("unpack it.sh"), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // install() returns once the status shows an ending, or after 30 seconds.
    const QString status = run.install();
    // The echo's last pass may follow the end of the process.
    QDeadlineTimer deadline(5000);
    // Waits up to 5 more seconds for the logged line, only after a success, where the parent
    // expects it in the printed log.
    while (status == success && !run.log().contains("installing") && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::printf("status=%s\n", qPrintable(status));
    // Prints the three button states as numbers; the parent looks for "install=1 back=1 stop=0"
    // after runs that did not succeed.
    std::printf("install=%d back=%d stop=%d\n", run.page.showStartInstButton(), run.page.showBackButton(),
        run.page.showStopInstButton());
    // The parameters file as the page wrote it, so the parent can check its lines.
    std::printf("parameters=%s\n", readFileOrMissing(tmp.filePath("sm_parameters.sh")).constData());
    std::printf("log=%s\n", qPrintable(run.log()));
    return 0;
}

}

// Each test slot gets a fresh temporary tree from init().
class tst_InstPage : public QObject {
    Q_OBJECT
private slots:
    void init();
    void mergeDelPaths_data();
    void mergeDelPaths();
    void buttonText_data();
    void buttonText();
    void logReadable_data();
    void logReadable();
    void deletionCandidates_data();
    void deletionCandidates();
    void directRun_data();
    void directRun();
    void parametersNotWritable_data();
    void parametersNotWritable();
    void secondRunStartsClean();
    void componentWithoutFiles();
    void failedRunThenAnother_data();
    void failedRunThenAnother();
    void nothingToDo_data();
    void nothingToDo();
    void relativeDestination();
    void elevatedAsNobody_data();
    void elevatedAsNobody();
    void elevatedThroughSetuidPkexec_data();
    void elevatedThroughSetuidPkexec();
    void checkListOfCoreDirectory_data();
    void checkListOfCoreDirectory();
    void rootNeedsNoRights();
    void endOfProgramEndsTheRun();
    void destinationWithTrailingSlashAsNobody();
    void startupFilesAfterSuccess();
    void startupFilesOnAFullHome();
    void clearTemporaryFiles_data();
    void clearTemporaryFiles();
    void finishDuringALongLog();
    void webPagesAtQuit_data();
    void webPagesAtQuit();

private:
    // A successful run that edits the start-up files in home, taken as the home directory; log
    // gets the run's log.
    QString installEditingStartupFiles(const QString& home, QString* log);

    // A scoped pointer so that init() can replace the tree; reset deletes the previous test's
    // directory with all its files.
    QScopedPointer<QTemporaryDir> tree;
    // The temporary directory handed to the page. It is not created here; clearTemporaryFiles_data
    // expects the page to remove it when it holds only setup files.
    QString tmp;
    QString dest;
};

// Runs before each test: a new tree with an empty destination directory.
void tst_InstPage::init()
{
    tree.reset(new QTemporaryDir);
    tmp = tree->filePath("tmp");
    dest = tree->filePath("dest");
    // Only dest is created.
    QVERIFY(QDir().mkpath(dest));
    // A directory of root calls for administrator rights; given to another user, it is writable
    // enough for a direct run (the tests run as root in CI).
    if (::geteuid() == 0)
        QVERIFY(::chown(QFile::encodeName(dest).constData(), 65534, 65534) == 0);
}

// The must list is merged first and the may list after it, into the same work list. In the first
// row /a/b/c lies inside /a/b and goes; /a/b/d lies inside the must path /a/b and goes from may;
// /a has no must path above it and stays.
void tst_InstPage::mergeDelPaths_data()
{
    // must and may are merged in place; mustAfter and mayAfter are what they must hold afterwards.
    QTest::addColumn<QStringList>("must");
    QTest::addColumn<QStringList>("may");
    QTest::addColumn<QStringList>("mustAfter");
    QTest::addColumn<QStringList>("mayAfter");

    // Covers nesting within must, and may paths both above and below a must path.
    QTest::newRow("nested must, may around and inside")
        << QStringList {"/a/b", "/a/b/c"} << QStringList {"/a/b/d", "/a"} << QStringList {"/a/b"}
        << QStringList {"/a"};
    // A trailing slash does not make a second path: "/x/y/" equals "/x/y".
    QTest::newRow("equal must paths collapse")
        << QStringList {"/x/y", "/x/y/"} << QStringList {} << QStringList {"/x/y"} << QStringList {};
    // A path in both lists is kept in must and dropped from may.
    QTest::newRow("both must and may stays must")
        << QStringList {"/x/y"} << QStringList {"/x/y"} << QStringList {"/x/y"} << QStringList {};
    // /a/bc begins with the characters of /a/b but is not inside it, so both stay.
    QTest::newRow("a prefix that is no parent")
        << QStringList {"/a/b", "/a/bc"} << QStringList {} << QStringList {"/a/b", "/a/bc"} << QStringList {};
    // "/" is dropped from both lists; /r stays.
    QTest::newRow("root is passed over")
        << QStringList {"/", "/r"} << QStringList {"/"} << QStringList {"/r"} << QStringList {};
    // "." and ".." are resolved ("/m/../k" becomes "/k") and each list comes out sorted.
    QTest::newRow("sorted and cleaned") << QStringList {"/z/./q", "/m/../k"} << QStringList {"/b", "/a"}
                                        << QStringList {"/k", "/z/q"} << QStringList {"/a", "/b"};
}

// Checks how deletion paths are cleaned, sorted and stripped of nested and duplicate entries.
void tst_InstPage::mergeDelPaths()
{
    QFETCH(QStringList, must);
    QFETCH(QStringList, may);
    QFETCH(QStringList, mustAfter);
    QFETCH(QStringList, mayAfter);
    // Shared by both calls, so the may pass sees the paths that the must pass kept.
    QStringList work;
    CSetupInstPage::mergeDelPaths(must, work, "a");
    CSetupInstPage::mergeDelPaths(may, work, "b");
    QCOMPARE(must, mustAfter);
    QCOMPARE(may, mayAfter);
}

// Rows of components and the one button text and log line the page gives after enter(). An empty
// text means no run button at all.
void tst_InstPage::buttonText_data()
{
    QTest::addColumn<QList<Component>>("components");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("log");
    // Both components kept as installed: the page gives an empty text and says there is nothing to
    // do.
    QTest::newRow("all installed, none changed: nothing to run")
        << QList<Component> {{"A", 1, true, {}, {}, "a/"}, {"B", 2, true, {}, {}, "b/"}} << ""
        << "Nothing to install or uninstall: no component was added or removed. Go back to choose "
           "components.";
    // A fresh installation with nothing selected is equally empty.
    QTest::newRow("nothing selected in a fresh installation: nothing to run")
        << QList<Component> {{"A", 0, false, {}, {}, "a/"}} << ""
        << "Nothing to install or uninstall: no component was added or removed. Go back to choose "
           "components.";
    // Removing one and adding another at once is "Apply".
    QTest::newRow("one deselected, one new")
        << QList<Component> {{"A", 0, true, {}, {}, "a/"}, {"B", 1, false, {}, {}, "b/"}} << "Apply"
        << "Ready to install. Press Apply button to continue.";
    // Only fresh components, one selected: "Install".
    QTest::newRow("fresh") << QList<Component> {{"A", 2, false, {}, {}, "a/"}, {"B", 0, false, {}, {}, "b/"}}
                           << "Install"
                           << "Ready to install. Press Install button to continue.";
    // Only a removal among installed components: "Uninstall".
    QTest::newRow("uninstall only") << QList<Component> {{"A", 0, true, {}, {}, "a/"},
        {"B", 1, true, {}, {}, "b/"}}
                                    << "Uninstall"
                                    << "Ready to install. Press Uninstall button to continue.";
}

// Checks the button text and ready message after entering the page, and that a run with nothing to
// do starts nothing.
void tst_InstPage::buttonText()
{
    QFETCH(QList<Component>, components);
    QFETCH(QString, text);
    QFETCH(QString, log);
    PageRun run(components);
    run.enter(tmp, dest, "touch ran\n");
    // Exactly one text, so entering the page sends the text once.
    QCOMPARE(run.buttonTexts, QStringList {text});
    QCOMPARE(run.log(), log);
    // No button that runs the script when it would have nothing to do, and no run through the page.
    QCOMPARE(run.page.showStartInstButton(), text.isEmpty() ? 0 : 1);
    if (text.isEmpty()) {
        // Called directly rather than through install(), because no status text is expected:
        // install() would wait its full 30 seconds.
        run.page.startInstallation(&run.status, false, false);
        QCOMPARE(run.page.showBackButton(), 1);
        QVERIFY(!QFile::exists(tmp + "/sm_parameters.sh"));
        // The status label stays empty and no parameters file was written.
        QCOMPARE(run.status.text(), QString());
    }
}

// The rows the deletion dialog lists are read and the dialog is cancelled, which stops the run.
void tst_InstPage::logReadable_data()
{
    // Each colour group of the log view's palette is checked for text contrast.
    QTest::addColumn<int>("group");
    QTest::newRow("active window") << int(QPalette::Active);
    // The group a window falls into while a message box is in front of it.
    QTest::newRow("inactive window, as under a message box") << int(QPalette::Inactive);
    QTest::newRow("disabled view") << int(QPalette::Disabled);
}

// Checks that the log view's text contrasts with its background by at least 7 in the given colour
// group.
void tst_InstPage::logReadable()
{
    QFETCH(int, group);
    PageRun run({{"Core", 1, false, {}, {}, "morv-9/"}});
    run.enter(tmp, dest, "exit 0\n");
    auto* view = run.page.frame->findChild<QTextEdit*>();
    QVERIFY(view);
    // The contrast of text against background in the palette's chosen group.
    const double inGroup = readability::textContrast(view->palette(), QPalette::ColorGroup(group));
    QVERIFY2(inGroup >= 7, qPrintable(QString::number(inGroup)));

    // For the inactive group the palette alone is not trusted: the view is shown and what was
    // really drawn is measured.
    if (group == QPalette::Inactive) {
        run.window.resize(500, 300);
        run.page.frame->resize(500, 300);
        run.window.show();
        QColor background, text;
        QVERIFY(readability::drawnInactive(view->viewport(), background, text));
        // The drawn background must be dark, with luminance below 0.1.
        QVERIFY2(readability::luminance(background) < 0.1, qPrintable(background.name()));
        const double drawn = readability::contrast(text, background);
        QVERIFY2(drawn >= 7, qPrintable(text.name() + " on " + background.name()));
    }
}

// Rows of components and the rows of the deletion dialog, in order. "checked:" marks a row whose
// tick box cannot be changed, "free:" one that can, each followed by the path under the tree.
void tst_InstPage::deletionCandidates_data()
{
    QTest::addColumn<QList<Component>>("components");
    QTest::addColumn<QStringList>("rows");

    // Core's erase entry names its own subdirectory, so morv-9 is a row that must go. Old's
    // "old.*" matches the directory oldsuite, which the user may keep, while the plain file
    // oldfile and the link oldlink are never offered.
    QTest::newRow("fresh: subdir must, other match may, file and link not candidates") << QList<Component> {
        {"Core", 1, false, {"morv-9"}, {}, "morv-9/"},
        {"Old", 0, false, {"old.*"}, {}, "x/"}} << QStringList {"checked:dest/morv-9", "free:dest/oldsuite"};
    // Without erase entries no dialog is shown and the run goes straight on to success.
    QTest::newRow("fresh: no erase texts, no dialog")
        << QList<Component> {{"Core", 1, false, {}, {}, "morv-9/"}} << QStringList {};
    // Empty, ".", "./" and ".." entries, a path that does not exist and a duplicate are left out,
    // leaving one row for morv-9/docs.
    QTest::newRow("existing: uninstall paths that exist, empty and dot entries ignored") << QList<Component> {
        {"Core", 1, true, {}, {}, "morv-9/"},
        {"Docs", 0, true, {}, {"", ".", "./", "morv-9/docs", "morv-9/none", "..", "morv-9/docs"},
            "morv-9/docs/"}} << QStringList {"checked:dest/morv-9/docs"};
    // "@" becomes the tree's own path in the test. Paths that climb out of dest, by ".." or by an
    // absolute path, never become rows, while the victim file lies there to be found.
    QTest::newRow("existing: uninstall paths outside the destination are never listed") << QList<Component> {
        {"Docs", 0, true, {},
            {"../outside/victim.txt", "@/outside/victim.txt", "morv-9/../../outside", "morv-9/docs"},
            "morv-9/docs/"}} << QStringList {"checked:dest/morv-9/docs"};
    // A component that is installed and still selected removes nothing, and a new one without
    // erase entries adds nothing, so no dialog is shown.
    QTest::newRow("existing: installed and still selected deletes nothing") << QList<Component> {
        {"Docs", 1, true, {"morv-9"}, {"morv-9/docs"}, "morv-9/docs/"},
        {"New", 1, false, {}, {}, "morv-9/new/"}} << QStringList {};
}

// Checks which deletion rows the dialog lists and that cancelling it stops the run before anything
// is written.
void tst_InstPage::deletionCandidates()
{
    QFETCH(QList<Component>, components);
    QFETCH(QStringList, rows);
    // A directory tree, a plain file and a symbolic link to a directory, for the erase patterns to
    // meet.
    QVERIFY(QDir(dest).mkpath("morv-9/docs") && QDir(dest).mkpath("oldsuite"));
    QVERIFY(writeFile(dest + "/oldfile", "x"));
    QVERIFY(QFile::link(dest + "/oldsuite", dest + "/oldlink"));
    // A file outside dest that no listed path may reach.
    QVERIFY(writeFile(tree->filePath("outside/victim.txt"), "keep"));
    // Gives the rows an absolute path outside dest without knowing the tree's path in advance.
    for (Component& c : components)
        c.uninstall.replaceInStrings("@", tree->path());

    PageRun run(components);
    run.enter(tmp, dest, "exit 0\n");
    QStringList seen;
    // Records every table row with its kind, then presses Cancel.
    ModalScript script({[&seen](QWidget* dialog) {
        auto* table = dialog->findChild<QTableWidget*>();
        for (int r = 0; table && r < table->rowCount(); ++r)
            seen << QString(table->item(r, 0)->flags() == Qt::NoItemFlags ? "checked:" : "free:")
                    + table->item(r, 1)->text();
        for (auto* b : dialog->findChildren<QPushButton*>()) {
            if (b->text() == "Cancel")
                b->click();
        }
    }});
    const QString status = run.install();
    // The tree's path is cut away, so rows read "dest/...".
    seen.replaceInStrings(tree->path() + "/", QString());
    QCOMPARE(seen, rows);
    // No rows means no dialog was shown, and the script, which exits with 0, ran.
    if (rows.isEmpty()) {
        QCOMPARE(status, QString(success));
    } else {
        // Cancelled: nothing tested or written, and the page is ready for a new run.
        QCOMPARE(status, stopped);
        // Cancelling happens before the parameters file is written, and Install and Back are
        // offered again.
        QVERIFY(!QFile::exists(tmp + "/sm_parameters.sh"));
        QCOMPARE(run.page.showStartInstButton(), 1);
        QCOMPARE(run.page.showBackButton(), 1);
    }
}

// Rows run directly by the current user: the script, the expected status, a part of the log, and
// the text of the task's message element, if any.
void tst_InstPage::directRun_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("logEnd");
    // Empty for no message element.
    QTest::addColumn<QString>("taskMessage"); // the page element's "message"

    // The log shows the command, "Process starting" and then what the script appended to
    // install.log.
    QTest::newRow("zero exit") << QByteArray("echo 'unpacked' >> install.log\n") << QString(success)
                               << "./unpack it.sh sm_parameters.sh\nProcess starting\nunpacked"
                               << "";
    // Lines from standard error appear under ERRORS after a nonzero exit.
    QTest::newRow("two error lines and exit 1")
        << QByteArray("echo one >&2; echo two >&2; exit 1\n") << failed
        << "./unpack it.sh sm_parameters.sh\nProcess starting\nERRORS:\none\ntwo\n"
        << "";
    // A script killed by a signal counts as failed.
    QTest::newRow("crash is a failure")
        << QByteArray("kill -SEGV $$\n") << failed << "./unpack it.sh sm_parameters.sh"
        << "";
    // A null script means no script file is written, so starting it fails and the log says so.
    QTest::newRow("script that cannot start")
        << QByteArray() << failed << "# The installation script could not be started: "
        << "";
    // Execute permission taken away after the page wrote the script.
    QTest::newRow("script without execute bit: a failure with its cause")
        << QByteArray("-x") << failed
        << "# The installation script could not be started: execvp: Permission denied"
        << "";
    // Exit codes 126 and 127 from the script itself are plain failures with the script's own error
    // lines.
    QTest::newRow("script's own exit 126")
        << QByteArray("echo cannot >&2; exit 126\n") << failed << "ERRORS:\ncannot\n"
        << "";
    QTest::newRow("script's own exit 127")
        << QByteArray("echo missing >&2; exit 127\n") << failed << "ERRORS:\nmissing\n"
        << "";
    // Markup in the log is shown as literal text: the plain text holds the tags.
    QTest::newRow("markup in the log stays text")
        << QByteArray("echo '<font size=7>unpacked</font><img src=probe.png>' >> install.log\n")
        << QString(success) << "Process starting\n<font size=7>unpacked</font><img src=probe.png>"
        << "";
    // Non-ASCII names written in UTF-8 reach the view unchanged.
    QTest::newRow("names in UTF-8 in the log")
        << QStringLiteral("echo 'installing \u00c6r\u00f8sk\u00f8bing, \u00fcbung' >> install.log\n").toUtf8()
        << QString(success)
        << QStringLiteral("Process starting\ninstalling \u00c6r\u00f8sk\u00f8bing, \u00fcbung") << "";
    QTest::newRow("markup on standard error stays text")
        << QByteArray("echo '<b>bad</b>' >&2; exit 1\n") << failed << "ERRORS:\n<b>bad</b>\n"
        << "";
    // The message is shown before the run. Its padding is trimmed and the braces become angle
    // brackets, as the expected box text shows.
    QTest::newRow("task message shown before the run")
        << QByteArray("echo 'unpacked' >> install.log\n") << QString(success)
        << "./unpack it.sh sm_parameters.sh\nProcess starting\nunpacked"
        << " Read {b}this{/b} first ";
}

// Checks a run by the current user: status, log, parameters and the buttons offered afterwards.
void tst_InstPage::directRun()
{
    QFETCH(QByteArray, script);
    QFETCH(QString, status);
    QFETCH(QString, logEnd);
    QFETCH(QString, taskMessage);

    // The message element is added only when the row names one.
    PageRun run({{"Core", 1, false, {}, {}, "morv-9/"}},
        taskMessage.isEmpty() ? QByteArray() : "<message>" + taskMessage.toUtf8() + "</message>");
    const bool withoutExecuteBit = script == "-x";
    // For "-x" a script that would succeed is written, so its failure comes from the missing bit
    // alone.
    run.enter(tmp, dest, withoutExecuteBit ? QByteArray("exit 0\n") : script);
    if (withoutExecuteBit)
        QVERIFY(
            QFile::setPermissions(tmp + "/unpack it.sh", QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    QString logWhenShown;
    // Keeps the log as it was when the box appeared, then presses Ok; the run goes on only after
    // that.
    ModalScript boxes({[&](QWidget* box) {
        logWhenShown = run.log();
        ModalScript::click(QMessageBox::Ok)(box);
    }});
    QCOMPARE(run.install(), status);
    // The run waits for the box.
    if (!taskMessage.isEmpty()) {
        QCOMPARE(boxes.seen, QStringList {"|Information|Read <b>this</b> first"});
        // The box comes before the process is started.
        QVERIFY2(!logWhenShown.contains("Process starting"), qPrintable(logWhenShown));
    } else {
        QCOMPARE(boxes.seen, QStringList());
    }
    const QString log = run.log();
    QVERIFY2(log.contains(logEnd), qPrintable(log));
    // Even a direct run lists dest as checked, followed by an empty line.
    QVERIFY2(log.contains("\n# Checking permissions for the following directories:\n" + dest + "\n\n"),
        qPrintable(log));
    const QByteArray parameters = readFileOrMissing(tmp + "/sm_parameters.sh");
    // A direct run has no startMsg line; the elevated runs have one.
    QVERIFY(!parameters.contains("startMsg"));
    // logPath is the absolute path of install.log in tmp, quoted in single quotes.
    QVERIFY(parameters.contains("logPath='" + QDir(tmp).absoluteFilePath("install.log").toUtf8() + "'\n"));
    // A success offers Finish and neither Install nor Cancel.
    if (status == success) {
        QCOMPARE(run.page.showFinishButton(), 1);
        QCOMPARE(run.page.showStartInstButton(), 0);
        QCOMPARE(run.page.showCancelButton(), 0);
    } else {
        // No dead end: another try, another folder, or Cancel.
        QCOMPARE(run.page.showStartInstButton(), 1);
        QCOMPARE(run.page.showBackButton(), 1);
        QCOMPARE(run.page.showCancelButton(), 1);
        QCOMPARE(run.page.showFinishButton(), 0);
    }
}

// Two ways the parameters file cannot be written: its path taken by a directory, or a component
// name holding a line end.
void tst_InstPage::parametersNotWritable_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("logLine");
    QTest::newRow("script path taken by a directory") << "Core"
                                                      << "# Failed to write installation script";
    QTest::newRow("name with a line end")
        << "Core\nrm -rf /"
        << "# A name or path holds a line end and cannot be passed on: Core\\nrm -rf /";
}

// Checks that when the parameters cannot be written, nothing is started and the run ends as a
// failure.
void tst_InstPage::parametersNotWritable()
{
    QFETCH(QString, name);
    QFETCH(QString, logLine);
    PageRun run({{name, 1, false, {}, {}, "morv-9/"}});
    run.enter(tmp, dest, "touch started\n");
    if (!name.contains('\n'))
        QVERIFY(QDir(tmp).mkdir("sm_parameters.sh"));
    // Started directly, and the test waits for finishAsClose instead of using install().
    run.page.startInstallation(&run.status, false, false);
    QTRY_COMPARE(run.finishAsClose, QList<bool> {true});
    // The bare failure text, without the retry hint; here Finish is offered and Cancel is not.
    QCOMPARE(run.status.text(), QString(failure));
    QVERIFY2(run.log().contains(logLine), qPrintable(run.log()));
    // The script would have created "started" in its working directory.
    QVERIFY(!QFile::exists(tmp + "/started"));
    QCOMPARE(run.page.showFinishButton(), 1);
    QCOMPARE(run.page.showCancelButton(), 0);
}

// A failed run, a cancelled run and then another failed run on the same page: each run's log shows
// only its own lines.
void tst_InstPage::secondRunStartsClean()
{
    PageRun run({{"Core", 1, false, {"morv-9"}, {}, "morv-9/"}});
    // The script logs a line and writes to standard error without a final line end.
    run.enter(tmp, dest, "echo 'run line' >> install.log; printf 'tail of run' >&2; exit 1\n");
    QCOMPARE(run.install(), failed);
    // The script's log comes first, whole, then what the page says about the ending.
    QVERIFY2(run.log().contains("run line\nERRORS:\ntail of run"), qPrintable(run.log()));
    // Walking onto the page again and a second run: neither the old log nor the old error text shows.
    QVERIFY(QDir(dest).mkdir("morv-9"));
    run.enter(tmp, dest, "printf 'second' >&2; exit 1\n");
    ModalScript script({[](QWidget* dialog) {
        for (auto* b : dialog->findChildren<QPushButton*>()) {
            if (b->text() == "Cancel")
                b->click();
        }
    }});
    QCOMPARE(run.install(), stopped);
    // The cancelled run started nothing, so install.log still holds the first run's line.
    QCOMPARE(readFileOrMissing(tmp + "/install.log"), QByteArray("run line\n"));
    run.page.setDirLists();
    // Removed again, so this run shows no dialog: a dialog would be cancelled and give "stopped",
    // not "failed".
    QDir(dest).rmdir("morv-9");
    QCOMPARE(run.install(), failed);
    // install.log comes out empty, so the first run's line did not stay in it.
    QCOMPARE(readFileOrMissing(tmp + "/install.log"), QByteArray());
    QVERIFY2(
        run.log().contains("ERRORS:\nsecond\n\n# The installation did not complete."), qPrintable(run.log()));
    // The first run's error text does not come back.
    QVERIFY(!run.log().contains("tail of run"));
}

// A component to install whose package has no file on the server would be "installed" by a run
// that unpacks nothing for it: the run is refused before anything is written or started.
void tst_InstPage::componentWithoutFiles()
{
    // Checks that a selected component whose package has no chunks stops the run before anything
    // happens, unless the package is phony.
    PageRun run({{"Core", 1, false, {}, {}, "morv-9/"}, {"Extras", 1, false, {}, {}, "morv-9/extras/"}});
    // The second component's package is emptied: its chunks are deleted and its total set to zero.
    CPackage* empty = run.owned.at(1)->package;
    qDeleteAll(empty->chunks);
    empty->chunks.clear();
    empty->total = 0;
    run.enter(tmp, dest, "touch ran; exit 0\n");
    QCOMPARE(run.install(), failed);
    QVERIFY2(run.log().endsWith("\n# Extras cannot be installed: its files are not on the server."),
        qPrintable(run.log()));
    QVERIFY(!QFile::exists(tmp + "/ran"));
    // Neither the script ran nor was the parameters file written.
    QVERIFY(!QFile::exists(tmp + "/sm_parameters.sh"));

    // Its friendly twin: a phony package has no files of its own and is installed with the others.
    empty->phony = true;
    run.enter(tmp, dest, "touch ran; exit 0\n");
    QCOMPARE(run.install(), QString(success));
    QVERIFY(QFile::exists(tmp + "/ran"));
}

// true moves to dest, false removes the cause and runs again in the same folder.
void tst_InstPage::failedRunThenAnother_data()
{
    QTest::addColumn<bool>("elsewhere"); // back to another folder, else again in the same one
    QTest::newRow("back, and another folder") << true;
    QTest::newRow("the cause mended, and again") << false;
}

// A failed unpack (here a full disk, as the unpack script reports it) is no dead end: Install and
// Back are offered, the status and the log say so, and the next run installs.
void tst_InstPage::failedRunThenAnother()
{
    QFETCH(bool, elsewhere);
    const QString full = tree->filePath("full");
    QVERIFY(QDir().mkpath(full));
    PageRun run({{"Core", 1, false, {}, {}, "morv-9/"}});
    // morvDir is the chosen folder plus morv-9, so its dirname is the folder itself. The error
    // branch is taken only while a no-room file lies there.
    run.enter(tmp, full,
        ". ./sm_parameters.sh\n"
        "if [ -e \"$(dirname \"$morvDir\")/no-room\" ]; then\n"
        "  echo 'cannot unpack core-1.tar.gz: No space left on device' >&2\n"
        "  printf 'failed with 1' >> install.log; exit 1\n"
        "fi\n"
        "mkdir -p \"$morvDir\" && touch \"$morvDir/installed\"\n");
    QVERIFY(writeFile(full + "/no-room", ""));
    QCOMPARE(run.install(), failed);
    QCOMPARE(run.page.showStartInstButton(), 1);
    QCOMPARE(run.page.showBackButton(), 1);
    QCOMPARE(run.page.showCancelButton(), 1);
    QCOMPARE(run.page.showFinishButton(), 0);
    const QString log = run.log();
    // What the script wrote to install.log comes before ERRORS and its error line.
    QVERIFY2(log.contains("\nfailed with 1\nERRORS:\ncannot unpack core-1.tar.gz: No space left on device\n"),
        qPrintable(log));
    QVERIFY2(log.endsWith("\n# The installation did not complete. Mend what the lines above name (make room "
                          "on a full disk, for one) and press Install to try again, or go Back and choose "
                          "another folder."),
        qPrintable(log));

    // Where the second run should leave its marker.
    const QString target = elsewhere ? dest : full;
    if (elsewhere) {
        // As the window does when the user walks onto the page again.
        run.page.setDestDirectory(dest);
        run.page.setDirLists();
    } else {
        // The cause is mended: the next run in the same folder takes the success branch.
        QVERIFY(QFile::remove(full + "/no-room"));
    }
    QCOMPARE(run.install(), QString(success));
    QVERIFY(QFile::exists(target + "/morv-9/installed"));
    QCOMPARE(run.page.showFinishButton(), 1);
}

// Whether the single file that component A names for removal exists.
void tst_InstPage::nothingToDo_data()
{
    QTest::addColumn<bool>("pathExists");
    QTest::newRow("the path to remove is gone: nothing runs") << false;
    QTest::newRow("the path to remove is there: it is removed") << true;
}

// Removing an installed component whose paths to remove are all gone would give the script
// nothing to do, and its success would report an uninstallation that deleted nothing.
void tst_InstPage::nothingToDo()
{
    QFETCH(bool, pathExists);
    // The directory exists either way; only the file decides.
    QVERIFY(QDir(dest).mkpath("morv-9/a"));
    if (pathExists)
        QVERIFY(writeFile(dest + "/morv-9/a/old.txt", "x"));
    // Core is installed and kept; A is installed, deselected, and names one file for removal.
    PageRun run(
        {{"Core", 2, true, {}, {}, "morv-9/"}, {"A", 0, true, {}, {"morv-9/a/old.txt"}, "morv-9/a/"}});
    // The core directory is passed as dest/morv-9.
    run.enter(tmp, dest, "touch ran; exit 0\n", dest + "/morv-9");
    // Only a removal, so the text is "Uninstall".
    QCOMPARE(run.buttonTexts, QStringList {"Uninstall"});
    // Presses Continue in any dialog that has it.
    ModalScript script({[](QWidget* dialog) {
        for (auto* b : dialog->findChildren<QPushButton*>()) {
            if (b->text() == "Continue")
                b->click();
        }
    }});
    const QString status = run.install();
    if (pathExists) {
        QCOMPARE(status, QString(success));
        // One dialog, the deletion dialog, was shown and answered before the script ran.
        QCOMPARE(script.seen, QStringList {"Delete Directories and Files"});
        QVERIFY(QFile::exists(tmp + "/ran"));
        return;
    }
    // The nothing-done status, with no dialog, no script run and no parameters file.
    QCOMPARE(status, QString(nothingDone));
    QCOMPARE(script.seen, QStringList());
    QVERIFY2(run.log().endsWith("\n# Nothing to do: no component is to be installed, and none of the paths "
                                "that the components to remove name for removal exists."),
        qPrintable(run.log()));
    QVERIFY(!QFile::exists(tmp + "/ran"));
    QVERIFY(!QFile::exists(tmp + "/sm_parameters.sh"));
    QCOMPARE(run.page.showBackButton(), 1);
    // The value the start button check gives here.
    QCOMPARE(run.page.showStartInstButton(), 2);
    QCOMPARE(run.page.showFinishButton(), 0);
}

// A destination that is not an absolute path would be taken in the program's working directory.
void tst_InstPage::relativeDestination()
{
    PageRun run({{"Core", 1, false, {}, {}, "morv-9/"}});
    run.enter(tmp, "relapps", "touch ran; exit 0\n");
    QCOMPARE(run.install(), failed);
    QVERIFY2(run.log().endsWith("\n# The installation directory relapps is not an absolute path."),
        qPrintable(run.log()));
    QVERIFY(!QFile::exists(tmp + "/ran"));
    QVERIFY(!QFile::exists(tmp + "/sm_parameters.sh"));
    // Nothing was created under the program's working directory.
    QVERIFY(!QFileInfo::exists("relapps"));
}

void tst_InstPage::elevatedAsNobody_data()
{
    QTest::addColumn<QByteArray>("standIn");
    QTest::addColumn<int>("destMode");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("logPart");
    QTest::addColumn<bool>("installed");
    QTest::addColumn<QString>("script"); // the row's own unpack script; empty for the usual one
    // As pkexec: the command once granted, 126 for a dismissed request.
    QTest::newRow("declined: interrupted, ready for a new run")
        << QByteArray("exit 126\n") << 0755 << declined << "execution error: User canceled. (-128)" << false
        << "";
    // The error lines reach the log without the marker that comes before them.
    QTest::newRow("granted: marker hidden, error lines shown as they come")
        << QByteArray("exec \"$@\"\n") << 0777 << QString(success) << "first\nsecond" << true << "";
    QTest::newRow("granted, but the script fails after its marker")
        << QByteArray("exec \"$@\"\n") << 0755 << failed << "first\nsecond" << false << "";
    // Nobody was asked in these: each is a failure with its cause, not an interruption.
    QTest::newRow("granted, the script exits 126 itself before its marker") << QByteArray(
        "exec \"$@\"\n") << 0777 << failed << "own 126" << false << "echo 'own 126' >&2; exit 126\n";
    QTest::newRow("granted, the script exits 127 itself before its marker") << QByteArray(
        "exec \"$@\"\n") << 0777 << failed << "own 127" << false << "echo 'own 127' >&2; exit 127\n";
    // With "-x" the script has lost its execute bit, and the shell reports permission denied.
    QTest::newRow("granted, the script has no execute bit")
        << QByteArray("exec \"$@\"\n") << 0777 << failed << "./unpack it.sh: Permission denied" << false
        << "-x";
    // Another process of the user changes the script while the password is asked: nothing runs.
    QTest::newRow("granted, but the script was changed while the rights were asked")
        << QByteArray("printf '#!/bin/sh\\n. ./sm_parameters.sh; mkdir -p \"$morvDir\"; touch "
                      "\"$morvDir/installed\"\\n' "
                      "> \"$5/unpack it.sh\"\nexec \"$@\"\n")
        << 0777 << failed << "unpack it.sh changed while administrator rights were asked: nothing was run"
        << false << "";
    // An exit of 127 from the elevation program reads as declined, just as 126 does.
    QTest::newRow("refused (127): interrupted as well")
        << QByteArray("exit 127\n") << 0755 << declined << "execution error: User canceled. (-128)" << false
        << "";
    // Nobody can be asked: the user can still go back and choose a folder of their own.
    QTest::newRow("pkexec not installed: interrupted, ready for a new run")
        << QByteArray() << 0777 << unaskable
        << "administrator rights cannot be requested here: pkexec is not installed" << false << "";
}

void tst_InstPage::elevatedAsNobody()
{
    QFETCH(QByteArray, standIn);
    QFETCH(int, destMode);
    QFETCH(QString, status);
    QFETCH(QString, logPart);
    QFETCH(bool, installed);
    QFETCH(QString, script);
    // Skipped, with the reason given, when this test cannot run itself as nobody.
    const QString why = asnobody::unavailable();
    if (!why.isEmpty())
        QSKIP(qPrintable(why));

    // A destination owned by root: nobody's run needs administrator rights.
    QVERIFY(::chmod(QFile::encodeName(tree->path()).constData(), 0755) == 0);
    // dest belongs to root, so nobody's run asks for administrator rights.
    QVERIFY(::chown(QFile::encodeName(dest).constData(), 0, 0) == 0);
    QVERIFY(::chmod(QFile::encodeName(dest).constData(), mode_t(destMode)) == 0);
    const QString program = tree->filePath("pkexec-stand-in");
    QVERIFY(writeFile(program, "#!/bin/sh\n" + standIn));
    QVERIFY(::chmod(QFile::encodeName(program).constData(), 0755) == 0);

    QString output;
    QCOMPARE(
        asnobody::runSelf({"elevated", standIn.isNull() ? QString("-") : program, dest, script}, &output), 0);
    QVERIFY2(output.contains("status=" + status + "\n"), qPrintable(output));
    QVERIFY2(output.contains(logPart), qPrintable(output));
    // The parameters file begins with the version line, and an elevated run adds startMsg with the
    // script's marker.
    QVERIFY2(output.contains("parameters=\nsmVersion='324 2025-04-23'\n"), qPrintable(output));
    QVERIFY(output.contains("verbose='no'\nstartMsg='__STARTED__'\n"));
    // The script logs into the run's own directory, which only the elevated shell makes and names.
    QVERIFY2(output.contains("logPath='@MORV_RUN_DIRECTORY@/install.log'"), qPrintable(output));
    QVERIFY2(output.contains("# No full permissions for the following directories:\n" + dest + "\n"),
        qPrintable(output));
    // The marker is kept out of the log shown to the user.
    QVERIFY(!output.section("log=", 1).contains("__STARTED__"));
    // The direct command line is not logged in an elevated run.
    QVERIFY(!output.contains("./unpack it.sh sm_parameters.sh"));
    QCOMPARE(QFile::exists(dest + "/morv-9/installed"), installed);
    // Whatever the end, the page is ready for another try or another folder, and says so.
    if (status != success)
        QVERIFY2(output.contains("install=1 back=1 stop=0\n"), qPrintable(output));
    if (status == declined) {
        QVERIFY2(output.contains(
                     "\n# Administrator rights could not be obtained: nothing was installed or deleted.\n"
                     "# Press Install to ask again, or go Back and choose a folder that you can write."),
            qPrintable(output));
    } else if (status == unaskable) {
        QVERIFY2(
            output.contains("\n# Administrator rights cannot be asked for here: nothing was installed or "
                            "deleted.\n# Go Back and choose a folder that you can write."),
            qPrintable(output));
        // With nobody to ask, asking again is not offered.
        QVERIFY(!output.contains("Press Install to ask again"));
    } else {
        // The canceled text appears only in the declined rows.
        QVERIFY(!output.contains("User canceled"));
    }
    if (status == failed)
        QVERIFY2(output.contains("\n# The installation did not complete."), qPrintable(output));
}

// Rows for a real setuid elevation program, with a hook it runs as nobody while the request is
// being asked.
void tst_InstPage::elevatedThroughSetuidPkexec_data()
{
    QTest::addColumn<QByteArray>("hook"); // run as nobody while the request is "asked"; "$5": tmpDir
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("logPart");
    QTest::addColumn<bool>("installed");
    QTest::newRow("the script swapped while asked: nothing runs")
        << QByteArray("printf '#!/bin/sh\\nmkdir -p \"$morvDir\"; touch \"$morvDir/installed\"\\n' > "
                      "\"$5/unpack it.sh\"\n")
        << failed << "unpack it.sh changed while administrator rights were asked: nothing was run" << false;
    // Another account places a log in a run directory under /tmp beforehand; the run must not show
    // it.
    QTest::newRow("another account's log where an earlier run had its own")
        << QByteArray("mkdir -p /tmp/morv-elevated-squat && echo 'FAKE LINE FROM ANOTHER USER' > "
                      "/tmp/morv-elevated-squat/install.log\n")
        << QString(success) << "installing" << true;
    // No hook: the run goes through unchanged.
    QTest::newRow("nothing changed: the copies run as root, the log is shown")
        << QByteArray() << QString(success) << "installing" << true;
}

// Through a pkexec that really is setuid root: the log comes from root's own run directory, named
// by root and gone afterwards, and what runs is the checked copy.
void tst_InstPage::elevatedThroughSetuidPkexec()
{
    QFETCH(QByteArray, hook);
    QFETCH(QString, status);
    QFETCH(QString, logPart);
    QFETCH(bool, installed);
    const QString why = asnobody::unavailable();
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    QTemporaryDir tools;
    // The tools directory must be readable and searchable by others, so nobody can run the program
    // inside it.
    QVERIFY(QFile::setPermissions(
        tools.path(), QFile::permissions(tools.path()) | QFileDevice::ExeOther | QFileDevice::ReadOther));
    // Empty when such a program cannot be installed here, and the test is then skipped.
    const QString program = installSetuidPkexec(tools.path(), hook);
    if (program.isEmpty())
        QSKIP(setuidPkexecUnavailable);
    QVERIFY(::chmod(QFile::encodeName(tree->path()).constData(), 0755) == 0);
    QVERIFY(::chown(QFile::encodeName(dest).constData(), 0, 0) == 0);
    QVERIFY(::chmod(QFile::encodeName(dest).constData(), 0755) == 0);
    QString output;
    // The script prints its working directory and user id to standard error, so the test can see
    // where and as whom it ran.
    QCOMPARE(asnobody::runSelf({"elevated", program, dest,
                                   "printf '%s' \"__STARTED__\" >&2\n. ./sm_parameters.sh\n"
                                   "echo 'installing' >> \"$logPath\"\necho \"in $(pwd) as $(id -u)\" >&2\n"
                                   "mkdir -p \"$morvDir\" && touch \"$morvDir/installed\" || exit 3\n"},
                 &output),
        0);
    // Removes the planted directory before the checks, so a failing check does not leave it
    // behind.
    QDir("/tmp/morv-elevated-squat").removeRecursively();
    QVERIFY2(output.contains("status=" + status + "\n"), qPrintable(output));
    QVERIFY2(output.contains(logPart), qPrintable(output));
    // The planted line never reaches the output.
    QVERIFY2(!output.contains("FAKE LINE"), qPrintable(output));
    QCOMPARE(QFile::exists(dest + "/morv-9/installed"), installed);
    if (installed) {
        // The run happened as user 0 in a directory under /tmp that the regular expression
        // captures.
        const QRegularExpression ran("in (/tmp/morv-elevated-[A-Za-z0-9]+) as 0\n");
        const QRegularExpressionMatch match = ran.match(output);
        QVERIFY2(match.hasMatch(), qPrintable(output));
        // That directory no longer exists after the run.
        QVERIFY2(!QFileInfo::exists(match.captured(1)), qPrintable(match.captured(1)));
    }
}

// Whether the existing installation lies inside dest or elsewhere.
void tst_InstPage::checkListOfCoreDirectory_data()
{
    QTest::addColumn<bool>("insideDestination");
    QTest::newRow("existing installation in the destination") << true;
    QTest::newRow("existing installation whose parent is not the destination") << false;
}

// Checks which directories are checked for permissions when an installation already exists, and
// where the new component goes.
void tst_InstPage::checkListOfCoreDirectory()
{
    QFETCH(bool, insideDestination);
    const QString core = (insideDestination ? dest : tree->filePath("elsewhere")) + "/morv-9";
    // Two real subdirectory chains, plus a link to bin below.
    QVERIFY(QDir(core).mkpath("bin") && QDir(core).mkpath("share/morvi/scripts"));
    QVERIFY(QFile::link(core + "/bin", core + "/binlink"));
    PageRun run({{"Core", 1, true, {}, {}, "morv-9/"}, {"New", 1, false, {}, {}, "morv-9/new/"}});
    run.enter(tmp, dest, "exit 0\n", core);
    QCOMPARE(run.install(), QString(success));
    // Inside dest, the check list after dest holds the core directory, its real subdirectories and
    // share/morvi/tasks and templates, which were never created; the link binlink is not listed.
    // Elsewhere only dest is listed.
    const QString expected = "# Checking permissions for the following directories:\n" + dest + "\n"
        + (insideDestination ? core + "\n" + core + "/bin\n" + core + "/share\n" + core + "/share/morvi\n"
                    + core + "/share/morvi/scripts\n" + core + "/share/morvi/tasks\n" + core
                    + "/share/morvi/templates\n"
                             : QString())
        + "\n";
    QVERIFY2(run.log().contains(expected), qPrintable(run.log()));
    if (!insideDestination)
        return;
    // Only the new component is installed; the existing installation is the installation directory.
    const QByteArray parameters = readFileOrMissing(tmp + "/sm_parameters.sh");
    // morvDir is the existing core directory, not a new directory under dest.
    QVERIFY(parameters.contains("morvDir='" + core.toUtf8() + "'\n"));
    // Only New appears in the packages block: its name, its directory between carets, its chunk
    // and its ref.
    QVERIFY(parameters.contains(
        "packages='''\nNew\n^" + (core + "/new").toUtf8() + "^\nnew-1.tar.gz\n^new\n'''\n\n"));
}

// Checks that root installs into a root-owned dest of mode 0500 directly, without asking for
// rights.
void tst_InstPage::rootNeedsNoRights()
{
    // Skipped unless the test runs as root.
    if (::geteuid() != 0)
        QSKIP("needs root: the check concerns a run by the administrator");
    QVERIFY(::chown(QFile::encodeName(dest).constData(), 0, 0) == 0);
    QVERIFY(::chmod(QFile::encodeName(dest).constData(), 0500) == 0);
    PageRun run({{"Core", 1, false, {}, {}, "morv-9/"}});
    run.enter(tmp, dest, "exit 0\n");
    QCOMPARE(run.install(), QString(success));
    // The check list, an empty line and the command run directly: no rights are asked for.
    QVERIFY2(run.log().contains("# Checking permissions for the following directories:\n" + dest
                 + "\n\n./unpack it.sh sm_parameters.sh\n"),
        qPrintable(run.log()));
    // No elevation text and no startMsg, just as in any direct run.
    QVERIFY(!run.log().contains("No full permissions"));
    QVERIFY(!run.log().contains("administrative account"));
    QVERIFY(!readFileOrMissing(tmp + "/sm_parameters.sh").contains("startMsg"));
}

// The program ends under a run (the window closed with Cancel destroys its pages): the unpack
// script goes, with what it started, before it can finish the installation.
void tst_InstPage::endOfProgramEndsTheRun()
{
    auto run = std::make_unique<PageRun>(QList<Component> {{"Core", 1, false, {}, {}, "morv-9/"}});
    // The grandchild's id is written to a temporary file and moved into place, so the wait below
    // never reads half a number. The final log line would be written only if the script were
    // allowed to finish.
    run->enter(tmp, dest,
        "echo $$ > script.pid\n"
        "sh -c 'sleep 600 & echo $! > grandchild.tmp && mv grandchild.tmp grandchild.pid; wait' &\n"
        "wait\n"
        "echo '# Finished.' >> install.log\n");
    run->page.startInstallation(&run->status, false, false);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(tmp + "/grandchild.pid"), 30000);
    const qint64 script = pidIn(tmp + "/script.pid");
    const qint64 grandchild = pidIn(tmp + "/grandchild.pid");
    // Both processes are alive before the page goes.
    QVERIFY(isRunning(script) && isRunning(grandchild));
    // The grandchild's process group is the script's id, so the script leads the group.
    QCOMPARE(::getpgid(pid_t(grandchild)), pid_t(script));

    // Destroying the PageRun destroys the page in the middle of the run.
    run.reset();
    QTRY_VERIFY(!isRunning(script));
    QTRY_VERIFY(!isRunning(grandchild));
    // The log holds only the cancellation line, so the script never wrote its final line.
    QCOMPARE(readFileOrMissing(tmp + "/install.log"),
        QByteArray("\n# Setup was cancelled: the installation script and what it started were ended.\n"));
}

// Child as nobody: a run into args 1 (the destination as typed) over the core directory args 2,
// with a stand-in for pkexec that declines; prints the log.
int trailingSlashChild(const QStringList& args)
{
    adminrun::setElevationProgram(args.value(3));
    QTemporaryDir tmp;
    // Core is installed and kept; New is added.
    PageRun run({{"Core", 1, true, {}, {}, "morv-9/"}, {"New", 1, false, {}, {}, "morv-9/new/"}});
    run.enter(tmp.path(), args.value(1), "exit 0\n", args.value(2));
    std::printf("status=%s\n", qPrintable(run.install()));
    std::printf("log=%s\n", qPrintable(run.log()));
    return 0;
}

// Checks that a destination typed with a trailing slash, a double slash or "/./" still lists the
// root-owned directory inside the installation.
void tst_InstPage::destinationWithTrailingSlashAsNobody()
{
    const QString why = asnobody::unavailable();
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    // The destination is nobody's, but the installation inside it holds a directory of root's.
    QVERIFY(::chmod(QFile::encodeName(tree->path()).constData(), 0755) == 0);
    // morv-9 and its restore directory are given to nobody; bin stays with root, who made it.
    const QString core = dest + "/morv-9";
    QVERIFY(QDir(core).mkpath("restore") && QDir(core).mkpath("bin"));
    QVERIFY(::chown(QFile::encodeName(core).constData(), 65534, 65534) == 0);
    QVERIFY(::chown(QFile::encodeName(core + "/restore").constData(), 65534, 65534) == 0);
    const QString program = tree->filePath("pkexec-stand-in");
    QVERIFY(writeFile(program, "#!/bin/sh\nexit 126\n"));
    QVERIFY(::chmod(QFile::encodeName(program).constData(), 0755) == 0);

    // Three spellings of the same directory.
    for (const QString& typed : {dest + "/", dest + "//", dest + "/./"}) {
        QString output;
        QCOMPARE(asnobody::runSelf({"slash", typed, core, program}, &output), 0);
        QVERIFY2(output.contains("status=" + declined + "\n"), qPrintable(output));
        QVERIFY2(output.contains("# No full permissions for the following directories:\n" + core + "/bin\n"),
            qPrintable(output));
    }
}

// Points HOME at the given directory for one run that is allowed to edit the start-up files, and
// restores HOME when it returns.
QString tst_InstPage::installEditingStartupFiles(const QString& home, QString* log)
{
    const QByteArray oldHome = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(home));
    const auto restoreHome = qScopeGuard([&oldHome] { qputenv("HOME", oldHome); });
    PageRun run({{"Core", 1, false, {}, {}, "morv-9/"}});
    // Lets the run edit the start-up files in HOME.
    run.page.setModGlobEnv(true);
    run.enter(tmp, dest, "exit 0\n");
    const QString status = run.install();
    *log = run.log();
    return status;
}

// Checks that a successful run edits the one start-up file that exists and keeps a backup of it.
void tst_InstPage::startupFilesAfterSuccess()
{
    const QString home = tree->filePath("home");
    // The only start-up file present, sourcing an older setup script.
    QVERIFY(writeFile(home + "/.zshrc", ". /Applications/morv-8.0/bin/morv.setup-sh\n"));
    QString log;
    QCOMPARE(installEditingStartupFiles(home, &log), QString(success));
    // Each start-up file is listed in this order; only .zshrc, which exists, is marked for
    // modification.
    const QString expected = "# rc-files: (e) examining and (m) modifying if necessary\n"
                             "e  "
        + home + "/.zprofile\nm  " + home + "/.zshrc\ne  " + home + "/.bashrc\ne  " + home
        + "/.bash_profile\ne  " + home + "/.cshrc\ne  " + home + "/.tcshrc\n";
    QVERIFY2(log.contains(expected), qPrintable(log));
    // The old line is commented out and a marked line sourcing the new setup script from dest is
    // added.
    QCOMPARE(readFileOrMissing(home + "/.zshrc"),
        "#. /Applications/morv-8.0/bin/morv.setup-sh\n# Added by MORV package manager:\n. '"
            + QFile::encodeName(dest) + "/morv-9/bin/morv.setup-sh'\n");
    // Exactly the edited file and its backup, so no other start-up file was created.
    QCOMPARE(QDir(home).entryList(QDir::Files | QDir::Hidden), (QStringList {".zshrc", ".zshrc.back"}));
}

// A home directory whose disk is full: the start-up file stays as it was, and the log says why.
void tst_InstPage::startupFilesOnAFullHome()
{
    const QString home = tree->filePath("home");
    // A 64 KiB disk at home; the test is skipped when it cannot be mounted.
    const SmallDisk disk(home, 64 * 1024);
    if (!disk.isMounted())
        QSKIP(disk.skipReason());
    QByteArray bashrc;
    // At least 3000 bytes of start-up file, so that its backup cannot fit.
    while (bashrc.size() < 3000)
        bashrc += "alias ll='ls -l'\n";
    QVERIFY(writeFile(home + "/.bashrc", bashrc));
    {
        QFile filler(home + "/filler");
        // Unbuffered, so each write reaches the disk at once and fails when the disk is full.
        QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray block(4096, 'f');
        // Whole blocks first, then single bytes, until nothing more fits.
        while (filler.write(block) == block.size()) { }
        while (filler.write("f", 1) == 1) { }
    }
    QString log;
    QCOMPARE(installEditingStartupFiles(home, &log), QString(success));
    const QString line
        = "e  " + home + "/.bashrc: Cannot write file '" + home + "/.bashrc.back': No space left on device\n";
    QVERIFY2(log.contains(line), qPrintable(log));
    QCOMPARE(readFileOrMissing(home + "/.bashrc"), bashrc);
    // No backup and nothing else was left behind.
    QCOMPARE(QDir(home).entryList(QDir::Files | QDir::Hidden), (QStringList {".bashrc", "filler"}));
}

// The files to create in tmp and the entries that should be left afterwards.
void tst_InstPage::clearTemporaryFiles_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("left");
    // The script and program names from the map below, the listing, parameters, log, an image, an
    // upper-case archive name and the package archives.
    const QStringList setupFiles = {"unpack it.sh", "untar", "sm_listing.txt", "sm_parameters.sh",
        "install.log", "tmp.dmg", "TMP.TAR.GZ", "core-1.tar.gz", "core-2.tar.gz"};
    QTest::newRow("unrelated file stays, and so does the directory")
        << setupFiles + QStringList {"notes.txt", ".hidden"} << QStringList {".hidden", "notes.txt"};
    QTest::newRow("only setup files: the directory goes") << setupFiles << QStringList {};
}

// Checks which files clear_temporary_files removes, and that it removes tmp itself only when
// nothing else is left.
void tst_InstPage::clearTemporaryFiles()
{
    QFETCH(QStringList, files);
    QFETCH(QStringList, left);
    PageRun run({{"Core", 1, false, {}, {}, "morv-9/"}});
    run.enter(tmp, dest, "exit 0\n");
    for (const QString& name : files)
        QVERIFY(writeFile(tmp + "/" + name, "x"));
    // A subdirectory is made only for the row that expects leftovers, and it is expected to stay.
    // In the other row it is removed again in case it was made.
    QVERIFY(QDir(tmp).mkdir("subdir") || left.isEmpty());
    if (left.isEmpty())
        QDir(tmp).rmdir("subdir");
    else
        left.prepend("subdir");
    QMap<QString, QString> setupFiles {
        {"unpack_script", "unpack it.sh"}, {"unpack_exe", "untar"}, {"directory", "sm_listing.txt"}};
    // The directory listing file is named only in this map.
    run.page.clear_temporary_files(setupFiles);
    if (left.isEmpty()) {
        // Everything was setup files, so tmp itself is gone.
        QVERIFY(!QFileInfo::exists(tmp));
    } else {
        // Hidden entries count too; both lists are sorted before they are compared.
        QStringList entries = QDir(tmp).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        entries.sort();
        left.sort();
        QCOMPARE(entries, left);
    }
}

// Finish in the middle of a pass of the log echo, whose events it processes: the echo goes, and
// the pass that is under way must not touch it again (AddressSanitizer sees it when it does).
void tst_InstPage::finishDuringALongLog()
{
    const QString release = tree->filePath("release");
    PageRun run({{"Core", 1, false, {}, {}, "morv-9/"}});
    // 20000 lines go to the log, then the script waits until the release file exists.
    run.enter(tmp, dest,
        ". ./sm_parameters.sh\n"
        "i=0; while [ $i -lt 20000 ]; do echo \"unpacking file $i of the suite\"; i=$((i+1)); done >> "
        "\"$logPath\"\n"
        "while [ ! -e '"
            + QFile::encodeName(release) + "' ]; do sleep 0.05; done\n");
    QTextEdit* view = run.page.frame->findChild<QTextEdit*>();
    bool finished = false;
    QMap<QString, QString> setupFiles {{"unpack_script", "unpack it.sh"}, {"unpack_exe", "untar"}};
    // The first lines of the log reach the view inside a pass; Finish follows in its events.
    QMetaObject::Connection onText = connect(view, &QTextEdit::textChanged, [&] {
        if (!view->toPlainText().contains("unpacking file 0 of"))
            return;
        QObject::disconnect(onText);
        QTimer::singleShot(0, [&] {
            run.page.clear_temporary_files(setupFiles);
            finished = true;
        });
    });
    // Started directly, so the test can wait on finished instead of on the status.
    run.page.startInstallation(&run.status, false, false);
    QTRY_VERIFY_WITH_TIMEOUT(finished, 60000);
    // Lets the script end after the clearing has happened.
    QVERIFY(writeFile(release, "go"));
    QTRY_COMPARE_WITH_TIMEOUT(run.status.text(), QString(success), 60000);
    // The log file went with the other temporary files.
    QVERIFY(!QFileInfo::exists(tmp + "/install.log"));
}

// Rows of expert mode, script from the server, whether a run was started, and the pages expected
// to open at quit, in order.
void tst_InstPage::webPagesAtQuit_data()
{
    QTest::addColumn<bool>("expert");
    QTest::addColumn<bool>("fromServer");
    QTest::addColumn<bool>("started");
    QTest::addColumn<QList<QUrl>>("opened");
    const QList<QUrl> pages
        = {QUrl("https://www.morv.example.org/a"), QUrl("http://www.morv.example.org/b c")};
    // Only a failed, non-expert run from the server opens pages.
    QTest::newRow("after a failed run") << false << true << true << pages;
    QTest::newRow("expert run") << true << true << true << QList<QUrl> {};
    QTest::newRow("local data directory") << false << false << true << QList<QUrl> {};
    QTest::newRow("page entered, no run") << false << true << false << QList<QUrl> {};
}

// Checks which components' pages are opened when the application quits.
void tst_InstPage::webPagesAtQuit()
{
    QFETCH(bool, expert);
    QFETCH(bool, fromServer);
    QFETCH(bool, started);
    QFETCH(QList<QUrl>, opened);
    UrlCatcher catcher;
    // Every link of these schemes is caught by catcher instead of being opened.
    for (const char* scheme : {"http", "https", "file", "javascript", "mailto"})
        QDesktopServices::setUrlHandler(scheme, &catcher, "open");
    // A to F: C's page is a file link, D is already installed, E is not selected and F's link is
    // javascript. Only A's and B's pages are expected.
    PageRun run({{"A", 1, false, {}, {}, "a/"}, {"B", 1, false, {}, {}, "b/"}, {"C", 1, false, {}, {}, "c/"},
        {"D", 1, true, {}, {}, "d/"}, {"E", 0, false, {}, {}, "e/"}, {"F", 1, false, {}, {}, "f/"}});
    const QStringList urls
        = {"https://www.morv.example.org/a", "http://www.morv.example.org/b c", "file:///etc/passwd",
            "https://installed.example.org/", "https://unselected.example.org/", "javascript:alert(1)"};
    for (int i = 0; i < urls.size(); ++i)
        run.owned[i]->openUrl = urls[i];
    // Without data from the server the page is not handed the script; the test writes a failing
    // one itself.
    run.enter(tmp, dest, fromServer ? QByteArray("exit 1\n") : QByteArray());
    if (!fromServer) {
        // With sm_data the files lie there already.
        QVERIFY(writeFile(tmp + "/unpack it.sh", "#!/bin/sh\nexit 1\n"));
        // Read and execute only, so it can run.
        QVERIFY(QFile::setPermissions(tmp + "/unpack it.sh", QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    }
    if (started)
        QCOMPARE(run.install(expert), failed);
    // The program's own end: the event loop quits and the application says it is about to.
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    QCoreApplication::exec();
    for (const char* scheme : {"http", "https", "file", "javascript", "mailto"})
        QDesktopServices::unsetUrlHandler(scheme);
    // Exactly the expected pages, in component order.
    QCOMPARE(catcher.opened, opened);
}

// A child run as nobody is sent on by its first argument; any other name ends with 2.
int main(int argc, char** argv)
{
    // The child's arguments, if this process is such a child; empty otherwise.
    const QStringList child = asnobody::childArguments(argc, argv);
    QApplication app(argc, argv);
    if (!child.isEmpty())
        return child.first() == "elevated" ? elevatedChild(child)
            : child.first() == "slash"     ? trailingSlashChild(child)
                                           : 2;
    tst_InstPage test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_instpage.moc"
