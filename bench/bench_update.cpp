// Drives an update run without pages or a window, for bench/update.sh, and prints the peak
// resident memory of the run.
//   bench_update apply INSTALL_DIR CATALOGUE     installs every new update of the catalogue
//   bench_update rollback INSTALL_DIR CATALOGUE  removes the newest installed update
// INSTALL_DIR is the "morv-9" directory; the packages lie in its "restore/tmp".

#include "engine/setup_restoredir.h"
#include "engine/setup_updatedata.h"
#include "engine/setup_updateitem.h"
#include "frame/setup_message.h"
#include "updates/setup_updaterun.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <sys/resource.h>

namespace {

// Boxes become console lines, as in the automatic update; there is no log view.
class ConsoleSink : public CUpdateRun::Sink {
public:
    void tell(MSG_TYPE kind, const QString& title, const QString& text) override
    {
        message1(nullptr, kind, RUN_AUTO, title, text);
    }
    void logText(const QString&) override { }
    bool hasWindow() const override { return false; }
};

}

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
    const QString restoreDir = restoredir::withSlash(restoredir::restoreDirOf(setupDir));

    CUpdateData server;
    QString error = server.getUpdates(QString::fromUtf8(catalogue.readAll()));
    CUpdateData installed;
    installed.fileName = restoredir::catalogueName;
    installed.ext = restoredir::restoreExt;
    if (error.isEmpty()) {
        const QString path = restoredir::cataloguePath(restoreDir);
        error = QFileInfo::exists(path) ? installed.readUpdates(path)
                                        : installed.initUpdateDir(QString(), restoreDir, false);
    }
    if (!error.isEmpty()) {
        fprintf(stderr, "bench_update: %s\n", qPrintable(error));
        return 1;
    }

    ConsoleSink sink;
    CUpdateRun run(&server, &installed, setupDir, restoreDir,
        restoredir::withSlash(restoredir::joined(restoreDir, restoredir::tmpDirName)), false, sink);
    error = run.findBaseDir();
    if (error.isEmpty() && args.at(0) == QLatin1String("apply")) {
        for (CUpdateItem* record : qAsConst(server.items)) {
            if (error.isEmpty() && !installed.findUpdate(record->id))
                error = run.installOne(record);
        }
    } else if (error.isEmpty()) {
        if (installed.items.isEmpty()) {
            fprintf(stderr, "bench_update: nothing to roll back\n");
            return 1;
        }
        error = run.removeOne(installed.items.last());
    }
    if (!error.isEmpty())
        fprintf(stderr, "bench_update: %s\n", qPrintable(error));

    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    printf("peak_rss_kib %ld\n", usage.ru_maxrss);
    return error.isEmpty() ? 0 : 1;
}
