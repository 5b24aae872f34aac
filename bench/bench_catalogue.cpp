// Records updates one by one in a restore catalogue, as a run of many updates does, for
// bench/catalogue.sh: after each record "restores.xml" is written whole (synced, as every step
// of a run writes it). Prints the time of each kind of step and the peak resident memory.
//   bench_catalogue DIR UPDATES
// Beside the writes, the text of the catalogue is also built the way it used to be, as a DOM
// printed with an indent of one blank, so that both ways meet the same load in one run.

#include "engine/setup_restoredir.h"
#include "engine/setup_updatedata.h"
#include "engine/setup_updateitem.h"
#include "qtx/xmlhelpers.h"

#include <QCoreApplication>
#include <QDir>
#include <QDomDocument>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <vector>

namespace {

QString domText(const CUpdateData& catalogue)
{
    QDomDocument doc;
    QDomElement root = qtx::addXMLElement(doc, QStringLiteral("updates"));
    qtx::addXMLString(doc, root, QStringLiteral("version"), catalogue.version);
    for (const CUpdateItem* item : catalogue.items) {
        QDomElement update = qtx::addXMLElement(doc, root, QStringLiteral("update"));
        qtx::addXMLString(doc, update, QStringLiteral("id"), item->id);
        qtx::addXMLBoolean(doc, update, QStringLiteral("onhold"), item->onhold);
        qtx::addXMLBoolean(doc, update, QStringLiteral("blocking"), item->blocking);
        qtx::addXMLString(doc, update, QStringLiteral("date"), item->date);
        qtx::addXMLString(doc, update, QStringLiteral("description"), item->description);
        qtx::addXMLString(doc, update, QStringLiteral("message"), item->message);
        qtx::addXMLString(doc, update, QStringLiteral("checksum"), item->checksum);
        qtx::addXMLString(doc, update, QStringLiteral("size"), QString::number(item->size));
        qtx::addXMLString(doc, update, QStringLiteral("fullsize"), QString::number(item->fullsize));
        qtx::addXMLString(doc, update, QStringLiteral("rchecksum"), item->rchecksum);
        qtx::addXMLString(doc, update, QStringLiteral("rsize"), QString::number(item->rsize));
        qtx::addXMLString(doc, update, QStringLiteral("rfullsize"), QString::number(item->rfullsize));
    }
    return doc.toString(1);
}

double milliseconds(QElapsedTimer& timer)
{
    return timer.nsecsElapsed() / 1e6;
}

// median [min-max] of the steps from first to last
QByteArray spread(std::vector<double> steps, size_t first, size_t last)
{
    std::vector<double> part(steps.begin() + long(first), steps.begin() + long(last));
    std::sort(part.begin(), part.end());
    return QByteArray::number(part[part.size() / 2], 'f', 3) + " [" + QByteArray::number(part.front(), 'f', 3)
        + "-" + QByteArray::number(part.back(), 'f', 3) + "] ms";
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const int updates = args.size() == 2 ? args.at(1).toInt() : 0;
    if (updates < 10) {
        fprintf(stderr, "usage: bench_catalogue DIR UPDATES (at least 10)\n");
        return 2;
    }
    const QString path = QDir(args.at(0)).filePath(restoredir::catalogueName);
    CUpdateData catalogue;
    std::vector<double> writes;
    std::vector<double> texts;
    std::vector<double> domTexts;
    QElapsedTimer total;
    total.start();
    double writing = 0;
    for (int i = 1; i <= updates; ++i) {
        auto item = new CUpdateItem;
        item->id = QStringLiteral("%1").arg(i, 5, 10, QLatin1Char('0'));
        item->date = QStringLiteral("2025-04-23");
        item->description = QStringLiteral("Update %1 of the solver & its {b}libraries{/b} <x86-64>").arg(i);
        item->message = i % 10 ? QString() : QStringLiteral("{i}Restart{/i} the suite after this update.");
        item->checksum = QStringLiteral("0123456789ABCDEF0123456789ABCDEF");
        item->size = 1000 + i;
        item->fullsize = 100000 + i;
        catalogue.items.append(item);

        QElapsedTimer timer;
        timer.start();
        const QString error = catalogue.writeUpdates(path);
        writes.push_back(milliseconds(timer));
        writing += writes.back();
        if (!error.isEmpty()) {
            fprintf(stderr, "bench_catalogue: %s\n", qPrintable(error));
            return 1;
        }
        timer.restart();
        const QString text = catalogue.getXML();
        texts.push_back(milliseconds(timer));
        timer.restart();
        const QString dom = domText(catalogue);
        domTexts.push_back(milliseconds(timer));
        if (dom != text) {
            fprintf(stderr, "bench_catalogue: the text differs from the DOM's at %d records\n", i);
            return 1;
        }
    }
    const size_t n = size_t(updates);
    const size_t tenth = n / 10;
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    printf("updates %d writes %.3f s\n", updates, writing / 1000);
    printf("write, first tenth %s, last tenth %s\n", spread(writes, 0, tenth).constData(),
        spread(writes, n - tenth, n).constData());
    printf("text, first tenth %s, last tenth %s\n", spread(texts, 0, tenth).constData(),
        spread(texts, n - tenth, n).constData());
    printf("DOM text, first tenth %s, last tenth %s\n", spread(domTexts, 0, tenth).constData(),
        spread(domTexts, n - tenth, n).constData());
    printf("peak_rss_kib %ld\n", usage.ru_maxrss);
    return 0;
}
