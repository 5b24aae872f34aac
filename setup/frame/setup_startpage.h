#pragma once

#include "frame/setup_page.h"

class QLabel;

// The first page of every run: logo and welcome text while the task file is fetched, and the
// notice that the server could not be reached.
class CSetupStartPage : public CSetupPage {
    Q_OBJECT
public:
    CSetupStartPage(int* runMode, QObject* parent);

    void setupPage() override;
    int pageID() override;
    void downloadFailed() override;

    QLabel* logoLabel = nullptr;
    QLabel* textLabel = nullptr;
    QLabel* serverLabel = nullptr;
};

// The welcome text of the start page, maker block included.
QString startPageText();
