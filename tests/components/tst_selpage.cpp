/*
 * Tests CSetupSelPage, which turns the item elements of a composition page and a server listing
 * into CCompData components, with a ComponentListWidget row for each. Rows and components stay in
 * step. Ticking a row sets its component's select and spreads along check_component names: it
 * ticks what the component names, and clearing clears what names it. setInstMode compares the
 * choice with an installation on disk, shows Add and Remove actions and a summary, and sets what
 * showNextButton returns. Helpers write the XML in a compact form and build fake installations,
 * ModalScript answers and records message boxes, and UrlCatcher receives opened links.
 */
#include "common/modalscript.h"
#include "common/resourcerecorder.h"
#include "common/stdoutcapture.h"
#include "common/urlcatcher.h"

#include "components/setup_compdata.h"
#include "components/setup_componentlistwidget.h"
#include "components/setup_package.h"
#include "components/setup_selpage.h"
#include "components/setup_unpackrecord.h"
#include "frame/setup_utils.h"

#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QDomDocument>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>

namespace {

// One component in the compact form "ref:select:checks" (checks separated by ","), or with
// a fourth field of extra children. The ref is also the name; every component has one pattern.
QString itemXml(const QString& component)
{
    // Example: "a:no:b" gives select "no", name and ref "a", the description "About {b}a{/b}" and
    // size 1, the length of the ref, shown as 1.0 KB in the summaries. It also gives subdir "a",
    // the pattern "a-" and one check_component, "b".
    const QStringList parts = component.split(QLatin1Char(':'));
    const QString ref = parts.value(0);
    QString xml = QStringLiteral("<item select=\"%1\"><name>%2</name><ref>%2</ref>"
                                 "<desc>About {b}%2{/b}</desc><size>%3</size><subdir>%2</subdir>"
                                 "<name_pattern>%2-</name_pattern>")
                      .arg(parts.value(1), ref)
                      .arg(ref.size());
    // SkipEmptyParts makes an empty third field name nothing.
    for (const QString& check : parts.value(2).split(QLatin1Char(','), Qt::SkipEmptyParts))
        xml += QStringLiteral("<check_component>%1</check_component>").arg(check);
    // The optional fourth field is copied as raw XML, such as verify or check_dependency elements.
    // It ends at the next ':', since the whole form is split on colons.
    xml += parts.value(3);
    return xml + QStringLiteral("</item>");
}

// A listing that offers one file for each of the given refs.
QString listingFor(const QStringList& refs)
{
    QString listing;
    // Each line holds a checksum, the size 1000 and the file "<ref>-1.tgz", which the "<ref>-"
    // pattern from itemXml matches.
    for (const QString& ref : refs)
        listing += QStringLiteral("d41d8cd98f00b204e9800998ecf8427e 1000 %1-1.tgz\n").arg(ref);
    return listing;
}

// The page with its frame inside a window, read from a composition page element.
struct PageUnderTest {
    // runMode is declared before page, so its value is set before the page's constructor receives
    // its address.
    explicit PageUnderTest(const QString& pageChildren, const QString& listing = QString())
        : page(&runMode)
    {
        window.resize(800, 500);
        page.makePageFrame(&window);
        page.setupPage();
        doc.setContent(
            QStringLiteral("<sm_task><page template=\"composition\">%1</page></sm_task>").arg(pageChildren));
        const QDomElement element = doc.documentElement().firstChildElement(QStringLiteral("page"));
        // readOk keeps what readSetupTask2 returned; the title tests compare it.
        readOk = page.readSetupTask2(element, listing);
        // The frame is laid out in the window, so showing the window shows the list.
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(page.frame);
    }

    // The refs are the first fields of the compact forms, so the listing offers a file for each
    // component. The caller owns the returned object.
    static PageUnderTest* of(
        const QStringList& components, const QString& extra = QStringLiteral("<next>1</next>"))
    {
        QString children = extra;
        QStringList refs;
        for (const QString& component : components) {
            children += itemXml(component);
            refs << component.section(QLatin1Char(':'), 0, 0);
        }
        return new PageUnderTest(children, listingFor(refs));
    }

    // Returns the first component with that ref, or nullptr. Callers dereference the result, so
    // they pass only refs the page holds.
    CCompData* component(const QString& ref) const
    {
        for (CCompData* c : page.components) {
            if (c->ref == ref)
                return c;
        }
        return nullptr;
    }

    void setChecked(const QString& ref, bool on)
    {
        // This sets the row's state as a click would, and the page reacts to the changed item. The
        // tests see that reaction in each component's select.
        component(ref)->listItem->setCheckState(
            ComponentListWidget::ComponentColumn, on ? Qt::Checked : Qt::Unchecked);
    }

    // "ref=select" for every component, and the refs whose box is checked.
    QString selects() const
    {
        // select prints as a number: rowsAndColumns shows "no" read as 0, "yes" as 1 and "must" as
        // 2.
        QStringList out;
        for (const CCompData* c : page.components)
            out << QStringLiteral("%1=%2").arg(c->ref).arg(c->select);
        return out.join(QLatin1Char(' '));
    }
    QString checkedRows() const
    {
        QStringList out;
        for (const CCompData* c : page.components) {
            if (c->listItem->checkState(ComponentListWidget::ComponentColumn) == Qt::Checked)
                out << c->ref;
        }
        return out.join(QLatin1Char(','));
    }
    QString actions() const
    {
        // Action column texts in component order. Empty cells keep their place, so three rows
        // without actions read ",,".
        QStringList out;
        for (const CCompData* c : page.components)
            out << c->listItem->text(ComponentListWidget::ActionColumn);
        return out.join(QLatin1Char(','));
    }

    // Passed to the page by address; 0 in these windowed tests, while consoleRunBuildsModelOnly
    // uses its own value.
    int runMode = 0;
    QWidget window;
    CSetupSelPage page;
    QDomDocument doc;
    bool readOk = false;
};

// An installation "morv-9" inside a destination, with the given directories and files below
// the destination.
QString makeInstallation(const QTemporaryDir& tmp, const QStringList& paths)
{
    // The installation is dest/morv-9 with a restore/restores.xml file. The given paths are made
    // under dest, beside morv-9, so a component with subdir "a" is found at dest/a.
    const QString dest = tmp.path() + QStringLiteral("/dest");
    QDir().mkpath(dest + QStringLiteral("/morv-9/restore"));
    QFile marker(dest + QStringLiteral("/morv-9/restore/restores.xml"));
    marker.open(QIODevice::WriteOnly);
    for (const QString& path : paths) {
        // A trailing '/' makes a directory; anything else makes an empty file after its parent
        // directories. Example: "lib/bin/tool" makes dest/lib/bin and an empty file named tool.
        if (path.endsWith(QLatin1Char('/'))) {
            QDir().mkpath(dest + QLatin1Char('/') + path);
        } else {
            QDir().mkpath(QFileInfo(dest + QLatin1Char('/') + path).path());
            QFile file(dest + QLatin1Char('/') + path);
            file.open(QIODevice::WriteOnly);
        }
    }
    // Returns the morv-9 path that the tests pass to setInstMode; QFileInfo(core).path() gives
    // dest back.
    return QDir(dest).filePath(QStringLiteral("morv-9"));
}

} // namespace

// QtTest runs each private slot as a test function, and each _data slot supplies the rows of the
// function with the same name.
class tst_SelPage : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void rowsAndColumns();
    void title_data();
    void title();
    void consoleRunBuildsModelOnly();

    void chains_data();
    void chains();
    void chainsAlwaysEnd_data();
    void chainsAlwaysEnd();
    void mouseAndKeyboardToggle();

    void installedComponents_data();
    void installedComponents();
    void actionsAndSummary();
    void freshInstallationSummary();
    void clearingClearsInstalledNamer();
    void installedMustStays_data();
    void installedMustStays();
    void choicesKeptForSameInstallation();
    void removalThatTakesAnotherAlong_data();
    void removalThatTakesAnotherAlong();
    void unfinishedUnpackOfferedAgain();
    void keyboardFocusOnTheComponent();

    void componentsWithoutFiles_data();
    void componentsWithoutFiles();
    void analyseSelections_data();
    void analyseSelections();
    void dependenciesAndDownloadCount();
    void readingMessages();
    void manyPatternsWithoutFiles_data();
    void manyPatternsWithoutFiles();
    void longNamesAndDescriptions();
    void pathsOutsideDestination_data();
    void pathsOutsideDestination();

    void hoverHelp();
    void descriptionLinks();
    void longChain();

private:
    // Receives every link opened through QDesktopServices for the schemes set up in initTestCase.
    UrlCatcher catcher;
};

void tst_SelPage::initTestCase()
{
    // Routes each listed scheme to the catcher's open slot, so no link starts a real program.
    // cleanupTestCase removes the handlers again.
    for (const char* scheme : {"http", "https", "mailto", "file", "ftp"})
        QDesktopServices::setUrlHandler(QLatin1String(scheme), &catcher, "open");
}

