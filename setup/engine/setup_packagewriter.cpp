#include "engine/setup_packagewriter.h"

#include "engine/setup_contentpacker.h"
#include "engine/setup_fileops.h"
#include "engine/setup_packagecontent.h"
#include "engine/setup_packageformat.h"
#include "engine/setup_packagepaths.h"
#include "engine/setup_packagepermissions.h"
#include "engine/setup_restoredir.h"
#include "engine/setup_restoreplan.h"
#include "engine/setup_updatedata.h"
#include "engine/setup_updateitem.h"
#include "engine/setup_wholefile.h"

#include "platform/systemerror.h"
#include "qtx/consoletext.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <functional>

namespace {

// The conversion leaves room for three bytes a character; a list of many paths keeps a copy
// of only what they use (made anew rather than shrunk, which would leave the rest of each
// block as a gap among the kept ones).
QByteArray compactUtf8(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    return QByteArray(bytes.constData(), bytes.size());
}

// Why the content of the file at path could not be packed.
QString packError(int result, const QString& path, const QDataStream& stream)
{
    switch (result) {
    case engine::ContentReadFailed:
        return QStringLiteral("Cannot read source file ") + path;
    case engine::ContentTooLarge:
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
            if (!engine::writeAllBytes(stream.device(), content.bytes.constData(), content.bytes.size())) {
                error = packError(engine::ContentWriteFailed, path, stream);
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
            error = packError(engine::ContentReadFailed, path, stream);
            break;
        case CContentPacker::CompressFailed:
            error = packError(engine::ContentWriteFailed, path, stream);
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
    const int result = engine::writeCompressedContent(stream.device(), &file, total);
    file.close();
    if (result != engine::ContentOk)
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
        const QString prefix = engine::withoutTrailingSlash(it.path()) + QLatin1Char('/');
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
    // Set for a restore package: its removals, in place of removeList, as parts of the texts
    // of the package it takes back.
    const QVector<CTextPart>* removalParts = nullptr;
};

// The removals of a restore package are checked as any removal list, one by one.
engine::CUnsafeEntry findUnsafeRemoval(const QVector<CTextPart>& removals)
{
    for (const CTextPart& part : removals) {
        const engine::CUnsafeEntry unsafe = engine::findUnsafeEntry({part.toString()}, {});
        if (!unsafe.isEmpty())
            return unsafe;
    }
    return {};
}

// The same bytes as the list of texts that the parts stand for.
void writeRemovals(QDataStream& stream, const BundleInput& in)
{
    if (!in.removalParts) {
        stream << in.removeList;
        return;
    }
    stream << quint32(in.removalParts->size());
    for (const CTextPart& part : *in.removalParts)
        stream << QString::fromRawData(part.view().data(), int(part.view().size()));
}

// The id must serve as a file name and come after every recorded one but the one that it
// replaces (returned in replaced), every path must stay inside the base directory and every
// link have its target.
QString checkBundleInput(const QList<CUpdateItem*>& items, const BundleInput& in, CUpdateItem*& replaced)
{
    if (!engine::isValidUpdateId(in.id))
        return QStringLiteral("Invalid update ID '%1'").arg(in.id);
    replaced = nullptr;
    for (CUpdateItem* item : items) {
        if (in.id < item->id)
            return QStringLiteral("Non-sequential update id (found in existing range)");
        if (in.id == item->id)
            replaced = item;
    }
    engine::CUnsafeEntry unsafe = engine::findUnsafeEntry(
        in.removeList, {&in.contentDests, &in.condDests, &in.permissionList, &in.linkList});
    if (unsafe.isEmpty() && in.removalParts)
        unsafe = findUnsafeRemoval(*in.removalParts);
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
            return engine::absolutePackagePath(base, dest.left(dest.lastIndexOf(QLatin1Char(':'))));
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
    stream << packageFormatNumber << in.id << in.date << in.description << in.message;
    writeRemovals(stream, in);
    stream << in.conditionList << in.permissionList << in.linkList << in.targetList << in.carriedList;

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
    engine::dropLink(path);
    CWholeFile file(path);
    if (!file.open())
        return QStringLiteral("Cannot open file '") + path + QStringLiteral("' for writing: ")
            + file.reason();
    if (const int code = restoredir::closeToOthers(file.handle())) {
        file.cancelWriting();
        return QStringLiteral("Cannot open file '") + path + QStringLiteral("' for writing: ")
            + platform::systemReason(code);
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
    const QByteArray sum = written.open(QIODevice::ReadOnly) ? engine::md5OfDevice(&written) : QByteArray();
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

    const CRestorePlan plan = planRestore(*this, baseDir, outDir, contentList, condContentList, removeList,
        conditionList, permissionList, linkList);
    QCoreApplication::processEvents();
    const QStringList none;
    BundleInput in {id, false, false, date, description, message, plan.dests, none, none, none, none, none,
        plan.permissions, plan.links, plan.targets, carriedList};
    in.sourceBase = &plan.absBase;
    in.removalParts = &plan.removals;
    const QString result = makeBundle(*this, outDir, in, verbose);
    // The restore point must outlive a power loss right after the first change.
    if (result.isEmpty() && engine::syncDirectoryEntries(outDir) != 0)
        return QStringLiteral("Cannot write directory '") + outDir + QLatin1Char('\'');
    return result;
}
