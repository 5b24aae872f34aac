#include "engine/setup_packagewriter.h"

#include "engine/setup_fileops.h"
#include "engine/setup_packagecontent.h"
#include "engine/setup_packageformat.h"
#include "engine/setup_packagepaths.h"
#include "engine/setup_packagepermissions.h"
#include "engine/setup_restoredir.h"
#include "engine/setup_updatedata.h"
#include "engine/setup_updateitem.h"

#include "qtx/consoletext.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>

#include <cstdio>
#include <sys/stat.h>

namespace {

// The conversion leaves room for three bytes a character; a list of many paths keeps a copy
// of only what they use (made anew rather than shrunk, which would leave the rest of each
// block as a gap among the kept ones).
QByteArray compactUtf8(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    return QByteArray(bytes.constData(), bytes.size());
}

bool isPresent(const QString& absolute)
{
    struct stat st;
    return ::lstat(QFile::encodeName(absolute).constData(), &st) == 0;
}

// What the restore package of one update saves, each list kept free of repeats.
class RestoreLists {
public:
    RestoreLists(const CUpdateData* catalogue, const QString& baseDir, const QString& outDir,
        const QStringList& removeList)
        : catalogue(catalogue)
        , installation(baseDir)
    {
        for (const QString& entry : removeList) {
            if (!entry.isEmpty())
                removedSet.insert(QDir::cleanPath(absolute(entry)));
        }
        const QString installDir = restoredir::joined(installation.absBase, restoredir::installationDirName);
        for (const QString& dir : {outDir, restoredir::joined(installDir, restoredir::restoreDirName)}) {
            const QString canonical = QFileInfo(dir).canonicalFilePath();
            if (!canonical.isEmpty())
                restoreDirs.insert(canonical);
        }
    }

    QString absolute(const QString& path) const { return absolutePackagePath(installation.absBase, path); }

    // The package path of an absolute path: relative when it lies below the base, so that
    // the restore package takes back the installation it is applied to, also a copied or
    // moved one.
    QString packagePath(const QString& absolutePath) const
    {
        for (const QString& base : {installation.absBase, installation.canonicalBase}) {
            if (!base.isEmpty() && absolutePath.startsWith(base + QLatin1Char('/')))
                return absolutePath.mid(base.size() + 1);
        }
        return absolutePath;
    }

    void savePermission(const QString& absolutePath)
    {
        const int value = permissionsOfFile(absolutePath);
        if (value >= 0)
            permissions.append(packagePath(absolutePath) + catalogue->permissions_line(value));
    }

    // A directory's setting is applied to everything below it, so each entry below also
    // gets its own present value, listed after its parents.
    void savePermissions(const QString& path)
    {
        const QFileInfo info(absolute(path));
        if (info.isSymLink() || !info.exists())
            return;
        savePermission(info.absoluteFilePath());
        if (!info.isDir())
            return;
        // A setting from above never reaches the restore directory, so it saves nothing there.
        visitBelow(
            info.absoluteFilePath(),
            [this](const QFileInfo& below) {
                if (!below.isSymLink())
                    savePermission(below.absoluteFilePath());
            },
            [this](const QFileInfo& below) {
                return below.isDir() && !below.isSymLink() && restoreDirs.contains(below.canonicalFilePath());
            });
    }

    // The link text is kept exactly as it is, relative or absolute.
    void saveLink(const QFileInfo& info)
    {
        const QString link = info.absoluteFilePath();
        if (linkSet.contains(link))
            return;
        linkSet.insert(link);
        links.append(packagePath(link) + QLatin1Char(':') + exactLinkWord);
        targets.append(linkText(link));
    }

    // The source of a saved file is its destination's path below the base, so that only the
    // destination is kept; and most files are saved with the word their entry came with, so the
    // entry's text is kept in place of a copy. A package of many files keeps its lists small so.
    void saveFile(const QString& path, const QFileInfo& info, const QString& entry = QString())
    {
        if (!info.isFile())
            return;
        const int value = permissionsOfFile(info.absoluteFilePath());
        if (value < 0)
            return;
        QString dest = path + catalogue->permissions_line(value);
        if (dest == entry)
            dest = entry;
        if (savedSet.contains(dest))
            return;
        savedSet.insert(dest);
        dests.append(dest);
    }

