#include "components/setup_selpage.h"

#include "components/setup_compdata.h"
#include "components/setup_componentlistwidget.h"
#include "components/setup_package.h"
#include "components/setup_removalcheck.h"
#include "components/setup_serverlisting.h"
#include "components/setup_unpackrecord.h"
#include "frame/setup_utils.h"
#include "platform/urlopener.h"
#include "qtx/xmlhelpers.h"

#include <QCheckBox>
#include <QDir>
#include <QDomElement>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QScrollArea>
#include <QTextDocument>
#include <QTreeWidgetItem>
#include <QVBoxLayout>

namespace {

const int ComponentColumn = ComponentListWidget::ComponentColumn;
// Patterns named in the one start-up box about files missing on the server; the rows of their
// components say the rest.
const int listedMissingPatterns = 10;

// One box for every pattern without files: one per pattern would stack up dozens of boxes.
QString missingPatternsText(const QStringList& messages)
{
    QStringList shown = messages.mid(0, listedMissingPatterns);
    if (messages.size() > listedMissingPatterns)
        shown << QStringLiteral("... and %1 more patterns not found on server.")
                     .arg(messages.size() - listedMissingPatterns);
    return Qt::convertFromPlainText(shown.join(QLatin1Char('\n')), Qt::WhiteSpaceNormal);
}

// Whether the component's directory exists in the installation of coreDir (the directory above
// it), with everything that its verify list names.
bool isInstalled(const CCompData* component, const QString& coreDir)
{
    const QString base = QFileInfo(QDir::cleanPath(coreDir)).absolutePath();
    const QString dir = QDir(base).filePath(component->subdir);
    if (!QFileInfo(dir).isDir())
        return false;
    for (const QString& path : component->verify) {
        if (!QFileInfo::exists(QDir(dir).filePath(path)))
            return false;
    }
    return true;
}

} // namespace

CSetupSelPage::CSetupSelPage(int* runMode, QObject* parent)
    : CSetupPage(runMode, parent)
{
}

CSetupSelPage::~CSetupSelPage()
{
    // The list may already be gone with its frame; its connections end with either side.
    deleteItems();
    helpLines.clear();
}

int CSetupSelPage::pageID()
{
    return PAGE_SEL;
}

void CSetupSelPage::readSettings(QSettings* settings)
{
    storedSettings = settings;
}

void CSetupSelPage::setupPage()
{
    CSetupPage::setupPage();
    if (!frame)
        return;

    const QString fresh = QStringLiteral("Select components you want to install.")
        + QStringLiteral("\n\nHover the mouse over a component to see details.");
    helpLines.clear();
    helpLines << fresh
              << fresh + QStringLiteral("\n\nComponents that have been already installed")
            + QStringLiteral(" are shown selected but will not be reinstalled.");
    helpText = QString();

    componentList = new ComponentListWidget;
    descLabel = new QLabel(QStringLiteral(" "));
    descLabel->setWordWrap(true);
    descLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Descriptions come from the network: only web and mail links reach the platform.
    openLinksExternally(descLabel);
    // A long description scrolls beside the list instead of growing the window.
    auto* descArea = new QScrollArea;
    descArea->setFrameShape(QFrame::NoFrame);
    descArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    descArea->setWidgetResizable(true);
    descArea->setWidget(descLabel);
    summaryLabel = new QLabel(QStringLiteral(" "));
    // Names from the task file stay text; a refusal's reason wraps in the page's width.
    summaryLabel->setTextFormat(Qt::PlainText);
    summaryLabel->setWordWrap(true);

    auto* grid = new QGridLayout;
    grid->addWidget(componentList, 0, 0);
    grid->addWidget(descArea, 0, 1);
    grid->addWidget(summaryLabel, 1, 0, 1, 2);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);

    titleLabel = new QLabel;
    titleLabel->setWordWrap(true);

    auto* layout = new QVBoxLayout;
    layout->addWidget(titleLabel);
    layout->addLayout(grid);
    frame->setLayout(layout);
}

