#pragma once

#include <QString>

#include "frame/setup_page.h"

class QDomElement;
class QLabel;

// The task file's title page: the logo and two labels filled from its "lhs" and "rhs" children,
// and the "expired" flag that the check modes report.
class CSetupTitlePage : public CSetupPage {
    Q_OBJECT
public:
    CSetupTitlePage(int* runMode, QString oskey, QObject* parent);

    void setupPage() override;
    int pageID() override;
    bool readSetupTask(const QDomElement& page) override;

    QLabel* leftLabel = nullptr;
    QLabel* rightLabel = nullptr;
    bool expired = false;
    QString oskey;
};

// Fills one label from the named child of the page element: text with "__VERSION__" and brace
// markup resolved, or an image from the "data" directory beside the program.
void setLabel(QLabel* label, const QDomElement& page, QString child, QString attribute, QString oskey);

// The words that replace "__VERSION__" for the given platform key.
QString versionText(const QString& oskey);
