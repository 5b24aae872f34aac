#include "setup_serverlisting.h"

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
    std::stable_sort(byName.begin(), byName.end(),
                     [this](int a, int b) { return files.at(a).name < files.at(b).name; });
}

QString CServerListing::textOf(const QByteArray& bytes)
{
    const int end = bytes.indexOf('\0');
    return QString::fromUtf8(bytes.constData(), end < 0 ? bytes.size() : end);
}

qint64 CServerListing::readSize(const QString& field)
{
    // Digits only after an optional minus: toLongLong alone would take "+5" and blanks too.
    int start = field.startsWith(QLatin1Char('-')) ? 1 : 0;
    if (start == field.size())
        return 0;
    for (int i = start; i < field.size(); ++i) {
        if (field.at(i) < QLatin1Char('0') || field.at(i) > QLatin1Char('9'))
            return 0;
    }
    bool ok = false;
    const qint64 value = field.toLongLong(&ok, 10);
    return ok ? value : 0;
}

QVector<int> CServerListing::matching(const QString& prefix) const
{
    auto it = std::lower_bound(byName.cbegin(), byName.cend(), prefix,
                               [this](int position, const QString& key) { return files.at(position).name < key; });
    QVector<int> found;
    for (; it != byName.cend() && files.at(*it).name.startsWith(prefix); ++it)
        found.append(*it);
    std::sort(found.begin(), found.end());
    return found;
}
