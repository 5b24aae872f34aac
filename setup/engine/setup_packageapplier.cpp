#include "engine/setup_packageapplier.h"

#include "engine/setup_addedlist.h"
#include "engine/setup_changesync.h"
#include "engine/setup_fileops.h"
#include "engine/setup_nofollowtree.h"
#include "engine/setup_packagecontent.h"
#include "engine/setup_packageformat.h"
#include "engine/setup_packagepaths.h"
#include "engine/setup_packagepermissions.h"
#include "engine/setup_restoredir.h"
#include "engine/setup_updatedata.h"
#include "engine/setup_updateitem.h"
#include "engine/setup_updatemark.h"
#include "platform/loadedfiles.h"
#include "platform/systemerror.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QPair>
#include <QSet>
#include <QVector>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using restoredir::installationDirName;

namespace {

QString hex(int value)
{
    return QString::number(value, 16);
}

// The report on a permission word that is none: parts are the entry's path and word.
QString permissionFormatError(const QStringList& parts)
{
    return QStringLiteral(" *** permissions format error: '") + parts.at(0) + QLatin1Char(':') + parts.at(1)
        + QLatin1Char('\'');
}

// What one application of a package works with.
struct ApplyRun {
    ApplyRun(CUpdateData& catalogue, QFile& file, const QString& baseDir, bool verbose, bool isRestore)
        : catalogue(catalogue)
        , file(file)
        , verbose(verbose)
        , reports(verbose || catalogue.display)
        , kind(isRestore ? QStringLiteral("restore") : QStringLiteral("update"))
        , isRestore(isRestore)
        , base(baseDir)
        , sync(base.fullPath(installationDirName))
        , umaskBits(engine::processUmask())
    {
    }

    void report(const QString& line) { catalogue.printMessage(line, verbose); }

    void fail(const QString& failure)
    {
        report(QStringLiteral("   !!! ") + failure);
        if (failures++ == 0)
            firstFailure = failure;
    }

    // The failures of a restore package as the run's error.
    QString failuresText() const
    {
        if (failures == 0)
            return QString();
        if (failures == 1)
            return QStringLiteral("1 file cannot be restored: ") + firstFailure;
        return QStringLiteral("%1 files cannot be restored, the first: ").arg(failures) + firstFailure;
    }

    QString packageName() const
    {
        return kind + QStringLiteral(" package '") + file.fileName() + QLatin1Char('\'');
    }
    QString corrupt() const { return QStringLiteral("Corrupt ") + packageName(); }

    // Identities of the restore directory, the package and the restore package being made,
    // which permission settings from above pass by.
    bool isGuarded(const struct stat& st) const
    {
        for (const auto& id : guardedIds) {
            if (id.first == st.st_dev && id.second == st.st_ino)
                return true;
        }
        return false;
    }

