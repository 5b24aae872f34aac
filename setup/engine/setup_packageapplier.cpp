#include "engine/setup_packageformat.h"
#include "engine/setup_updatedata.h"
#include "engine/setup_updateitem.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString hex(int value)
{
    return QString::number(value, 16);
}

// What one application of a package works with.
struct ApplyRun
{
    ApplyRun(CUpdateData& catalogue, QFile& file, bool verbose, bool isRestore)
        : catalogue(catalogue)
        , file(file)
        , verbose(verbose)
        , reports(verbose || catalogue.display)
        , kind(isRestore ? QStringLiteral("restore") : QStringLiteral("update"))
    {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        umaskBits = unsigned(mask);
    }

    void report(const QString& line) { catalogue.printMessage(line, verbose); }

    QString packageName() const
    {
        return kind + QStringLiteral(" package '") + file.fileName() + QLatin1Char('\'');
    }
    QString corrupt() const { return QStringLiteral("Corrupt ") + packageName(); }

    // Directories made or found during this run, so that each is made only once.
    bool makeDirectory(const QString& path)
    {
        if (knownDirs.contains(path))
            return true;
        if (!QDir().mkpath(path))
            return false;
        knownDirs.insert(path);
        return true;
    }

    CUpdateData& catalogue;
    QFile& file;
    bool verbose;
    bool reports;        // texts are only built for lines that someone sees
    QString kind;
    QString absBase;
    unsigned umaskBits = 0;
    qint64 packageSize = -1;
    QSet<QString> knownDirs;
};

QString parentOf(const QString& path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash > 0 ? path.left(slash) : QStringLiteral("/");
}

// The sum is taken on the whole file before anything is read from it.
QString verifyPackageSum(ApplyRun& run, const QString& expected)
{
    if (expected.isEmpty()) {
        run.report(QStringLiteral(" --- MD5 check not performed"));
        return QString();
    }
    QCryptographicHash hash(QCryptographicHash::Md5);
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    bool hashed = true;
    for (;;) {
        const qint64 got = run.file.read(buffer.data(), buffer.size());
        if (got < 0)
            hashed = false;
        if (got <= 0)
            break;
        hash.addData(buffer.constData(), int(got));
    }
    run.file.close();
    if (!hashed || !run.file.open(QIODevice::ReadOnly))
        return QStringLiteral("Cannot open ") + run.kind + QStringLiteral(" package '")
            + run.file.fileName() + QStringLiteral("' for reading after checking MD5");
    if (QString::fromLatin1(hash.result().toHex().toUpper()) != expected.toUpper())
        return QStringLiteral("MD5 sum mismatch for ") + run.kind + QStringLiteral(" package '")
            + run.file.fileName();
    run.report(QStringLiteral(" --- MD5 check passed"));
    return QString();
}

// The absolute form of path with "." and ".." resolved, and with the links among its existing
// parent directories resolved too, so that a path through a link is seen where it leads.
// Each directory is looked at once.
class ResolvedPaths
{
public:
    explicit ResolvedPaths(const QString& absBase)
        : absBase(absBase)
    {
    }

    QString lexical(const QString& path) const
    {
        return QDir::cleanPath(absolutePackagePath(absBase, path));
    }

    QString real(const QString& path)
    {
        const QString clean = lexical(path);
        const QString parent = parentOf(clean);
        return joined(resolveDirectory(parent).path, nameOf(clean));
    }

private:
    static QString nameOf(const QString& path) { return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1); }

    static QString joined(const QString& directory, const QString& name)
    {
        return directory.endsWith(QLatin1Char('/')) ? directory + name
                                                    : directory + QLatin1Char('/') + name;
    }

    struct Resolved
    {
        QString path;
        bool exists;
    };

    Resolved resolveDirectory(const QString& directory)
    {
        const auto known = directories.constFind(directory);
        if (known != directories.constEnd())
            return *known;
        Resolved result { directory, false };
        if (directory == QLatin1String("/")) {
            result.exists = true;
        } else {
            const QString parent = parentOf(directory);
            const Resolved above = resolveDirectory(parent);
            result.path = joined(above.path, nameOf(directory));
            struct stat st;
            if (above.exists && ::lstat(QFile::encodeName(result.path).constData(), &st) == 0) {
                result.exists = true;
                if (S_ISLNK(st.st_mode)) {
                    const QString canonical = QFileInfo(result.path).canonicalFilePath();
                    result.exists = !canonical.isEmpty();
                    if (result.exists)
                        result.path = canonical;
                }
            }
        }
        directories.insert(directory, result);
        return result;
    }

    QString absBase;
    QHash<QString, Resolved> directories;
};

