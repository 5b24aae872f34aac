/*
 * Parses the listing text into entries once, then builds two side tables over them: a name-ordered
 * index that prefix lookups search by binary search, and, for each entry, another listed name that
 * maps to the same local download name. Lines that split into neither three nor nine fields are
 * skipped, so positions count only accepted lines. The positions that matching and refusal use are
 * indexes into entries.
 */
#include "setup_serverlisting.h"

#include "components/setup_datachunk.h"

#include <QStringList>

#include <algorithm>

CServerListing::CServerListing(const QString& text)
{
    const QVector<QStringRef> lines = text.splitRef(QLatin1Char('\n'));
    files.reserve(lines.size());
    for (const QStringRef& line : lines) {
        // Only blanks separate fields; a tab or a carriage return stays part of its field.
        const QVector<QStringRef> fields = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        Entry entry;
        // A three-field line is sum, size and name; a nine-field line is a long listing, whose
        // entry keeps an empty sum.
        if (fields.size() == 3) {
            entry.md5 = fields.at(0).toString();
            entry.size = readSize(fields.at(1).toString());
            entry.name = fields.at(2).toString();
        } else if (fields.size() == 9) {
            entry.size = readSize(fields.at(4).toString());
            entry.name = fields.at(8).toString();
        } else {
            continue;
        }
        files.append(entry);
    }

    byName.resize(files.size());
    for (int i = 0; i < files.size(); ++i)
        byName[i] = i;
    // The sort is stable, so repeats of one name keep their listing order, as the rule for byName
    // requires.
    std::stable_sort(
        byName.begin(), byName.end(), [this](int a, int b) { return files.at(a).name < files.at(b).name; });

    // Files share one download directory: two names with one local name would overwrite each other.
    QHash<QString, int> firstOfLocal;
    clashes.resize(files.size());
    for (int i = 0; i < files.size(); ++i) {
        const QString local = CDataChunk(files.at(i).name, QString(), 0).localName();
        // Only the first entry of each local name is remembered. A later entry with a different
        // name records that first name, and the first entry takes the later name only if it has
        // none yet; repeats of the very same name are no clash. Example: names a, b and c sharing
        // one local name give b and c the clash a, and a the clash b.
        const auto found = firstOfLocal.constFind(local);
        if (found == firstOfLocal.constEnd()) {
            firstOfLocal.insert(local, i);
        } else if (files.at(*found).name != files.at(i).name) {
            clashes[i] = files.at(*found).name;
            if (clashes.at(*found).isEmpty())
                clashes[*found] = files.at(i).name;
        }
    }
}

QString CServerListing::refusal(int position) const
{
    const QString& name = files.at(position).name;
    // The chunk's own refusal comes first; the clash message is used only when the name itself
    // passes.
    const QString why = CDataChunk::refusal(name);
    if (!why.isEmpty() || clashes.at(position).isEmpty())
        return why;
    return QStringLiteral("The file names \"%1\" and \"%2\" in the server file listing would be stored under "
                          "one name in the download directory.")
        .arg(name.toHtmlEscaped(), clashes.at(position).toHtmlEscaped());
}

QString CServerListing::textOf(const QByteArray& bytes)
{
    // With no NUL the whole array is converted; a NUL at offset 0 gives an empty string.
    const int end = bytes.indexOf('\0');
    return QString::fromUtf8(bytes.constData(), end < 0 ? bytes.size() : end);
}

qint64 CServerListing::readSize(const QString& field)
{
    // Digits only after an optional minus: toLongLong alone would take "+5" and blanks too.
    int start = field.startsWith(QLatin1Char('-')) ? 1 : 0;
    // A field that is empty or a lone "-" reads as 0.
    if (start == field.size())
        return 0;
    for (int i = start; i < field.size(); ++i) {
        if (field.at(i) < QLatin1Char('0') || field.at(i) > QLatin1Char('9'))
            return 0;
    }
    // Digits alone can still exceed 64 bits (twenty nines, say); toLongLong then fails and the
    // size is 0.
    bool ok = false;
    const qint64 value = field.toLongLong(&ok, 10);
    return ok ? value : 0;
}

QVector<int> CServerListing::matching(const QString& prefix) const
{
    // lower_bound finds the first name not less than prefix, and names starting with prefix sort
    // together from there, so the loop stops at the first that does not. An empty prefix matches
    // every entry.
    auto it = std::lower_bound(byName.cbegin(), byName.cend(), prefix,
        [this](int position, const QString& key) { return files.at(position).name < key; });
    QVector<int> found;
    for (; it != byName.cend() && files.at(*it).name.startsWith(prefix); ++it)
        found.append(*it);
    // The run comes out in name order; sorting the positions gives listing order back.
    std::sort(found.begin(), found.end());
    return found;
}