void tst_SelPage::cleanupTestCase()
{
    for (const char* scheme : {"http", "https", "mailto", "file", "ftp"})
        QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
}

void tst_SelPage::rowsAndColumns()
{
    QScopedPointer<PageUnderTest> t(PageUnderTest::of(
        {QStringLiteral("core:must:"), QStringLiteral("docs:no:"), QStringLiteral("extras:yes:")}));
    QCOMPARE(t->page.pageID(), 5);
    ComponentListWidget* list = t->page.componentList;
    QCOMPARE(list->columnCount(), 5);
    QStringList headers;
    for (int c = 0; c < list->columnCount(); ++c)
        headers << list->headerItem()->text(c);
    QCOMPARE(headers, (QStringList {"Now", "Action", "None", "Component", "Full size"}));
    QCOMPARE(list->header()->sectionResizeMode(ComponentListWidget::ComponentColumn), QHeaderView::Stretch);
    // Before setInstMode, the Now column has width zero.
    QCOMPARE(list->header()->sectionSize(ComponentListWidget::NowColumn), 0);
    QVERIFY(list->header()->sectionSize(ComponentListWidget::ActionColumn) > 0);
    QCOMPARE(list->selectionMode(), QAbstractItemView::NoSelection);

    QCOMPARE(list->topLevelItemCount(), 3);
    for (int i = 0; i < 3; ++i) {
        QTreeWidgetItem* row = list->topLevelItem(i);
        const CCompData* c = t->page.components.at(i);
        QCOMPARE(c->listItem, row);
        QCOMPARE(row->text(ComponentListWidget::ComponentColumn), c->name);
        // UserRole holds the component's index in page.components, which links the row back to its
        // component.
        QCOMPARE(row->data(ComponentListWidget::ComponentColumn, Qt::UserRole).toInt(), i);
        QCOMPARE(row->text(ComponentListWidget::SizeColumn), getSizeString(c->size));
        QCOMPARE(row->textAlignment(ComponentListWidget::SizeColumn), int(Qt::AlignRight | Qt::AlignVCenter));
    }
    QCOMPARE(t->checkedRows(), QStringLiteral("core,extras"));
    // must reads 2 and yes reads 1, and both start ticked.
    QCOMPARE(t->selects(), QStringLiteral("core=2 docs=0 extras=1"));
    // Filling the rows runs no slot: no action texts, no summary yet.
    QCOMPARE(t->actions(), QStringLiteral(",,"));
    QCOMPARE(t->page.summaryLabel->text(), QStringLiteral(" "));

    // Reading again replaces the model and the rows.
    QDomDocument doc;
    doc.setContent(QStringLiteral("<page>%1</page>").arg(itemXml(QStringLiteral("solo:yes:"))));
    t->page.readSetupTask2(doc.documentElement(), listingFor({QStringLiteral("solo")}));
    QCOMPARE(t->page.components.size(), 1);
    QCOMPARE(list->topLevelItemCount(), 1);
    QCOMPARE(list->topLevelItem(0)->text(ComponentListWidget::ComponentColumn), QStringLiteral("solo"));
}

void tst_SelPage::title_data()
{
    QTest::addColumn<QString>("children");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("readOk");
    // Brace tags become HTML, and runs of white space collapse to single blanks.
    QTest::newRow("brace markup, simplified") << "<title>  Pick {b}parts{/b}\n now </title>"
                                              << "Pick <b>parts</b> now" << true;
    // Without a title, or with an element inside it, the label shows "XML error" and
    // readSetupTask2 reports failure. An empty title is valid.
    QTest::newRow("missing title") << ""
                                   << "XML error" << false;
    QTest::newRow("element instead of text") << "<title><b>x</b></title>"
                                             << "XML error" << false;
    QTest::newRow("empty title") << "<title/>"
                                 << "" << true;
}

void tst_SelPage::title()
{
    QFETCH(QString, children);
    QFETCH(QString, shown);
    QFETCH(bool, readOk);
    PageUnderTest t(children);
    QCOMPARE(t.page.titleLabel->text(), shown);
    QCOMPARE(t.readOk, readOk);
}

void tst_SelPage::consoleRunBuildsModelOnly()
{
    // Run mode 4, with setupPage but no page frame: the model is read, but no widgets exist.
    int runMode = 4;
    CSetupSelPage page(&runMode);
    page.setupPage();
    QDomDocument doc;
    doc.setContent(QStringLiteral("<page><next>1</next>%1%2</page>")
                       .arg(itemXml(QStringLiteral("a:yes:b")), itemXml(QStringLiteral("b:no:"))));
    page.readSetupTask2(doc.documentElement(), listingFor({QStringLiteral("a"), QStringLiteral("b")}));
    QCOMPARE(page.components.size(), 2);
    QVERIFY(!page.componentList);
    // There are no rows, so each component's listItem is null.
    QCOMPARE(page.components.at(0)->listItem, nullptr);
    QCOMPARE(page.showNextButton(), 1);
    // Without widgets the slots and setInstMode leave the model alone.
    page.itemHasChanged(nullptr, 0);
    page.setInstMode(QStringLiteral("/nonexistent/morv-9"));
    // "a" names "b", yet b stays 0. Reading does not spread ticks along names, and the slot given
    // a null item changes nothing.
    QCOMPARE(page.components.at(0)->select, 1);
    QCOMPARE(page.components.at(1)->select, 0);
    // Only a is selected, so there is one download.
    QCOMPARE(page.downloadCount(), 1);
}

void tst_SelPage::chains_data()
{
    QTest::addColumn<QStringList>("components");
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QString>("selects");
    QTest::addColumn<QString>("checked");

    // A step is "+ref" to tick or "-ref" to clear, applied in order.
    const QStringList chain {"a:no:b", "b:no:c", "c:no:"};
    QTest::newRow("checking the head checks the whole chain") << chain << "+a"
                                                              << "a=1 b=1 c=1"
                                                              << "a,b,c";
    // Clearing c clears b, which names it, and then a, which names b.
    QTest::newRow("clearing the tail clears every namer") << chain << "+a -c"
                                                          << "a=0 b=0 c=0"
                                                          << "";
    // Clearing b clears a, which names it, but not c, which b names.
    QTest::newRow("clearing the middle leaves the tail") << chain << "+a -b"
                                                         << "a=0 b=0 c=1"
                                                         << "c";
    // A must component that is cleared directly stays at 2, however often it is tried.
    QTest::newRow("a must component cannot be cleared") << QStringList {"m:must:", "x:no:"} << "-m -m -m"
                                                        << "m=2 x=0"
                                                        << "m";
    // x starts unticked because reading spreads nothing. The refused clear of m then ticks x,
    // which m names.
    QTest::newRow("clearing a must component checks its list again")
        << QStringList {"m:must:x", "x:no:"} << "-m"
        << "m=2 x=1"
        << "m,x";
    // Clearing what a must component names clears the must component too, down to 0.
    QTest::newRow("clearing what a must component names clears it")
        << QStringList {"m:must:x", "x:yes:"} << "-x"
        << "m=0 x=0"
        << "";
    // Ticking through a name leaves a must component at 2 rather than 1.
    QTest::newRow("checking keeps must") << QStringList {"a:no:m", "m:must:"} << "+a"
                                         << "a=1 m=2"
                                         << "a,m";
    QTest::newRow("two-cycle checks both") << QStringList {"a:no:b", "b:no:a"} << "+a"
                                           << "a=1 b=1"
                                           << "a,b";
    QTest::newRow("two-cycle clears both") << QStringList {"a:yes:b", "b:yes:a"} << "-b"
                                           << "a=0 b=0"
                                           << "";
    // Trace: +a ticks a, b (kept at 2) and c. -c clears b, which names c, and then a, which names
    // b. -b finds b already clear.
    QTest::newRow("three-cycle through a must component")
        << QStringList {"a:no:b", "b:must:c", "c:no:a"} << "+a -c -b"
        << "a=0 b=0 c=0"
        << "";
    // A component that names itself still settles, and toggles like any other.
    QTest::newRow("self reference") << QStringList {"a:no:a", "b:no:"} << "+a -a +a"
                                    << "a=1 b=0"
                                    << "a";
    // Every component with the named ref is ticked, here both d rows.
    QTest::newRow("one ref shared by two components") << QStringList {"a:no:d", "d:no:", "d:no:"} << "+a"
                                                      << "a=1 d=1 d=1"
                                                      << "a,d,d";
    // A name that matches no component is skipped without error.
    QTest::newRow("unknown ref is ignored") << QStringList {"a:no:zz", "b:no:"} << "+a"
                                            << "a=1 b=0"
                                            << "a";
}

