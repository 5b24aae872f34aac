#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <initializer_list>

class CNoFollowTree;
struct CPackageHeader;

namespace engine {

// The paths that package entries name, and the checks that keep every one of them inside the
// installation: one rule for the writer and the applier.

// True when the id, as it stands, can name the update's package files here: not empty, no
// "/", "\" or control character, not beginning with "." (so neither "." nor "..") or "-", the
// same text again when read back from the file system's encoding, and short enough for a
// file name with the package's extension. The ids are the server's to choose otherwise.
bool isValidUpdateId(const QString& id);
// True for an id that only its length keeps from naming the update's package files.
bool isTooLongUpdateId(const QString& id);
// The longest id, in bytes of the file system's encoding, that names package files here.
int maxUpdateIdBytes();

// False for a relative package path that leaves the base directory through "..".
bool isSafePackagePath(const QString& path);

// As isSafePackagePath, and also false for a relative path that names the base directory
// itself (empty, "." or "morv-9/.."): removing it would take every installation with it.
bool isSafeRemovalPath(const QString& path);

// Content, link and permission entries: the parts between colons with empty parts left out;
// the first is the path, the second the permission word.
QStringList entryParts(const QString& entry);
QString entryPath(const QString& entry);
// The path without trailing "/"; "/" alone stays.
QString withoutTrailingSlash(QString path);
// path below the absolute base directory absBase (no trailing "/"), or path itself when it
// is absolute.
QString absolutePackagePath(const QString& absBase, const QString& path);

// The directory of an absolute path, "/" for a path directly below the root; for a relative
// path with no "/", "/".
QString parentOf(const QString& path);

// The path of the first unsafe entry of a package's lists (without its word), with why it is
// unsafe; entry is empty when every path stays inside the base directory and no removal names
// the base itself.
struct CUnsafeEntry {
    QString entry;
    QString reason;
    bool isEmpty() const { return reason.isEmpty(); }
};
CUnsafeEntry findUnsafeEntry(
    const QStringList& removeList, std::initializer_list<const QStringList*> entryLists);

// The base directory that a package is applied to, absolute and without trailing "/", and
// its canonical form.
struct CPackageBase {
    explicit CPackageBase(const QString& baseDir);

    // The absolute path of a path relative to the base.
    QString fullPath(const QString& relative) const;

    // The clean path relative to the base of a package path, which begins with the
    // installation directory; false when the path lies outside the installation. Absolute
    // paths may name the base as given or by its canonical form.
    bool installationPath(const QString& packagePath, QString& relative) const;

    QString absBase;
    QString canonicalBase;
};

// Why the lists of the package named packageName cannot be applied to base, checked before
// anything changes: an entry holds a NUL, leaves the base directory, reaches one of the
// protected paths (the restore directory, the package, the restore package being made),
// lies outside the installation or names the installation directory itself. Empty when every
// entry is safe.
QString checkPackagePaths(const CPackageHeader& header, const CPackageBase& base, CNoFollowTree& tree,
    const QStringList& protectedPaths, const QString& packageName);

// After checkPackagePaths: every entry that the package applies (isApplied) and that passes
// a link on its way (or, for a permission entry, is a link) is rewritten to where the links
// lead, resolved step by step as the package's steps leave them: after its removals, contents
// and permissions through the links it makes. Refused, with the reason, when a link leads
// outside the installation or loops, when a removal or a link passes a link that the package
// makes, or when a resolved path reaches a protected path. Empty when every entry is safe.
QString resolvePackageLinks(CPackageHeader& header, const CPackageBase& base, CNoFollowTree& tree,
    const QStringList& protectedPaths, const QString& packageName,
    const std::function<bool(const QString&)>& isApplied);

} // namespace engine
