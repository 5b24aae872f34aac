#include "components/setup_dirdeldialog.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// Room kept free around the dialog on its screen for the window manager's title bar and frame,
// which are not part of the dialog's own size.
const int windowFrameRoom = 64;
// Rows the list shows at the least when the screen cannot show them all; the rest scroll.
const int leastRowsShown = 4;
const QSize leastDialogSize(500, 350);

} // namespace

CSetupDirDelDialog::CSetupDirDelDialog(QWidget* parent)
    : QDialog(parent)
{
    setModal(true);
    setMinimumSize(leastDialogSize);
    setWindowTitle(QStringLiteral("Delete Directories and Files"));
}

void CSetupDirDelDialog::setupDialog(bool fresh)
{
    cancelled = true;
    auto* layout = new QVBoxLayout(this);
    auto* text = new QLabel(
        fresh ? QStringLiteral(
            "Your computer seems to have previous installations of the software you are about to install.\n\n"
            "Any directories containing current versions of the software will be replaced. "
            "Optionally, any directories containing older versions of the software can be deleted.")
              : QStringLiteral("Uninstallation of some components was requested.\n\n"
                               "The following files and directories will be deleted."));
    text->setWordWrap(true);
    layout->addWidget(text, 0);

    table = new QTableWidget(this);
    table->setSelectionMode(QAbstractItemView::NoSelection);
    // A path is shown, never changed: what is deleted is what the dialog was given.
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // One stop for the whole list; Tab goes on to the buttons.
    table->setTabKeyNavigation(false);
    layout->addWidget(table, 100);

    auto* row = new QHBoxLayout;
    countLabel = new QLabel;
    continueButton = new QPushButton(QStringLiteral("Continue"));
    cancelButton = new QPushButton(QStringLiteral("Cancel"));
    continueButton->setDefault(true);
    row->addWidget(countLabel, 0);
    row->addStretch(100);
    row->addWidget(continueButton, 1);
    row->addWidget(cancelButton, 1);
    layout->addLayout(row, 1);

    connect(continueButton, &QPushButton::clicked, this, &CSetupDirDelDialog::deleteClicked);
    connect(cancelButton, &QPushButton::clicked, this, &CSetupDirDelDialog::doNotDeleteClicked);
    connect(table, &QTableWidget::itemChanged, this, &CSetupDirDelDialog::showCount);
    // Space ticks the box of the current row, wherever in the row the focus mark stands.
    connect(table, &QTableWidget::currentCellChanged, this, [this](int row, int column) {
        const QTableWidgetItem* box = row >= 0 ? table->item(row, 0) : nullptr;
        if (column != 0 && box && (box->flags() & Qt::ItemIsUserCheckable))
            table->setCurrentCell(row, 0);
    });
}

void CSetupDirDelDialog::showCount()
{
    countLabel->setText(QStringLiteral("%1 of the %2 listed paths will be deleted.")
                            .arg(getDirDelList().size())
                            .arg(paths.size()));
}

void CSetupDirDelDialog::lookup(QStringList* mustDelete, QStringList* mayDelete)
{
    paths = *mustDelete + *mayDelete;
    table->clear();
    table->horizontalHeader()->hide();
    table->verticalHeader()->hide();
    table->setShowGrid(false);
    table->setColumnCount(2);
    table->setRowCount(paths.size());
    for (int i = 0; i < paths.size(); ++i) {
        auto* box = new QTableWidgetItem;
        if (i < mustDelete->size()) {
            box->setCheckState(Qt::Checked);
            box->setFlags(Qt::NoItemFlags);
        } else {
            box->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
            box->setCheckState(Qt::Unchecked);
        }
        table->setItem(i, 0, box);
        auto* path = new QTableWidgetItem(paths.at(i));
        path->setFlags(Qt::ItemIsEnabled);
        path->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        table->setItem(i, 1, path);
    }
    table->setColumnWidth(0, 0);
    table->resizeColumnsToContents();
    table->resizeRowsToContents();
    table->horizontalHeader()->resizeSections(QHeaderView::ResizeToContents);
    table->verticalHeader()->resizeSections(QHeaderView::ResizeToContents);
    // The box column holds the box alone: sized to its contents it keeps room for a text that is
    // never there, an empty cell between each box and its path.
    QStyleOptionViewItem option;
    option.initFrom(table);
    option.features = QStyleOptionViewItem::HasCheckIndicator;
    option.rect = QRect(0, 0, table->columnWidth(0), paths.isEmpty() ? 20 : table->rowHeight(0));
    const QRect box = table->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, table);
    const int margin = table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, table) + 1;
    // The header's least section width is wider than a box.
    table->horizontalHeader()->setMinimumSectionSize(0);
    table->setColumnWidth(0, box.right() + 1 + margin);

    int width = table->verticalHeader()->width() + 4;
    for (int c = 0; c < table->columnCount(); ++c)
        width += table->columnWidth(c);
    int height = table->horizontalHeader()->height() + 4;
    for (int r = 0; r < table->rowCount(); ++r)
        height += table->rowHeight(r);
    showCount();
    fitToScreen(QSize(width, height));
    // The list takes the focus first, at the first row the user may tick.
    if (mustDelete->size() < paths.size())
        table->setCurrentCell(mustDelete->size(), 0);
    else if (!paths.isEmpty())
        table->setCurrentCell(0, 1);
    table->setFocus();
}

// As large as the whole list, as far as the screen allows: a longer list scrolls inside the table,
// and the explanation, the count and the buttons stay in sight.
void CSetupDirDelDialog::fitToScreen(const QSize& wholeTable)
{
    // A second filling starts again from the least size.
    setMinimumSize(leastDialogSize);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    table->setMinimumSize(wholeTable);
    QSize natural = sizeHint();
    if (layout()->hasHeightForWidth())
        natural.setHeight(layout()->totalHeightForWidth(natural.width()));
    natural = natural.expandedTo(minimumSize());

    QScreen* shownOn = parentWidget() ? parentWidget()->screen() : screen();
    const QSize room
        = shownOn ? shownOn->availableGeometry().size() - QSize(windowFrameRoom, windowFrameRoom) : natural;
    const int leastTableHeight = table->horizontalHeader()->height() + 4
        + leastRowsShown * (table->rowCount() > 0 ? table->rowHeight(0) : 0);
    table->setMinimumSize(
        qMin(wholeTable.width(), room.width() / 2), qMin(wholeTable.height(), leastTableHeight));
    setFixedSize(natural.boundedTo(room).expandedTo(minimumSizeHint()));
}

QStringList CSetupDirDelDialog::getDirDelList() const
{
    QStringList checked;
    if (!table)
        return checked;
    // From the paths given, never from the text a cell shows.
    for (int r = 0; r < table->rowCount() && r < paths.size(); ++r) {
        const QTableWidgetItem* box = table->item(r, 0);
        if (box && box->checkState() != Qt::Unchecked)
            checked << paths.at(r);
    }
    return checked;
}

void CSetupDirDelDialog::deleteClicked()
{
    cancelled = false;
    hide();
}

void CSetupDirDelDialog::doNotDeleteClicked()
{
    for (int r = 0; r < table->rowCount(); ++r) {
        if (QTableWidgetItem* box = table->item(r, 0))
            box->setCheckState(Qt::Unchecked);
    }
    cancelled = true;
    hide();
}