void tst_SelPage::chains()
{
    QFETCH(QStringList, components);
    QFETCH(QString, steps);
    QFETCH(QString, selects);
    QFETCH(QString, checked);

    QScopedPointer<PageUnderTest> t(PageUnderTest::of(components));
    for (const QString& step : steps.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        t->setChecked(step.mid(1), step.startsWith(QLatin1Char('+')));
    QCOMPARE(t->selects(), selects);
    QCOMPARE(t->checkedRows(), checked);
}

void tst_SelPage::chainsAlwaysEnd_data()
{
    QTest::addColumn<quint32>("seed");
    // Fixed seeds make each random graph, and any failure, repeat from run to run.
    for (quint32 seed : {1u, 7u, 42u, 1234u, 99991u})
        QTest::newRow(qPrintable(QStringLiteral("random graph %1").arg(seed))) << seed;
}

// Random graphs full of cycles, self references and must components, clicked at random: every
// change must end, and afterwards a checked component has everything it names checked.
void tst_SelPage::chainsAlwaysEnd()
{
    QFETCH(quint32, seed);
    QRandomGenerator random(seed);
    const int count = 14;
    QStringList components;
    for (int i = 0; i < count; ++i) {
        QStringList checks;
        // bounded(4) gives 0 to 3 names per component, each picked among all fourteen, itself
        // included.
        const int n = random.bounded(4);
        for (int k = 0; k < n; ++k)
            checks << QStringLiteral("c%1").arg(random.bounded(count));
        static const char* selects[] = {"no", "yes", "must"};
        components << QStringLiteral("c%1:%2:%3")
                          .arg(i)
                          .arg(QLatin1String(selects[random.bounded(3)]), checks.join(','));
    }
    QScopedPointer<PageUnderTest> t(PageUnderTest::of(components));
    QTemporaryDir tmp;
    QStringList present;
    // c0, c3, c6, c9 and c12 are present in the installation.
    for (int i = 0; i < count; i += 3)
        present << QStringLiteral("c%1/").arg(i);
    const QString core = makeInstallation(tmp, present);

    for (int round = 0; round < 300; ++round) {
        // Rounds 49, 149 and 249 switch to the installation, and rounds 99, 199 and 299 to a fresh
        // destination. Chains are thus also clicked right after setInstMode has reset the selects.
        if (round % 50 == 49)
            t->page.setInstMode(round % 100 == 49 ? core : QString());
        CCompData* c = t->page.components.at(random.bounded(count));
        // Ticks the row if it is unticked and clears it otherwise.
        const bool on = c->listItem->checkState(ComponentListWidget::ComponentColumn) == Qt::Unchecked;
        c->listItem->setCheckState(ComponentListWidget::ComponentColumn, on ? Qt::Checked : Qt::Unchecked);

        for (const CCompData* d : t->page.components) {
            const bool isChecked
                = d->listItem->checkState(ComponentListWidget::ComponentColumn) == Qt::Checked;
            // After every change, a row is ticked exactly when its select is above zero.
            QCOMPARE(isChecked, d->select > 0);
            if (!isChecked)
                continue;
            // A ticked component must also find every component it names selected, whatever cycles
            // or must components lie in between.
            for (const QString& ref : d->checkComponent)
                QVERIFY2(t->component(ref)->select > 0, qPrintable(d->ref + " names " + ref));
        }
    }
}

void tst_SelPage::mouseAndKeyboardToggle()
{
    QScopedPointer<PageUnderTest> t(PageUnderTest::of({QStringLiteral("a:no:b"), QStringLiteral("b:no:")}));
    t->window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&t->window));
    ComponentListWidget* list = t->page.componentList;

    // A click on the check indicator of the first row.
    QStyleOptionViewItem option;
    option.initFrom(list->viewport());
    option.rect = list->visualItemRect(list->topLevelItem(0));
    option.rect.setLeft(list->header()->sectionViewportPosition(ComponentListWidget::ComponentColumn));
    option.features |= QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
    // The style gives the place of the check indicator in the component cell, so the click lands
    // on the box and not on the text.
    const QRect box = list->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, list);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, box.center());
    // Ticking a also ticks b, which a names.
    QCOMPARE(t->selects(), QStringLiteral("a=1 b=1"));

    // From the keyboard: move to the second row and toggle it with the space bar.
    list->setFocus();
    list->setCurrentItem(list->topLevelItem(0), ComponentListWidget::ComponentColumn);
    QTest::keyClick(list, Qt::Key_Down);
    QCOMPARE(list->currentItem(), list->topLevelItem(1));
    // Moving to a row shows its description, with the brace markup turned into HTML.
    QCOMPARE(t->page.descLabel->text(), QStringLiteral("About <b>b</b>"));
    QTest::keyClick(list, Qt::Key_Space);
    // Clearing b also clears a, which names b.
    QCOMPARE(t->selects(), QStringLiteral("a=0 b=0"));
}

void tst_SelPage::installedComponents_data()
{
    QTest::addColumn<QString>("children");
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<bool>("installed");

    // A component counts as installed when its subdir is a directory under the destination and
    // every verify path exists.
    QTest::newRow("directory present, no verify list")
        << "<subdir>lib</subdir>" << QStringList {"lib/"} << true;
    QTest::newRow("directory missing") << "<subdir>lib</subdir>" << QStringList {"other/"} << false;
    QTest::newRow("a file in place of the directory")
        << "<subdir>lib</subdir>" << QStringList {"lib"} << false;
    // Verify paths are relative to the subdir; here they are dest/lib/bin/tool and dest/lib/share.
    QTest::newRow("every verify path present")
        << "<subdir>lib/</subdir><verify>bin/tool</verify><verify>share/</verify>"
        << QStringList {"lib/bin/tool", "lib/share/"} << true;
    QTest::newRow("one verify path missing")
        << "<subdir>lib</subdir><verify>bin/tool</verify><verify>gone</verify>"
        << QStringList {"lib/bin/tool"} << false;
    // An empty subdir is the destination itself, which makeInstallation always creates.
    QTest::newRow("empty subdir is the destination itself") << "<subdir/>" << QStringList() << true;
    QTest::newRow("empty subdir, verify path missing")
        << "<subdir/><verify>lib</verify>" << QStringList() << false;
    // "@dest@" stands for the destination: the path exists only as written, not below "lib".
    QTest::newRow("absolute verify path") << "<subdir>lib</subdir><verify>@dest@/outside/marker</verify>"
                                          << QStringList {"lib/", "outside/marker"} << true;
}

void tst_SelPage::installedComponents()
{
    QFETCH(QString, children);
    QFETCH(QStringList, present);
    QFETCH(bool, installed);

    QTemporaryDir tmp;
    const QString core = makeInstallation(tmp, present);
    // QFileInfo(core).path() is the destination, the parent of morv-9.
    children.replace(QStringLiteral("@dest@"), QFileInfo(core).path());
    PageUnderTest t(QStringLiteral("<next>1</next><item select=\"yes\"><name>A</name><ref>a</ref>%1"
                                   "<name_pattern>a-</name_pattern></item>")
                        .arg(children),
        listingFor({QStringLiteral("a")}));
    t.page.setInstMode(core);
    const CCompData* c = t.page.components.first();
    // fixed, select and the tick all follow the installed state.
    QCOMPARE(c->fixed, installed);
    QCOMPARE(c->select, installed ? 1 : 0);
    QCOMPARE(c->listItem->checkState(ComponentListWidget::ComponentColumn),
        installed ? Qt::Checked : Qt::Unchecked);
    // An installed row stays user-checkable, so it can be cleared for removal.
    QVERIFY(c->listItem->flags() & Qt::ItemIsUserCheckable);
    auto* now = qobject_cast<QCheckBox*>(
        t.page.componentList->itemWidget(c->listItem, ComponentListWidget::NowColumn));
    QVERIFY(now);
    QCOMPARE(now->isChecked(), installed);
    // The Now column's check box shows the state on disk and cannot be changed.
    QVERIFY(!now->isEnabled());
}