    // Files below a saved directory keep their own permissions, links below it stay links,
    // and the directories get their modes back, so that a rollback brings the directory
    // back as it was.
    void save(const QString& entry, const QString& entryText = QString())
    {
        const QString path = packagePath(QDir::cleanPath(absolute(withoutTrailingSlash(entry))));
        const QFileInfo info(absolute(path));
        if (info.isSymLink()) {
            saveLink(info);
        } else if (info.isDir()) {
            savePermissions(path);
            const QString prefix = info.absoluteFilePath() + QLatin1Char('/');
            visitBelow(info.absoluteFilePath(), [&](const QFileInfo& below) {
                const QString relative = below.absoluteFilePath().mid(prefix.size());
                if (below.isSymLink())
                    saveLink(below);
                else
                    saveFile(path + QLatin1Char('/') + relative, below);
            });
        } else {
            saveFile(path, info, entryText);
        }
    }

    void remove(const QString& path)
    {
        if (removalSet.contains(path))
            return;
        removalSet.insert(path);
        removals.append(path);
    }

    // Where the update's change at path begins, seen from the installation as it is now:
    // the topmost ancestor (or path itself) that the update removes, that does not exist or
    // that is no directory. A link to a directory is passed through unless it is removed,
    // since the update then writes into the directory it points to.
    enum OriginKind { Removed, Missing, InTheWay, Itself };
    struct Origin {
        OriginKind kind;
        QString path;
    };

    Origin changeOrigin(const QString& entryPathText)
    {
        const QString full = QDir::cleanPath(absolute(withoutTrailingSlash(entryPathText)));
        int from
            = full.startsWith(installation.absBase + QLatin1Char('/')) ? installation.absBase.size() + 1 : 1;
        for (;;) {
            const int slash = full.indexOf(QLatin1Char('/'), from);
            const QString prefix = slash < 0 ? full : full.left(slash);
            const bool isLast = slash < 0;
            if (removedSet.contains(prefix))
                return {Removed, packagePath(prefix)};
            const int kind = kindOf(prefix, !isLast);
            if (kind == KindMissing)
                return {Missing, packagePath(prefix)};
            if (isLast)
                return {Itself, packagePath(prefix)};
            if (kind == KindOther || (kind == KindLink && !QFileInfo(prefix).isDir()))
                return {InTheWay, packagePath(prefix)};
            from = slash + 1;
        }
    }

    // For an entry that the update creates or replaces: removes on rollback what the update
    // puts there and saves what was there.
    void saveForReplacement(const QString& entry, bool isLink, const QString& entryText = QString())
    {
        const Origin origin = changeOrigin(entry);
        switch (origin.kind) {
        case Removed:
        case Missing:
            remove(origin.path);
            break;
        case InTheWay:
            remove(origin.path);
            save(origin.path);
            break;
        case Itself: {
            const int kind = kindOf(QDir::cleanPath(absolute(origin.path)), false);
            if (kind == KindLink) {
                save(origin.path);
            } else if (isLink) {
                // A directory cannot be replaced by a link; a file can, and comes back.
                if (kind != KindDir) {
                    remove(origin.path);
                    save(origin.path);
                }
            } else {
                save(origin.path, entryText);
            }
            break;
        }
        }
    }

    const CUpdateData* catalogue;
    CPackageBase installation;
    QSet<QString> restoreDirs;
    QStringList dests;
    QStringList removals;
    QStringList permissions;
    QStringList links;
    QStringList targets;

private:
    enum { KindMissing, KindDir, KindLink, KindOther };

    // The kind of an entry itself (lstat); the answers for directories on the way are kept, since
    // many entries share their parents, and the entries' own are not, since they are many.
    int kindOf(const QString& absolutePath, bool keep)
    {
        const auto known = kinds.constFind(absolutePath);
        if (known != kinds.constEnd())
            return *known;
        const QByteArray native = QFile::encodeName(absolutePath);
        struct stat st;
        int kind = KindMissing;
        if (::lstat(native.constData(), &st) == 0) {
            if (S_ISDIR(st.st_mode))
                kind = KindDir;
            else if (S_ISLNK(st.st_mode))
                kind = KindLink;
            else
                kind = KindOther;
        }
        if (keep)
            kinds.insert(absolutePath, kind);
        return kind;
    }

