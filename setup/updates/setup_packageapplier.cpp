/*
 * Applies one update or restore package to an installation. applyUpdate opens the package, checks
 * its MD5 sum and reads and vets the header. It works out which paths the conditions exclude and,
 * when asked, first builds a restore package through another catalogue. Only then does it change
 * files, in this order: removals, contents, links, permissions. removePaths and removeContents
 * call each other to delete directory trees, and knownDirs caches the directories made for the
 * current package. Every failure comes back as text, which is empty on success.
 */
#include "setup_packageformat.h"
#include "setup_updatedata.h"
#include "setup_updateitem.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace {

// The path of a content, link or permission entry: its first non-empty part before a colon.
QString usedPath(const QString& entry)
{
    // Because empty parts are skipped, "bin/x:exe" gives "bin/x", ":x" gives "x", and an empty
    // entry gives an empty string through value(0).
    return entry.split(QLatin1Char(':'), Qt::SkipEmptyParts).value(0);
}

// Joins without normalising, so "a/../b" stays as written. Absolute paths, which the restore lists
// carry, pass through unchanged.
QString absolutePath(const QString& absBase, const QString& path)
{
    if (QDir::isAbsolutePath(path))
        return path;
    return absBase + QLatin1Char('/') + path;
}

// Used only in log lines; for example 420 becomes "1a4".
QString hex(int value)
{
    return QString::number(value, 16);
}

// The error for the first entry whose path does not lie inside the base directory, or an
// empty text; where names the package.
QString unsafeEntry(const CPackageHeader& header, const QString& where)
{
    // Removal entries are whole paths with no permission word, so the entry itself is checked,
    // including against naming the base directory.
    for (const QString& entry : header.removeList) {
        if (!isSafePackagePath(entry))
            return QStringLiteral("Path '") + entry + QStringLiteral("' in ") + where
                + QStringLiteral(" leaves the base directory");
        if (!isSafeRemovalPath(entry))
            return QStringLiteral("Path '") + entry + QStringLiteral("' in ") + where
                + QStringLiteral(" names the base directory itself");
    }
    // In these lists only the path before the first colon is checked, taken the way the applier
    // reads it.
    for (const QStringList* list : { &header.permissionList, &header.linkList,
                                     &header.contentList, &header.condContentList }) {
        for (const QString& entry : *list) {
            if (!isSafePackagePath(usedPath(entry)))
                return QStringLiteral("Path '") + entry + QStringLiteral("' in ") + where
                    + QStringLiteral(" leaves the base directory");
        }
    }
    return QString();
}

} // namespace

// A hit skips the filesystem call. The cache holds only paths made while the current package is
// applied, because applyUpdate clears it.
bool CUpdateData::makeDirectory(const QString& path)
{
    if (knownDirs.contains(path))
        return true;
    if (!QDir().mkpath(path))
        return false;
    knownDirs.insert(path);
    return true;
}

