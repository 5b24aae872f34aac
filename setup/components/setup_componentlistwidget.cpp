#include "components/setup_componentlistwidget.h"

#include <QFocusEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStringList>

ComponentListWidget::ComponentListWidget(QWidget* parent)
    : QTreeWidget(parent)
{
    setColumnCount(ColumnCount);
    setHeaderLabels({QStringLiteral("Now"), QStringLiteral("Action"), QStringLiteral("None"),
        QStringLiteral("Component"), QStringLiteral("Full size")});
    setSelectionMode(QAbstractItemView::NoSelection);
    setIndentation(0);
    setItemsExpandable(true);
    viewport()->setMouseTracking(true);
    // The focus mark covers the whole row: the first shown column may be the empty "Action".
    setAllColumnsShowFocus(true);

    QHeaderView* head = header();
    head->setStretchLastSection(false);
    // The "Now" column is 0 wide; the style's minimum section size would widen it.
    head->setMinimumSectionSize(0);
    head->setSectionResizeMode(NowColumn, QHeaderView::Fixed);
    head->resizeSection(NowColumn, 0);
    head->setSectionResizeMode(ActionColumn, QHeaderView::Fixed);
    head->setSectionResizeMode(NoneColumn, QHeaderView::ResizeToContents);
    head->setSectionResizeMode(ComponentColumn, QHeaderView::Stretch);
    head->setSectionResizeMode(SizeColumn, QHeaderView::ResizeToContents);

    // The widest text the "Action" column shows fixes its width.
    auto* sample = new QTreeWidgetItem(this);
    sample->setText(ActionColumn, QStringLiteral("Remove"));
    head->resizeSection(ActionColumn, sizeHintForColumn(ActionColumn));
    clear();
}

void ComponentListWidget::mouseMoveEvent(QMouseEvent* event)
{
    QTreeWidgetItem* previous = hoveredItem;
    hoveredItem = itemAt(event->pos());
    if (hoveredItem != previous)
        emit currentItemChanged(hoveredItem, previous);
}

void ComponentListWidget::keyPressEvent(QKeyEvent* event)
{
    const bool toggle = (event->key() == Qt::Key_Space || event->key() == Qt::Key_Select)
        && event->modifiers() == Qt::NoModifier;
    QTreeWidgetItem* item = currentItem();
    if (toggle && item) {
        // The cursor may stand in the hidden first column; the check box is the component column's.
        if ((item->flags() & Qt::ItemIsUserCheckable) && (item->flags() & Qt::ItemIsEnabled))
            item->setCheckState(ComponentColumn,
                item->checkState(ComponentColumn) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
        event->accept();
        return;
    }
    QTreeWidget::keyPressEvent(event);
    item = currentItem();
    if (item && currentColumn() != ComponentColumn)
        setCurrentItem(item, ComponentColumn);
}

void ComponentListWidget::focusInEvent(QFocusEvent* event)
{
    QTreeWidget::focusInEvent(event);
    QTreeWidgetItem* item = currentItem();
    if (item && currentColumn() != ComponentColumn)
        setCurrentItem(item, ComponentColumn);
}