void tst_SelPage::actionsAndSummary()
{
    QTemporaryDir tmp;
    const QString core = makeInstallation(tmp, {QStringLiteral("a/"), QStringLiteral("b/")});
    QScopedPointer<PageUnderTest> t(PageUnderTest::of({"a:no:", "b:yes:", "c:no:"}));
    ComponentListWidget* list = t->page.componentList;
    CSetupSelPage& page = t->page;

    t->setChecked(QStringLiteral("c"), true);
    // Before the destination is known the summary also counts removals.
    QCOMPARE(page.summaryLabel->text(),
        QStringLiteral("To install: 2 component(s), 2.0 KB\nTo uninstall: 0 component(s)"));

    // a and b are present on disk; c is not.
    page.setInstMode(core);
    QVERIFY(list->isColumnHidden(ComponentListWidget::NowColumn));
    QVERIFY(list->isColumnHidden(ComponentListWidget::NoneColumn));
    QVERIFY(!list->isColumnHidden(ComponentListWidget::ActionColumn));
    // A known installation shows the second help line; a fresh destination shows the first, as
    // hoverHelp checks.
    QCOMPARE(page.helpText, page.helpLines.at(1));
    QCOMPARE(page.descLabel->text(), page.helpLines.at(1));
    // setInstMode replaces the choices with the installation's state. c's earlier tick is dropped,
    // and a, though "no" in the task, is ticked because it is installed.
    QCOMPARE(t->selects(), QStringLiteral("a=1 b=1 c=0"));
    QCOMPARE(t->actions(), QStringLiteral(",,"));
    // Nothing differs from the installation, so there is nothing to install or remove.
    QCOMPARE(page.summaryLabel->text(),
        QStringLiteral("To install: 0 component(s), 0 B\nTo uninstall: 0 component(s)"));
    // showNextButton gives 2 while the choice matches the installation, and 1 once there is
    // something to add or remove, as the rest of this test shows.
    QCOMPARE(page.showNextButton(), 2);
    QCOMPARE(page.downloadCount(), 0);

    t->setChecked(QStringLiteral("a"), false);
    t->setChecked(QStringLiteral("c"), true);
    // An unticked installed component reads Remove, and a ticked missing one reads Add.
    QCOMPARE(t->actions(), QStringLiteral("Remove,,Add"));
    QCOMPARE(page.summaryLabel->text(),
        QStringLiteral("To install: 1 component(s), 1.0 KB\nTo uninstall: 1 component(s)"));
    QCOMPARE(page.showNextButton(), 1);
    QCOMPARE(page.downloadCount(), 1);

    t->setChecked(QStringLiteral("c"), false);
    // a is still to be removed, so there is still work to do.
    QCOMPARE(page.showNextButton(), 1);
    t->setChecked(QStringLiteral("a"), true);
    // The choice is back at the installed state: no actions and nothing to do.
    QCOMPARE(t->actions(), QStringLiteral(",,"));
    QCOMPARE(page.showNextButton(), 2);
}

void tst_SelPage::clearingClearsInstalledNamer()
{
    QTemporaryDir tmp;
    const QString core = makeInstallation(tmp, {QStringLiteral("c/"), QStringLiteral("d/")});
    QScopedPointer<PageUnderTest> t(PageUnderTest::of({"c:no:", "d:no:c"}));
    t->page.setInstMode(core);
    // d names c; both are installed and ticked.
    QCOMPARE(t->selects(), QStringLiteral("c=1 d=1"));
    t->setChecked(QStringLiteral("c"), false);
    // Clearing c clears d too, and both are offered for removal.
    QCOMPARE(t->selects(), QStringLiteral("c=0 d=0"));
    QCOMPARE(t->actions(), QStringLiteral("Remove,Remove"));
    QCOMPARE(t->page.summaryLabel->text(),
        QStringLiteral("To install: 0 component(s), 0 B\nTo uninstall: 2 component(s)"));
}

void tst_SelPage::installedMustStays_data()
{
    QTest::addColumn<QStringList>("components");
    QTest::addColumn<QStringList>("installed");
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QString>("selects");
    QTest::addColumn<QString>("actions");
    QTest::addColumn<int>("uninstallCount");
    QTest::addColumn<bool>("next");

    // A step is "+ref", "-ref" or "space:ref", which presses the space bar on that row. A false
    // next means showNextButton should report nothing to do.
    QTest::newRow("an installed must component cannot be unticked")
        << QStringList {"m:must:", "a:no:"} << QStringList {"m/", "a/"} << "-m -m"
        << "m=2 a=1"
        << "," << 0 << false;
    QTest::newRow("nor by the keyboard")
        << QStringList {"m:must:", "a:no:"} << QStringList {"m/", "a/"} << "space:m"
        << "m=2 a=1"
        << "," << 0 << false;
    // Clearing what an installed must component needs is refused too, whether directly or down a
    // chain.
    QTest::newRow("what it needs stays")
        << QStringList {"m:must:c", "c:no:"} << QStringList {"m/", "c/"} << "-c"
        << "m=2 c=1"
        << "," << 0 << false;
    QTest::newRow("what it needs through a chain stays")
        << QStringList {"m:must:b", "b:no:c", "c:no:"} << QStringList {"m/", "b/", "c/"} << "-c"
        << "m=2 b=1 c=1"
        << ",," << 0 << false;
    QTest::newRow("another installed component can still be removed")
        << QStringList {"m:must:", "a:no:"} << QStringList {"m/", "a/"} << "-a"
        << "m=2 a=0"
        << ",Remove" << 1 << true;
    // A must component that is not installed can be ticked, and it reads 1, not 2, afterwards.
    QTest::newRow("a must component missing from the installation can be added")
        << QStringList {"m:must:", "a:no:"} << QStringList {"a/"} << "+m"
        << "m=1 a=1"
        << "Add," << 0 << true;
}

// A component that must stay is never offered for removal: a run would report an uninstallation
// that deleted nothing, or take away what the suite needs.
void tst_SelPage::installedMustStays()
{
    QFETCH(QStringList, components);
    QFETCH(QStringList, installed);
    QFETCH(QString, steps);
    QFETCH(QString, selects);
    QFETCH(QString, actions);
    QFETCH(int, uninstallCount);
    QFETCH(bool, next);

    QTemporaryDir tmp;
    const QString core = makeInstallation(tmp, installed);
    QScopedPointer<PageUnderTest> t(PageUnderTest::of(components));
    // The window is shown so that key presses reach the list.
    t->window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&t->window));
    t->page.setInstMode(core);
    ComponentListWidget* list = t->page.componentList;
    for (const QString& step : steps.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (step.startsWith(QLatin1String("space:"))) {
            list->setFocus();
            list->setCurrentItem(t->component(step.mid(6))->listItem, ComponentListWidget::ComponentColumn);
            QTest::keyClick(list, Qt::Key_Space);
        } else {
            t->setChecked(step.mid(1), step.startsWith(QLatin1Char('+')));
        }
    }
    QCOMPARE(t->selects(), selects);
    QCOMPARE(t->actions(), actions);
    // Only the last summary line is checked; the whole text is printed when the check fails.
    QVERIFY2(t->page.summaryLabel->text().endsWith(
                 QStringLiteral("\nTo uninstall: %1 component(s)").arg(uninstallCount)),
        qPrintable(t->page.summaryLabel->text()));
    QCOMPARE(t->page.showNextButton(), next ? 1 : 2);
}

void tst_SelPage::removalThatTakesAnotherAlong_data()
{
    QTest::addColumn<QStringList>("untick");
    QTest::addColumn<QString>("refusal"); // the summary's last line; empty: no refusal
    // "@dest@" is replaced by the destination in the test.
    const QString coreTakesDocs
        = QStringLiteral("Core cannot be uninstalled while Documentation stays: uninstalling Core deletes "
                         "@dest@/morv-9, which holds Documentation. Untick Documentation too, or keep Core.");
    // Core's uninstall path morv-9 holds docs, data and tools, all of which stay ticked. The
    // refusal names one of them, Documentation.
    QTest::newRow("the suite removed, its documentation inside it kept")
        << QStringList {"core"} << coreTakesDocs;
    // With docs gone too, Data is still held. Its subdir is empty, but its verify path morv-9 lies
    // inside Core's removal path.
    QTest::newRow("the suite removed, data whose verify file lies inside it kept")
        << QStringList {"core", "docs"}
        << QStringLiteral("Core cannot be uninstalled while Data stays: uninstalling Core deletes "
                          "@dest@/morv-9, which holds Data. Untick Data too, or keep Core.");
    QTest::newRow("everything removed") << QStringList {"core", "docs", "data", "tools"} << QString();
    QTest::newRow("the documentation removed, the suite kept") << QStringList {"docs"} << QString();
    // morv-9/tools holds no other component, so its removal goes through.
    QTest::newRow("a path beside the kept one removed") << QStringList {"tools"} << QString();
}

