/*
 * Builds fixtures for update tests: an installed suite under a root, and served distribution
 * directories with catalogues. makeSuite writes installedSuite into the install directory, then an
 * earlier-run log and an empty restore catalogue. newDistribution creates a served directory
 * holding the three-page task file and an empty updates catalogue. It can also add the first
 * update, which addUpdate builds by staging files and running the external mkupdate tool.
 */
#include "common/autosuite.h"

#include "common/installtree.h"
#include "common/testfiles.h"
#include "common/testpaths.h"
#include "common/updatetask.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

namespace autosuite {

namespace {
const char emptyCatalogue[] = "<?xml version=\"1.0\"?>\n<updates version=\"v1.02\"/>\n";
}

const QByteArray earlierLog = "[earlier run]\n --- DONE.\n";
const Tree installedSuite {{"lib/solver.txt", "solver 1.0\n"}, {"doc/readme.txt", "readme\n"}};
const Tree firstUpdate {{"lib/solver.txt", "solver 1.1\n"}, {"share/data.txt", "data\n"}};

bool makeSuite(const QString& root)
{
    if (!installtree::make(root, true))
        return false;
    for (auto it = installedSuite.begin(); it != installedSuite.end(); ++it) {
        if (!testfiles::writeFile(installtree::installDir(root) + QLatin1Char('/') + it.key(), it.value()))
            return false;
    }
    // An installation that was updated before has a log of its earlier runs.
    return testfiles::writeFile(installtree::restoreDir(root) + QStringLiteral("/update.log"), earlierLog)
        && testfiles::writeFile(
            installtree::restoreDir(root) + QStringLiteral("/restores.xml"), emptyCatalogue);
}

bool addUpdate(
    const QString& dir, const QString& id, const QString& description, const Tree& files, const QString& date)
{
    QTemporaryDir tree;
    for (auto it = files.begin(); it != files.end(); ++it) {
        // Each key is staged under morv-9/ in the temporary tree: lib/solver.txt becomes
        // <tree>/morv-9/lib/solver.txt.
        if (!testfiles::writeFile(tree.filePath(QStringLiteral("morv-9/") + it.key()), it.value()))
            return false;
    }
    QProcess tool;
    // The tool's output goes straight to the test's own output.
    tool.setProcessChannelMode(QProcess::ForwardedChannels);
    tool.start(testpaths::mkupdate(),
        {dir, id, tree.path(), QStringLiteral("--date"), date, QStringLiteral("--description"), description});
    // Succeeds only when the tool finishes within 60 seconds, exits normally and returns 0. The
    // staging tree is removed after this, when tree goes out of scope.
    return tool.waitForFinished(60000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

bool addFirstUpdate(const QString& dir)
{
    return addUpdate(dir, QStringLiteral("u001"), QStringLiteral("Faster solver"), firstUpdate,
        QStringLiteral("2026-01-05"));
}

QString newDistribution(const QString& served, const QString& name, bool withFirstUpdate)
{
    const QString dir = QDir(served).filePath(name);
    // Any failure returns an empty string, so callers must test isEmpty. Files written before the
    // failure stay on disk.
    if (!QDir().mkpath(dir)
        || !testfiles::writeFile(dir + QStringLiteral("/sm_task.xml"), updatetask::threePages)
        || !testfiles::writeFile(dir + QStringLiteral("/updates.xml"), emptyCatalogue))
        return QString();
    if (withFirstUpdate && !addFirstUpdate(dir))
        return QString();
    return dir;
}

}