    CUpdateData& catalogue;
    QFile& file;
    bool verbose;
    bool reports; // texts are only built for lines that someone sees
    QString kind;
    // A restore package takes back what it can: a file that it cannot write is reported and
    // counted, and the next one is written.
    bool isRestore;
    int failures = 0;
    QString firstFailure;
    bool contentDamaged = false;
    engine::CPackageBase base;
    CChangeSync sync;
    CNoFollowTree* tree = nullptr;
    QVector<QPair<dev_t, ino_t>> guardedIds;
    // The files that this program runs from: the next run needs them whole, so each one is on
    // disk before it takes its place, whatever stops this run then.
    QSet<QString> ownFiles;
    // The directories told to sync, relative to the base.
    QSet<QString> notedDirectories;
    QString id;
    unsigned umaskBits;
    qint64 packageSize = -1;
    // The directories of the update that a rollback keeps for what others put there.
    QSet<QString> kept;
    // What the update added, where the list kept at its installation names it.
    bool hasAddedList = false;
    QStringList added;
    // The files that cannot come back because such a directory stands in their place.
    int blockedByOthers = 0;
};

QString parentOfRelative(const QString& relative)
{
    const int slash = relative.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString(QLatin1String("")) : relative.left(slash);
}

// The directories whose entries change when the entry at relative is made or removed: its
// parent and, for the directories made on the way, theirs. A directory noted once has had its
// parents noted with it, so the walk up ends there: a rollback of many files in few
// directories looks at each directory once.
void noteEntryChanged(ApplyRun& run, const QString& relative)
{
    QString directory = relative;
    do {
        directory = parentOfRelative(directory);
        if (run.notedDirectories.contains(directory))
            return;
        run.notedDirectories.insert(directory);
        run.sync.directoryChanged(run.base.fullPath(directory));
    } while (!directory.isEmpty());
}

// The sum is taken on the whole file before anything is read from it.
QString verifyPackageSum(ApplyRun& run, const QString& expected)
{
    if (expected.isEmpty()) {
        run.report(QStringLiteral(" --- MD5 check not performed"));
        return QString();
    }
    const QByteArray sum = engine::md5OfDevice(&run.file);
    // The same open file is read after the check: the name opened again could be another file.
    if (sum.isNull() || !run.file.seek(0))
        return QStringLiteral("Cannot open ") + run.kind + QStringLiteral(" package '") + run.file.fileName()
            + QStringLiteral("' for reading after checking MD5");
    if (QString::fromLatin1(sum.toHex().toUpper()) != expected.toUpper())
        return QStringLiteral("MD5 sum mismatch for ") + run.kind + QStringLiteral(" package '")
            + run.file.fileName() + QLatin1Char('\'');
    run.report(QStringLiteral(" --- MD5 check passed"));
    return QString();
}

// Exclusions belong to this package alone.
void collectExclusions(ApplyRun& run, const QStringList& conditionList)
{
    CUpdateData& catalogue = run.catalogue;
    catalogue.excluded.clear();
    catalogue.excludedAbs.clear();
    bool readingConditions = true;
    bool allExist = true;
    for (const QString& entry : conditionList) {
        if (entry == QLatin1String(":")) {
            readingConditions = !readingConditions;
            if (readingConditions)
                allExist = true;
        } else if (readingConditions) {
            if (allExist)
                allExist = QFileInfo::exists(engine::absolutePackagePath(run.base.absBase, entry));
        } else if (!allExist) {
            QString prefix = entry;
            if (prefix.endsWith(QLatin1Char('/')))
                prefix.chop(1);
            catalogue.excluded.append(prefix);
            catalogue.excludedAbs.append(engine::absolutePackagePath(run.base.absBase, prefix));
        }
    }
    if (!readingConditions)
        catalogue.excluded.clear();
}

// Reads the header and refuses a package whose lists cannot be applied safely.
QString readCheckedHeader(
    ApplyRun& run, QDataStream& stream, CPackageHeader& header, const QStringList& protectedPaths)
{
    if (!readPackageHeader(stream, header) || header.linkList.size() != header.targetList.size())
        return run.corrupt();
    QString refused
        = engine::checkPackagePaths(header, run.base, *run.tree, protectedPaths, run.packageName());
    if (!refused.isEmpty())
        return refused;
    // An entry that the conditions exclude keeps its text, so the exclusions come first.
    collectExclusions(run, header.conditionList);
    refused = engine::resolvePackageLinks(header, run.base, *run.tree, protectedPaths, run.packageName(),
        [&run](const QString& entry) { return run.catalogue.isAllowed(entry); });
    if (!refused.isEmpty())
        return refused;
    run.report(QStringLiteral(" --- update header read"));
    return QString();
}

// Saves what the package is about to change, before anything changes; the restore package
// and its record are on disk when this returns.
QString makeRestorePoint(ApplyRun& run, const CPackageHeader& header, const QString& id,
    CUpdateData& restoreCatalogue, const QString& restoreOutDir, const QString& baseDir)
{
    run.report(QStringLiteral(" --- creating restore package, please wait ..."));
    // What this package leaves alone needs no saving.
    restoreCatalogue.excluded = run.catalogue.excluded;
    restoreCatalogue.excludedAbs = run.catalogue.excludedAbs;
    const QString result
        = restoreCatalogue.makeRestoreBundle(id, restoreOutDir, baseDir, header.date, header.description,
            header.contentList, header.condContentList, header.removeList, header.conditionList,
            header.permissionList, header.linkList, header.carriedList, header.message, run.verbose);
    if (result.isEmpty())
        run.report(QStringLiteral(" --- done"));
    return result;
}

// Passes over a content that is not written.
QString skipContent(ApplyRun& run)
{
    return engine::readCompressedContent(&run.file, nullptr, run.packageSize) == engine::ContentOk
        ? QString()
        : run.corrupt();
}

// The permission value of a content: its word, else that of a present file (executable or
// data by its exe bits), else executable below a "bin" directory and data elsewhere. False
// when the content is not written: a conditional one (onlyExisting) whose file is missing.
bool contentValue(
    ApplyRun& run, const QString& relative, const QStringList& parts, bool onlyExisting, int& value)
{
    const CUpdateData& catalogue = run.catalogue;
    bool hasValue = parts.size() > 1;
    value = 0;
    if (hasValue)
        value = permissionFromWord(parts.at(1), catalogue.exePerm, catalogue.datPerm, hasValue);
    if (hasValue && !onlyExisting)
        return true;
    struct stat st;
    const bool exists = run.tree->statOf(relative, st, true);
    if (!exists)
        run.tree->makeDirectories(parentOfRelative(relative));
    if (!hasValue) {
        if (parts.size() > 1 && run.reports)
            run.report(permissionFormatError(parts));
        const bool isExecutable = exists
            ? (permissionsFromMode(unsigned(st.st_mode)) & catalogue.exeMask) != 0
            : (engine::parentOf(parts.first()) + QLatin1Char('/')).contains(QLatin1String("/bin/"));
        value = isExecutable ? catalogue.exePerm : catalogue.datPerm;
    }
    return exists || !onlyExisting;
}

// ": " and the system's reason, when there is one.
QString reasonSuffix(int code)
{
    return code ? QStringLiteral(": ") + platform::systemReason(code) : QString();
}

// What lies under a hidden name is this program's own leftover only in the rollback of a marked
// update, which follows the run that left it; in any other run it is someone else's and stays.
int newEntryFlags(const ApplyRun& run)
{
    return CNoFollowTree::InPlaceWhenFree
        | (run.catalogue.absencesExpected ? CNoFollowTree::TakeOverLeftover : 0);
}

// Why an entry cannot be written where a hidden name of the writer is taken.
QString hiddenNameTaken(const ApplyRun& run, const QString& relative)
{
    return QStringLiteral(": '") + run.base.fullPath(CNoFollowTree::newPathOf(relative))
        + QStringLiteral("', the name that it is written under first, holds something that this program "
                         "did not put there: move that away and run the update again");
}

QString cannotOpenFile(const ApplyRun& run, const QString& relative, const QString& cause)
{
    return QStringLiteral("Cannot open file '") + run.base.fullPath(relative)
        + QStringLiteral("' for writing") + cause;
}

QString linkFailure(const QString& linkPath, const QString& target)
{
    return QStringLiteral("Cannot create link '") + linkPath + QStringLiteral("' to '") + target
        + QLatin1Char('\'');
}

// The cause of a failed createNew or createNewLink, in words.
QString newEntryFailure(const ApplyRun& run, const CNoFollowTree::NewEntry& entry, int cause)
{
    if (cause == EEXIST && !entry.isInPlace())
        return hiddenNameTaken(run, entry.path);
    return reasonSuffix(cause);
}

bool holdsSomething(CNoFollowTree::Kind kind)
{
    return kind != CNoFollowTree::Missing && kind != CNoFollowTree::Unreachable;
}

// A name of the writer taken by something of someone else's stops the run before any change,
// so that no update has to be rolled back for it (its rollback would meet it too).
QString checkHiddenNames(ApplyRun& run, const CPackageHeader& header)
{
    if (run.catalogue.absencesExpected)
        return QString();
    // Only an entry whose name holds something is written under the hidden name.
    auto taken = [&run](const QString& entry, QString& relative) {
        const QString path = engine::entryPath(entry);
        return run.catalogue.isAllowed(entry) && !path.isEmpty() && run.base.installationPath(path, relative)
            && holdsSomething(run.tree->kindOf(relative))
            && holdsSomething(run.tree->kindOf(CNoFollowTree::newPathOf(relative)));
    };
    QString relative;
    for (const QStringList* list : {&header.contentList, &header.condContentList}) {
        for (const QString& entry : *list) {
            if (taken(entry, relative))
                return cannotOpenFile(run, relative, hiddenNameTaken(run, relative));
        }
    }
    for (int i = 0; i < header.linkList.size(); ++i) {
        if (taken(header.linkList.at(i), relative))
            return linkFailure(run.base.fullPath(relative), header.targetList.at(i))
                + hiddenNameTaken(run, relative);
    }
    return QString();
}

// The first entry below the directory at relative that is no directory, by name, depth first;
// else its first empty directory; else a null text.
QString firstEntryBelow(CNoFollowTree& tree, const QString& relative)
{
    QStringList names = tree.entries(relative);
    names.sort();
    QString emptyDirectory;
    for (const QString& name : qAsConst(names)) {
        const QString below = relative + QLatin1Char('/') + name;
        if (tree.kindOf(below) != CNoFollowTree::Directory)
            return below;
        const QString found = firstEntryBelow(tree, below);
        if (!found.isNull() && tree.kindOf(found) != CNoFollowTree::Directory)
            return found;
        if (emptyDirectory.isNull())
            emptyDirectory = found.isNull() ? below : found;
    }
    return emptyDirectory;
}

// A file that cannot come back, since the directory that the update made in its place holds
// what others put there: only moving that away helps.
QString othersInTheWay(ApplyRun& run, const QString& relative)
{
    ++run.blockedByOthers;
    const QString target = run.base.fullPath(relative);
    const QString first = firstEntryBelow(*run.tree, relative);
    return QStringLiteral("Cannot restore file '") + target
        + QStringLiteral("': the update made it a directory, which holds what the update did not make: '")
        + run.base.fullPath(first) + QStringLiteral("'. Once that is moved out of '") + target
        + QStringLiteral("', the file can be restored");
}

// Whether the file at relative is already as the restore package holds it, content and mode: a
// rollback leaves it alone, so that a file that the update never reached, or that is back
// already, is no failure where it cannot be written. The content has been read when it is.
bool isAlreadyRestored(ApplyRun& run, const QString& relative, int value)
{
    struct stat named;
    if (!run.tree->statOf(relative, named, false) || !S_ISREG(named.st_mode)
        || (unsigned(named.st_mode) & modePermissionBits) != modeFromPermissions(value))
        return false;
    const int fd = run.tree->openForReading(relative);
    if (fd < 0)
        return false;
    struct stat opened;
    bool same = false;
    if (::fstat(fd, &opened) == 0 && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino
        && engine::compareCompressedContent(&run.file, fd, same, run.packageSize) != engine::ContentOk)
        same = false;
    ::close(fd);
    return same;
}

// Writes one file anew, never through a link: a kill or a power cut leaves the old file or the
// new one at the name, never part of one. A name that holds something gets the new file beside
// it, renamed over it once written; a name that holds nothing gets it at once, as the rollback
// of the update removes what a stopped write leaves there. A file that this program runs from
// is synced before its rename; for the others the restore package is the way back. What is left
// of a failed write is removed.
QString writeContentFile(ApplyRun& run, const QString& relative, int value)
{
    CNoFollowTree& tree = *run.tree;
    const QString target = run.base.fullPath(relative);
    const unsigned mode = modeFromPermissions(value);
    errno = 0;
    CNoFollowTree::NewEntry written;
    if (!tree.createNew(relative, mode, newEntryFlags(run), written))
        return cannotOpenFile(run, relative, newEntryFailure(run, written, errno));
    const int fd = written.fd;
    errno = 0;
    const engine::ContentResult result = engine::readCompressedContentToFile(&run.file, fd, run.packageSize);
    // The system's reason, before later calls replace it: a full disk reads unlike a
    // read-only one.
    int cause = result == engine::ContentWriteFailed ? errno : 0;
    // The mode given at creation has lost the bits of the umask.
    const bool modeSet = !(mode & run.umaskBits) || ::fchmod(fd, mode) == 0;
    const bool isOwnFile = run.ownFiles.contains(target);
    if (result == engine::ContentOk)
        cause = run.sync.fileWritten(fd, target);
    // Where each file is synced as it is written, this one is too.
    if (result == engine::ContentOk && cause == 0 && isOwnFile && !run.sync.syncsEachEntry()
        && ::fsync(fd) != 0)
        cause = errno;
    const bool closed = cause == 0 && ::close(fd) == 0;
    if (cause != 0)
        ::close(fd);
    if (!closed && cause == 0)
        cause = errno;
    if (result != engine::ContentOk || !closed) {
        tree.removeNew(written);
        noteEntryChanged(run, relative);
        run.contentDamaged = result == engine::ContentDamaged;
        if (result == engine::ContentDamaged)
            return QStringLiteral("Corrupt content of file '") + target + QStringLiteral("' in ")
                + run.packageName();
        return QStringLiteral("Cannot write file '") + target + QLatin1Char('\'') + reasonSuffix(cause);
    }
    if (isOwnFile)
        stopAtTestPoint("own-file-written", run.id);
    if (!tree.replaceWithNew(written)) {
        // A directory in the way, for one: the name keeps what it holds.
        cause = errno;
        tree.removeNew(written);
        noteEntryChanged(run, relative);
        if (cause == EISDIR && run.kept.contains(relative))
            return othersInTheWay(run, relative);
        return cannotOpenFile(run, relative, reasonSuffix(cause));
    }
    if (isOwnFile)
        stopAtTestPoint("own-file-replaced", run.id);
    if (run.isRestore)
        stopAtTestPoint("file-restored", run.id);
    if (!modeSet && !tree.setMode(relative, mode)) {
        cause = errno;
        return QStringLiteral("Cannot set permissions of file '") + target + QLatin1Char('\'')
            + reasonSuffix(cause);
    }
    if (run.sync.syncsEachEntry())
        noteEntryChanged(run, relative);
    if (run.reports)
        run.report(QStringLiteral("   ... file '") + target + run.catalogue.permissions_line(value)
            + QStringLiteral("' written"));
    return QString();
}

// Writes the contents of one list in the order of the package; onlyExisting for the
// conditional contents, which are written only where their file is already present.
QString writeContents(ApplyRun& run, const QStringList& entries, bool onlyExisting)
{
    for (const QString& entry : entries) {
        const QStringList parts = engine::entryParts(entry);
        QString relative;
        int value = 0;
        const bool isWritten = run.catalogue.isAllowed(entry) && !parts.isEmpty()
            && run.base.installationPath(parts.first(), relative)
            && contentValue(run, relative, parts, onlyExisting, value);
        const qint64 start = run.file.pos();
        if (isWritten && run.isRestore) {
            if (isAlreadyRestored(run, relative, value)) {
                // The stopped write of the marked update may have left its new file beside this
                // one; no write of this rollback takes it in, so it goes here.
                if (run.catalogue.absencesExpected)
                    run.tree->removeLeftover(relative);
                continue;
            }
            if (!run.file.seek(start))
                return run.corrupt();
        }
        const QString error = isWritten ? writeContentFile(run, relative, value) : skipContent(run);
        if (error.isEmpty())
            continue;
        if (!run.isRestore || !isWritten || run.contentDamaged)
            return error;
        run.fail(error);
        if (!run.file.seek(start))
            return run.corrupt();
        const QString skipped = skipContent(run);
        if (!skipped.isEmpty())
            return skipped;
    }
    return QString();
}

void makeLinks(ApplyRun& run, const CPackageHeader& header)
{
    for (int i = 0; i < header.linkList.size(); ++i) {
        const QString& entry = header.linkList.at(i);
        if (!run.catalogue.isAllowed(entry))
            continue;
        const QStringList parts = engine::entryParts(entry);
        QString relative;
        if (parts.isEmpty() || !run.base.installationPath(parts.first(), relative))
            continue;
        const QString linkPath = run.base.fullPath(relative);
        const bool isExact = parts.size() > 1 && parts.at(1) == exactLinkWord;
        QString target = header.targetList.at(i);
        if (QDir::isAbsolutePath(target) && !isExact)
            target = QDir(engine::parentOf(linkPath)).relativeFilePath(target);
        noteEntryChanged(run, relative);
        // Made beside the name and renamed over what is there, as a file is: a kill between
        // the two steps leaves the old entry at the name.
        CNoFollowTree::NewEntry made;
        bool isMade = run.tree->createNewLink(relative, target, newEntryFlags(run), made);
        int cause = errno;
        if (isMade && !made.isInPlace()) {
            stopAtTestPoint("link-made-beside", run.id);
            isMade = run.tree->replaceWithNew(made);
            cause = errno;
            if (!isMade)
                run.tree->removeNew(made);
        }
        if (isMade) {
            if (run.reports)
                run.report(QStringLiteral("    ... link '") + linkPath + QStringLiteral("' to '") + target
                    + QStringLiteral("' created"));
        } else if (run.isRestore) {
            run.fail(linkFailure(linkPath, target) + newEntryFailure(run, made, cause));
        } else {
            run.report(QLatin1Char(' ') + linkFailure(linkPath, target));
        }
    }
}

// Calls visit for every entry below directory that is no link, each directory before what
// it holds; the guarded directories and everything in them are passed by.
void visitTree(
    ApplyRun& run, const QString& directory, const std::function<void(const QString&, bool)>& visit)
{
    for (const QString& name : run.tree->entries(directory)) {
        const QString relative = directory.isEmpty() ? name : directory + QLatin1Char('/') + name;
        struct stat st;
        if (!run.tree->statOf(relative, st, false) || S_ISLNK(st.st_mode) || run.isGuarded(st))
            continue;
        const bool isDir = S_ISDIR(st.st_mode);
        visit(relative, isDir);
        if (isDir)
            visitTree(run, relative, visit);
    }
}

// The final value of every path that a permission list sets, files and directories apart.
struct PermissionPlan {
    QHash<QString, int> finalValues;
    QStringList files;
    QStringList directories;
};

void assignPermission(ApplyRun& run, PermissionPlan& plan, const QString& relative, int value, bool isDir)
{
    if (!plan.finalValues.contains(relative))
        (isDir ? plan.directories : plan.files).append(relative);
    plan.finalValues.insert(relative, value);
    if (run.reports)
        run.report(QStringLiteral("   ... permissions set: '") + run.base.fullPath(relative)
            + QLatin1Char(':') + hex(value) + QLatin1Char('\''));
}

// A directory that gets its search right back gets it at once, so that an owner who is not
// the administrator reaches what lies below it (in a rollback, for instance).
void openUp(ApplyRun& run, const QString& relative, int value)
{
    struct stat st;
    if ((modeFromPermissions(value) & S_IXUSR) && run.tree->statOf(relative, st, false)
        && !(st.st_mode & S_IXUSR))
        run.tree->setMode(relative, unsigned(st.st_mode & modePermissionBits) | S_IXUSR);
}

// Files first, then directories from the deepest up, each with the last value given to it.
void setFinalModes(ApplyRun& run, PermissionPlan& plan)
{
    auto finalMode = [&](const QString& relative) {
        unsigned mode = modeFromPermissions(plan.finalValues.value(relative));
        // The way to the restore directory stays open to its owner.
        if (relative == installationDirName)
            mode |= S_IRWXU;
        return mode;
    };
    std::stable_sort(plan.directories.begin(), plan.directories.end(),
        [](const QString& a, const QString& b) { return a.count('/') > b.count('/'); });
    for (const QStringList* list : {&plan.files, &plan.directories}) {
        for (const QString& relative : *list) {
            const unsigned mode = finalMode(relative);
            // One that has its mode already is left alone: an immutable file refuses any change.
            struct stat st;
            if (run.tree->statOf(relative, st, false) && (unsigned(st.st_mode) & modePermissionBits) == mode)
                continue;
            if (!run.tree->setMode(relative, mode)) {
                const int cause = errno;
                run.fail(QStringLiteral("Cannot set permissions of '") + run.base.fullPath(relative)
                    + QLatin1Char('\'') + reasonSuffix(cause));
            }
        }
    }
}

// Every setting is reported in the order of the list, and each path then gets the last
// value given to it: files first, then directories from the deepest up, so that a directory
// that loses its search right does not shut out what lies below it.
void applyPermissions(ApplyRun& run, const QStringList& permissionList)
{
    CUpdateData& catalogue = run.catalogue;
    PermissionPlan plan;
    for (const QString& entry : permissionList) {
        if (!catalogue.isAllowed(entry) || !entry.contains(QLatin1Char(':')))
            continue;
        const QStringList parts = engine::entryParts(entry);
        QString relative;
        if (parts.size() < 2 || !run.base.installationPath(parts.at(0), relative))
            continue;
        // An entry that names a link has been led to its target; one that is a link now (put
        // there since) is passed by, as it would change what the link points to.
        const CNoFollowTree::Kind kind = run.tree->kindOf(relative);
        if (kind != CNoFollowTree::File && kind != CNoFollowTree::Directory && kind != CNoFollowTree::Other)
            continue;
        bool ok = true;
        const int value = permissionFromWord(parts.at(1), catalogue.exePerm, catalogue.datPerm, ok);
        if (!ok) {
            run.report(permissionFormatError(parts));
            continue;
        }
        const bool isDir = kind == CNoFollowTree::Directory;
        if (isDir) {
            openUp(run, relative, value);
            visitTree(run, relative, [&](const QString& below, bool belowIsDir) {
                if (belowIsDir)
                    openUp(run, below, value);
                assignPermission(run, plan, below, value, belowIsDir);
            });
        }
        assignPermission(run, plan, relative, value, isDir);
    }
    setFinalModes(run, plan);
}

// Removes the entry at relative below the tree's root, full being its path for the reports.
void removeEntry(
    CUpdateData& catalogue, CNoFollowTree& tree, const QString& relative, const QString& full, bool verbose);

// Removes everything inside the directory at relative: directories first, then by name.
void removeEntriesOf(
    CUpdateData& catalogue, CNoFollowTree& tree, const QString& relative, const QString& full, bool verbose)
{
    struct Named {
        QString name;
        bool isDir;
    };
    QVector<Named> named;
    for (const QString& name : tree.entries(relative)) {
        struct stat st;
        const QString below = relative.isEmpty() ? name : relative + QLatin1Char('/') + name;
        named.append({name, tree.statOf(below, st, true) && S_ISDIR(st.st_mode)});
    }
    std::sort(named.begin(), named.end(),
        [](const Named& a, const Named& b) { return a.isDir != b.isDir ? a.isDir : a.name < b.name; });
    for (const Named& one : named) {
        removeEntry(catalogue, tree, relative.isEmpty() ? one.name : relative + QLatin1Char('/') + one.name,
            full + QLatin1Char('/') + one.name, verbose);
    }
}

void removeEntry(
    CUpdateData& catalogue, CNoFollowTree& tree, const QString& relative, const QString& full, bool verbose)
{
    if (tree.kindOf(relative) == CNoFollowTree::Directory) {
        removeEntriesOf(catalogue, tree, relative, full, verbose);
        if (tree.removeEntry(relative, true))
            catalogue.printMessage(
                QStringLiteral("   ... directory '") + full + QStringLiteral("' removed"), verbose);
        else
            catalogue.printMessage(
                QStringLiteral("   !!! cannot remove directory '") + full + QLatin1Char('\''), verbose);
        return;
    }
    // A link, also one to a directory, goes as a link: what it points to stays.
    if (tree.removeEntry(relative, false))
        catalogue.printMessage(QStringLiteral("   ... file '") + full + QStringLiteral("' removed"), verbose);
    else if (catalogue.absencesExpected && errno == ENOENT)
        return;
    else if (catalogue.isAllowedAbs(full))
        catalogue.printMessage(
            QStringLiteral("   !!! cannot remove file '") + full + QLatin1Char('\''), verbose);
}

// A restore package made here has its sum in the restore catalogue; a caller that passes
// none still gets it checked.
QString expectedSum(const CUpdateData& catalogue, const QString& id, const QString& checksum, bool isRestore)
{
    if (!checksum.isEmpty() || !isRestore)
        return checksum;
    const CUpdateItem* record = catalogue.findUpdate(id);
    if (!record)
        return checksum;
    return record->rchecksum.isEmpty() ? record->checksum : record->rchecksum;
}

// The protected paths as the permission settings from above meet them.
void guardIdentities(ApplyRun& run, const QStringList& protectedPaths)
{
    for (const QString& protectedPath : protectedPaths) {
        struct stat st;
        if (!protectedPath.isEmpty() && ::stat(QFile::encodeName(protectedPath).constData(), &st) == 0)
            run.guardedIds.append({st.st_dev, st.st_ino});
    }
}

// The paths relative to the base of the entries that lie inside the installation.
QStringList installationPaths(const ApplyRun& run, const QStringList& entries)
{
    QStringList paths;
    paths.reserve(entries.size());
    for (const QString& entry : entries) {
        QString relative;
        // A clean relative entry is its own path: its text is kept rather than a copy.
        if (run.base.installationPath(entry, relative))
            paths.append(relative == entry ? entry : relative);
    }
    return paths;
}

bool isDeeper(const QString& a, const QString& b)
{
    return a.count(QLatin1Char('/')) > b.count(QLatin1Char('/'));
}

void reportKept(ApplyRun& run, const QString& relative)
{
    run.kept.insert(relative);
    run.report(QStringLiteral("   ... directory '") + run.base.fullPath(relative)
        + QStringLiteral("' kept: it holds files that the update did not make"));
}

// Takes out what the update added below the directory at relative, as the list kept at its
// installation names it: files and links first, then its directories, the deepest first, while
// they are empty.
void removeAddedBelow(ApplyRun& run, const QString& relative)
{
    CNoFollowTree& tree = *run.tree;
    const QString below = relative + QLatin1Char('/');
    QStringList directories;
    for (const QString& entry : qAsConst(run.added)) {
        if (!entry.startsWith(below))
            continue;
        const CNoFollowTree::Kind kind = tree.kindOf(entry);
        if (kind == CNoFollowTree::Directory)
            directories.append(entry);
        else if (kind != CNoFollowTree::Missing && kind != CNoFollowTree::Unreachable)
            removeEntry(run.catalogue, tree, entry, run.base.fullPath(entry), run.verbose);
    }
    std::stable_sort(directories.begin(), directories.end(), isDeeper);
    for (const QString& directory : qAsConst(directories)) {
        if (tree.entries(directory).isEmpty())
            removeEntry(run.catalogue, tree, directory, run.base.fullPath(directory), run.verbose);
        else
            reportKept(run, directory);
    }
}

// A rollback takes out the files and links that its update made, then each directory that the
// update made while it is empty, the deepest first: what others put there since stays, and the
// directory with it. A directory where a link comes back goes whole, as the package names
// nothing below it. A restore package that names a directory and nothing of what the update put
// in it (a publisher's, or one of an earlier version) is led by the list of what the update
// added, kept when it was installed; without one nothing tells the update's entries from others'
// there, and the directory goes whole, as such a removal always went.
void removeMadeEntries(ApplyRun& run, const QStringList& removals, const QStringList& linkList)
{
    CNoFollowTree& tree = *run.tree;
    QSet<QString> linkPaths;
    for (const QString& entry : linkList) {
        const QStringList parts = engine::entryParts(entry);
        QString relative;
        if (!parts.isEmpty() && run.base.installationPath(parts.first(), relative))
            linkPaths.insert(relative);
    }
    QStringList directories;
    QStringList entries;
    for (const QString& relative : removals) {
        if (tree.kindOf(relative) == CNoFollowTree::Directory && !linkPaths.contains(relative)) {
            directories.append(relative);
        } else {
            entries.append(relative);
            removeEntry(run.catalogue, tree, relative, run.base.fullPath(relative), run.verbose);
        }
    }
    std::stable_sort(directories.begin(), directories.end(), isDeeper);
    for (const QString& relative : qAsConst(directories)) {
        const QString full = run.base.fullPath(relative);
        const QString below = relative + QLatin1Char('/');
        const bool namesWhatIsMade = std::any_of(entries.begin(), entries.end(),
            [&below](const QString& entry) { return entry.startsWith(below); });
        if (run.hasAddedList) {
            removeAddedBelow(run, relative);
        } else if (!namesWhatIsMade) {
            removeEntry(run.catalogue, tree, relative, full, run.verbose);
            continue;
        }
        if (tree.entries(relative).isEmpty())
            removeEntry(run.catalogue, tree, relative, full, run.verbose);
        else
            reportKept(run, relative);
    }
}

// What a restore package removes was made by its update: whatever is still there keeps the
// installation from being as it was, unless it is a directory kept for what others put there.
// What is absent already is as it should be.
void checkRemoved(ApplyRun& run, const QStringList& removals)
{
    for (const QString& relative : removals) {
        if (run.kept.contains(relative))
            continue;
        const CNoFollowTree::Kind kind = run.tree->kindOf(relative);
        if (kind != CNoFollowTree::Missing && kind != CNoFollowTree::Unreachable)
            run.fail(QStringLiteral("Cannot remove '") + run.base.fullPath(relative) + QLatin1Char('\''));
    }
}

} // namespace

