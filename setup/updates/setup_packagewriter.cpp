/*
 * Builds packages. makeUpdateBundle writes an update package through a QSaveFile: header lists
 * first, then the expanded content destinations, then each source's compressed content in the same
 * order. It then hashes the finished file, records it in the catalogue and rewrites the XML
 * updates file. makeRestoreBundle uses RestoreLists to inspect the installation as it stands. From
 * that it builds the lists that undo one update and passes them to makeUpdateBundle as a package
 * of the same id in this catalogue. isAllowed and isAllowedAbs test the exclusion prefixes that
 * applyUpdate sets.
 */
#include "setup_packagewriter.h"

#include "setup_packageformat.h"
#include "setup_updatedata.h"
#include "setup_updateitem.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cstdio>

namespace {

QString entryPath(const QString& entry)
{
    // Unlike usedPath, keeps an empty first part: ":x" gives "", while usedPath gives "x". The
    // separator ":" of a condition list also gives "".
    return entry.section(QLatin1Char(':'), 0, 0);
}

// The path that the applier takes from a content, link or permission entry.
QString usedPath(const QString& entry)
{
    return entry.split(QLatin1Char(':'), Qt::SkipEmptyParts).value(0);
}

// The error for the first entry whose path does not lie inside the base directory, or an
// empty text; removals are whole paths, the other lists carry words.
QString unsafeEntry(const QStringList& entries, bool removals)
{
    for (const QString& entry : entries) {
        // Removals are whole paths; the other lists carry "path:word".
        const QString path = removals ? entry : usedPath(entry);
        if (!isSafePackagePath(path))
            return QStringLiteral("Path '%1' leaves the base directory").arg(entry);
        if (removals && !isSafeRemovalPath(path))
            return QStringLiteral("Path '%1' names the base directory itself").arg(entry);
    }
    return QString();
}

bool isPresent(const QFileInfo& info)
{
    // exists() follows links, so without the link test a dangling link would count as absent.
    return info.isSymLink() || info.exists();
}

QString withoutTrailingSlash(QString path)
{
    // "a//" becomes "a", but "/" stays "/".
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

// What the restore package of one update saves, each list kept free of repeats.
class RestoreLists
{
public:
    RestoreLists(const CUpdateData* catalogue, const QString& baseDir)
        : catalogue(catalogue)
        , absBase(QDir(baseDir).absolutePath())
    {
    }

    QString absolute(const QString& path) const
    {
        if (QDir::isAbsolutePath(path))
            return path;
        return absBase + QLatin1Char('/') + path;
    }

    // Stored as an absolute path plus ":exe", ":dat" or a hex value, which the applier takes as
    // given.
    void savePermission(const QFileInfo& info)
    {
        permissions.append(info.absoluteFilePath()
                           + catalogue->permissions_line(int(info.permissions())));
    }

    // A directory's setting is applied to everything below it, so each entry below also
    // gets its own present value, listed after its parents.
    void savePermissions(const QString& path)
    {
        const QFileInfo info(absolute(path));
        // Links are never followed, and a missing path has no mode to save.
        if (info.isSymLink() || !info.exists())
            return;
        savePermission(info);
        if (!info.isDir())
            return;
        QDirIterator it(info.absoluteFilePath(),
                        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            const QFileInfo below = it.fileInfo();
            if (!below.isSymLink())
                savePermission(below);
        }
    }

    void saveLink(const QFileInfo& info)
    {
        const QString link = info.absoluteFilePath();
        // Deduplicated by absolute path. symLinkTarget gives an absolute target, which the applier
        // turns back into a relative one when it recreates the link.
        if (linkSet.contains(link))
            return;
        linkSet.insert(link);
        links.append(link);
        targets.append(info.symLinkTarget());
    }

    void saveFile(const QString& path, const QFileInfo& info)
    {
        // savedSet is keyed by the relative destination, so a file reached through both a
        // directory entry and its own entry is packed once.
        if (!info.isFile() || savedSet.contains(path))
            return;
        savedSet.insert(path);
        dests.append(path + catalogue->permissions_line(int(info.permissions())));
        sources.append(info.absoluteFilePath());
    }

    // Files below a saved directory keep their own permissions, links below it stay links,
    // and the directories get their modes back, so that a rollback brings the directory
    // back as it was.
    void save(const QString& entry)
    {
        const QString path = withoutTrailingSlash(entry);
        const QFileInfo info(absolute(path));
        if (info.isSymLink()) {
            saveLink(info);
        } else if (info.isDir()) {
            savePermissions(path);
            const QString prefix = info.absoluteFilePath() + QLatin1Char('/');
            QDirIterator it(info.absoluteFilePath(),
                            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                            QDirIterator::Subdirectories);
            while (it.hasNext()) {
                it.next();
                const QFileInfo below = it.fileInfo();
                // The part below the saved directory, appended to the entry's own relative path so
                // the destination stays relative to the base.
                const QString relative = below.absoluteFilePath().mid(prefix.size());
                if (below.isSymLink())
                    saveLink(below);
                else
                    saveFile(path + QLatin1Char('/') + relative, below);
            }
        } else {
            saveFile(path, info);
        }
    }

    // For a path that the update creates in a directory that does not exist yet, the
    // topmost missing directory is removed, so that no empty directories stay behind.
    void remove(const QString& entry)
    {
        // Climbs while the parent is absent. When "new/sub/file" is created and "new" does not
        // exist, the removal becomes "new". A slash at position 0 or none stops the climb.
        QString path = withoutTrailingSlash(entry);
        if (!isPresent(QFileInfo(absolute(path)))) {
            for (;;) {
                const int slash = path.lastIndexOf(QLatin1Char('/'));
                if (slash <= 0)
                    break;
                const QString parent = path.left(slash);
                if (isPresent(QFileInfo(absolute(parent))))
                    break;
                path = parent;
            }
        }
        // Deduplication happens after the climb, so several new files in one new directory give a
        // single removal.
        if (removalSet.contains(path))
            return;
        removalSet.insert(path);
        removals.append(path);
    }

    const CUpdateData* catalogue;
    QString absBase;
    QStringList dests;
    QStringList sources;
    QStringList removals;
    QStringList permissions;
    QStringList links;
    QStringList targets;

private:
    QSet<QString> savedSet;
    QSet<QString> removalSet;
    QSet<QString> linkSet;
};

} // namespace

QString packFile(const QString& path, QDataStream& stream, quint64& total, bool verbose)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return QStringLiteral("Cannot open source file ") + path + QStringLiteral(" for reading");
    // Writes straight to the stream's device, in the form that readCompressedContent reads back.
    // Content sizes are added to total.
    const int result = writeCompressedContent(stream.device(), &file, total);
    file.close();
    switch (result) {
    case ContentOk:
        break;
    case ContentReadFailed:
        return QStringLiteral("Cannot read source file ") + path;
    case ContentTooLarge:
        return QStringLiteral("Source file ") + path
            + QStringLiteral(" is too large for a package");
    default:
        return QStringLiteral("Cannot write the content of ") + path
            + QStringLiteral(" into the package");
    }
    if (verbose) {
        printf("   ... file '%s' packed up\n", qPrintable(path));
        fflush(stdout);
    }
    return QString();
}