int CUpdateData::getPermissions(const QString& file, const QString& path, const QString& baseDir,
                                const QStringList& parts, bool verbose)
{
    // An existing file keeps its class: any bit in exeMask gives exePerm. For a new file the
    // parent directory is made, and exePerm is chosen when the path lies in a "bin" directory
    // below the base. "x/bin/tool" gives dirPart "x/bin", and "x/bin/" contains "/bin/", so the
    // result is exePerm. "bin/tool" gives "bin/", which does not, so it stays datPerm.
    int value = datPerm;
    const QFileInfo info(file);
    if (info.exists()) {
        value = (int(info.permissions()) & exeMask) ? exePerm : datPerm;
    } else {
        const int slash = path.lastIndexOf(QLatin1Char('/'));
        const QString dirPart = slash >= 0 ? path.left(slash) : QString();
        makeDirectory(absolutePath(QDir(baseDir).absolutePath(), dirPart));
        value = (dirPart + QLatin1Char('/')).contains(QLatin1String("/bin/")) ? exePerm : datPerm;
    }
    // A permission word after the path overrides the default. A malformed word is logged, and the
    // default is kept.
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

// Each path is resolved against directory; an absolute path is taken as it is by QDir::filePath.
void CUpdateData::removePaths(const QString& directory, const QStringList& paths, bool verbose)
{
    const QDir dir(directory);
    for (const QString& path : paths) {
        const QString full = dir.filePath(path);
        const QFileInfo info(full);
        // isDir follows links, so the link test keeps a link to a directory from having its target
        // emptied. A real directory is emptied first, because rmdir only removes empty
        // directories.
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

// Lists every entry, hidden ones included, without "." and "..". removePaths then recurses back
// here, once for each directory level.
void CUpdateData::removeContents(const QString& directory, bool verbose)
{
    const QDir dir(directory);
    const QStringList entries = dir.entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDir::DirsFirst | QDir::Name);
    removePaths(directory, entries, verbose);
}

// isRestore only changes the wording of messages and lets the checksum come from this catalogue.
// restoreCatalogue, when given, gets a restore package written before anything is changed.
QString CUpdateData::applyUpdate(const QString& id, const QString& checksum,
                                 const QString& packageDir, const QString& baseDir,
                                 CUpdateData* restoreCatalogue, const QString& restoreOutDir,
                                 bool verbose, bool isRestore)
{
    const QString kind = isRestore ? QStringLiteral("restore") : QStringLiteral("update");
    if (!isValidUpdateId(id))
        return QStringLiteral("Invalid update ID '%1'").arg(id);
    // isValidUpdateId limits the id to one plain name, so the package path stays inside
    // packageDir.
    const QString path = QDir(packageDir).filePath(id + ext);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("Cannot open ") + kind + QStringLiteral(" package '") + path
            + QStringLiteral("' for reading (wrong update id?)");

    // A restore package made here has its sum in the restore catalogue; a caller that
    // passes none still gets it checked.
    QString expected = checksum;
    if (expected.isEmpty() && isRestore) {
        // The restore sum is preferred; the update's own sum is the fallback.
        if (const CUpdateItem* record = findUpdate(id))
            expected = record->rchecksum.isEmpty() ? record->checksum : record->rchecksum;
    }
    if (expected.isEmpty()) {
        printMessage(QStringLiteral(" --- MD5 check not performed"), verbose);
    } else {
        // Hashing reads the file to its end, so the file is reopened afterwards so that the header
        // is read from the start.
        QCryptographicHash hash(QCryptographicHash::Md5);
        const bool hashed = hash.addData(&file);
        file.close();
        if (!hashed || !file.open(QIODevice::ReadOnly))
            return QStringLiteral("Cannot open ") + kind + QStringLiteral(" package '") + path
                + QStringLiteral("' for reading after checking MD5");
        // The hex digits are compared in upper case on both sides, so the case of the given sum
        // does not matter.
        if (QString::fromLatin1(hash.result().toHex().toUpper()) != expected.toUpper())
            return QStringLiteral("MD5 sum mismatch for ") + kind + QStringLiteral(" package '")
                + path;
        printMessage(QStringLiteral(" --- MD5 check passed"), verbose);
    }

    printMessage((isRestore ? QStringLiteral(" --- removing update ")
                            : QStringLiteral(" --- applying update "))
                     + id,
                 verbose);

    QDataStream stream(&file);
    stream.setVersion(packageStreamVersion);
    CPackageHeader header;
    const QString corrupt = QStringLiteral("Corrupt ") + kind + QStringLiteral(" package '") + path
        + QLatin1Char('\'');
    // Links and their targets pair up by index, so lists of different lengths count as a corrupt
    // package.
    if (!readPackageHeader(stream, header) || header.linkList.size() != header.targetList.size())
        return corrupt;
    const QString unsafe = unsafeEntry(header, kind + QStringLiteral(" package '") + path
                                                   + QLatin1Char('\''));
    if (!unsafe.isEmpty())
        return unsafe;
    printMessage(QStringLiteral(" --- update header read"), verbose);

    const QString absBase = QDir(baseDir).absolutePath();
    knownDirs.clear();

    // Exclusions belong to this package alone.
    excluded.clear();
    excludedAbs.clear();
    // The condition list alternates sections at each ":": paths to test, then paths to exclude
    // when any tested path is missing. For example, with "a", "b", ":", "x/", ":" and "b" missing,
    // "x" is excluded and both exclusion lists gain it. The second ":" starts a new test group
    // with allExist reset.
    bool readingConditions = true;
    bool allExist = true;
    for (const QString& entry : header.conditionList) {
        if (entry == QLatin1String(":")) {
            readingConditions = !readingConditions;
            if (readingConditions)
                allExist = true;
        } else if (readingConditions) {
            // After the first missing path, the rest of the group is not tested.
            if (allExist)
                allExist = QFileInfo::exists(absolutePath(absBase, entry));
        } else if (!allExist) {
            QString prefix = entry;
            if (prefix.endsWith(QLatin1Char('/')))
                prefix.chop(1);
            excluded.append(prefix);
            excludedAbs.append(absolutePath(absBase, prefix));
        }
    }
    // When an odd number of ":" leaves the list inside an exclusion section, the relative
    // exclusions are dropped.
    if (!readingConditions)
        excluded.clear();

    if (restoreCatalogue) {
        printMessage(QStringLiteral(" --- creating restore package, please wait ..."), verbose);
        // The restore package must save every listed path, so its catalogue gets no exclusions. It
        // is built before any change, so it captures the present state, and a failure returns
        // before anything is touched.
        restoreCatalogue->excluded.clear();
        restoreCatalogue->excludedAbs.clear();
        const QString result = restoreCatalogue->makeRestoreBundle(
            id, restoreOutDir, baseDir, header.date, header.description, header.contentList,
            header.condContentList, header.removeList, header.conditionList,
            header.permissionList, header.linkList, header.carriedList, header.message, verbose);
        if (!result.isEmpty())
            return result;
        printMessage(QStringLiteral(" --- done"), verbose);
    }

    // Removals come before contents, so a removed path can be written again by the same package.
    removePaths(absBase, header.removeList, verbose);

    QString error;
    // Contents follow the header in the order of contentList and then condContentList. Each
    // skipped entry must still have its content read past, with a null output, or every later
    // content would land in the wrong file.
    auto writeContents = [&](const QStringList& entries, bool onlyExisting) {
        for (const QString& entry : entries) {
            if (!error.isEmpty())
                return;
            const QStringList parts = entry.split(QLatin1Char(':'), Qt::SkipEmptyParts);
            if (!isAllowed(entry) || parts.isEmpty()) {
                if (readCompressedContent(&file, nullptr) != ContentOk)
                    error = corrupt;
                continue;
            }
            const QString target = absolutePath(absBase, parts.first());
            // Called before the existence test, so the parent directory is made for skipped
            // conditional entries too.
            const int value = getPermissions(target, parts.first(), baseDir, parts, verbose);
            const QFileInfo info(target);
            // Conditional contents only replace files that are already there.
            if (onlyExisting && !info.exists()) {
                if (readCompressedContent(&file, nullptr) != ContentOk)
                    error = corrupt;
                continue;
            }
            // A link at the path goes as a link: the content is never written through it.
            if (info.isSymLink()) {
                QFile::remove(target);
            } else if (info.exists() && !info.isDir()) {
                // A directory in the way is left as it is: opening it below fails.
                QFile::setPermissions(target, QFileDevice::Permissions(0x600));
                QFile::remove(target);
            }
            QFile out(target);
            if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
                error = QStringLiteral("Cannot open file '") + target
                    + QStringLiteral("' for writing");
                return;
            }
            const int result = readCompressedContent(&file, &out);
            out.close();
            if (result != ContentOk) {
                // The partial file is deleted, and the error ends the loop, so no later content is
                // written.
                out.remove();
                error = result == ContentWriteFailed
                    ? QStringLiteral("Cannot write file '") + target + QLatin1Char('\'')
                    : QStringLiteral("Corrupt content of file '") + target
                        + QStringLiteral("' in ") + kind + QStringLiteral(" package '") + path
                        + QLatin1Char('\'');
                return;
            }
            // Permissions are set only after the content is written, so a read-only value cannot
            // block the writing.
            out.setPermissions(QFileDevice::Permissions(value));
            printMessage(QStringLiteral("   ... file '") + target + permissions_line(value)
                             + QStringLiteral("' written"),
                         verbose);
        }
    };
    writeContents(header.contentList, false);
    writeContents(header.condContentList, true);
    file.close();

    // Links are created only when every content was written.
    for (int i = 0; i < header.linkList.size() && error.isEmpty(); ++i) {
        const QString& entry = header.linkList.at(i);
        if (!isAllowed(entry))
            continue;
        const QString linkPath = absolutePath(absBase, usedPath(entry));
        const QString linkDir = QFileInfo(linkPath).path();
        makeDirectory(linkDir);
        // Anything at the link path goes first, because QFile::link does not replace an existing
        // file.
        QFile::remove(linkPath);
        QString target = header.targetList.at(i);
        // For example, target "/opt/app/lib/x.so" for a link in "/opt/app/bin" becomes
        // "../lib/x.so".
        if (QDir::isAbsolutePath(target))
            target = QDir(linkDir).relativeFilePath(target);
        if (QFile::link(target, linkPath))
            printMessage(QStringLiteral("    ... link '") + linkPath + QStringLiteral("' to '")
                             + target + QStringLiteral("' created"),
                         verbose);
        else
            printMessage(QStringLiteral(" Cannot create link '") + linkPath
                             + QStringLiteral("' to '") + target + QLatin1Char('\''),
                         verbose);
    }

    for (const QString& entry : header.permissionList) {
        // Entries without a permission word have nothing to set, so they are skipped.
        if (!isAllowed(entry) || !entry.contains(QLatin1Char(':')))
            continue;
        const QStringList parts = entry.split(QLatin1Char(':'), Qt::SkipEmptyParts);
        if (parts.size() < 2)
            continue;
        const QString target = absolutePath(absBase, parts.at(0));
        const QFileInfo info(target);
        // Never applied through a link: it would change what the link points to.
        if (info.isSymLink() || !info.exists())
            continue;
        bool ok = true;
        const int value = permissionFromWord(parts.at(1), exePerm, datPerm, ok);
        if (!ok) {
            printMessage(QStringLiteral(" *** permissions format error: '") + parts.at(0)
                             + QLatin1Char(':') + parts.at(1) + QLatin1Char('\''),
                         verbose);
            continue;
        }
        QStringList targets;
        if (info.isDir()) {
            // Listed first, so that a value without execute rights cannot stop the walk.
            QDirIterator it(target, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                            QDirIterator::Subdirectories);
            while (it.hasNext()) {
                it.next();
                if (!it.fileInfo().isSymLink())
                    targets.append(it.filePath());
            }
        }
        // The named path comes after everything below it.
        targets.append(target);
        for (const QString& one : targets) {
            QFile::setPermissions(one, QFileDevice::Permissions(value));
            printMessage(QStringLiteral("   ... permissions set: '") + one + QLatin1Char(':')
                             + hex(value) + QLatin1Char('\''),
                         verbose);
        }
    }
    return error;
}