    QSet<QString> savedSet;
    QSet<QString> removalSet;
    QSet<QString> linkSet;
    QSet<QString> removedSet;
    QHash<QString, int> kinds;
};

} // namespace

QString packFile(const QString& path, QDataStream& stream, quint64& total, bool verbose)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return QStringLiteral("Cannot open source file ") + path + QStringLiteral(" for reading");
    const int result = writeCompressedContent(stream.device(), &file, total);
    file.close();
    switch (result) {
    case ContentOk:
        break;
    case ContentReadFailed:
        return QStringLiteral("Cannot read source file ") + path;
    case ContentTooLarge:
        return QStringLiteral("Source file ") + path + QStringLiteral(" is too large for a package");
    default: {
        // The package is what could not be written, and the reason (a full disk) is its device's.
        const auto* package = qobject_cast<const QFileDevice*>(stream.device());
        const QString name = package ? package->fileName() : QStringLiteral("the package");
        const QString reason = package ? package->errorString() : QString();
        return QStringLiteral("Cannot write file '") + name + QStringLiteral("' (while packing ") + path
            + QStringLiteral(")") + (reason.isEmpty() ? QString() : QStringLiteral(": ") + reason);
    }
    }
    if (verbose) {
        qtx::writeConsole(QStringLiteral("   ... file '") + path + QStringLiteral("' packed up\n"));
    }
    return QString();
}

void getSrcFileName(QString& output, const QString& source)
{
    output = source;
    output.replace(QLatin1Char('\\'), QLatin1Char('/'));
}

QString CUpdateData::permissions_line(int value) const
{
    if (value == exePerm)
        return QStringLiteral(":exe");
    if (value == datPerm)
        return QStringLiteral(":dat");
    return QLatin1Char(':') + QString::number(value, 16);
}

bool CUpdateData::isAllowed(const QString& path) const
{
    for (const QString& prefix : excluded) {
        if (path.startsWith(prefix))
            return false;
    }
    return true;
}

bool CUpdateData::isAllowedAbs(const QString& path) const
{
    for (const QString& prefix : excludedAbs) {
        if (path.startsWith(prefix))
            return false;
    }
    return true;
}

void CUpdateData::makeFileList(const QStringList& destinations, const QStringList& sources,
    QByteArrayList& sourceOut, QStringList& destOut, bool verbose, QString& error)
{
    for (int i = 0; i < destinations.size() && error.isEmpty(); ++i) {
        QString source;
        getSrcFileName(source, sources.value(i));
        const QFileInfo sourceInfo(source);
        if (!sourceInfo.isDir()) {
            sourceOut.append(compactUtf8(sources.value(i)));
            destOut.append(destinations.at(i));
            continue;
        }
        const QStringList parts = destinations.at(i).split(QLatin1Char(':'));
        QString destDir = restoredir::withSlash(parts.first());
        if (destDir == QLatin1String("/"))
            destDir.clear();
        const bool hasWord = parts.size() > 1;
        const QString word = hasWord ? QLatin1Char(':') + parts.at(1) : QString();
        QDirIterator it(source, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
            QDirIterator::Subdirectories | QDirIterator::FollowSymlinks);
        const QString prefix = withoutTrailingSlash(it.path()) + QLatin1Char('/');
        while (it.hasNext()) {
            const QString path = it.next();
            const QFileInfo info = it.fileInfo();
            if (!info.isFile())
                continue;
            const QString relative
                = path.startsWith(prefix) ? path.mid(prefix.size()) : QDir(source).relativeFilePath(path);
            const QString dest
                = destDir + relative + (hasWord ? word : permissions_line(permissionsOfFile(path)));
            sourceOut.append(compactUtf8(path));
            destOut.append(dest);
            printMessage(QStringLiteral("   ... added '") + dest + QLatin1Char('\''), verbose);
        }
    }
}