void CSetupSelPage::connectList(bool on)
{
    if (!componentList)
        return;
    if (!on) {
        disconnect(componentList, nullptr, this, nullptr);
        return;
    }
    connect(componentList, &QTreeWidget::currentItemChanged, this, &CSetupSelPage::currentItemHasChanged);
    connect(componentList, &QTreeWidget::itemChanged, this, &CSetupSelPage::itemHasChanged);
}

bool CSetupSelPage::readSetupTask2(const QDomElement& page, QString listing)
{
    bool ok = true;
    readTaskButtons(page);

    if (frame && titleLabel) {
        bool titleOk = true;
        const QString title = qtx::readXMLString(
            page, QStringLiteral("title"), QStringLiteral("Choose components to install:"), titleOk)
                                  .simplified();
        titleLabel->setText(titleOk ? qtx::getHTMLString(title) : QStringLiteral("XML error"));
        ok = ok && titleOk;
    }
    if (frame && componentList) {
        connectList(false);
        componentList->clear();
        componentList->hoveredItem = nullptr;
    }

    deleteItems();

    const CServerListing files(listing);
    QStringList missingPatterns;
    const QDomNodeList items = page.elementsByTagName(QStringLiteral("item"));
    for (int i = 0; i < items.count(); ++i) {
        const QDomElement item = items.item(i).toElement();
        if (item.isNull())
            continue;
        auto* component = new CCompData;
        const QString refused = component->readItem(item, files, ok);
        for (const CPackage* package : qAsConst(component->packages)) {
            const QString missing = package->missingMessage();
            if (!missing.isEmpty())
                missingPatterns << missing;
        }
        if (!refused.isEmpty()) {
            // Installing it would put its files where nobody asked for them.
            message(frame, MSG_ERROR, QStringLiteral("Setup Error"), refused);
            delete component;
            continue;
        }
        if (frame && componentList) {
            auto* row = new QTreeWidgetItem(componentList);
            row->setTextAlignment(ComponentListWidget::SizeColumn, Qt::AlignRight | Qt::AlignVCenter);
            row->setCheckState(
                ComponentColumn, component->select > CCompData::NotSelected ? Qt::Checked : Qt::Unchecked);
            row->setText(ComponentListWidget::NowColumn, QString());
            row->setText(ComponentListWidget::ActionColumn, QString());
            row->setText(ComponentListWidget::NoneColumn, QString());
            row->setText(ComponentColumn, component->name);
            row->setData(ComponentColumn, Qt::UserRole, components.size());
            row->setText(ComponentListWidget::SizeColumn, getSizeString(component->size));
            component->listItem = row;
        }
        components.append(component);
    }
    if (!missingPatterns.isEmpty())
        message(frame, MSG_ERROR, QStringLiteral("Error"), missingPatternsText(missingPatterns));

    markUnavailable();
    for (CCompData* component : qAsConst(components))
        showAvailability(component);

    // Until a destination is known the list shows the task's own selection and installed marks.
    lastCoreDir.clear();
    lastInstalled.clear();
    for (const CCompData* component : qAsConst(components))
        lastInstalled.append(component->fixed);

    if (frame && componentList)
        connectList(true);
    return ok;
}

// A component without files cannot be installed, and neither can one that names such a component
// in its check_component list while that one is not installed: ticking it would tick the other.
void CSetupSelPage::markUnavailable()
{
    for (CCompData* component : qAsConst(components)) {
        component->unavailable
            = component->filesMissing() ? QStringLiteral("its files are not on the server") : QString();
    }
    for (bool changed = true; changed;) {
        changed = false;
        for (CCompData* component : qAsConst(components)) {
            if (!component->unavailable.isEmpty())
                continue;
            for (const CCompData* other : qAsConst(components)) {
                if (other == component || other->isChoosable()
                    || !component->checkComponent.contains(other->ref))
                    continue;
                component->unavailable
                    = QStringLiteral("it needs %1, which cannot be installed").arg(other->name);
                changed = true;
                break;
            }
        }
    }
    for (CCompData* component : qAsConst(components)) {
        if (!component->isChoosable())
            component->select = CCompData::NotSelected;
    }
}