void getSrcFileName(QString& output, const QString& source)
{
    output = source;
    output.replace(QLatin1Char('\\'), QLatin1Char('/'));
}

// Values other than exePerm and datPerm are written in hex, for example 0x644 as ":644".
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
        // A plain prefix test: the exclusion "doc" also excludes "docs/x".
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
                               QStringList& sourceOut, QStringList& destOut, bool verbose,
                               QString& error)
{
    // Destinations and sources pair by index, and the loop stops at the first error. A
    // non-directory source passes through unchanged.
    for (int i = 0; i < destinations.size() && error.isEmpty(); ++i) {
        QString source;
        getSrcFileName(source, sources.value(i));
        const QFileInfo sourceInfo(source);
        if (!sourceInfo.isDir()) {
            sourceOut.append(sources.value(i));
            destOut.append(destinations.at(i));
            continue;
        }
        // A directory source expands to one entry per file below it. With destination "share:dat"
        // and a file "a/b.txt" below the source, the entry is "share/a/b.txt:dat". Without a word,
        // each file's present permissions are used. A destination of "/" puts files at the base.
        const QStringList parts = destinations.at(i).split(QLatin1Char(':'));
        QString destDir = parts.first();
        if (!destDir.endsWith(QLatin1Char('/')))
            destDir += QLatin1Char('/');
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
            const QString relative = path.startsWith(prefix) ? path.mid(prefix.size())
                                                             : QDir(source).relativeFilePath(path);
            const QString dest = destDir + relative
                + (hasWord ? word : permissions_line(int(info.permissions())));
            sourceOut.append(path);
            destOut.append(dest);
            printMessage(QStringLiteral("   ... added '") + dest + QLatin1Char('\''), verbose);
        }
    }
}