void CUpdateData::packFiles(
    const QByteArrayList& sources, quint64& total, QDataStream& stream, bool verbose, QString& error)
{
    for (const QByteArray& entry : sources) {
        if (!error.isEmpty())
            return;
        QCoreApplication::processEvents();
        QString path;
        getSrcFileName(path, QString::fromUtf8(entry));
        error = packFile(path, stream, total, verbose);
    }
}

namespace {

// What one package is made of.
struct BundleInput {
    const QString& id;
    bool onhold;
    bool blocking;
    const QString& date;
    const QString& description;
    const QString& message;
    const QStringList& contentDests;
    const QStringList& contentSources;
    const QStringList& condDests;
    const QStringList& condSources;
    const QStringList& removeList;
    const QStringList& conditionList;
    const QStringList& permissionList;
    const QStringList& linkList;
    const QStringList& targetList;
    const QStringList& carriedList;
    // Set for a restore package: the contents are single files whose sources are their
    // destinations' paths (the text before the word) below this base directory.
    const QString* sourceBase = nullptr;
};

// The id must serve as a file name and come after every recorded one but the one that it
// replaces (returned in replaced), every path must stay inside the base directory and every
// link have its target.
QString checkBundleInput(const QList<CUpdateItem*>& items, const BundleInput& in, CUpdateItem*& replaced)
{
    if (!isValidUpdateId(in.id))
        return QStringLiteral("Invalid update ID '%1'").arg(in.id);
    replaced = nullptr;
    for (CUpdateItem* item : items) {
        if (in.id < item->id)
            return QStringLiteral("Non-sequential update id (found in existing range)");
        if (in.id == item->id)
            replaced = item;
    }
    const CUnsafeEntry unsafe
        = findUnsafeEntry(in.removeList, {&in.contentDests, &in.condDests, &in.permissionList, &in.linkList});
    if (!unsafe.isEmpty())
        return QStringLiteral("Path '") + unsafe.entry + QStringLiteral("' ") + unsafe.reason;
    if (in.linkList.size() != in.targetList.size())
        return QStringLiteral("Link list and target list differ in length");
    return QString();
}

QString writeError(const QSaveFile& file, const QString& path)
{
    return QStringLiteral("Cannot write file '") + path + QStringLiteral("': ") + file.errorString();
}

// Packs the files that the destinations name below the base, each destination being a path
// and one permission word.
void packBelowBase(const QString& base, const QStringList& dests, quint64& total, QDataStream& stream,
    bool verbose, QString& error)
{
    for (const QString& dest : dests) {
        if (!error.isEmpty())
            return;
        QCoreApplication::processEvents();
        error = packFile(
            absolutePackagePath(base, dest.left(dest.lastIndexOf(QLatin1Char(':')))), stream, total, verbose);
    }
}

// The header, then the contents of the files in the order of its lists; total gets the bytes
// packed.
QString writePackage(CUpdateData& catalogue, QSaveFile& file, const QString& path, const BundleInput& in,
    bool verbose, quint64& total)
{
    QDataStream stream(&file);
    stream.setVersion(packageStreamVersion);
    stream << packageFormatNumber << in.id << in.date << in.description << in.message << in.removeList
           << in.conditionList << in.permissionList << in.linkList << in.targetList << in.carriedList;

    QString error;
    QByteArrayList sources;
    QStringList contentList;
    QByteArrayList condSourceList;
    QStringList condContentList;
    if (in.sourceBase) {
        contentList = in.contentDests;
    } else {
        catalogue.makeFileList(in.contentDests, in.contentSources, sources, contentList, verbose, error);
        if (error.isEmpty())
            catalogue.makeFileList(
                in.condDests, in.condSources, condSourceList, condContentList, verbose, error);
    }
    if (!error.isEmpty())
        return error;
    stream << contentList << condContentList;
    if (stream.status() != QDataStream::Ok)
        return writeError(file, path);
    if (verbose) {
        printf(" --- update package header written\n");
        fflush(stdout);
    }

    if (in.sourceBase)
        packBelowBase(*in.sourceBase, contentList, total, stream, verbose, error);
    else
        catalogue.packFiles(sources, total, stream, verbose, error);
    if (error.isEmpty())
        catalogue.packFiles(condSourceList, total, stream, verbose, error);
    if (!error.isEmpty())
        return error;
    if (stream.status() != QDataStream::Ok)
        return writeError(file, path);
    return QString();
}

// Written aside and renamed into place when complete: a failed package never replaces an
// older one of the same id.
QString writePackageFile(
    CUpdateData& catalogue, const QString& path, const BundleInput& in, bool verbose, quint64& total)
{
    dropLink(path);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QStringLiteral("Cannot open file '") + path + QStringLiteral("' for writing: ")
            + file.errorString();
    QString error = writePackage(catalogue, file, path, in, verbose, total);
    // Flushed first: QSaveFile commits even when the flush on close fails.
    if (error.isEmpty() && (!file.flush() || !file.commit()))
        error = writeError(file, path);
    if (!error.isEmpty())
        file.cancelWriting();
    return error;
}

// The MD5 sum and the size of the package as it lies on disk.
QString packageDigest(const QString& path, QString& checksum, qint64& size)
{
    QFile written(path);
    QCryptographicHash hash(QCryptographicHash::Md5);
    if (!written.open(QIODevice::ReadOnly) || !hash.addData(&written))
        return QStringLiteral("Cannot open update package file '") + path + QStringLiteral("' for reading");
    checksum = QString::fromLatin1(hash.result().toHex().toUpper());
    size = written.size();
    return QString();
}

// A record has no restore package until one is made for it.
void recordPackage(
    CUpdateItem& item, const BundleInput& in, const QString& checksum, qint64 size, quint64 total)
{
    item.id = in.id;
    item.onhold = in.onhold;
    item.blocking = in.blocking;
    item.date = in.date;
    item.description = in.description;
    item.message = in.message;
    item.checksum = checksum;
    item.size = size;
    item.fullsize = qint64(total);
    item.rchecksum.clear();
    item.rsize = 0;
    item.rfullsize = 0;
}

// The package file, then its record in the catalogue of the output directory.
QString makeBundle(CUpdateData& catalogue, const QString& outDir, const BundleInput& in, bool verbose)
{
    CUpdateItem* replaced = nullptr;
    QString error = checkBundleInput(catalogue.items, in, replaced);
    if (!error.isEmpty())
        return error;

    if (verbose) {
        printf(" --- making update package\n");
        fflush(stdout);
    }
    const QString path = QDir(outDir).filePath(in.id + catalogue.ext);
    quint64 total = 0;
    error = writePackageFile(catalogue, path, in, verbose, total);
    QCoreApplication::processEvents();
    if (!error.isEmpty())
        return error;

    QString checksum;
    qint64 packageSize = 0;
    error = packageDigest(path, checksum, packageSize);
    if (!error.isEmpty())
        return error;
    CUpdateItem* item = replaced;
    if (!item) {
        item = new CUpdateItem;
        catalogue.items.append(item);
    }
    recordPackage(*item, in, checksum, packageSize, total);

    const QString result = catalogue.writeUpdates(QDir(outDir).filePath(catalogue.fileName));
    if (result.isEmpty() && verbose) {
        printf(" --- xml updates file written, total %i updates\n", catalogue.n_updates());
        fflush(stdout);
    }
    QCoreApplication::processEvents();
    return result;
}

} // namespace