// A row that cannot be chosen is unticked and greyed, and says why.
void CSetupSelPage::showAvailability(CCompData* component)
{
    QTreeWidgetItem* row = component->listItem;
    if (!row)
        return;
    const Qt::ItemFlags choosing = Qt::ItemIsUserCheckable | Qt::ItemIsEnabled;
    // A long name is cut short in its column; the whole name stays at hand.
    row->setToolTip(ComponentColumn, nameTip(component));
    if (component->isChoosable()) {
        row->setFlags(row->flags() | choosing);
        return;
    }
    if (row->checkState(ComponentColumn) != Qt::Unchecked)
        row->setCheckState(ComponentColumn, Qt::Unchecked);
    row->setFlags(row->flags() & ~choosing);
}

// The component's whole name, and why it cannot be chosen when it cannot; always rich text of
// its own, so that a name from the task file stays text.
QString CSetupSelPage::nameTip(const CCompData* component)
{
    QString tip = component->name;
    if (!component->isChoosable())
        tip += QStringLiteral("\nCannot be installed: ") + component->unavailable + QLatin1Char('.');
    return Qt::convertFromPlainText(tip, Qt::WhiteSpaceNormal);
}

CCompData* CSetupSelPage::componentOfRow(QTreeWidgetItem* item) const
{
    if (!item)
        return nullptr;
    bool isNumber = false;
    const int index = item->data(ComponentColumn, Qt::UserRole).toInt(&isNumber);
    if (!isNumber || index < 0 || index >= components.size())
        return nullptr;
    return components.at(index);
}

void CSetupSelPage::currentItemHasChanged(QTreeWidgetItem* current, QTreeWidgetItem*)
{
    if (!frame || !descLabel)
        return;
    if (!current) {
        descLabel->setText(helpText);
        return;
    }
    const CCompData* component = componentOfRow(current);
    if (!component) {
        descLabel->setText(QStringLiteral("Wrong index!"));
        return;
    }
    QString text = component->desc;
    if (isOfferedAgain(component))
        text += QStringLiteral("<p><i>Its last installation did not complete: it is offered again.</i>");
    if (!component->isChoosable())
        text += QStringLiteral("<p><i>Cannot be installed: %1.</i>")
                    .arg(component->unavailable.toHtmlEscaped());
    descLabel->setText(text);
}

// Checking a component checks those its check_component list names; each of those has its own
// rule applied in turn, so the whole chain follows. A row that is already checked changes nothing.
void CSetupSelPage::checkRow(CCompData* component)
{
    if (component->select != CCompData::Must)
        component->select = CCompData::Selected;
    for (const QString& ref : component->checkComponent) {
        for (CCompData* other : qAsConst(components)) {
            if (other->ref != ref || !other->isChoosable())
                continue;
            if (other->select != CCompData::Must)
                other->select = CCompData::Selected;
            if (other->listItem && other->listItem->checkState(ComponentColumn) != Qt::Checked)
                other->listItem->setCheckState(ComponentColumn, Qt::Checked);
        }
    }
}

bool CSetupSelPage::neededByKeptComponent(const CCompData* component) const
{
    for (const CCompData* other : qAsConst(components)) {
        if (other->fixed && other->select == CCompData::Must
            && other->checkComponent.contains(component->ref))
            return true;
    }
    return false;
}

// Clearing a component clears every component that names it, must and installed ones too.
void CSetupSelPage::uncheckNamers(const CCompData* component)
{
    for (CCompData* other : qAsConst(components)) {
        if (!other->checkComponent.contains(component->ref))
            continue;
        other->select = CCompData::NotSelected;
        if (other->listItem && other->listItem->checkState(ComponentColumn) != Qt::Unchecked)
            other->listItem->setCheckState(ComponentColumn, Qt::Unchecked);
    }
}

void CSetupSelPage::itemHasChanged(QTreeWidgetItem* item, int)
{
    if (!frame || !componentList)
        return;

    // The changes that the rules make come back here through the list's signal. They wait in
    // line instead of nesting, so that a long chain cannot exhaust the stack.
    if (!pendingRows.contains(item)) {
        pendingRows.insert(item);
        rowQueue.append(item);
    }
    if (settling)
        return;
    settling = true;
    // Every rule only checks, only clears, or checks a must component again, so a selection
    // settles long before this; the bound makes sure that a cycle ends whatever the task file says.
    qint64 budget = 64 * (qint64(components.size()) + 1);
    while (!rowQueue.isEmpty() && budget > 0) {
        while (!rowQueue.isEmpty() && budget-- > 0) {
            QTreeWidgetItem* row = rowQueue.takeFirst();
            pendingRows.remove(row);
            applyRule(row);
        }
        showActions();
    }
    rowQueue.clear();
    pendingRows.clear();
    settling = false;
    showSummary();
}

