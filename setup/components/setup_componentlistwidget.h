#pragma once

#include <QTreeWidget>

class QFocusEvent;
class QKeyEvent;
class QMouseEvent;

// The selection page's list of components. Moving the mouse over it reports the row under
// the mouse as the current item, so that the page can show that component's description.
class ComponentListWidget : public QTreeWidget {
    Q_OBJECT

public:
    enum Column : int {
        NowColumn = 0, // installed in the existing installation (a disabled check box)
        ActionColumn = 1, // "Add", "Remove" or empty
        NoneColumn = 2, // always empty
        ComponentColumn = 3, // check box, name, index into the page's components (Qt::UserRole)
        SizeColumn = 4, // full size
        ColumnCount = 5
    };

    explicit ComponentListWidget(QWidget* parent = nullptr);

    // The row under the mouse at the last move. Only compared and passed on, never dereferenced:
    // the list may have been cleared since.
    QTreeWidgetItem* hoveredItem = nullptr;

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    // Space ticks the component under the cursor, which stays in the component column.
    void keyPressEvent(QKeyEvent* event) override;
    // The focus that comes to the list stands on the component column, where Space ticks.
    void focusInEvent(QFocusEvent* event) override;

private:
    Q_DISABLE_COPY(ComponentListWidget)
};