bool isAtOrBelow(const QString& path, const QString& directory)
{
    return path == directory || path.startsWith(directory + QLatin1Char('/'));
}

// The restore directory, the restore package being made and the package being applied must
// come through any package: an entry that reaches them is refused before anything changes,
// as one that leaves the base directory is.
QString checkProtectedPaths(ApplyRun& run, const CPackageHeader& header,
                            const QStringList& protectedPaths)
{
    ResolvedPaths resolved(run.absBase);
    QStringList guarded;
    for (const QString& path : protectedPaths) {
        if (path.isEmpty())
            continue;
        guarded.append(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
        const QString canonical = QFileInfo(path).canonicalFilePath();
        if (!canonical.isEmpty())
            guarded.append(canonical);
    }
    auto refusal = [&run](const QString& entry) {
        return QStringLiteral("Path '") + entry + QStringLiteral("' in ") + run.packageName()
            + QStringLiteral(" reaches into the restore directory");
    };
    for (const QString& entry : header.removeList) {
        for (const QString& path : { resolved.lexical(entry), resolved.real(entry) }) {
            for (const QString& one : guarded) {
                if (isAtOrBelow(path, one) || isAtOrBelow(one, path))
                    return refusal(entry);
            }
        }
    }
    for (const QStringList* list : { &header.contentList, &header.condContentList,
                                     &header.linkList, &header.permissionList }) {
        for (const QString& entry : *list) {
            const QString entryPathText = entryPath(entry);
            if (entryPathText.isEmpty())
                continue;
            for (const QString& path :
                 { resolved.lexical(entryPathText), resolved.real(entryPathText) }) {
                for (const QString& one : guarded) {
                    if (isAtOrBelow(path, one))
                        return refusal(entry);
                }
            }
        }
    }
    return QString();
}

// Reads the header and refuses a package whose lists cannot be applied safely.
QString readCheckedHeader(ApplyRun& run, QDataStream& stream, CPackageHeader& header,
                          const QStringList& protectedPaths)
{
    if (!readPackageHeader(stream, header) || header.linkList.size() != header.targetList.size())
        return run.corrupt();
    const CUnsafeEntry unsafe = findUnsafeEntry(
        header.removeList,
        { &header.permissionList, &header.linkList, &header.contentList, &header.condContentList });
    if (!unsafe.isEmpty())
        return QStringLiteral("Path '") + unsafe.entry + QStringLiteral("' in ")
            + run.packageName() + QLatin1Char(' ') + unsafe.reason;
    const QString guarded = checkProtectedPaths(run, header, protectedPaths);
    if (!guarded.isEmpty())
        return guarded;
    run.report(QStringLiteral(" --- update header read"));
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
                allExist = QFileInfo::exists(absolutePackagePath(run.absBase, entry));
        } else if (!allExist) {
            QString prefix = entry;
            if (prefix.endsWith(QLatin1Char('/')))
                prefix.chop(1);
            catalogue.excluded.append(prefix);
            catalogue.excludedAbs.append(absolutePackagePath(run.absBase, prefix));
        }
    }
    if (!readingConditions)
        catalogue.excluded.clear();
}

// Saves what the package is about to change, before anything changes; the restore package
// and its record are on disk when this returns.
QString makeRestorePoint(ApplyRun& run, const CPackageHeader& header, const QString& id,
                         CUpdateData& restoreCatalogue, const QString& restoreOutDir,
                         const QString& baseDir)
{
    run.report(QStringLiteral(" --- creating restore package, please wait ..."));
    // What this package leaves alone needs no saving.
    restoreCatalogue.excluded = run.catalogue.excluded;
    restoreCatalogue.excludedAbs = run.catalogue.excludedAbs;
    const QString result = restoreCatalogue.makeRestoreBundle(
        id, restoreOutDir, baseDir, header.date, header.description, header.contentList,
        header.condContentList, header.removeList, header.conditionList, header.permissionList,
        header.linkList, header.carriedList, header.message, run.verbose);
    if (result.isEmpty())
        run.report(QStringLiteral(" --- done"));
    return result;
}

