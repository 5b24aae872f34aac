#pragma once

#include <QDialog>
#include <QStringList>

class QLabel;
class QPushButton;
class QTableWidget;

// "Delete Directories and Files": the paths an installation run must delete, checked and locked,
// and those it may delete, which the user may check. The caller reads the choice after exec().
class CSetupDirDelDialog : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY(CSetupDirDelDialog)

public:
    explicit CSetupDirDelDialog(QWidget* parent);

    // fresh: no component is installed yet, so older versions may be replaced or deleted.
    void setupDialog(bool fresh);
    void lookup(QStringList* mustDelete, QStringList* mayDelete);
    // The paths of the checked rows, in table order.
    QStringList getDirDelList() const;

    // True until Continue is pressed.
    bool cancelled = true;

private slots:
    void deleteClicked();
    void doNotDeleteClicked();
    // Says how many of the listed paths the ticks delete.
    void showCount();

private:
    void fitToScreen(const QSize& wholeTable);

    QStringList paths;
    QTableWidget* table = nullptr;
    QLabel* countLabel = nullptr;
    QPushButton* continueButton = nullptr;
    QPushButton* cancelButton = nullptr;
};