// Nothing goes that the summary does not name: a removal whose path holds an installed component
// that stays ticked is refused on the page, with the reason, until the choice is changed.
void tst_SelPage::removalThatTakesAnotherAlong()
{
    QFETCH(QStringList, untick);
    QFETCH(QString, refusal);
    QTemporaryDir tmp;
    // The files under dest are Core's bin/morv, the docs and tools directories inside morv-9, and
    // the data directory beside it.
    const QString core = makeInstallation(
        tmp, {"morv-9/bin/morv", "morv-9/docs/index.html", "morv-9/tools/t", "data/big.dat"});
    const QString dest = QFileInfo(core).path();
    const auto component = [](const QString& ref, const QString& name, const QString& subdir,
                               const QString& more) {
        // The arguments are ref, name, subdir and extra elements, in that order. Every component
        // gets size 1 and the pattern "ref-".
        return QStringLiteral("<item select=\"yes\"><name>%2</name><ref>%1</ref><desc>d</desc><size>1</size>"
                              "<subdir>%3</subdir><name_pattern>%1-</name_pattern>%4</item>")
            .arg(ref, name, subdir, more);
    };
    PageUnderTest t(QStringLiteral("<next>1</next>")
            + component("core", "Core", "morv-9/", "<verify>bin/morv</verify><uninstall>morv-9</uninstall>")
            + component("docs", "Documentation", "morv-9/docs/", "<uninstall>morv-9/docs</uninstall>")
            + component("data", "Data", "",
                "<verify>morv-9/../data/big.dat</verify><verify>morv-9</verify>"
                "<uninstall>data</uninstall>")
            + component("tools", "Tools", "morv-9/tools/", "<uninstall>morv-9/tools</uninstall>"),
        listingFor({"core", "docs", "data", "tools"}));
    t.page.setInstMode(core);
    // All four are installed and start ticked.
    QCOMPARE(t.selects(), QStringLiteral("core=1 docs=1 data=1 tools=1"));
    for (const QString& ref : untick)
        t.setChecked(ref, false);
    const QString summary = t.page.summaryLabel->text();
    const QString counts
        = QStringLiteral("To install: 0 component(s), 0 B\nTo uninstall: %1 component(s)").arg(untick.size());
    // Removals are counted even when refused. The refusal is a further summary line, and
    // showNextButton then reports nothing to do.
    QCOMPARE(summary, refusal.isEmpty() ? counts : counts + "\n" + QString(refusal).replace("@dest@", dest));
    QCOMPARE(t.page.showNextButton(), refusal.isEmpty() ? 1 : 2);
}

// A component whose last unpack did not end in success is not taken for installed, whatever its
// verify files say: it is ticked to be installed again, the summary counts it and says why.
void tst_SelPage::unfinishedUnpackOfferedAgain()
{
    QTemporaryDir tmp;
    const QString core = makeInstallation(tmp, {"morv-9/bin/morv", "big/verify.txt"});
    QSettings settings(tmp.filePath("settings.ini"), QSettings::IniFormat);
    // Records an unpack of big that never succeeded. The path here ends in '/', yet the page and
    // unfinished(core) below find it under core, so both forms name the same installation.
    CUnpackRecord(&settings).started(core + "/", {"big"});
    PageUnderTest t(QStringLiteral("<next>1</next>") + itemXml("morv-9:yes:")
            + itemXml("big:no::<verify>verify.txt</verify>"),
        listingFor({"morv-9", "big"}));
    // readSettings comes before setInstMode, so the record is known when the installation is
    // compared.
    t.page.readSettings(&settings);
    t.page.setInstMode(core);
    // morv-9 is installed, as its directory shows. big is ticked to be installed again even though
    // its verify file exists.
    QCOMPARE(t.selects(), QStringLiteral("morv-9=1 big=1"));
    QCOMPARE(t.checkedRows(), QStringLiteral("morv-9,big"));
    QCOMPARE(t.actions(), QStringLiteral(",Add"));
    QVERIFY(!t.component("big")->fixed);
    QCOMPARE(t.page.summaryLabel->text(),
        QStringLiteral("To install: 1 component(s), 3.0 KB\nTo uninstall: 0 component(s)\n"
                       "Installed again, as their last installation did not complete: big"));
    QCOMPARE(t.page.showNextButton(), 1);
    QCOMPARE(t.page.downloadCount(), 1);
    // Making big the current row shows the reason in its description.
    t.page.currentItemHasChanged(t.component("big")->listItem, nullptr);
    QVERIFY2(t.page.descLabel->text().contains("Its last installation did not complete"),
        qPrintable(t.page.descLabel->text()));

    // Once an unpack of it succeeded it is installed as its files say.
    CUnpackRecord(&settings).succeeded(core, {"big"});
    QVERIFY(CUnpackRecord(&settings).unfinished(core).isEmpty());
    PageUnderTest again(QStringLiteral("<next>1</next>") + itemXml("morv-9:yes:")
            + itemXml("big:no::<verify>verify.txt</verify>"),
        listingFor({"morv-9", "big"}));
    // A new page reading the same settings now treats big as installed.
    again.page.readSettings(&settings);
    again.page.setInstMode(core);
    QCOMPARE(again.selects(), QStringLiteral("morv-9=1 big=1"));
    QVERIFY(again.component("big")->fixed);
    QCOMPARE(again.page.summaryLabel->text(),
        QStringLiteral("To install: 0 component(s), 0 B\nTo uninstall: 0 component(s)"));
}

// Tab brings the focus into the list on the component column, whose box Space ticks, never on
// the empty "Action" cell; the whole row shows the focus.
void tst_SelPage::keyboardFocusOnTheComponent()
{
    QTemporaryDir tmp;
    const QString core = makeInstallation(tmp, {"a/"});
    QScopedPointer<PageUnderTest> t(PageUnderTest::of({"a:no:", "b:no:"}));
    // The button comes before the list in the tab order, so Tab has to move the focus into the
    // list.
    auto* before = new QPushButton(QStringLiteral("before"), &t->window);
    t->window.layout()->addWidget(before);
    t->window.setTabOrder(before, t->page.componentList);
    t->window.show();
    QVERIFY(QTest::qWaitForWindowActive(&t->window));
    t->page.setInstMode(core);
    before->setFocus(Qt::OtherFocusReason);
    ComponentListWidget* list = t->page.componentList;
    // At most five Tabs, stopping once the focus reaches the list or no widget has focus.
    for (int tabs = 0; tabs < 5 && QApplication::focusWidget() != list && QApplication::focusWidget(); ++tabs)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(list));
    QVERIFY(list->currentItem());
    QCOMPARE(list->currentColumn(), int(ComponentListWidget::ComponentColumn));
    QVERIFY(list->allColumnsShowFocus());
    // Space on the component column clears the installed a.
    QTest::keyClick(list, Qt::Key_Space);
    QCOMPARE(t->selects(), QStringLiteral("a=0 b=0"));
    QCOMPARE(t->actions(), QStringLiteral("Remove,"));
}

void tst_SelPage::freshInstallationSummary()
{
    QScopedPointer<PageUnderTest> t(PageUnderTest::of({"a:yes:", "bb:must:"}));
    CSetupSelPage& page = t->page;
    // An empty path means a fresh destination, so the Action and Now columns stay hidden.
    page.setInstMode(QString());
    QVERIFY(page.componentList->isColumnHidden(ComponentListWidget::ActionColumn));
    QVERIFY(page.componentList->isColumnHidden(ComponentListWidget::NowColumn));
    QCOMPARE(page.descLabel->text(),
        QStringLiteral("Select components you want to install.\n\n"
                       "Hover the mouse over a component to see details."));
    // a has size 1 and bb size 2, hence 3.0 KB. A fresh destination shows no uninstall line.
    QCOMPARE(page.summaryLabel->text(), QStringLiteral("To install: 2 component(s), 3.0 KB"));
    QCOMPARE(page.showNextButton(), 1);
    t->setChecked(QStringLiteral("a"), false);
    // Clearing a leaves bb, at 2.0 KB.
    QCOMPARE(page.summaryLabel->text(), QStringLiteral("To install: 1 component(s), 2.0 KB"));
}

// Leaving the directories page again with the same installation keeps the choices made on
// this page; another destination, or the same one changed on disk, shows what is there.
void tst_SelPage::choicesKeptForSameInstallation()
{
    QTemporaryDir tmp;
    const QString core = makeInstallation(tmp, {QStringLiteral("a/")});
    QScopedPointer<PageUnderTest> t(PageUnderTest::of({"a:no:", "b:yes:", "c:no:"}));
    CSetupSelPage& page = t->page;

    // Choices made before any destination survive a fresh destination.
    t->setChecked(QStringLiteral("c"), true);
    page.setInstMode(QString());
    QCOMPARE(t->selects(), QStringLiteral("a=0 b=1 c=1"));
    page.setInstMode(QString());
    QCOMPARE(t->selects(), QStringLiteral("a=0 b=1 c=1"));

    // A known installation replaces the choices with what is on disk: a only.
    page.setInstMode(core);
    QCOMPARE(t->selects(), QStringLiteral("a=1 b=0 c=0"));
    t->setChecked(QStringLiteral("a"), false);
    t->setChecked(QStringLiteral("b"), true);
    // The same installation written with a trailing '/' keeps the choices made since.
    page.setInstMode(core + QLatin1Char('/'));
    QCOMPARE(t->selects(), QStringLiteral("a=0 b=1 c=0"));
    QCOMPARE(t->actions(), QStringLiteral("Remove,Add,"));
    QCOMPARE(page.summaryLabel->text(),
        QStringLiteral("To install: 1 component(s), 1.0 KB\nTo uninstall: 1 component(s)"));

    // The same path, but "c" was installed meanwhile.
    QVERIFY(QDir().mkpath(QFileInfo(core).path() + QStringLiteral("/c")));
    page.setInstMode(core);
    // c is now found on disk, so the installation's state is read again and the choices made on
    // this page are dropped.
    QCOMPARE(t->selects(), QStringLiteral("a=1 b=0 c=1"));

    // Back to a fresh destination: the task's selection.
    t->setChecked(QStringLiteral("b"), true);
    page.setInstMode(QString());
    // The task's own selection returns, and no component stays fixed.
    QCOMPARE(t->selects(), QStringLiteral("a=0 b=1 c=0"));
    QCOMPARE(page.components.at(0)->fixed, false);
}

