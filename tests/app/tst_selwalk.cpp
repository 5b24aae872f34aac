#include "app/setup_window.h"
#include "components/setup_compdata.h"
#include "components/setup_componentlistwidget.h"
#include "components/setup_customlineedit.h"
#include "components/setup_datachunk.h"
#include "components/setup_dirpage.h"
#include "components/setup_instpage.h"
#include "components/setup_package.h"
#include "components/setup_selpage.h"

#include "common/isolatedsettings.h"
#include "common/modalscript.h"
#include "common/testpaths.h"
#include "common/testpeers.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// A destination that holds an installation with the core component in place.
bool makeInstallation(const QString& destination)
{
    for (const char* dir : {"/morv-9/restore", "/core/bin"}) {
        if (!QDir().mkpath(destination + QLatin1String(dir)))
            return false;
    }
    for (const char* file : {"/morv-9/restore/restores.xml", "/core/bin/morv"}) {
        QFile touch(destination + QLatin1String(file));
        if (!touch.open(QIODevice::WriteOnly))
            return false;
    }
    return true;
}

}

// The selection page inside the window: its page element and the fetched listing reach it, and
// Next leaves it only when the chosen components' programs are there and each has one package.
class tst_SelWalk : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void walkThroughSelection();
    void installationFromDirectoriesPage();
    void selectionBeforeDirectories();
    void patternWithoutFiles();

private:
    IsolatedSettings settings;
    testpeers::HttpServer server;
};

void tst_SelWalk::initTestCase()
{
    QVERIFY(settings.isValid());
    QApplication::setQuitOnLastWindowClosed(false);
    QVERIFY2(server.start(testpaths::fixturesDir() + QStringLiteral("/components")),
        qPrintable(server.errorString()));
}

void tst_SelWalk::cleanupTestCase()
{
    server.stop();
}

void tst_SelWalk::walkThroughSelection()
{
    CSetupWindow w(true, QStringLiteral("osx64"), -1, false, QStringLiteral("-sel"), nullptr);
    w.setBaseURL(server.url());
    w.show();
    QTRY_COMPARE(w.stack->count(), 4);
    QVERIFY(w.lastError.isEmpty());
    CSetupSelPage* page = w.selPage;
    QVERIFY(page);
    QCOMPARE(w.pages.at(2), page);

    // The listing ends at its zero byte: the file listed after it is not offered.
    QCOMPARE(page->components.size(), 3);
    const CPackage* core = page->components.at(0)->packages.value(0);
    QVERIFY(core);
    QCOMPARE(core->chunks.size(), 1);
    QCOMPARE(core->chunks.first()->name, QStringLiteral("core-1.tgz"));
    QCOMPARE(page->titleLabel->text(), QStringLiteral("Choose <i>what</i>:"));

    w.nextButton->click();
    QCOMPARE(w.stack->currentIndex(), 2);
    QVERIFY(w.backButton->isVisible() && w.nextButton->isVisible() && w.cancelButton->isVisible());

    const auto row = [page](int i) { return page->components.at(i)->listItem; };
    const int box = ComponentListWidget::ComponentColumn;

    // A chosen component needs a program that is not there.
    row(1)->setCheckState(box, Qt::Checked);
    {
        ModalScript script({ModalScript::click(QMessageBox::Ok)});
        w.nextButton->click();
        QCOMPARE(script.seen.size(), 1);
        QVERIFY2(script.seen.first().startsWith(QStringLiteral("|Missing dependencies|")),
            qPrintable(script.seen.first()));
        // The program, and the choice that calls for it.
        QVERIFY2(script.seen.first().contains(QStringLiteral("<b>morv-no-such-tool (needed by Tools) </b>")),
            qPrintable(script.seen.first()));
        QCOMPARE(script.boxes.first().icon, int(QMessageBox::Critical));
    }
    QCOMPARE(w.stack->currentIndex(), 2);

    // A chosen component without a package.
    row(1)->setCheckState(box, Qt::Unchecked);
    row(2)->setCheckState(box, Qt::Checked);
    {
        ModalScript script({ModalScript::click(QMessageBox::Ok)});
        w.nextButton->click();
        QCOMPARE(script.seen,
            QStringList {
                "|Setup Error|<p>No download packages are found for 'Broken' (setup misconfiguration).</p>"});
    }
    QCOMPARE(w.stack->currentIndex(), 2);

    row(2)->setCheckState(box, Qt::Unchecked);
    {
        ModalScript script({ModalScript::click(QMessageBox::Ok)});
        w.nextButton->click();
        QCOMPARE(script.seen, QStringList());
    }
    QCOMPARE(w.stack->currentIndex(), 3);
    QCOMPARE(page->components.at(0)->package, core);

    w.backButton->click();
    QCOMPARE(w.stack->currentIndex(), 2);
    QCOMPARE(page->components.at(0)->select, 2);
    w.confirmClose = 0;
}

