// The server file listing and a component's packages matched against it.
#include "components/setup_compdata.h"
#include "components/setup_serverlisting.h"

#include <QCoreApplication>
#include <QDomDocument>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_listing";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static QDomDocument task;
    static QDomElement item;
    // The item is parsed once, on the first input, and then reused by every later run.
    if (item.isNull()) {
        task.setContent(QStringLiteral(
            "<item><name>Core</name><ref>core</ref><select>1</select>"
            "<package ref=\"p\"><name_pattern>core-</name_pattern><name_pattern>lib/</name_pattern></package>"
            "</item>"));
        item = task.documentElement();
    }

    const CServerListing listing(
        CServerListing::textOf(QByteArray(reinterpret_cast<const char*>(data), int(size))));
    for (const CServerListing::Entry& entry : listing.entries())
        listing.matching(entry.name.left(3));
    CCompData component;
    bool ok = true;
    // The fixed component, with its two name patterns, is read against the listing built from the
    // input; ok starts true before readItem gets it.
    component.readItem(item, listing, ok);
    return 0;
}