CUpdateData& CPackageApplier::catalogue()
{
    return static_cast<CUpdateData&>(*this);
}

void CPackageApplier::removePaths(const QString& directory, const QStringList& paths, bool verbose)
{
    const QDir dir(directory);
    const QString root = QDir::cleanPath(dir.absolutePath());
    CNoFollowTree tree(root);
    for (const QString& path : paths) {
        const QString full = dir.filePath(path);
        // A trailing "/" on a link still names the link.
        const QString clean = QDir::cleanPath(dir.absoluteFilePath(path));
        QString relative;
        if (clean == root)
            relative = QString(QLatin1String(""));
        else if (clean.startsWith(root + QLatin1Char('/')))
            relative = clean.mid(root.size() + 1);
        if (relative.isNull()) {
            if (catalogue().isAllowedAbs(full))
                catalogue().printMessage(
                    QStringLiteral("   !!! cannot remove file '") + full + QLatin1Char('\''), verbose);
            continue;
        }
        removeEntry(catalogue(), tree, relative, full, verbose);
    }
}

QString CPackageApplier::applyUpdate(const QString& id, const QString& checksum, const QString& packageDir,
    const QString& baseDir, CUpdateData* restoreCatalogue, const QString& restoreOutDir, bool verbose,
    bool isRestore)
{
    CUpdateData& self = catalogue();
    const QString kind = isRestore ? QStringLiteral("restore") : QStringLiteral("update");
    changesStarted = false;
    unrestoredFiles = 0;
    unrestoredForOthers = 0;
    if (!engine::isValidUpdateId(id))
        return QStringLiteral("Invalid update ID '%1'").arg(id);
    const QString path = QDir(packageDir).filePath(id + self.ext);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("Cannot open ") + kind + QStringLiteral(" package '") + path
            + QStringLiteral("' for reading (wrong update id?)");
    ApplyRun run(self, file, baseDir, verbose, isRestore);
    CNoFollowTree tree(run.base.absBase);
    run.tree = &tree;
    run.id = id;
    for (const QString& loaded : platform::loadedFiles())
        run.ownFiles.insert(loaded);

    QString error = verifyPackageSum(run, expectedSum(self, id, checksum, isRestore));
    if (!error.isEmpty())
        return error;

    self.printMessage(
        (isRestore ? QStringLiteral(" --- removing update ") : QStringLiteral(" --- applying update ")) + id,
        verbose);

    QDataStream stream(&file);
    stream.setVersion(packageStreamVersion);
    CPackageHeader header;
    QStringList protectedPaths {
        path, restoredir::joined(run.base.fullPath(installationDirName), restoredir::restoreDirName)};
    if (restoreCatalogue)
        protectedPaths.append(restoreOutDir);
    if (isRestore)
        protectedPaths.append(packageDir);
    error = readCheckedHeader(run, stream, header, protectedPaths);
    if (error.isEmpty())
        error = checkHiddenNames(run, header);
    if (!error.isEmpty())
        return error;
    guardIdentities(run, protectedPaths);
    run.packageSize = file.size();

    if (restoreCatalogue) {
        error = makeRestorePoint(run, header, id, *restoreCatalogue, restoreOutDir, baseDir);
        if (!error.isEmpty())
            return error;
    }

    const QStringList removals = installationPaths(run, header.removeList);
    if (isRestore) {
        QStringList added;
        run.hasAddedList = addedlist::read(QDir(packageDir).filePath(id + restoredir::addedListExt), added);
        run.added = installationPaths(run, added);
    }
    if (beforeChanges) {
        error = beforeChanges();
        if (!error.isEmpty())
            return error;
    }
    stopAtTestPoint("first-change", id);
    changesStarted = true;
    for (const QString& removal : removals) {
        noteEntryChanged(run, removal);
        // A file that the update was writing when it was stopped never took its place; it goes
        // first, so that it keeps no directory of the update from going. Only a rollback of a
        // marked update follows a stopped write: elsewhere such a name is someone else's.
        if (isRestore && absencesExpected)
            tree.removeLeftover(removal);
    }
    if (isRestore) {
        removeMadeEntries(run, removals, header.linkList);
        checkRemoved(run, removals);
    } else {
        // An update's own removal of a directory takes it whole.
        removePaths(run.base.absBase, removals, verbose);
    }
    error = writeContents(run, header.contentList, false);
    if (error.isEmpty())
        error = writeContents(run, header.condContentList, true);
    file.close();
    if (error.isEmpty())
        makeLinks(run, header);
    applyPermissions(run, header.permissionList);
    unrestoredFiles = isRestore ? run.failures : 0;
    unrestoredForOthers = run.blockedByOthers;
    // An update's own failures to set permissions come after its contents' failures.
    if (error.isEmpty())
        error = isRestore ? run.failuresText() : run.firstFailure;
    // The caller records the update as in or out next: what that record stands for comes first.
    if (error.isEmpty())
        error = run.sync.commit();
    return error;
}