// The destination typed on the directories page decides what the selection page shows as
// installed; coming back with the same destination keeps the choices made meanwhile.
void tst_SelWalk::installationFromDirectoriesPage()
{
    qunsetenv("MORV");
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString installed = tmp.path() + QStringLiteral("/installed");
    QVERIFY(makeInstallation(installed));
    const QString fresh = tmp.path() + QStringLiteral("/fresh");

    CSetupWindow w(true, QStringLiteral("osx64"), -1, false, QStringLiteral("-seldir"), nullptr);
    w.setBaseURL(server.url());
    w.show();
    QTRY_COMPARE(w.stack->count(), 3);
    QCOMPARE(w.currentPage(), w.dirPage);
    CSetupSelPage* page = w.selPage;
    const auto selects = [page] {
        QStringList out;
        for (const CCompData* c : page->components)
            out << QStringLiteral("%1=%2%3").arg(c->ref).arg(c->select).arg(c->fixed ? "i" : "");
        return out.join(QLatin1Char(' '));
    };
    const auto typeDestination = [&w](const QString& path) {
        w.dirPage->pathEdit->clear();
        QTest::keyClicks(w.dirPage->pathEdit, path);
        QCOMPARE(w.dirPage->getDestDirectory(), path);
    };

    typeDestination(installed);
    w.nextButton->click();
    QCOMPARE(w.currentPage(), page);
    QCOMPARE(selects(), QStringLiteral("core=2i tools=0"));
    QVERIFY(!page->componentList->isColumnHidden(ComponentListWidget::ActionColumn));
    QVERIFY(!w.nextButton->isEnabled());

    page->components.at(1)->listItem->setCheckState(ComponentListWidget::ComponentColumn, Qt::Checked);
    QVERIFY(w.nextButton->isEnabled());
    w.backButton->click();
    QCOMPARE(w.currentPage(), w.dirPage);
    w.nextButton->click();
    QCOMPARE(selects(), QStringLiteral("core=2i tools=1"));
    QCOMPARE(
        page->components.at(1)->listItem->text(ComponentListWidget::ActionColumn), QStringLiteral("Add"));

    w.backButton->click();
    typeDestination(fresh);
    w.nextButton->click();
    QCOMPARE(w.currentPage(), page);
    QCOMPARE(selects(), QStringLiteral("core=2 tools=0"));
    QVERIFY(page->componentList->isColumnHidden(ComponentListWidget::ActionColumn));
    QCOMPARE(page->summaryLabel->text(), QStringLiteral("To install: 1 component(s), 1.2 MB"));
    w.confirmClose = 0;
}

// With the selection page first, it shows the installation at the destination that the
// directories page holds; the choice made there survives two Nexts, and a destination that
// holds something else brings the user back to choose again.
void tst_SelWalk::selectionBeforeDirectories()
{
    qunsetenv("MORV");
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString installed = tmp.path() + QStringLiteral("/installed");
    QVERIFY(makeInstallation(installed));
    QSettings(QStringLiteral("MORV"), QStringLiteral("morvpm"))
        .setValue(QStringLiteral("directories/destination"), installed + QStringLiteral("/"));

    CSetupWindow w(true, QStringLiteral("osx64"), -1, false, QStringLiteral("-selfirst"), nullptr);
    w.setBaseURL(server.url());
    w.show();
    QTRY_COMPARE(w.stack->count(), 4);
    CSetupSelPage* page = w.selPage;
    QCOMPARE(w.currentPage(), page);
    const auto selects = [page] {
        QStringList out;
        for (const CCompData* c : page->components)
            out << QStringLiteral("%1=%2%3").arg(c->ref).arg(c->select).arg(c->fixed ? "i" : "");
        return out.join(QLatin1Char(' '));
    };
    // What is installed, with the Action column and no empty columns; nothing changed yet.
    QCOMPARE(selects(), QStringLiteral("core=2i tools=0"));
    QVERIFY(!page->componentList->isColumnHidden(ComponentListWidget::ActionColumn));
    QVERIFY(page->componentList->isColumnHidden(ComponentListWidget::NoneColumn));
    QVERIFY(page->componentList->isColumnHidden(ComponentListWidget::NowColumn));
    QVERIFY(!w.nextButton->isEnabled());

    page->components.at(1)->listItem->setCheckState(ComponentListWidget::ComponentColumn, Qt::Checked);
    w.nextButton->click();
    QCOMPARE(w.currentPage(), w.dirPage);
    w.nextButton->click();
    QCOMPARE(w.currentPage(), w.instPage);
    QCOMPARE(selects(), QStringLiteral("core=2i tools=1"));
    QCOMPARE(w.installButton->text(), QStringLiteral("Install"));
    QVERIFY(w.installButton->isVisible());

    // Another destination, a fresh one: the choice made for the installation does not hold there.
    w.backButton->click();
    QCOMPARE(w.currentPage(), w.dirPage);
    w.dirPage->pathEdit->clear();
    QTest::keyClicks(w.dirPage->pathEdit, tmp.path() + QStringLiteral("/fresh"));
    {
        // The way back is explained, not taken without a word.
        ModalScript script({ModalScript::click(QMessageBox::Ok)});
        w.nextButton->click();
        QCOMPARE(script.seen,
            QStringList {
                QStringLiteral("|Components|The folder %1/fresh holds no MORV installation, unlike the one "
                               "the components were chosen for.<br><br>The list of components now "
                               "shows what it holds: check the choice and press Next again.")
                    .arg(tmp.path())});
        QCOMPARE(script.boxes.first().icon, int(QMessageBox::Information));
    }
    QCOMPARE(w.currentPage(), page);
    QCOMPARE(selects(), QStringLiteral("core=2 tools=0"));
    QVERIFY(page->componentList->isColumnHidden(ComponentListWidget::ActionColumn));
    w.nextButton->click();
    QCOMPARE(w.currentPage(), w.dirPage);
    w.nextButton->click();
    QCOMPARE(w.currentPage(), w.instPage);
    QCOMPARE(w.installButton->text(), QStringLiteral("Install"));
    w.confirmClose = 0;
}