// Opens a new file at target in place of whatever file or link is there; a directory in the
// way stays and fails the open. The old name is unlinked without touching its mode, which
// another hard link of it keeps.
int createFile(const QString& target, unsigned mode)
{
    const QByteArray native = QFile::encodeName(target);
    bool madeParent = false;
    bool removedOld = false;
    for (;;) {
        const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0)
            return fd;
        if (errno == EEXIST && !removedOld) {
            struct stat st;
            if (::lstat(native.constData(), &st) == 0 && S_ISDIR(st.st_mode))
                return -1;
            ::unlink(native.constData());
            removedOld = true;
        } else if (errno == ENOENT && !madeParent) {
            if (!QDir().mkpath(parentOf(target)))
                return -1;
            madeParent = true;
        } else {
            return -1;
        }
    }
}

// Writes the contents of one list; onlyExisting for the conditional contents, which are
// written only where their file is already present.
void writeContents(ApplyRun& run, const QStringList& entries, bool onlyExisting, QString& error)
{
    CUpdateData& catalogue = run.catalogue;
    for (const QString& entry : entries) {
        if (!error.isEmpty())
            return;
        const QStringList parts = entryParts(entry);
        if (!catalogue.isAllowed(entry) || parts.isEmpty()) {
            if (readCompressedContent(&run.file, nullptr, run.packageSize) != ContentOk)
                error = run.corrupt();
            continue;
        }
        const QString target = absolutePackagePath(run.absBase, parts.first());
        bool hasValue = parts.size() > 1;
        int value = 0;
        if (hasValue)
            value = permissionFromWord(parts.at(1), catalogue.exePerm, catalogue.datPerm, hasValue);
        bool exists = true;
        if (!hasValue || onlyExisting) {
            struct stat st;
            exists = ::stat(QFile::encodeName(target).constData(), &st) == 0;
            if (!exists)
                run.makeDirectory(parentOf(target));
            if (!hasValue) {
                if (parts.size() > 1 && run.reports)
                    run.report(QStringLiteral(" *** permissions format error: '") + parts.at(0)
                               + QLatin1Char(':') + parts.at(1) + QLatin1Char('\''));
                if (exists)
                    value = (permissionsFromMode(unsigned(st.st_mode)) & catalogue.exeMask)
                        ? catalogue.exePerm
                        : catalogue.datPerm;
                else
                    value = (parentOf(parts.first()) + QLatin1Char('/'))
                                .contains(QLatin1String("/bin/"))
                        ? catalogue.exePerm
                        : catalogue.datPerm;
            }
        }
        if (onlyExisting && !exists) {
            if (readCompressedContent(&run.file, nullptr, run.packageSize) != ContentOk)
                error = run.corrupt();
            continue;
        }
        const unsigned mode = modeFromPermissions(value);
        const int fd = createFile(target, mode);
        if (fd < 0) {
            error = QStringLiteral("Cannot open file '") + target + QStringLiteral("' for writing");
            return;
        }
        const int result = readCompressedContentToFile(&run.file, fd, run.packageSize);
        // The mode given at creation has lost the bits of the umask.
        const bool modeSet = !(mode & run.umaskBits) || ::fchmod(fd, mode) == 0;
        const bool closed = ::close(fd) == 0;
        if (result != ContentOk || !closed) {
            ::unlink(QFile::encodeName(target).constData());
            error = result == ContentDamaged
                ? QStringLiteral("Corrupt content of file '") + target + QStringLiteral("' in ")
                    + run.packageName()
                : QStringLiteral("Cannot write file '") + target + QLatin1Char('\'');
            return;
        }
        if (!modeSet)
            QFile::setPermissions(target, QFileDevice::Permissions(value));
        if (run.reports)
            run.report(QStringLiteral("   ... file '") + target + QStringLiteral("' written"));
    }
}

