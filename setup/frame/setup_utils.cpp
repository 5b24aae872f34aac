/*
 * Free helpers of the graphical setup that share no state of their own. They cover a write-access
 * probe for a target path and paths derived from the running program's directory: its own files,
 * the enclosing installation directory and that directory's restore directory. They also provide a
 * byte-count formatter, an HTML-to-console text wrapper and the log view's palette.
 */
#include "frame/setup_utils.h"

#include "engine/setup_restoredir.h"
#include "qtx/consoletext.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

WriteAccess writeAccess(QString path)
{
    // Climbs to the nearest existing directory by cutting off the last "/name". A relative name
    // without a slash, or a climb that reaches an empty text, yields AccessNone. Example:
    // "/a/b/new" with only "/a/b" present checks "/a/b".
    while (!QFileInfo(path).isDir()) {
        const int slash = path.lastIndexOf(QLatin1Char('/'));
        if (slash < 0)
            return AccessNone;
        path.truncate(slash);
        if (path.isEmpty())
            return AccessNone;
    }
    const QFileInfo info(path);
    const QFile::Permissions ownerBits = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    // Only the owner's permission bits are tested, not those that apply to the running user.
    if ((info.permissions() & ownerBits) != ownerBits)
        return AccessNone;
    const QString owner = info.owner();
    if (owner == QLatin1String("root"))
        return AccessRootOwned;
    // An unset USER, or an owner Qt cannot name, counts as another owner.
    if (!owner.isEmpty() && qEnvironmentVariableIsSet("USER") && owner == qEnvironmentVariable("USER"))
        return AccessOwnedByUser;
    return AccessOtherOwner;
}

QString getAppFilePath(QString name)
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + name;
}

QString getSetupDir()
{
    QDir dir(QCoreApplication::applicationDirPath());
    // The installation directory is taken to be the parent of the program's directory.
    dir.cdUp();
    QString path = dir.path();
    if (path.isEmpty())
        return QString();
    path = restoredir::withSlash(path);
    // The whole last name must be "morv-9": a directory such as "oldmorv-9" is no installation.
    if (!path.endsWith(QLatin1Char('/') + restoredir::installationDirName + QLatin1Char('/')))
        return QString();
    return path;
}

QString getRestoreDir(const QString& dir)
{
    const QString base = dir.isEmpty() ? getSetupDir() : dir;
    if (base.isEmpty())
        return QString();
    // Joined as given: the caller's dir ends in "/".
    return base + restoredir::restoreDirName + QLatin1Char('/');
}

QString getSizeString(qint64 bytes)
{
    if (bytes < 1000)
        return QStringLiteral("%1 B").arg(bytes);

    // Units step by 1000. One decimal is shown below 100 of the unit, and always in TB. Example:
    // 1500 gives step 100 and shown 15, so "1.5 KB"; 250000 stays in KB with step 1000 and gives
    // "250 KB".
    static const char* const units[] = {"KB", "MB", "GB", "TB"};
    int unit = 0;
    qint64 unitSize = 1000;
    // unit < 3 stops at TB, so unitSize never exceeds 10^12 and the product cannot overflow a
    // qint64.
    while (unit < 3 && bytes >= unitSize * 1000) {
        unitSize *= 1000;
        ++unit;
    }
    const bool oneDecimal = unit == 3 || bytes < unitSize * 100;
    // Rounded half away from zero on the exact count, so every halfway value rounds up
    // (a double quotient such as 1.15 would round down).
    const qint64 step = oneDecimal ? unitSize / 10 : unitSize;
    const qint64 shown = bytes / step + (bytes % step >= step / 2 ? 1 : 0);
    const QString number
        = oneDecimal ? QStringLiteral("%1.%2").arg(shown / 10).arg(shown % 10) : QString::number(shown);
    return QStringLiteral("%1 %2").arg(number, QLatin1String(units[unit]));
}

QString html2plain(const QString& html, const QString& indent, int width)
{
    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    // A heading or paragraph ends a word as a blank would: "settings:<h3>Refused" is two words.
    static const QRegularExpression blockTag(
        QStringLiteral(
            "<\\s*/?\\s*(h[1-6]|p|div|li|ul|ol|dl|dt|dd|table|tr|td|th|blockquote|pre|hr|center)\\b[^>]*>"),
        QRegularExpression::CaseInsensitiveOption);
    QString text = html.simplified();
    // A line break becomes the marker "{br}" glued to the preceding word, followed by a blank, so
    // it survives tag removal and word splitting.
    text.replace(QLatin1String("<br>"), QLatin1String("{br} "), Qt::CaseInsensitive);
    text.replace(blockTag, QStringLiteral(" "));
    text.remove(tag);
    // What the console shows is the text as read: "A&amp;B" is "A&B".
    text = qtx::decodeEntities(text);
    const QStringList words = text.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);

    QString result;
    int count = 0;
    for (int i = 0; i < words.size(); ++i) {
        const QString& word = words.at(i);
        // A word that would bring the line to width starts a new indented line; count holds the
        // length of the current line without its indent.
        if (count + word.length() >= width) {
            result += QLatin1Char('\n') + indent;
            count = 0;
        } else if (count > 0) {
            result += QLatin1Char(' ');
            ++count;
        }
        result += word;
        count += word.length();
        // After a marked word the next line starts with indent, and the marker becomes "\n" at the
        // end. Example: "a<br>b" with indent "  " gives "a{br}  b\n", then "a\n  b\n".
        if (word.endsWith(QLatin1String("{br}")) && i + 1 < words.size()) {
            result += indent;
            count = 0;
        }
    }
    if (count > 0)
        result += QLatin1Char('\n');
    // An empty line holds no indent.
    if (!indent.isEmpty())
        result.replace(indent + QLatin1String("{br}"), QLatin1String("{br}"));
    result.replace(QLatin1String("{br}"), QLatin1String("\n"));
    return result;
}

QPalette logViewPalette(QPalette palette)
{
    const QColor background(Qt::black);
    const QColor text(245, 245, 245);
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setBrush(group, QPalette::Base, QBrush(background));
        palette.setBrush(group, QPalette::Text, QBrush(text));
    }
    return palette;
}