// A component whose pattern matches no listed file is shown, cannot be chosen, and the run that
// follows installs the others without a record for it.
void tst_SelWalk::patternWithoutFiles()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QByteArray savedCache = qgetenv("XDG_CACHE_HOME");
    qputenv("XDG_CACHE_HOME", QFile::encodeName(tmp.path() + QStringLiteral("/cache")));
    const auto restore = qScopeGuard([&] { qputenv("XDG_CACHE_HOME", savedCache); });
    QSettings(QStringLiteral("MORV"), QStringLiteral("morvpm"))
        .setValue(QStringLiteral("directories/destination"), tmp.path() + QStringLiteral("/dest"));

    ModalScript script({ModalScript::click(QMessageBox::Ok)});
    CSetupWindow w(true, QStringLiteral("osx64"), -1, false, QStringLiteral("-missing"), nullptr);
    w.setBaseURL(server.url());
    w.show();
    QTRY_COMPARE(w.stack->count(), 5);
    QCOMPARE(script.seen, QStringList {"|Error|<p>Error: pattern \"extras-\" not found on server.</p>"});
    w.nextButton->click();
    CSetupSelPage* page = w.selPage;
    QCOMPARE(w.currentPage(), page);
    const CCompData* extras = page->components.at(1);
    QCOMPARE(extras->select, 0);
    QCOMPARE(extras->listItem->checkState(ComponentListWidget::ComponentColumn), Qt::Unchecked);
    QVERIFY(!(extras->listItem->flags() & Qt::ItemIsEnabled));
    // The reason stays with the row, so that the text beside the list keeps its size.
    QCOMPARE(page->descLabel->text(), page->helpLines.at(0));
    QCOMPARE(extras->listItem->toolTip(ComponentListWidget::ComponentColumn),
        QStringLiteral("<p>Extras<br>\nCannot be installed: its files are not on the server.</p>"));
    QCOMPARE(page->summaryLabel->text(), QStringLiteral("To install: 1 component(s), 1.2 MB"));

    w.nextButton->click();
    QCOMPARE(w.currentPage(), w.dirPage);
    w.nextButton->click();
    QCOMPARE(w.currentPage(), w.instPage);
    w.installButton->click();
    QTRY_VERIFY(w.finishButton->isVisible());
    QCOMPARE(w.statusLabel->text(), QStringLiteral("(Un)installation finished successfully"));
    QFile parameters(tmp.path() + QStringLiteral("/cache/MORVSM/sm_parameters.sh"));
    QVERIFY(parameters.open(QIODevice::ReadOnly));
    const QByteArray text = parameters.readAll();
    QVERIFY2(text.endsWith("packages='''\nCore\n^" + QFile::encodeName(tmp.path())
                 + "/dest/morv-9^\ncore-1.tgz\n^core\n'''\n\n"),
        text.constData());
    w.confirmClose = 0;
}

QTEST_MAIN(tst_SelWalk)
#include "tst_selwalk.moc"