void tst_SelPage::componentsWithoutFiles_data()
{
    QTest::addColumn<QStringList>("components"); // compact form of itemXml, or an item element
    QTest::addColumn<QStringList>("listed"); // the refs whose files the listing offers
    QTest::addColumn<QStringList>("installed"); // paths of an installation; empty: a fresh one
    QTest::addColumn<QString>("ticked"); // the refs the user tries to tick afterwards
    QTest::addColumn<QString>("selects");
    QTest::addColumn<QString>("unavailable"); // "ref: reason" of each row that cannot be chosen

    const QString missing = QStringLiteral("its files are not on the server");
    // x has no file in the listing, so it starts unticked despite "yes", and the later tick is
    // ignored.
    QTest::newRow("a pattern that matches nothing: unticked, and it cannot be ticked")
        << QStringList {"a:yes:", "x:yes:"} << QStringList {"a"} << QStringList() << "x"
        << "a=1 x=0"
        << "x: " + missing;
    QTest::newRow("a must component without files is not chosen either")
        << QStringList {"m:must:", "a:yes:"} << QStringList {"a"} << QStringList() << "m"
        << "m=0 a=1"
        << "m: " + missing;
    // x has no files, t names x and u names t. The reason passes down the chain, so t and u cannot
    // be chosen either.
    QTest::newRow("a component that needs one without files cannot be chosen")
        << QStringList {"x:no:", "t:yes:x", "u:no:t", "a:yes:"} << QStringList {"t", "u", "a"}
        << QStringList() << "u"
        << "x=0 t=0 u=0 a=1"
        << "x: " + missing
            + ", t: it needs x, which cannot be installed, u: it needs t, which cannot be installed";
    // An installed component keeps its tick with no files to download, and it stays choosable.
    QTest::newRow("installed without files on the server: kept, and it can be cleared for removal")
        << QStringList {"x:yes:", "a:yes:"} << QStringList {"a"} << QStringList {"x/", "a/"} << ""
        << "x=1 a=1"
        << "";
    QTest::newRow("what an installed component needs is there")
        << QStringList {"x:no:", "t:no:x"} << QStringList {"t"} << QStringList {"x/"} << "t"
        << "x=1 t=1"
        << "";
    // A phony pattern needs no listed file, so p can be chosen with an empty listing.
    QTest::newRow("a phony package needs no files of its own")
        << QStringList {"<item select=\"yes\"><name>p</name><ref>p</ref><subdir>p</subdir>"
                        "<name_pattern phony=\"yes\">q-</name_pattern></item>"}
        << QStringList() << QStringList() << ""
        << "p=1"
        << "";
    // The name is decoded once from the XML, which leaves "&amp;" as literal text in the reason.
    // It must show as written, not as markup.
    QTest::newRow("a name of markup is text in the tooltip of a component that needs it")
        << QStringList {"<item select=\"no\"><name>&lt;img src=&quot;/dev/zero&quot;&gt; &amp;amp; co</name>"
                        "<ref>x</ref><subdir>x</subdir><name_pattern>x-</name_pattern></item>",
               "t:yes:x", "a:yes:"}
        << QStringList {"t", "a"} << QStringList() << "t"
        << "x=0 t=0 a=1"
        << "x: " + missing + ", t: it needs <img src=\"/dev/zero\"> &amp; co, which cannot be installed";
    // "z:0" lists z's file with the size field "0", and it still counts as a file on the server.
    QTest::newRow("a listed file of an unreadable size is a file")
        << QStringList {"z:yes:"} << QStringList {"z:0"} << QStringList() << ""
        << "z=1"
        << "";
}