void CSetupSelPage::applyRule(QTreeWidgetItem* item)
{
    CCompData* component = componentOfRow(item);
    if (!component)
        return;
    if (item->checkState(ComponentColumn) != Qt::Unchecked && !component->isChoosable()) {
        // Ticked from outside the page's rules; clearing it runs the rule for a cleared box.
        item->setCheckState(ComponentColumn, Qt::Unchecked);
    } else if (item->checkState(ComponentColumn) != Qt::Unchecked) {
        checkRow(component);
    } else if (component->select < CCompData::Must && neededByKeptComponent(component)) {
        // What an installed component that must stay needs stays too.
        item->setCheckState(ComponentColumn, Qt::Checked);
    } else if (component->select < CCompData::Must) {
        component->select = CCompData::NotSelected;
        uncheckNamers(component);
    } else {
        // A must component cannot be cleared; checking it again runs the rule for a checked box.
        item->setCheckState(ComponentColumn, Qt::Checked);
    }
}

void CSetupSelPage::showActions()
{
    for (const CCompData* component : qAsConst(components)) {
        if (!component->listItem)
            continue;
        QString action;
        if (component->fixed && component->select == CCompData::NotSelected)
            action = QStringLiteral("Remove");
        else if (!component->fixed && component->select != CCompData::NotSelected)
            action = QStringLiteral("Add");
        if (component->listItem->text(ComponentListWidget::ActionColumn) != action)
            component->listItem->setText(ComponentListWidget::ActionColumn, action);
    }
}

void CSetupSelPage::showSummary()
{
    int installCount = 0;
    qint64 installSize = 0;
    int uninstallCount = 0;
    for (const CCompData* component : qAsConst(components)) {
        if (component->isWanted()) {
            ++installCount;
            installSize += component->size;
        } else if (component->fixed && component->select == CCompData::NotSelected) {
            ++uninstallCount;
        }
    }
    QString text
        = QStringLiteral("To install: %1 component(s), ").arg(installCount) + getSizeString(installSize);
    const bool existing = !componentList->isColumnHidden(ComponentListWidget::NowColumn)
        || !componentList->isColumnHidden(ComponentListWidget::ActionColumn);
    if (existing)
        text += QStringLiteral("\nTo uninstall: %1 component(s)").arg(uninstallCount);
    QStringList again;
    for (const CCompData* component : qAsConst(components)) {
        if (component->isWanted() && isOfferedAgain(component))
            again << component->name;
    }
    if (!again.isEmpty())
        text += QStringLiteral("\nInstalled again, as their last installation did not complete: ")
            + again.join(QStringLiteral(", "));
    // Nothing may go that the summary does not name.
    const QString conflict
        = existing ? removalConflict(components, QFileInfo(lastCoreDir).absolutePath()) : QString();
    if (!conflict.isEmpty())
        text += QLatin1Char('\n') + conflict;
    summaryLabel->setText(text);
    enableNextButton(installCount + uninstallCount > 0 && conflict.isEmpty());
}

QVector<bool> CSetupSelPage::installedIn(const QString& coreDir) const
{
    // A component whose unpack did not succeed may have its verify files and not the rest.
    const QStringList unfinished = CUnpackRecord(storedSettings).unfinished(coreDir);
    QVector<bool> installed;
    installed.reserve(components.size());
    for (const CCompData* component : components)
        installed.append(
            !coreDir.isEmpty() && !unfinished.contains(component->ref) && isInstalled(component, coreDir));
    return installed;
}

bool CSetupSelPage::isOfferedAgain(const CCompData* component) const
{
    return !component->fixed && unfinishedRefs.contains(component->ref);
}