QString CUpdateData::makeUpdateBundle(const QString& outDir, const QString& id, bool onhold, bool blocking,
    const QString& date, const QString& description, const QStringList& contentDests,
    const QStringList& contentSources, const QStringList& condDests, const QStringList& condSources,
    const QStringList& removeList, const QStringList& conditionList, const QStringList& permissionList,
    const QStringList& linkList, const QStringList& targetList, const QStringList& carriedList,
    const QString& message, bool verbose)
{
    const BundleInput in {id, onhold, blocking, date, description, message, contentDests, contentSources,
        condDests, condSources, removeList, conditionList, permissionList, linkList, targetList, carriedList};
    return makeBundle(*this, outDir, in, verbose);
}

QString CUpdateData::makeRestoreBundle(const QString& id, const QString& outDir, const QString& baseDir,
    const QString& date, const QString& description, const QStringList& contentList,
    const QStringList& condContentList, const QStringList& removeList, const QStringList& conditionList,
    const QStringList& permissionList, const QStringList& linkList, const QStringList& carriedList,
    const QString& message, bool verbose)
{
    // A second restore package for the same id would be made from the updated tree and
    // replace the one that can still take the installation back.
    if (findUpdate(id))
        return QStringLiteral("Update ") + id
            + QStringLiteral(" is already installed: remove it before applying it again");
    cleanRestoreDir(outDir);

    RestoreLists lists(this, baseDir, outDir, removeList);
    // Removals and conditions are whole paths, as the applier takes them; the ":" that
    // separate condition groups name nothing.
    auto usableRemoval = [this](const QString& entry, bool isRemoval) {
        return (isRemoval || isAllowed(entry)) && !entry.isEmpty() && entry != QLatin1String(":");
    };
    auto usable = [this](const QString& entry) { return isAllowed(entry) && !entryPath(entry).isEmpty(); };
    auto present = [&lists](const QString& path) { return isPresent(lists.absolute(path)); };

    for (const QString& entry : permissionList) {
        if (usable(entry))
            lists.savePermissions(entryPath(entry));
    }
    // The applier removes what the package names whatever its conditions exclude, so such a
    // removal is saved like any other.
    for (const QStringList* list : {&removeList, &conditionList}) {
        for (const QString& entry : *list) {
            if (usableRemoval(entry, list == &removeList) && present(entry))
                lists.save(entry);
        }
    }
    for (const QString& entry : contentList) {
        if (usable(entry))
            lists.saveForReplacement(entryPath(entry), false, entry);
    }
    for (const QString& entry : condContentList) {
        if (usable(entry) && present(entryPath(entry)))
            lists.save(entryPath(entry));
    }
    for (const QString& entry : linkList) {
        if (usable(entry))
            lists.saveForReplacement(entryPath(entry), true);
    }

    QCoreApplication::processEvents();
    const QStringList none;
    BundleInput in {id, false, false, date, description, message, lists.dests, none, none, none,
        lists.removals, none, lists.permissions, lists.links, lists.targets, carriedList};
    in.sourceBase = &lists.installation.absBase;
    const QString result = makeBundle(*this, outDir, in, verbose);
    // The restore point must outlive a power loss right after the first change.
    if (result.isEmpty() && syncDirectoryEntries(outDir) != 0)
        return QStringLiteral("Cannot write directory '") + outDir + QLatin1Char('\'');
    return result;
}

