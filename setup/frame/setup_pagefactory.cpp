/*
 * Holds the single table of page kinds, built once on first use, and finds a kind by template name
 * with a linear scan in table order.
 */
#include "setup_pagefactory.h"

#include "frame/setup_titlepage.h"
#include "frame/setup_window.h"

#include <QDomElement>

const QVector<CSetupPageFactory::Kind>& CSetupPageFactory::kinds()
{
    static const QVector<Kind> table = {
        {"title",
         [](CSetupWindow& w) -> CSetupPage* {
             // The title page also takes the window's oskey, and the stored pointer is what the
             // read entry uses.
             w.titlePage = new CSetupTitlePage(&w.runMode, w.oskey, nullptr);
             return w.titlePage;
         },
         [](CSetupWindow& w, const QDomElement& element) { w.titlePage->readSetupTask(element); },
         nullptr},
    };
    return table;
}

const CSetupPageFactory::Kind* CSetupPageFactory::find(const QString& templateName)
{
    for (const Kind& kind : kinds()) {
        if (templateName == QLatin1String(kind.templateName))
            return &kind;
    }
    return nullptr;
}