bool CSetupSelPage::setInstMode(QString coreDir)
{
    if (!frame || !componentList)
        return false;

    const bool existing = !coreDir.isEmpty();
    componentList->setColumnHidden(ComponentListWidget::NoneColumn, true);
    componentList->setColumnHidden(ComponentListWidget::NowColumn, true);
    componentList->setColumnHidden(ComponentListWidget::ActionColumn, !existing);
    helpText = helpLines.value(existing ? 1 : 0);
    descLabel->setText(helpText);

    // Coming back to the same installation, the user's choices on this page still hold.
    const QVector<bool> installed = installedIn(coreDir);
    // "dest/" and "dest" name the same installation.
    const QString shownDir = existing ? QDir::cleanPath(coreDir) : QString();
    if (shownDir == lastCoreDir && installed == lastInstalled) {
        itemHasChanged(nullptr, 0);
        return false;
    }
    lastCoreDir = shownDir;
    lastInstalled = installed;
    unfinishedRefs = existing ? CUnpackRecord(storedSettings).unfinished(coreDir) : QStringList();

    for (int i = 0; i < components.size(); ++i)
        components.at(i)->fixed = existing && installed.at(i);
    // What an installed component needs is there, whatever the server holds.
    markUnavailable();

    for (int i = 0; i < components.size(); ++i) {
        CCompData* component = components.at(i);
        QTreeWidgetItem* row = component->listItem;
        if (!existing)
            component->select
                = component->isChoosable() ? component->initialSelect : int(CCompData::NotSelected);
        else if (!installed.at(i))
            component->select = isOfferedAgain(component) && component->isChoosable()
                ? int(CCompData::Selected)
                : int(CCompData::NotSelected);
        else
            // Installed, a component that must stay cannot be cleared for removal.
            component->select
                = component->initialSelect == CCompData::Must ? CCompData::Must : CCompData::Selected;
        if (!row)
            continue;
        row->setCheckState(
            ComponentColumn, component->select > CCompData::NotSelected ? Qt::Checked : Qt::Unchecked);
        // An installed component can always be cleared for removal, whatever the server holds.
        showAvailability(component);
        if (existing) {
            auto* now = new QCheckBox;
            now->setChecked(installed.at(i));
            now->setEnabled(false);
            componentList->setItemWidget(row, ComponentListWidget::NowColumn, now);
        }
    }
    return true;
}

QStringList CSetupSelPage::getDependencies()
{
    QStringList names;
    for (const CCompData* component : qAsConst(components)) {
        if (component->select != CCompData::NotSelected)
            names += component->checkDependency;
    }
    return names;
}

QStringList CSetupSelPage::componentsNeeding(const QString& program) const
{
    QStringList names;
    for (const CCompData* component : qAsConst(components)) {
        if (component->select != CCompData::NotSelected && component->checkDependency.contains(program)
            && !names.contains(component->name))
            names += component->name;
    }
    return names;
}

int CSetupSelPage::analyseSelections()
{
    for (CCompData* component : qAsConst(components)) {
        if (component->select == CCompData::NotSelected)
            continue;
        if (component->packages.size() != 1) {
            // Plain text with a name from the task file: markup of itself, so that a name of tags
            // stays text.
            message(frame, MSG_ERROR, QStringLiteral("Setup Error"),
                Qt::convertFromPlainText(QStringLiteral("No download packages are found for '")
                        + component->name + QStringLiteral("' (setup misconfiguration)."),
                    Qt::WhiteSpaceNormal),
                QMessageBox::Ok);
            return -1;
        }
        if (!component->isChoosable()) {
            message(frame, MSG_ERROR, QStringLiteral("Setup Error"),
                QStringLiteral("'%1' cannot be installed: %2.")
                    .arg(component->name.toHtmlEscaped(), component->unavailable.toHtmlEscaped()),
                QMessageBox::Ok);
            return -1;
        }
        component->package = component->packages.first();
    }
    return 0;
}

int CSetupSelPage::downloadCount()
{
    int count = 0;
    for (const CCompData* component : qAsConst(components)) {
        if (component->isWanted())
            ++count;
    }
    return count;
}

void CSetupSelPage::deleteItems()
{
    qDeleteAll(components);
    components.clear();
}