QStringList CUpdateData::unrecordedPackages(const QString& directory) const
{
    QStringList names;
    if (ext.isEmpty())
        return names;
    const QStringList files = QDir(directory).entryList(
        {QLatin1Char('*') + ext}, QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString& name : files) {
        if (!findUpdate(name.left(name.size() - ext.size())))
            names.append(name);
    }
    return names;
}

QString CUpdateData::killedRunLeftover(const QString& directory) const
{
    // A killed run leaves at most one package that the catalogue does not record: the one of
    // the update that it was about to install (written before its record) or had just removed
    // (its record dropped before the file). Either comes after every recorded update.
    const QStringList names = unrecordedPackages(directory);
    if (names.size() != 1)
        return QString();
    const QString id = names.first().left(names.first().size() - ext.size());
    return isValidUpdateId(id) && id > getHighestID() ? names.first() : QString();
}

void CUpdateData::cleanRestoreDir(const QString& directory)
{
    // Left by a run that was killed: a package written but never recorded, and the
    // temporary files of an unfinished save. Other unrecorded packages are no leftovers but
    // a damaged record, and may be the only way back: they stay.
    const QDir dir(directory);
    const QRegularExpression unfinished(QRegularExpression::anchoredPattern(
        QStringLiteral("(%1|.+%2)\\.[A-Za-z0-9]{6}")
            .arg(QRegularExpression::escape(fileName), QRegularExpression::escape(ext))));
    const QString leftover = killedRunLeftover(directory);
    const QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        if ((!leftover.isEmpty() && name == leftover) || unfinished.match(name).hasMatch())
            QFile::remove(dir.filePath(name));
    }
}