// A component whose files are not on the server cannot be chosen: a run would install nothing
// for it and report success. Its row says why, beside the list and under the mouse.
void tst_SelPage::componentsWithoutFiles()
{
    QFETCH(QStringList, components);
    QFETCH(QStringList, listed);
    QFETCH(QStringList, installed);
    QFETCH(QString, ticked);
    QFETCH(QString, selects);
    QFETCH(QString, unavailable);

    QString children = QStringLiteral("<next>1</next>");
    for (const QString& component : components)
        children += component.startsWith(QLatin1Char('<')) ? component : itemXml(component);
    QString listing;
    for (const QString& entry : listed) {
        // A "ref:size" entry sets the listed size; a bare ref uses 1000.
        listing += QStringLiteral("d41d8cd98f00b204e9800998ecf8427e %2 %1-1.tgz\n")
                       .arg(entry.section(QLatin1Char(':'), 0, 0),
                           entry.contains(QLatin1Char(':')) ? entry.section(QLatin1Char(':'), 1)
                                                            : QStringLiteral("1000"));
    }
    // Four answers cover the message boxes that reading may open.
    ModalScript script({ModalScript::click(QMessageBox::Ok), ModalScript::click(QMessageBox::Ok),
        ModalScript::click(QMessageBox::Ok), ModalScript::click(QMessageBox::Ok)});
    PageUnderTest t(children, listing);
    QTemporaryDir tmp;
    // An empty installed list means a fresh destination.
    t.page.setInstMode(installed.isEmpty() ? QString() : makeInstallation(tmp, installed));
    for (const QString& ref : ticked.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        t.setChecked(ref, true);
    QCOMPARE(t.selects(), selects);

    QStringList reasons;
    for (const CCompData* c : t.page.components) {
        const Qt::ItemFlags flags = c->listItem->flags();
        const bool choosable = flags.testFlag(Qt::ItemIsUserCheckable) && flags.testFlag(Qt::ItemIsEnabled);
        const QString tip = c->listItem->toolTip(ComponentListWidget::ComponentColumn);
        // A tooltip is read as markup: it shows the name and the reason as written and reads nothing.
        QTextDocument shownTip;
        shownTip.setHtml(tip);
        // ResourceRecorder confirms that rendering the tooltip requests no resource, such as the
        // image in the markup row.
        QCOMPARE(ResourceRecorder::resourcesOf(tip), QStringList());
        if (choosable) {
            QCOMPARE(shownTip.toPlainText(), c->name);
            continue;
        }
        QCOMPARE(c->listItem->checkState(ComponentListWidget::ComponentColumn), Qt::Unchecked);
        reasons << c->ref + QStringLiteral(": ") + c->unavailable;
        QCOMPARE(shownTip.toPlainText(),
            c->name + QStringLiteral("\nCannot be installed: %1.").arg(c->unavailable));
        t.page.currentItemHasChanged(c->listItem, nullptr);
        QVERIFY(t.page.descLabel->text().endsWith(
            QStringLiteral("<p><i>Cannot be installed: %1.</i>").arg(c->unavailable.toHtmlEscaped())));
    }
    QCOMPARE(reasons.join(QStringLiteral(", ")), unavailable);
    // The reasons stay with their rows: the text beside the list does not grow with them.
    QCOMPARE(t.page.helpText, t.page.helpLines.value(installed.isEmpty() ? 0 : 1));
    // Nothing unavailable is selected, so the check before download passes.
    QCOMPARE(t.page.analyseSelections(), 0);

    // Chosen by other means, it is still refused before anything is downloaded.
    for (CCompData* c : t.page.components) {
        if (!c->isChoosable()) {
            script.seen.clear();
            // Setting select directly, without the row, shows the refusal in analyseSelections: it
            // returns -1 and shows one error box with the name and reason escaped.
            c->select = CCompData::Selected;
            QCOMPARE(t.page.analyseSelections(), -1);
            QCOMPARE(script.seen,
                QStringList {QStringLiteral("|Setup Error|'%1' cannot be installed: %2.")
                                 .arg(c->name.toHtmlEscaped(), c->unavailable.toHtmlEscaped())});
            break;
        }
    }
    // Where x is installed, clearing it offers its removal.
    if (installed.contains(QStringLiteral("x/"))) {
        t.setChecked(QStringLiteral("x"), false);
        QVERIFY(t.actions().startsWith(QStringLiteral("Remove")));
    }
}

void tst_SelPage::analyseSelections_data()
{
    QTest::addColumn<QString>("items");
    QTest::addColumn<int>("result");
    QTest::addColumn<QStringList>("seen");

    const QString good = QStringLiteral("<item select=\"yes\"><name>Good</name><ref>g</ref><subdir>g</subdir>"
                                        "<name_pattern>g-</name_pattern></item>");
    // Each chosen component must match exactly one package. None, or two, is a setup error and
    // gives -1.
    QTest::newRow("every chosen component has one package") << good << 0 << QStringList();
    QTest::newRow("chosen component without a pattern")
        << good + "<item select=\"yes\"><name>Bare &amp; Co</name><ref>b</ref><subdir>b</subdir></item>" << -1
        << QStringList {"|Setup Error|<p>No download packages are found for 'Bare &amp; Co' (setup "
                        "misconfiguration).</p>"};
    QTest::newRow("chosen component whose name is an image tag: the name stays text")
        << good
            + "<item select=\"yes\"><name>&lt;img "
              "src=/dev/zero&gt;</name><ref>i</ref><subdir>i</subdir></item>"
        << -1
        << QStringList {
               "|Setup Error|<p>No download packages are found for '&lt;img src=/dev/zero&gt;' (setup "
               "misconfiguration).</p>"};
    // Two has the patterns g- and t-, and each matches a listed file, so it has two packages.
    QTest::newRow("chosen component with two packages")
        << "<item "
           "select=\"must\"><name>Two</name><ref>t</ref><subdir>t</subdir><name_pattern>g-</name_pattern>"
           "<name_pattern>t-</name_pattern></item>"
            + good
        << -1
        << QStringList {
               "|Setup Error|<p>No download packages are found for 'Two' (setup misconfiguration).</p>"};
    // An unchosen component is not checked, even when its only pattern is blank.
    QTest::newRow("only blank patterns, not chosen") << good
            + "<item select=\"no\"><name>Off</name><ref>o</ref><subdir>o</subdir><name_pattern> "
              "</name_pattern></item>" << 0 << QStringList();
}

void tst_SelPage::analyseSelections()
{
    QFETCH(QString, items);
    QFETCH(int, result);
    QFETCH(QStringList, seen);

    // The listing offers g-1.tgz and t-1.tgz.
    PageUnderTest t(QStringLiteral("<next>1</next>") + items, QStringLiteral("0 10 g-1.tgz\n0 10 t-1.tgz\n"));
    ModalScript script({ModalScript::click(QMessageBox::Ok)});
    QCOMPARE(t.page.analyseSelections(), result);
    QCOMPARE(script.seen, seen);
    // On success, each selected component's chosen package is its first one.
    if (result == 0) {
        for (const CCompData* c : t.page.components) {
            if (c->select)
                QCOMPARE(c->package, c->packages.first());
        }
    }
}

void tst_SelPage::dependenciesAndDownloadCount()
{
    const QString dep = QStringLiteral("<check_dependency>%1</check_dependency>");
    QScopedPointer<PageUnderTest> t(PageUnderTest::of({"a:yes::" + dep.arg("perl") + dep.arg("make"),
        "b:no::" + dep.arg("gcc"), "c:must::" + dep.arg("perl")}));
    // Lists the dependencies of the selected components in component order, with duplicates kept:
    // a gives perl and make, and c gives perl.
    QCOMPARE(t->page.getDependencies(), (QStringList {"perl", "make", "perl"}));
    // downloadCount counts the selected components, a and c.
    QCOMPARE(t->page.downloadCount(), 2);
    t->setChecked(QStringLiteral("b"), true);
    // b, now ticked, puts gcc between the dependencies of a and c.
    QCOMPARE(t->page.getDependencies(), (QStringList {"perl", "make", "gcc", "perl"}));
    QCOMPARE(t->page.downloadCount(), 3);
}

// Messages while the components are read: a pattern without files, and a component that could
// not be installed anywhere sensible, which is left out.
void tst_SelPage::readingMessages()
{
    ModalScript script({ModalScript::click(QMessageBox::Ok), ModalScript::click(QMessageBox::Ok),
        ModalScript::click(QMessageBox::Ok)});
    // A and B have no select attribute, so they start unselected. Nowhere has no subdir.
    PageUnderTest t(
        QStringLiteral(
            "<item><name>A</name><ref>a</ref><subdir>a</subdir><name_pattern>a-</name_pattern>"
            "<name_pattern phony=\"YES\">ghost</name_pattern>"
            "<name_pattern>missing-</name_pattern></item>"
            "<item select=\"yes\"><name>Nowhere</name><ref>n</ref><name_pattern>a-</name_pattern></item>"
            "<item><name>B</name><ref>b</ref><subdir>b</subdir><name_pattern>b-</name_pattern></item>"),
        QStringLiteral("0 10 a-1.tgz\n0 0 b-1.tgz\n"));
    // The missing subdir gives a setup error and drops Nowhere. Both patterns that were not found
    // share one error box, joined by <br>.
    QCOMPARE(script.seen,
        (QStringList {"|Setup Error|The component \"Nowhere\" names no installation directory (subdir) in "
                      "the task file; it cannot be installed.",
            "|Error|<p>Error: pattern \"missing-\" not found on server.<br>\nError: pattern \"b-\" not found "
            "on server.</p>"}));
    for (const BoxSeen& box : script.boxes)
        QCOMPARE(box.icon, int(QMessageBox::Critical));
    QCOMPARE(t.page.components.size(), 2);
    // A has three packages, as many as its patterns, the phony one written "YES" included.
    QCOMPARE(t.page.components.first()->packages.size(), 3);
    QCOMPARE(t.page.componentList->topLevelItemCount(), 2);
    // B's row index is 1, its place after Nowhere was left out, not 2.
    QCOMPARE(
        t.page.components.at(1)->listItem->data(ComponentListWidget::ComponentColumn, Qt::UserRole).toInt(),
        1);
    // Nothing is selected, so there is nothing to download.
    QCOMPARE(t.page.downloadCount(), 0);
}

void tst_SelPage::manyPatternsWithoutFiles_data()
{
    QTest::addColumn<int>("missing");
    QTest::addColumn<bool>("installation"); // an existing installation holds the others
    QTest::newRow("20 components without files") << 20 << false;
    QTest::newRow("20 without files beside an installation") << 20 << true;
    QTest::newRow("23 patterns, an empty listing") << 23 << false;
    QTest::newRow("200 components without files") << 200 << false;
}

// Components whose files are missing are reported in one start-up box, and the window keeps its
// size: the reasons stay with the rows, in their tooltips and descriptions.
void tst_SelPage::manyPatternsWithoutFiles()
{
    QFETCH(int, missing);
    QFETCH(bool, installation);
    QStringList components {QStringLiteral("a:yes:")};
    for (int i = 0; i < missing; ++i)
        components << QStringLiteral("m%1:yes:").arg(i);
    QString children = QStringLiteral("<next>1</next>");
    for (const QString& component : components)
        children += itemXml(component);

    // Enough answers for a box per pattern, so that more than one box shows as a count.
    QList<ModalScript::Step> answers;
    // One answer for each box that could open, so any extra box is recorded instead of waiting.
    for (int i = 0; i <= missing; ++i)
        answers << ModalScript::click(QMessageBox::Ok);
    ModalScript script(answers);
    PageUnderTest t(children, listingFor({QStringLiteral("a")}));
    // All missing patterns share one box.
    QCOMPARE(script.seen.size(), 1);
    QStringList lines;
    for (int i = 0; i < qMin(missing, 10); ++i)
        lines << QStringLiteral("Error: pattern \"m%1-\" not found on server.").arg(i);
    // Only the first ten are named. With 23 missing, ten lines are followed by "... and 13 more
    // patterns not found on server.".
    if (missing > 10)
        lines << QStringLiteral("... and %1 more patterns not found on server.").arg(missing - 10);
    QCOMPARE(
        script.seen.first(), QStringLiteral("|Error|<p>") + lines.join(QStringLiteral("<br>\n")) + "</p>");

    t.window.resize(800, 400);
    t.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&t.window));
    QTemporaryDir tmp;
    t.page.setInstMode(installation ? makeInstallation(tmp, {QStringLiteral("a/")}) : QString());
    QCoreApplication::processEvents();
    // Neither setInstMode nor any description shown may resize the window.
    QCOMPARE(t.window.size(), QSize(800, 400));
    for (const CCompData* c : t.page.components) {
        t.page.currentItemHasChanged(c->listItem, nullptr);
        QCoreApplication::processEvents();
        QCOMPARE(t.window.size(), QSize(800, 400));
    }
    // The tooltip is a paragraph with <br> before the reason. The last row is m(missing - 1), for
    // example m19.
    QCOMPARE(t.page.components.last()->listItem->toolTip(ComponentListWidget::ComponentColumn),
        QStringLiteral("<p>m%1<br>\nCannot be installed: its files are not on the server.</p>")
            .arg(missing - 1));
}

