// Times the component model on large inputs:
//   bench_components listing <listing file> <task file>   reads every item of the task against the listing
//   bench_components check <directory> <listing file>    the intact-file check of every listed file
// Each prints one line "<what> <milliseconds> ms <count>".
#include "components/setup_compdata.h"
#include "components/setup_datachunk.h"
#include "components/setup_package.h"
#include "components/setup_serverlisting.h"

#include <QCoreApplication>
#include <QDomDocument>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>
#include <sys/resource.h>

namespace {

QByteArray readAll(const char* path)
{
    QFile file(QString::fromLocal8Bit(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

int listing(const char* listingPath, const char* taskPath)
{
    const QByteArray listingBytes = readAll(listingPath);
    QDomDocument task;
    if (!task.setContent(readAll(taskPath)))
        return 2;
    QElapsedTimer clock;
    clock.start();
    const CServerListing parsed(CServerListing::textOf(listingBytes));
    const QDomNodeList items = task.elementsByTagName(QStringLiteral("item"));
    qint64 chunks = 0;
    for (int i = 0; i < items.count(); ++i) {
        CCompData component;
        bool ok = true;
        component.readItem(items.item(i).toElement(), parsed, ok);
        for (const CPackage* package : component.packages)
            chunks += package->chunks.size();
    }
    // The whole process at its peak, the listing's text and the task's document included.
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    std::printf("listing %lld ms %lld peak_rss_kib %ld\n", static_cast<long long>(clock.elapsed()),
        static_cast<long long>(chunks), usage.ru_maxrss);
    return 0;
}

int check(const char* directory, const char* listingPath)
{
    const CServerListing parsed(CServerListing::textOf(readAll(listingPath)));
    QString dir = QString::fromLocal8Bit(directory);
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    QElapsedTimer clock;
    clock.start();
    int differing = 0;
    for (const CServerListing::Entry& entry : parsed.entries()) {
        if (CDataChunk(entry.name, entry.md5, entry.size).differ(dir))
            ++differing;
    }
    std::printf("check %lld ms %d\n", static_cast<long long>(clock.elapsed()), differing);
    return differing == 0 ? 0 : 3;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    if (argc == 4 && qstrcmp(argv[1], "listing") == 0)
        return listing(argv[2], argv[3]);
    if (argc == 4 && qstrcmp(argv[1], "check") == 0)
        return check(argv[2], argv[3]);
    std::fprintf(stderr, "usage: %s listing <listing> <task> | check <directory> <listing>\n", argv[0]);
    return 1;
}