void makeLinks(ApplyRun& run, const CPackageHeader& header)
{
    for (int i = 0; i < header.linkList.size(); ++i) {
        const QString& entry = header.linkList.at(i);
        if (!run.catalogue.isAllowed(entry))
            continue;
        const QStringList parts = entryParts(entry);
        if (parts.isEmpty())
            continue;
        const QString linkPath = absolutePackagePath(run.absBase, parts.first());
        const bool isExact = parts.size() > 1 && parts.at(1) == exactLinkWord;
        const QString linkDir = parentOf(linkPath);
        run.makeDirectory(linkDir);
        const QByteArray nativeLink = QFile::encodeName(linkPath);
        ::unlink(nativeLink.constData());
        QString target = header.targetList.at(i);
        if (QDir::isAbsolutePath(target) && !isExact)
            target = QDir(linkDir).relativeFilePath(target);
        if (::symlink(QFile::encodeName(target).constData(), nativeLink.constData()) == 0) {
            if (run.reports)
                run.report(QStringLiteral("    ... link '") + linkPath + QStringLiteral("' to '")
                           + target + QStringLiteral("' created"));
        } else {
            run.report(QStringLiteral(" Cannot create link '") + linkPath + QStringLiteral("' to '")
                       + target + QLatin1Char('\''));
        }
    }
}

// Every setting is reported in the order of the list, and each path then gets the last
// value given to it: files first, then directories from the deepest up, so that a directory
// that loses its search right does not shut out what lies below it.
void applyPermissions(ApplyRun& run, const QStringList& permissionList)
{
    CUpdateData& catalogue = run.catalogue;
    QHash<QString, int> finalValues;
    QStringList files;
    QStringList directories;
    auto assign = [&](const QString& path, int value, bool isDir) {
        if (!finalValues.contains(path))
            (isDir ? directories : files).append(path);
        finalValues.insert(path, value);
        if (run.reports)
            run.report(QStringLiteral("   ... permissions set: '") + path + QLatin1Char(':')
                       + hex(value) + QLatin1Char('\''));
    };
    for (const QString& entry : permissionList) {
        if (!catalogue.isAllowed(entry) || !entry.contains(QLatin1Char(':')))
            continue;
        const QStringList parts = entryParts(entry);
        if (parts.size() < 2)
            continue;
        const QString target = absolutePackagePath(run.absBase, parts.at(0));
        const QFileInfo info(target);
        // Never applied through a link: it would change what the link points to.
        if (info.isSymLink() || !info.exists())
            continue;
        bool ok = true;
        const int value = permissionFromWord(parts.at(1), catalogue.exePerm, catalogue.datPerm, ok);
        if (!ok) {
            run.report(QStringLiteral(" *** permissions format error: '") + parts.at(0)
                       + QLatin1Char(':') + parts.at(1) + QLatin1Char('\''));
            continue;
        }
        if (info.isDir()) {
            visitBelow(target, [&](const QFileInfo& below) {
                if (!below.isSymLink())
                    assign(below.filePath(), value, below.isDir());
            });
        }
        assign(target, value, info.isDir());
    }
    std::stable_sort(directories.begin(), directories.end(),
                     [](const QString& a, const QString& b) { return a.count('/') > b.count('/'); });
    for (const QStringList* list : { &files, &directories }) {
        for (const QString& path : *list) {
            const unsigned mode = modeFromPermissions(finalValues.value(path));
            if (::chmod(QFile::encodeName(path).constData(), mode) != 0)
                QFile::setPermissions(path, QFileDevice::Permissions(finalValues.value(path)));
        }
    }
}

} // namespace

int CUpdateData::getPermissions(const QString& file, const QString& path, const QString& baseDir,
                                const QStringList& parts, bool verbose)
{
    int value = datPerm;
    const int present = permissionsOfFile(file);
    if (present >= 0) {
        value = (present & exeMask) ? exePerm : datPerm;
    } else {
        const int slash = path.lastIndexOf(QLatin1Char('/'));
        const QString dirPart = slash >= 0 ? path.left(slash) : QString();
        QDir().mkpath(absolutePackagePath(QDir(baseDir).absolutePath(), dirPart));
        value = (dirPart + QLatin1Char('/')).contains(QLatin1String("/bin/")) ? exePerm : datPerm;
    }
    if (parts.size() > 1) {
        bool ok = true;
        const int word = permissionFromWord(parts.at(1), exePerm, datPerm, ok);
        if (ok)
            value = word;
        else
            printMessage(QStringLiteral(" *** permissions format error: '") + parts.at(0)
                             + QLatin1Char(':') + parts.at(1) + QLatin1Char('\''),
                         verbose);
    }
    return value;
}

