#pragma once

// An installation with a restore directory, a "server" directory of update packages (and, for
// server-restore mode, their restore packages) made by the package writer, and the update list
// and update pages driven over it as the window drives them.

#include "common/engine/packagetestutil.h"
#include "common/testfiles.h"
#include "common/updates/updatetestutil.h"

#include "engine/setup_updatedata.h"
#include "engine/setup_updateitem.h"
#include "updates/setup_ulistpage.h"
#include "updates/setup_updatepage.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMap>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextEdit>

namespace updatetest {

struct Change {
    // Package path below the base directory, e.g. "morv-9/share/doc", and its new content.
    QMap<QString, QByteArray> files;
    QStringList removals;
};

class Installation {
public:
    Installation()
        : base(dir.path() + "/base/")
        , m(base + "morv-9/")
        , restore(m + "restore/")
        , tmp(restore + "tmp/")
        , pub(dir.path() + "/pub/")
        , src(dir.path() + "/src/")
    {
        testfiles::writeFile(m + "bin/tool", "tool v1", 0775);
        testfiles::writeFile(m + "share/doc", "doc v1", 0664);
        packagetest::makeLink("doc", m + "share/doc.link");
        QDir().mkpath(tmp);
        QDir().mkpath(pub);
        restores.fileName = "restores.xml";
        restores.ext = ".rst";
        published.fileName = "updates.xml";
        publishedRestores.ext = ".rst";
        publishedRestores.fileName = "restores-published.xml";
        restores.initUpdateDir("v1.02", restore, false);
    }

    // Publishes an update; with a restore package it describes the files as they are now, so
    // it must be called in the order of the updates, on the tree as it stands before them. Its
    // removals are the new files, or publishersRemovals when given.
    bool publish(const QString& id, const Change& change, bool withRestore, bool onhold = false,
        const QString& message = QString(), const QStringList& publishersRemovals = QStringList())
    {
        QStringList dests, sources, restoreDests, restoreSources, restoreRemovals;
        for (auto it = change.files.begin(); it != change.files.end(); ++it) {
            const QString source = src + id + "/" + it.key();
            if (!testfiles::writeFile(source, it.value(), 0644))
                return false;
            dests << it.key();
            sources << source;
            const QString old = planned.contains(it.key()) ? planned.value(it.key()) : current(it.key());
            if (old.isNull()) {
                restoreRemovals << it.key();
            } else {
                const QString oldSource = src + id + ".old/" + it.key();
                testfiles::writeFile(oldSource, old.toUtf8(), 0644);
                restoreDests << it.key();
                restoreSources << oldSource;
            }
            planned.insert(it.key(), QString::fromUtf8(it.value()));
        }
        if (!publishersRemovals.isEmpty())
            restoreRemovals = publishersRemovals;
        const QString error = published.makeUpdateBundle(pub, id, onhold, false, "2025-03-" + id.right(2),
            "Update " + id, dests, sources, {}, {}, change.removals, {}, {}, {}, {}, {}, message, false);
        if (!error.isEmpty()) {
            qWarning("%s", qPrintable(error));
            return false;
        }
        if (withRestore) {
            const QString rerror = publishedRestores.makeUpdateBundle(pub, id, false, false,
                "2025-03-" + id.right(2), "Restore " + id, restoreDests, restoreSources, {}, {},
                restoreRemovals, {}, {}, {}, {}, {}, QString(), false);
            if (!rerror.isEmpty())
                return false;
            CUpdateItem* record = published.findUpdate(id);
            const CUpdateItem* rst = publishedRestores.findUpdate(id);
            record->rchecksum = rst->checksum;
            record->rsize = rst->size;
            record->rfullsize = rst->fullsize;
        }
        return true;
    }

    QString current(const QString& path) const { return QString::fromUtf8(testfiles::readFile(base + path)); }

    QString serverText() const { return published.getXML(); }

    // What the download page does: fetches every listed package into "tmp".
    void fetch(const CUpdateData* downloads)
    {
        QDir().mkpath(tmp);
        for (const CUpdateItem* item : downloads->items) {
            if (item->action > 0) {
                QFile::remove(tmp + item->id);
                QFile::copy(pub + item->id, tmp + item->id);
            }
        }
    }

    // The installation's tree without its restore directory.
    QMap<QString, QString> tree() const
    {
        QMap<QString, QString> result = packagetest::snapshot(m);
        for (auto it = result.begin(); it != result.end();)
            it = it.key().startsWith("restore") ? result.erase(it) : it + 1;
        return result;
    }

    QTemporaryDir dir;
    QString base, m, restore, tmp, pub, src;
    CUpdateData restores;
    CUpdateData published;
    CUpdateData publishedRestores;
    QMap<QString, QString> planned;
};

// The two pages of one update run on an installation.
class Run {
public:
    explicit Run(Installation& installation, int mode = 3, bool withFrame = true,
        const QString& updateTask = "<page template=\"update\"><update>1</update></page>")
        : runMode(mode)
        , list(&runMode, nullptr)
        , page(&runMode, nullptr)
        , inst(installation)
    {
        if (withFrame) {
            list.makePageFrame(nullptr);
            page.makePageFrame(nullptr);
        }
        list.setupPage();
        list.setClientDirs(inst.m, inst.restore);
        list.readSetupTask(pageElement("<page template=\"update_list\"><next>1</next></page>"));
        page.setupPage();
        page.readSetupTask(pageElement(updateTask));
        page.setRestoreDirectory(inst.restore);
        page.setSetupDirectory(inst.m);
    }
    ~Run()
    {
        delete list.frame;
        delete page.frame;
    }

    int setup() { return list.setupUpdates(inst.serverText(), startsWithoutWindow(runMode)); }

    // Plans with the ticks (or every new update without a frame), fetches and runs.
    bool apply(const QString& ticks, int timeout = 30000)
    {
        if (list.frame) {
            if (!click(list, ticks))
                return false;
        } else {
            list.selectAll();
        }
        list.dataMissing();
        inst.fetch(list.getDnloadData());
        return start(timeout);
    }

    bool start(int timeout = 30000)
    {
        page.serverCatalogue = list.serverCatalogue;
        page.restoreCatalogue = list.restoreCatalogue;
        page.setTmpDirectory(list.getUpdateTmpDir());
        QSignalSpy finished(&page, &CSetupUpdatePage::updateHasFinished);
        page.startUpdate(page.frame ? &status : nullptr);
        return finished.wait(timeout) && finished.count() == 1;
    }

    QString displayed() const { return page.display ? page.display->toPlainText() : QString(); }

    int runMode;
    CSetupUListPage list;
    CSetupUpdatePage page;
    QLabel status;
    Installation& inst;
};

} // namespace updatetest
