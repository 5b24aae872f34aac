/*
 * Reads one component element of the task file into CCompData: its texts, size, selection state,
 * removal paths and check lists, plus one CPackage for each non-empty name_pattern, filled with a
 * data chunk for every server listing entry that matches the pattern. readItem returns an error
 * text for the user, empty when the component can be installed, and folds each failed required
 * read into ok. The packages are owned here and freed by the destructor, while package points at
 * the first of them. filesMissing then asks those packages whether any has files.
 */
#include "setup_compdata.h"

#include "components/setup_datachunk.h"
#include "components/setup_package.h"
#include "components/setup_serverlisting.h"
#include "engine/setup_restoredir.h"
#include "qtx/xmlhelpers.h"

#include <QDir>
#include <QDomElement>
#include <QDomNodeList>

namespace {

// Passed to the reads of name, ref, desc and subdir; open_url passes an empty string instead.
const QString xmlError = QStringLiteral("XML Error");

// The first child's value of every descendant element of that name, in document order.
QStringList descendantValues(const QDomElement& item, const QString& tag, bool trimmed)
{
    QStringList values;
    const QDomNodeList nodes = item.elementsByTagName(tag);
    for (int i = 0; i < nodes.count(); ++i) {
        // An element with no child still adds an entry, so the list holds one value per element.
        const QString value = nodes.item(i).firstChild().nodeValue();
        values << (trimmed ? value.trimmed() : value);
    }
    return values;
}

// Whether a path from the task file, taken relative to the destination, stays inside it.
bool staysInside(const QString& path)
{
    // Example: "a/../b" cleans to "b" and passes, "a/../../b" cleans to "../b" and fails, and
    // "/opt" fails as absolute.
    const QString cleaned = QDir::cleanPath(path);
    return !QDir::isAbsolutePath(path) && cleaned != QLatin1String("..")
        && !cleaned.startsWith(QLatin1String("../"));
}

// Only the exact lower-case words count: "Yes", "no" or a missing attribute all give NotSelected.
int selectValue(const QString& text)
{
    if (text == QLatin1String("yes"))
        return CCompData::Selected;
    if (text == QLatin1String("must"))
        return CCompData::Must;
    return CCompData::NotSelected;
}

} // namespace

CCompData::~CCompData()
{
    // Each package was allocated in readItem; the package member points into this list and is not
    // freed separately.
    qDeleteAll(packages);
    packages.clear();
}

QString CCompData::readItem(const QDomElement& item, const CServerListing& listing, bool& ok)
{
    name = qtx::readXMLString(item, QStringLiteral("name"), xmlError, ok).simplified();
    ref = qtx::readXMLString(item, QStringLiteral("ref"), xmlError, ok).simplified();
    desc = qtx::getHTMLString(qtx::readXMLString(item, QStringLiteral("desc"), xmlError, ok).simplified());
    // Kilobytes in the task file; a product in 64 bits, so that large components keep their size.
    size = qint64(qtx::readXMLInteger(item, QStringLiteral("size"), 0, ok)) * 1000;
    openUrl = qtx::readXMLString(item, QStringLiteral("open_url"), QString(), ok).simplified();
    select = selectValue(item.attribute(QStringLiteral("select"), QStringLiteral("no")));
    // Keeps the task file's choice apart from later changes to select.
    initialSelect = select;
    fixed = item.attribute(QStringLiteral("fixed"), QStringLiteral("no")) == QLatin1String("yes");
    uninstall << descendantValues(item, QStringLiteral("uninstall"), true);
    erase << descendantValues(item, QStringLiteral("erase"), true);

    // Starting true lets a failed subdir read be told apart from failures of the earlier reads
    // before it joins ok.
    bool hasSubdir = true;
    subdir = qtx::readXMLString(item, QStringLiteral("subdir"), xmlError, hasSubdir).simplified();
    ok = ok && hasSubdir;
    if (!subdir.isEmpty())
        subdir = restoredir::withSlash(subdir);

    QString refused;
    const QDomNodeList patterns = item.elementsByTagName(QStringLiteral("name_pattern"));
    for (int i = 0; i < patterns.count(); ++i) {
        const QDomElement element = patterns.item(i).toElement();
        const QString pattern = element.firstChild().nodeValue().trimmed();
        // A blank pattern makes no package, so it cannot count toward filesMissing.
        if (pattern.isEmpty())
            continue;
        auto* package = new CPackage;
        package->namePattern = pattern;
        package->refs = element.attribute(QStringLiteral("ref")).split(QLatin1Char(','), Qt::SkipEmptyParts);
        package->phony = element.attribute(QStringLiteral("phony"), QStringLiteral("no"))
                             .compare(QLatin1String("yes"), Qt::CaseInsensitive)
            == 0;
        // Every matching entry becomes a chunk even when the listing refuses it; only the first
        // refusal text is kept for the message.
        for (int position : listing.matching(pattern)) {
            const CServerListing::Entry& entry = listing.entries().at(position);
            const QString why = listing.refusal(position);
            if (!why.isEmpty() && refused.isEmpty())
                refused = why;
            package->addChunk(new CDataChunk(entry.name, entry.md5, entry.size));
        }
        packages.append(package);
    }
    package = packages.isEmpty() ? nullptr : packages.first();

    checkComponent << descendantValues(item, QStringLiteral("check_component"), false);
    checkDependency << descendantValues(item, QStringLiteral("check_dependency"), false);
    verify << descendantValues(item, QStringLiteral("verify"), false);

    // The checks run in a fixed order, so the user sees one reason at a time: no subdir, then
    // subdir outside, then uninstall paths, then a listing refusal.
    if (!hasSubdir)
        return QStringLiteral("The component \"%1\" names no installation directory (subdir) in the task "
                              "file; it cannot be installed.")
            .arg(name.toHtmlEscaped());
    // The unpack script installs into subdir and removes the uninstall paths: both must stay
    // inside the chosen destination.
    if (!staysInside(subdir))
        return QStringLiteral(
            "The component \"%1\" names the installation directory \"%2\" (subdir), which lies "
            "outside the destination; it cannot be installed.")
            .arg(name.toHtmlEscaped(), subdir.toHtmlEscaped());
    for (const QString& path : qAsConst(uninstall)) {
        if (!staysInside(path))
            return QStringLiteral(
                "The component \"%1\" names the path \"%2\" to remove (uninstall), which lies "
                "outside the destination; it cannot be installed.")
                .arg(name.toHtmlEscaped(), path.toHtmlEscaped());
    }
    if (!refused.isEmpty())
        return QStringLiteral("The component \"%1\" cannot be installed. ").arg(name.toHtmlEscaped())
            + refused;
    return QString();
}

bool CCompData::filesMissing() const
{
    // A component without packages never counts as missing files; otherwise this is true only when
    // every package has none.
    if (packages.isEmpty())
        return false;
    for (const CPackage* p : packages) {
        if (!p->hasNoFiles())
            return false;
    }
    return true;
}
