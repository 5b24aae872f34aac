// The task file as the window takes it from a download: the XML guard, the page check, the
// preprocessing of graphical setup, the fetch names and the title page's reader.
#include "app/setup_window.h"
#include "frame/setup_taskpreproc.h"
#include "frame/setup_titlepage.h"
#include "qtx/xmlhelpers.h"

#include <QCoreApplication>
#include <QDomDocument>
#include <QDomNodeList>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_taskfile";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);

    QDomDocument task;
    if (!qtx::setXMLContent(task, QByteArray(reinterpret_cast<const char*>(data), int(size))))
        return 0;
    if (task.elementsByTagName(QStringLiteral("page")).isEmpty())
        return 0;
    taskPreProc(false, QStringLiteral("osx64"), task);

    const QDomNodeList fetches = task.elementsByTagName(QStringLiteral("fetch"));
    for (int i = 0; i < fetches.count(); ++i)
        CSetupWindow::checkFetchName(fetches.item(i).firstChild().nodeValue().trimmed());

    int runMode = 2;
    CSetupTitlePage title(&runMode, QStringLiteral("osx64"), nullptr);
    title.setupPage();
    const QDomNodeList pages = task.elementsByTagName(QStringLiteral("page"));
    for (int i = 0; i < pages.count(); ++i)
        title.readSetupTask(pages.item(i).toElement());
    return 0;
}
