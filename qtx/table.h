#pragma once

#include <QString>
#include <QTableWidget>

class QKeyEvent;

namespace qtx {

// A table that selects whole rows and copies the selected cells, with their column and
// row headers, as tab-separated text on the platform's Copy key.
class Table : public QTableWidget {
    Q_OBJECT
    Q_DISABLE_COPY(Table)

public:
    // A font size above 0 sets the table's font size in points; 0 or less keeps the style.
    explicit Table(QWidget* parent = nullptr, int fontSize = 0);

    void copyToClipboard();
    // Empty when nothing is selected.
    QString clipboardText() const;

signals:
    // Declared for owners; the table never emits it itself.
    void selection_changed(bool has_selection);

public slots:
    // Fixes the width, the height or both to the size of the content; a limited dimension
    // stays free with its scroll bar as needed.
    void setFullSize(bool limitWidth = false, bool limitHeight = false);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

} // namespace qtx
