// Drives an update run of the update list and update pages without a window, for
// bench/update.sh, and prints the peak resident memory of the run.
//   bench_update apply INSTALL_DIR CATALOGUE     installs every new update of the catalogue
//   bench_update rollback INSTALL_DIR CATALOGUE  removes the newest installed update
// INSTALL_DIR is the "morv-9" directory; the packages lie in its "restore/tmp".

#include "engine/setup_restoredir.h"
#include "engine/setup_updatedata.h"
#include "engine/setup_updateitem.h"
#include "frame/setup_page.h"
#include "updates/setup_ulistpage.h"
#include "updates/setup_updatepage.h"

#include <QCoreApplication>
#include <QFile>
#include <QTimer>

#include <cstdio>
#include <sys/resource.h>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() != 3 || (args.at(0) != "apply" && args.at(0) != "rollback")) {
        fprintf(stderr, "usage: bench_update apply|rollback INSTALL_DIR CATALOGUE\n");
        return 2;
    }
    QFile catalogue(args.at(2));
    if (!catalogue.open(QIODevice::ReadOnly)) {
        fprintf(stderr, "bench_update: cannot read %s\n", qPrintable(args.at(2)));
        return 1;
    }
    const QString setupDir = args.at(1) + QStringLiteral("/");
    const QString restoreDir = restoredir::restoreDirOf(setupDir);

    int runMode = RUN_CHECK_ACTIVE;
    CSetupUListPage list(&runMode, nullptr);
    list.setupPage();
    list.setClientDirs(setupDir, restoreDir);
    if (list.setupUpdates(QString::fromUtf8(catalogue.readAll()), true) != CSetupUListPage::SetupReady) {
        fprintf(stderr, "bench_update: %s\n", qPrintable(list.errorText));
        return 1;
    }
    if (args.at(0) == QLatin1String("apply")) {
        list.selectAll();
    } else {
        const int newest = list.restoreCatalogue->n_updates() - 1;
        if (newest < 0 || newest >= list.serverCatalogue->n_updates()) {
            fprintf(stderr, "bench_update: nothing to roll back\n");
            return 1;
        }
        list.serverCatalogue->items.at(newest)->action = restoredir::ActionRemoveLocal;
    }
    list.dataMissing();

    CSetupUpdatePage page(&runMode, nullptr);
    page.setupPage();
    page.setRestoreDirectory(restoreDir);
    page.setSetupDirectory(setupDir);
    page.serverCatalogue = list.serverCatalogue;
    page.restoreCatalogue = list.restoreCatalogue;
    page.setTmpDirectory(list.getUpdateTmpDir());
    QObject::connect(&page, &CSetupUpdatePage::updateHasFinished, &app, &QCoreApplication::quit);
    QTimer::singleShot(0, &page, [&page] { page.startUpdate(nullptr); });
    app.exec();

    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    printf("peak_rss_kib %ld\n", usage.ru_maxrss);
    return page.runErrors ? 1 : 0;
}