void CUpdateData::removePaths(const QString& directory, const QStringList& paths, bool verbose)
{
    const QDir dir(directory);
    for (const QString& path : paths) {
        const QString full = dir.filePath(path);
        const QFileInfo info(full);
        if (info.isDir() && !info.isSymLink()) {
            removeContents(full, verbose);
            if (QDir().rmdir(full))
                printMessage(QStringLiteral("   ... directory '") + full
                                 + QStringLiteral("' removed"),
                             verbose);
            else
                printMessage(QStringLiteral("   !!! cannot remove directory '") + full
                                 + QLatin1Char('\''),
                             verbose);
            continue;
        }
        // A link, also one to a directory, goes as a link: what it points to stays.
        if (QFile::remove(full))
            printMessage(QStringLiteral("   ... file '") + full + QStringLiteral("' removed"),
                         verbose);
        else if (isAllowedAbs(full))
            printMessage(QStringLiteral("   !!! cannot remove file '") + full + QLatin1Char('\''),
                         verbose);
    }
}

void CUpdateData::removeContents(const QString& directory, bool verbose)
{
    const QDir dir(directory);
    const QStringList entries = dir.entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDir::DirsFirst | QDir::Name);
    removePaths(directory, entries, verbose);
}

QString CUpdateData::applyUpdate(const QString& id, const QString& checksum,
                                 const QString& packageDir, const QString& baseDir,
                                 CUpdateData* restoreCatalogue, const QString& restoreOutDir,
                                 bool verbose, bool isRestore)
{
    const QString kind = isRestore ? QStringLiteral("restore") : QStringLiteral("update");
    if (!isValidUpdateId(id))
        return QStringLiteral("Invalid update ID '%1'").arg(id);
    const QString path = QDir(packageDir).filePath(id + ext);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("Cannot open ") + kind + QStringLiteral(" package '") + path
            + QStringLiteral("' for reading (wrong update id?)");
    ApplyRun run(*this, file, verbose, isRestore);
    run.absBase = withoutTrailingSlash(QDir(baseDir).absolutePath());

    // A restore package made here has its sum in the restore catalogue; a caller that
    // passes none still gets it checked.
    QString expected = checksum;
    if (expected.isEmpty() && isRestore) {
        if (const CUpdateItem* record = findUpdate(id))
            expected = record->rchecksum.isEmpty() ? record->checksum : record->rchecksum;
    }
    QString error = verifyPackageSum(run, expected);
    if (!error.isEmpty())
        return error;

    printMessage((isRestore ? QStringLiteral(" --- removing update ")
                            : QStringLiteral(" --- applying update "))
                     + id,
                 verbose);

    QDataStream stream(&file);
    stream.setVersion(packageStreamVersion);
    CPackageHeader header;
    QStringList protectedPaths { path, run.absBase + QStringLiteral("/morv-9/restore") };
    if (restoreCatalogue)
        protectedPaths.append(restoreOutDir);
    if (isRestore)
        protectedPaths.append(packageDir);
    error = readCheckedHeader(run, stream, header, protectedPaths);
    if (!error.isEmpty())
        return error;

    collectExclusions(run, header.conditionList);
    run.packageSize = file.size();

    if (restoreCatalogue) {
        error = makeRestorePoint(run, header, id, *restoreCatalogue, restoreOutDir, baseDir);
        if (!error.isEmpty())
            return error;
    }

    removePaths(run.absBase, header.removeList, verbose);
    writeContents(run, header.contentList, false, error);
    writeContents(run, header.condContentList, true, error);
    file.close();
    if (error.isEmpty())
        makeLinks(run, header);
    applyPermissions(run, header.permissionList);
    return error;
}
