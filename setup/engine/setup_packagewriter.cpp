#include "engine/setup_packagewriter.h"

#include "engine/setup_contentpacker.h"
#include "engine/setup_fileops.h"
#include "engine/setup_packagecontent.h"
#include "engine/setup_packageformat.h"
#include "engine/setup_packagepaths.h"
#include "engine/setup_packagepermissions.h"
#include "engine/setup_restoredir.h"
#include "engine/setup_updatedata.h"
#include "engine/setup_updateitem.h"
#include "engine/setup_wholefile.h"

#include "qtx/consoletext.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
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
        if (value >= 0)
            saveFileWithValue(path, value, entry);
    }

    void saveFileWithValue(const QString& path, int value, const QString& entry)
    {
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

    // The entry at path, which the update makes where its change begins at origin, and each
    // directory that it makes on the way there. A rollback takes out the entry and then each of
    // those directories only while it is empty, so that what others put there since stays.
    void removeMade(const QString& origin, const QString& entryPathText)
    {
        // Where a link comes back, nothing below it can be named: it goes whole.
        if (linkSet.contains(QDir::cleanPath(absolute(origin)))) {
            remove(origin);
            return;
        }
        const QString path = packagePath(QDir::cleanPath(absolute(withoutTrailingSlash(entryPathText))));
        remove(path);
        if (path == origin || !path.startsWith(origin + QLatin1Char('/')))
            return;
        QString directory = origin;
        const QStringList below = path.mid(origin.size() + 1).split(QLatin1Char('/'));
        for (int i = 0;; ++i) {
            if (!removalSet.contains(directory)) {
                removalSet.insert(directory);
                madeDirectories.append(directory);
            }
            if (i + 1 >= below.size())
                break;
            directory += QLatin1Char('/') + below.at(i);
        }
    }

    // The removals in the order that takes them out: the entries first, then the directories,
    // the deepest first, each of which is then empty unless others put something there. An
    // applier that removes a directory whole so meets it only after everything in it.
    QStringList orderedRemovals() const
    {
        QStringList directories = madeDirectories;
        std::stable_sort(directories.begin(), directories.end(), [](const QString& a, const QString& b) {
            return a.count(QLatin1Char('/')) > b.count(QLatin1Char('/'));
        });
        return removals + directories;
    }

    // Where the update's change at path begins, seen from the installation as it is now:
    // the topmost ancestor (or path itself) that the update removes, that does not exist or
    // that is no directory. A link to a directory is passed through unless it is removed,
    // since the update then writes into the directory it points to.
    enum OriginKind { Removed, Missing, InTheWay, Itself };
    enum EntryKind { KindMissing, KindDir, KindLink, KindFile, KindOther };
    struct Origin {
        OriginKind kind;
        QString path;
        // For Itself, what lstat found there.
        EntryKind entryKind = KindMissing;
        unsigned mode = 0;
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
            unsigned mode = 0;
            const EntryKind kind = kindOf(prefix, !isLast, mode);
            if (kind == KindMissing)
                return {Missing, packagePath(prefix)};
            if (isLast)
                return {Itself, packagePath(prefix), kind, mode};
            if (kind == KindFile || kind == KindOther || (kind == KindLink && !QFileInfo(prefix).isDir()))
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
            removeMade(origin.path, entry);
            break;
        case InTheWay:
            save(origin.path);
            removeMade(origin.path, entry);
            break;
        case Itself: {
            const EntryKind kind = origin.entryKind;
            if (kind == KindLink) {
                save(origin.path);
            } else if (isLink) {
                // A directory cannot be replaced by a link; a file can, and comes back.
                if (kind != KindDir) {
                    remove(origin.path);
                    save(origin.path);
                }
            } else if (kind == KindFile) {
                // The file is known from its lstat already: most entries replace one.
                saveFileWithValue(origin.path, permissionsFromMode(origin.mode), entryText);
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
    // The kind of an entry itself (lstat) and its mode; the answers for directories on the way
    // are kept, since many entries share their parents, and the entries' own are not, since
    // they are many.
    EntryKind kindOf(const QString& absolutePath, bool keep, unsigned& mode)
    {
        const auto known = kinds.constFind(absolutePath);
        if (known != kinds.constEnd()) {
            mode = known->mode;
            return known->kind;
        }
        const QByteArray native = QFile::encodeName(absolutePath);
        struct stat st;
        EntryKind kind = KindMissing;
        mode = 0;
        if (::lstat(native.constData(), &st) == 0) {
            mode = unsigned(st.st_mode);
            if (S_ISDIR(st.st_mode))
                kind = KindDir;
            else if (S_ISLNK(st.st_mode))
                kind = KindLink;
            else if (S_ISREG(st.st_mode))
                kind = KindFile;
            else
                kind = KindOther;
        }
        if (keep)
            kinds.insert(absolutePath, {kind, mode});
        return kind;
    }

    struct Known {
        EntryKind kind;
        unsigned mode;
    };
    QSet<QString> savedSet;
    QSet<QString> removalSet;
    QStringList madeDirectories;
    QSet<QString> linkSet;
    QSet<QString> removedSet;
    QHash<QString, Known> kinds;
};

// Why the content of the file at path could not be packed.
QString packError(int result, const QString& path, const QDataStream& stream)
{
    switch (result) {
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
}

QString openError(const QString& path)
{
    return QStringLiteral("Cannot open source file ") + path + QStringLiteral(" for reading");
}

void reportPacked(const QString& path, bool verbose)
{
    if (verbose) {
        qtx::writeConsole(QStringLiteral("   ... file '") + path + QStringLiteral("' packed up\n"));
    }
}

// Packs the files that pathAt names, in their order, while the next ones are read and
// compressed ahead.
void packAll(int count, const std::function<QString(int)>& pathAt, quint64& total, QDataStream& stream,
    bool verbose, QString& error)
{
    CContentPacker packer(count, pathAt);
    for (int i = 0; i < count && error.isEmpty(); ++i) {
        QCoreApplication::processEvents();
        const CContentPacker::Content content = packer.next();
        const QString& path = content.path;
        switch (content.status) {
        case CContentPacker::Packed:
            if (!writeAllBytes(stream.device(), content.bytes.constData(), content.bytes.size())) {
                error = packError(ContentWriteFailed, path, stream);
                break;
            }
            total += content.fileBytes;
            reportPacked(path, verbose);
            break;
        case CContentPacker::LeftToStream:
            error = packFile(path, stream, total, verbose);
            break;
        case CContentPacker::OpenFailed:
            error = openError(path);
            break;
        case CContentPacker::ReadFailed:
            error = packError(ContentReadFailed, path, stream);
            break;
        case CContentPacker::CompressFailed:
            error = packError(ContentWriteFailed, path, stream);
            break;
        }
    }
}

} // namespace

QString packFile(const QString& path, QDataStream& stream, quint64& total, bool verbose)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return openError(path);
    const int result = writeCompressedContent(stream.device(), &file, total);
    file.close();
    if (result != ContentOk)
        return packError(result, path, stream);
    reportPacked(path, verbose);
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
    if (!error.isEmpty())
        return;
    packAll(
        sources.size(),
        [&sources](int i) {
            QString path;
            getSrcFileName(path, QString::fromUtf8(sources.at(i)));
            return path;
        },
        total, stream, verbose, error);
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

QString writeError(const CWholeFile& file, const QString& path)
{
    return QStringLiteral("Cannot write file '") + path + QStringLiteral("': ") + file.reason();
}

// Packs the files that the destinations name below the base, each destination being a path
// and one permission word.
void packBelowBase(const QString& base, const QStringList& dests, quint64& total, QDataStream& stream,
    bool verbose, QString& error)
{
    if (!error.isEmpty())
        return;
    packAll(
        dests.size(),
        [&base, &dests](int i) {
            const QString& dest = dests.at(i);
            return absolutePackagePath(base, dest.left(dest.lastIndexOf(QLatin1Char(':'))));
        },
        total, stream, verbose, error);
}

// The header, then the contents of the files in the order of its lists; total gets the bytes
// packed.
QString writePackage(CUpdateData& catalogue, CWholeFile& file, const QString& path, const BundleInput& in,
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
    CWholeFile file(path);
    if (!file.open())
        return QStringLiteral("Cannot open file '") + path + QStringLiteral("' for writing: ")
            + file.reason();
    if (const int code = restoredir::closeToOthers(file.handle())) {
        file.cancelWriting();
        return QStringLiteral("Cannot open file '") + path + QStringLiteral("' for writing: ")
            + QString::fromLocal8Bit(std::strerror(code));
    }
    const QString error = writePackage(catalogue, file, path, in, verbose, total);
    if (!error.isEmpty()) {
        file.cancelWriting();
        return error;
    }
    const QString reason = file.finish();
    if (!reason.isEmpty())
        return QStringLiteral("Cannot write file '") + path + QStringLiteral("': ") + reason;
    return QString();
}

// The MD5 sum and the size of the package as it lies on disk.
QString packageDigest(const QString& path, QString& checksum, qint64& size)
{
    QFile written(path);
    const QByteArray sum = written.open(QIODevice::ReadOnly) ? md5OfDevice(&written) : QByteArray();
    if (sum.isNull())
        return QStringLiteral("Cannot open update package file '") + path + QStringLiteral("' for reading");
    checksum = QString::fromLatin1(sum.toHex().toUpper());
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
    const QStringList removals = lists.orderedRemovals();
    BundleInput in {id, false, false, date, description, message, lists.dests, none, none, none, removals,
        none, lists.permissions, lists.links, lists.targets, carriedList};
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