void CUpdateData::packFiles(const QStringList& sources, quint64& total, QDataStream& stream,
                            bool verbose, QString& error)
{
    for (const QString& entry : sources) {
        if (!error.isEmpty())
            return;
        // Keeps the interface responsive between files. The first error leaves the remaining
        // sources unpacked.
        QCoreApplication::processEvents();
        QString path;
        getSrcFileName(path, entry);
        error = packFile(path, stream, total, verbose);
    }
}

QString CUpdateData::makeUpdateBundle(const QString& outDir, const QString& id, bool onhold,
                                      bool blocking, const QString& date,
                                      const QString& description, const QStringList& contentDests,
                                      const QStringList& contentSources,
                                      const QStringList& condDests, const QStringList& condSources,
                                      const QStringList& removeList,
                                      const QStringList& conditionList,
                                      const QStringList& permissionList,
                                      const QStringList& linkList, const QStringList& targetList,
                                      const QStringList& carriedList, const QString& message,
                                      bool verbose)
{
    if (!isValidUpdateId(id))
        return QStringLiteral("Invalid update ID '%1'").arg(id);
    CUpdateItem* replaced = nullptr;
    for (CUpdateItem* item : items) {
        // Ids compare as strings, so "10" sorts before "9". An equal id reuses that record.
        if (id < item->id)
            return QStringLiteral("Non-sequential update id (found in existing range)");
        if (id == item->id)
            replaced = item;
    }
    for (const QStringList* list : { &removeList, &contentDests, &condDests, &permissionList,
                                     &linkList }) {
        const QString unsafe = unsafeEntry(*list, list == &removeList);
        if (!unsafe.isEmpty())
            return unsafe;
    }
    // Links and targets must pair by index, as the applier reads them.
    if (linkList.size() != targetList.size())
        return QStringLiteral("Link list and target list differ in length");

    if (verbose) {
        printf(" --- making update package\n");
        fflush(stdout);
    }
    const QString path = QDir(outDir).filePath(id + ext);
    // Written aside and renamed into place when complete: a failed package never
    // replaces an older one of the same id.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QStringLiteral("Cannot open file '") + path + QStringLiteral("'' for writing");
    const QString writeError = QStringLiteral("Cannot write file '") + path + QLatin1Char('\'');

    QDataStream stream(&file);
    stream.setVersion(packageStreamVersion);
    // The field order must match readPackageHeader. The two content lists follow only after the
    // directories have been expanded.
    stream << packageFormatNumber << id << date << description << message << removeList
           << conditionList << permissionList << linkList << targetList << carriedList;

    QString error;
    QStringList sources;
    QStringList contentList;
    QStringList condSourceList;
    QStringList condContentList;
    // sources and contentList are built in step, so content i belongs to entry i, as the applier
    // expects.
    makeFileList(contentDests, contentSources, sources, contentList, verbose, error);
    if (error.isEmpty())
        makeFileList(condDests, condSources, condSourceList, condContentList, verbose, error);
    if (error.isEmpty()) {
        stream << contentList << condContentList;
        if (stream.status() != QDataStream::Ok)
            error = writeError;
    }
    if (error.isEmpty() && verbose) {
        printf(" --- update package header written\n");
        fflush(stdout);
    }

    quint64 total = 0;
    if (error.isEmpty())
        packFiles(sources, total, stream, verbose, error);
    if (error.isEmpty())
        packFiles(condSourceList, total, stream, verbose, error);
    if (error.isEmpty() && stream.status() != QDataStream::Ok)
        error = writeError;
    // Flushed first: QSaveFile commits even when the flush on close fails.
    if (error.isEmpty() && (!file.flush() || !file.commit()))
        error = writeError;
    if (!error.isEmpty())
        file.cancelWriting();
    QCoreApplication::processEvents();
    if (!error.isEmpty())
        return error;

    // Sum and size are taken from the committed file, exactly as it will be downloaded.
    QFile written(path);
    if (!written.open(QIODevice::ReadOnly))
        return QStringLiteral("Cannot open update package file '") + path
            + QStringLiteral("' for reading");
    QCryptographicHash hash(QCryptographicHash::Md5);
    if (!hash.addData(&written))
        return QStringLiteral("Cannot open update package file '") + path
            + QStringLiteral("' for reading");
    const qint64 packageSize = written.size();
    written.close();

    CUpdateItem* item = replaced;
    if (!item) {
        item = new CUpdateItem;
        items.append(item);
    }
    item->id = id;
    item->onhold = onhold;
    item->blocking = blocking;
    item->date = date;
    item->description = description;
    item->message = message;
    item->checksum = QString::fromLatin1(hash.result().toHex().toUpper());
    item->size = packageSize;
    // The total of uncompressed content bytes.
    item->fullsize = qint64(total);
    // A reused record loses its restore sum and sizes.
    item->rchecksum.clear();
    item->rsize = 0;
    item->rfullsize = 0;

    // The whole catalogue is written again to fileName in outDir.
    const QString result = writeUpdates(QDir(outDir).filePath(fileName));
    if (result.isEmpty() && verbose) {
        printf(" --- xml updates file written, total %i updates\n", n_updates());
        fflush(stdout);
    }
    QCoreApplication::processEvents();
    return result;
}

