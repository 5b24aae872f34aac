#pragma once

#include <QString>

class QProgressBar;
class QTreeWidgetItem;

// One update record of a catalogue.
class CUpdateItem {
public:
    CUpdateItem();
    virtual ~CUpdateItem();

    // Copies everything but the row pointers and the check mark.
    void Copy(CUpdateItem* other);
    // Swaps the package triple with the restore triple.
    void Inverse();

    QString id;
    QString date;
    QString description;
    QString message;
    bool onhold = false;
    bool blocking = false;
    int action = 0;
    QString checksum;
    // Sizes are 64-bit so that packages of 2 GiB and more do not overflow.
    qint64 size = 0;
    qint64 fullsize = 0;
    QString rchecksum;
    qint64 rsize = 0;
    qint64 rfullsize = 0;
    QTreeWidgetItem* downloadItem = nullptr;
    QProgressBar* progressBar = nullptr;
    bool checked = false;
};
