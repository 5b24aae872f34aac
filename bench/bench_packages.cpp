// Drives the package writer and applier for bench/packages.sh and prints the peak
// resident memory and the time of the work.
//   bench_packages write OUT_DIR ID TREE
//   bench_packages apply PACKAGE_DIR ID BASE_DIR

#include "engine/setup_restoredir.h"
#include "engine/setup_updatedata.h"
#include "engine/setup_updateitem.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>

#include <cstdio>
#include <sys/resource.h>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() != 4 || (args.at(0) != "write" && args.at(0) != "apply")) {
        fprintf(stderr, "usage: bench_packages write OUT_DIR ID TREE | apply PACKAGE_DIR ID BASE_DIR\n");
        return 2;
    }
    QElapsedTimer timer;
    timer.start();
    CUpdateData catalogue;
    QString error = catalogue.readUpdates(QDir(args.at(1)).filePath(catalogue.fileName));
    if (error.isEmpty() && args.at(0) == "write") {
        error = catalogue.makeUpdateBundle(args.at(1), args.at(2), false, false, "2025-04-23", "benchmark",
            {"/"}, {args.at(3)}, {}, {}, {}, {}, {}, {}, {}, {}, QString(), false);
    } else if (error.isEmpty()) {
        const CUpdateItem* item = catalogue.findUpdate(args.at(2));
        const QString base = restoredir::withSlash(args.at(3));
        error = item ? catalogue.applyUpdate(
                    args.at(2), item->checksum, args.at(1), base, nullptr, QString(), false, false)
                     : QStringLiteral("no record of update %1").arg(args.at(2));
    }
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    // The work alone, without the start of the process (loading the Qt libraries), which a
    // running program has behind it when it applies an update.
    printf("peak_rss_kib %ld seconds %.3f\n", usage.ru_maxrss, timer.nsecsElapsed() / 1e9);
    if (!error.isEmpty()) {
        fprintf(stderr, "bench_packages: %s\n", qPrintable(error));
        return 1;
    }
    return 0;
}
