#pragma once

// Helpers of the end-to-end tests that run whole update transactions: random contents, the
// installed suite as a tree, the records of "restores.xml", packages made with the package tool,
// damaged packages, the program's runs against the test server, and waiting on the program as a
// child process. A test takes them all with "using namespace transactiontest".

#include "common/engine/packagetestutil.h"
#include "common/filesums.h"
#include "common/installtree.h"
#include "common/testfiles.h"
#include "common/testpaths.h"
#include "common/testpeers.h"

#include "engine/setup_updatedata.h"
#include "engine/setup_updateitem.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QStringList>

#include <functional>

#include <csignal>

namespace transactiontest {

using Tree = QMap<QString, QString>;
using testfiles::writeFile;

// The size of each file of noise in the template installation.
const int bigFileSize = 8000;

inline QByteArray noise(QRandomGenerator& random, int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& byte : bytes)
        byte = char(random.bounded(256));
    return bytes;
}

// The installation the transaction tests start from: many files of noise that a second update
// replaces ("share/big/f" and a number of digits), one that it removes, and an empty catalogue.
inline bool makeTemplate(const QString& root, QRandomGenerator& random, int files, int fileSize, int digits)
{
    if (!installtree::make(root, true))
        return false;
    const QString m = installtree::installDir(root);
    bool written = testfiles::writeFile(m + "/lib/solver.txt", "solver 1.0\n")
        && testfiles::writeFile(m + "/share/old.txt", "obsolete\n");
    for (int i = 0; written && i < files; ++i)
        written
            = testfiles::writeFile(m + QStringLiteral("/share/big/f%1").arg(i, digits, 10, QLatin1Char('0')),
                noise(random, fileSize));
    return written
        && testfiles::writeFile(installtree::restoreDir(root) + "/restores.xml",
            "<?xml version=\"1.0\"?>\n<updates version=\"v1.02\"/>\n");
}

// The installation below morv-9 without the restore directory and the program.
inline Tree suite(const QString& root)
{
    Tree tree = packagetest::snapshot(installtree::installDir(root));
    for (auto it = tree.begin(); it != tree.end();) {
        const bool left
            = it.key() == "restore" || it.key().startsWith("restore/") || it.key() == "bin/morvsm";
        it = left ? tree.erase(it) : it + 1;
    }
    return tree;
}

inline QStringList recordedIds(const QString& root)
{
    CUpdateData catalogue;
    catalogue.readUpdates(installtree::restoreDir(root) + "/restores.xml");
    QStringList ids;
    for (const CUpdateItem* item : catalogue.items)
        ids << item->id;
    return ids;
}

inline bool mkupdate(
    const QString& dist, const QString& id, const QString& tree, const QStringList& extra = {})
{
    QProcess tool;
    tool.setProcessChannelMode(QProcess::ForwardedChannels);
    tool.start(testpaths::mkupdate(), QStringList {dist, id, tree} + extra);
    return tool.waitForFinished(120000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

// Cuts bytes off the end of the package of id in the distribution dist and gives its record the
// sum and size of what is left, so that the package passes its check and fails inside; in
// server-restore mode (serverRestore) the record's restore package is the same file.
inline bool cutShortWithMatchingSum(
    const QString& dist, const QString& id, int bytes, bool serverRestore = false)
{
    QByteArray package = testfiles::readFile(dist + "/" + id + ".pck");
    package.chop(bytes);
    if (!writeFile(dist + "/" + id + ".pck", package))
        return false;
    CUpdateData catalogue;
    if (!catalogue.readUpdates(dist + "/updates.xml").isEmpty())
        return false;
    CUpdateItem* record = catalogue.findUpdate(id);
    if (!record)
        return false;
    record->checksum = testsums::md5(package);
    record->size = package.size();
    if (serverRestore) {
        record->rchecksum = record->checksum;
        record->rsize = record->size;
        record->rfullsize = record->fullsize;
    }
    return catalogue.writeUpdates(dist + "/updates.xml").isEmpty();
}

// The arguments of an automatic update from the distribution of that name on server.
inline QStringList autoArgs(const testpeers::HttpServer& server, const QString& distribution)
{
    return {"-uri", server.url("/" + distribution + "/").toString(), "-auto"};
}

// The result of a silent check of the installation at root against the distribution, written
// into resultFile and read back.
inline QString silentCheck(const testpeers::HttpServer& server, const QString& root,
    const QString& distribution, const QString& resultFile)
{
    QFile::remove(resultFile);
    installtree::run(
        root, {"-uri", server.url("/" + distribution + "/").toString(), "-check-silent", resultFile});
    return QString::fromLatin1(testfiles::readFile(resultFile));
}

// The state letter of /proc/PID/stat ("T" stopped, "Z" a zombie), '?' when there is none.
inline char processState(qint64 pid)
{
    const QByteArray stat = testfiles::readFile(QStringLiteral("/proc/%1/stat").arg(pid));
    const int close = stat.lastIndexOf(')');
    return close >= 0 && close + 2 < stat.size() ? stat.at(close + 2) : '?';
}

// Polls without sleeping; the child writes its output into files, so it never waits on us.
inline bool pollUntil(const std::function<bool()>& condition, int msecs = 120000)
{
    QDeadlineTimer deadline(msecs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
    }
    return true;
}

// cp -a of a tree, links and modes as they are.
inline bool copyTree(const QString& from, const QString& to)
{
    QProcess cp;
    cp.start("cp", {"-a", from, to});
    return cp.waitForFinished(120000) && cp.exitCode() == 0;
}

// A copy of the template installation's "morv-9" in root, for one run; empty when it cannot be made.
inline QString copyOfTemplate(const QString& templateRoot, const QString& root)
{
    if (!QDir().mkpath(root) || !copyTree(templateRoot + "/morv-9", root + "/morv-9"))
        return QString();
    return root;
}

// Starts child, a run of the program in root with args that stops itself at the point
// ("first-change:002"); true once it is stopped there. Its output goes to out, its errors to err
// when given.
inline bool startStoppedAt(QProcess& child, const QString& root, const QString& point,
    const QStringList& args, const QString& out, const QString& err = QString())
{
    QProcessEnvironment env = installtree::environment(root);
    env.insert("MORVSM_TEST_STOP_AT", point);
    child.setProcessEnvironment(env);
    child.setWorkingDirectory(root);
    child.setStandardOutputFile(out);
    if (!err.isEmpty())
        child.setStandardErrorFile(err);
    child.start(installtree::program(root), args);
    if (!child.waitForStarted())
        return false;
    const qint64 pid = child.processId();
    return pollUntil([&] { return processState(pid) == 'T'; });
}

// Starts an automatic update with args that stops itself at the point, and kills it there; pid,
// when given, gets its process id.
inline bool killAtPoint(
    const QString& root, const QString& point, const QStringList& args, qint64* pid = nullptr)
{
    QProcess child;
    const bool stopped = startStoppedAt(child, root, point, args, root + "/killed.out");
    const qint64 id = child.processId();
    if (pid)
        *pid = id;
    if (id > 0)
        ::kill(pid_t(id), SIGKILL);
    return child.waitForFinished(60000) && stopped;
}

} // namespace transactiontest