// A name too long for its column is read whole in its tooltip; a description too long for the
// space beside the list scrolls there, and the window keeps its size.
void tst_SelPage::longNamesAndDescriptions()
{
    const QString name
        = QStringLiteral("\u00c6r\u00f8sk\u00f8bing <b>suite</b> ") + QString(120, QLatin1Char('x'));
    const QString paragraph = QStringLiteral("A long description. ").repeated(30);
    // Eight paragraphs of thirty sentences each, far too long for the space beside the list.
    const QString desc = QStringLiteral("{p}%1{/p}").arg(paragraph).repeated(8);
    PageUnderTest t(QStringLiteral("<next>1</next><item select=\"yes\"><name>%1</name><ref>a</ref>"
                                   "<desc>%2</desc><subdir>a</subdir><name_pattern>a-</name_pattern></item>")
                        .arg(name.toHtmlEscaped(), desc),
        listingFor({QStringLiteral("a")}));
    t.window.resize(800, 400);
    t.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&t.window));
    t.page.setInstMode(QString());
    const CCompData* c = t.page.components.first();
    QCOMPARE(c->name, name);
    QCOMPARE(c->listItem->toolTip(ComponentListWidget::ComponentColumn),
        QStringLiteral("<p>%1</p>").arg(name.toHtmlEscaped()));

    t.page.currentItemHasChanged(c->listItem, nullptr);
    QCoreApplication::processEvents();
    QCOMPARE(t.window.size(), QSize(800, 400));
    // The label's parent is the scroll area's viewport, whose parent is the area itself.
    auto* area = qobject_cast<QScrollArea*>(t.page.descLabel->parentWidget()->parentWidget());
    QVERIFY(area);
    QVERIFY(area->verticalScrollBar()->isVisible());
    QVERIFY(area->verticalScrollBar()->maximum() > 0);
    // Long lines wrap instead of widening the area.
    QVERIFY(!area->horizontalScrollBar()->isVisible());
    // Every line of the description can be scrolled into the area's view.
    QVERIFY(area->verticalScrollBar()->maximum() + area->viewport()->height() >= t.page.descLabel->height());
}

// A component whose directory or uninstall paths lie outside the destination is refused with a
// "Setup Error" and left out; the others stay.
void tst_SelPage::pathsOutsideDestination_data()
{
    QTest::addColumn<QString>("children");
    QTest::addColumn<QString>("error");
    // The error shows the subdir with a trailing '/'.
    QTest::newRow("subdir climbing out") << "<subdir>../../outside/x</subdir>"
                                         << "names the installation directory \"../../outside/x/\" (subdir)";
    // The check applies to the whole cleaned path: morv-9/../../x climbs one level out.
    QTest::newRow("subdir climbing out after a step in")
        << "<subdir>morv-9/../../x</subdir>"
        << "names the installation directory \"morv-9/../../x/\" (subdir)";
    QTest::newRow("absolute subdir") << "<subdir>/etc/evil</subdir>"
                                     << "names the installation directory \"/etc/evil/\" (subdir)";
    QTest::newRow("uninstall climbing out")
        << "<subdir>h</subdir><uninstall>../../outside/victim.txt</uninstall>"
        << "names the path \"../../outside/victim.txt\" to remove (uninstall)";
    QTest::newRow("absolute uninstall")
        << "<subdir>h</subdir><uninstall>morv-9/docs</uninstall>"
           "<uninstall>/home/someone/victim.txt</uninstall>"
        << "names the path \"/home/someone/victim.txt\" to remove (uninstall)";
    QTest::newRow("uninstall of the parent") << "<subdir>h</subdir><uninstall>..</uninstall>"
                                             << "names the path \"..\" to remove (uninstall)";
    // After cleaning, a/../b is b and morv-9/../morv-9/docs is morv-9/docs, both inside the
    // destination.
    QTest::newRow("inside after cleaning is fine")
        << "<subdir>a/../b</subdir><uninstall>morv-9/../morv-9/docs</uninstall>"
        << "";
}

void tst_SelPage::pathsOutsideDestination()
{
    QFETCH(QString, children);
    QFETCH(QString, error);
    ModalScript script({ModalScript::click(QMessageBox::Ok)});
    // Hostile shares good's pattern, so its paths are its only fault. good comes first and must
    // survive.
    PageUnderTest t(itemXml(QStringLiteral("good:yes:"))
            + QStringLiteral("<item select=\"yes\"><name>Hostile</name>"
                             "<ref>h</ref><name_pattern>good-</name_pattern>")
            + children + QStringLiteral("</item>"),
        listingFor({QStringLiteral("good")}));
    if (error.isEmpty()) {
        QCOMPARE(script.seen, QStringList());
        QCOMPARE(t.page.components.size(), 2);
        return;
    }
    QCOMPARE(script.seen,
        QStringList {"|Setup Error|The component \"Hostile\" " + error
            + ", which lies outside the destination; it cannot be installed."});
    QCOMPARE(t.page.components.size(), 1);
    QCOMPARE(t.page.components.first()->ref, QStringLiteral("good"));
    QCOMPARE(t.page.componentList->topLevelItemCount(), 1);
}

void tst_SelPage::hoverHelp()
{
    QScopedPointer<PageUnderTest> t(PageUnderTest::of({"a:yes:", "b:no:"}));
    t->window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&t->window));
    CSetupSelPage& page = t->page;
    page.setInstMode(QString());
    ComponentListWidget* list = page.componentList;

    const auto moveTo = [list](const QPoint& pos) {
        // sendEvent delivers the move at once, without the event loop.
        QMouseEvent move(QEvent::MouseMove, pos, list->viewport()->mapToGlobal(pos), Qt::NoButton,
            Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(list->viewport(), &move);
    };
    // Moving over a row shows its description.
    moveTo(list->visualItemRect(list->topLevelItem(1)).center());
    QCOMPARE(page.descLabel->text(), QStringLiteral("About <b>b</b>"));
    moveTo(list->visualItemRect(list->topLevelItem(0)).center());
    QCOMPARE(page.descLabel->text(), QStringLiteral("About <b>a</b>"));
    // A point near the bottom of the viewport lies below both rows and brings back the help text
    // for a fresh destination.
    moveTo(QPoint(5, list->viewport()->height() - 3));
    QCOMPARE(page.descLabel->text(), page.helpLines.at(0));

    // A row whose index names no component.
    auto* stray = new QTreeWidgetItem(list);
    // Index 7 matches no component.
    stray->setData(ComponentListWidget::ComponentColumn, Qt::UserRole, 7);
    page.currentItemHasChanged(stray, nullptr);
    QCOMPARE(page.descLabel->text(), QStringLiteral("Wrong index!"));
    const QString selects = t->selects();
    stray->setCheckState(ComponentListWidget::ComponentColumn, Qt::Checked);
    // Ticking that row changes no component.
    QCOMPARE(t->selects(), selects);
}

void tst_SelPage::descriptionLinks()
{
    PageUnderTest t(
        QStringLiteral("<item><name>A</name><ref>a</ref><subdir>a</subdir><desc>x</desc></item>"));
    QLabel* label = t.page.descLabel;
    // The label does not open links itself; each one goes through the page.
    QVERIFY(!label->openExternalLinks());
    catcher.opened.clear();
    for (const char* link : {"file:///etc/passwd", "ftp://example.org/x", "javascript:alert(1)",
             "https://www.morv.example.org/a", "mailto:help@morv.example.org"})
        emit label->linkActivated(QLatin1String(link));
    // Only the https and mailto links reach QDesktopServices; the file, ftp and javascript links
    // are dropped.
    QCOMPARE(catcher.opened,
        (QList<QUrl> {QUrl("https://www.morv.example.org/a"), QUrl("mailto:help@morv.example.org")}));
}

// A chain as long as a large suite could ever have: every change along it settles without
// nesting a call per link.
void tst_SelPage::longChain()
{
    const int count = 5000;
    QStringList components;
    // Each component names the next one, from c0 to c4999, and all start selected.
    for (int i = 0; i < count; ++i)
        components << QStringLiteral("c%1:yes:%2")
                          .arg(i)
                          .arg(i + 1 < count ? QStringLiteral("c%1").arg(i + 1) : QString());
    QScopedPointer<PageUnderTest> t(PageUnderTest::of(components));
    t->page.setInstMode(QString());
    QCOMPARE(t->page.downloadCount(), count);
    // Clearing the last one clears every namer back to c0, so nothing is left to download.
    t->setChecked(QStringLiteral("c%1").arg(count - 1), false);
    QCOMPARE(t->page.downloadCount(), 0);
    QCOMPARE(t->page.showNextButton(), 2);
    // Ticking the head ticks the whole chain again.
    t->setChecked(QStringLiteral("c0"), true);
    QCOMPARE(t->page.downloadCount(), count);
    QVERIFY(t->page.summaryLabel->text().startsWith(QStringLiteral("To install: 5000 component(s), ")));
}

// QTEST_MAIN creates a full QApplication, which the widgets need.
QTEST_MAIN(tst_SelPage)
#include "tst_selpage.moc"
