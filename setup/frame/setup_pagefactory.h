#pragma once

#include <QString>
#include <QVector>

class CSetupPage;
class CSetupWindow;
class QDomElement;

// How the window makes the page of each task file template: adding a page kind is one entry of
// the table in the source file.
class CSetupPageFactory
{
public:
    struct Kind
    {
        const char* templateName;
        // Makes the page (run mode pointer, no parent) and sets the window's pointer of its kind.
        CSetupPage* (*make)(CSetupWindow& window);
        // Reads the page element once the page is set up, with the hand-overs that go with it.
        void (*read)(CSetupWindow& window, const QDomElement& element);
        // Connects the page's own signals besides buttonsChanged(); null when there are none.
        void (*connect)(CSetupWindow& window);
    };

    // The templates, in the order in which they are tested.
    static const QVector<Kind>& kinds();
    // The kind of a template (exact, case-sensitive); null for one that makes no page.
    static const Kind* find(const QString& templateName);
};