QString CUpdateData::makeRestoreBundle(const QString& id, const QString& outDir,
                                       const QString& baseDir, const QString& date,
                                       const QString& description, const QStringList& contentList,
                                       const QStringList& condContentList,
                                       const QStringList& removeList,
                                       const QStringList& conditionList,
                                       const QStringList& permissionList,
                                       const QStringList& linkList,
                                       const QStringList& carriedList, const QString& message,
                                       bool verbose)
{
    RestoreLists lists(this, baseDir);
    // Entries need a non-empty path before the first colon and no exclusion match.
    auto usable = [this](const QString& entry) {
        return isAllowed(entry) && !entryPath(entry).isEmpty();
    };
    auto present = [&lists](const QString& path) {
        return isPresent(QFileInfo(lists.absolute(path)));
    };

    // Present modes of paths whose permissions the update will change.
    for (const QString& entry : permissionList) {
        if (usable(entry))
            lists.savePermissions(entryPath(entry));
    }
    // Paths the update removes, and condition paths, are saved while they still exist.
    for (const QStringList* list : { &removeList, &conditionList }) {
        for (const QString& entry : *list) {
            if (usable(entry) && present(entryPath(entry)))
                lists.save(entryPath(entry));
        }
    }
    // A file the update overwrites is saved; a file it creates becomes a removal, so the rollback
    // takes it away.
    for (const QString& entry : contentList) {
        if (!usable(entry))
            continue;
        const QString path = entryPath(entry);
        if (present(path))
            lists.save(path);
        else
            lists.remove(path);
    }
    for (const QString& entry : condContentList) {
        // Conditional contents only replace existing files, so only present ones need saving.
        if (usable(entry) && present(entryPath(entry)))
            lists.save(entryPath(entry));
    }
    for (const QString& entry : linkList) {
        if (!usable(entry))
            continue;
        const QString path = entryPath(entry);
        const QFileInfo info(lists.absolute(path));
        if (info.isSymLink()) {
            lists.saveLink(info);
            continue;
        }
        // A file that the link replaces must come back on rollback: the link goes first,
        // then the saved file is written again.
        lists.remove(path);
        if (info.exists())
            lists.save(path);
    }

    QCoreApplication::processEvents();
    // Saved files become plain contents and the paths to take away become removals. The package is
    // neither on hold nor blocking, and it has no conditions or conditional contents.
    return makeUpdateBundle(outDir, id, false, false, date, description, lists.dests, lists.sources,
                            QStringList(), QStringList(), lists.removals, QStringList(),
                            lists.permissions, lists.links, lists.targets, carriedList, message,
                            verbose);
}
