/*
 * Rewrites a freshly parsed task document in place for this machine and command line. taskPreProc
 * fixes the order of the steps. setConditions first fills the global conditions list and
 * masterDirPath. translateAttributes then turns every attribute value starting with "?" into "yes"
 * or "no" against that list. filterElements drops children whose "ifset" is not "yes", and every
 * "legacy" element. patchDefaultDirs finally folds "directory" children into attributes and fills
 * empty defaults. Each step reads what the previous one wrote, so the order cannot change.
 */
#include "frame/setup_taskpreproc.h"

#include "engine/setup_restoredir.h"

#include <QCoreApplication>
#include <QDomNamedNodeMap>
#include <QFileInfo>
#include <QList>

QString masterDirPath;
QStringList conditions;

void taskPreProc(bool expert, QString oskey, QDomDocument doc)
{
    setConditions(expert, oskey);
    QDomElement root = doc.documentElement();
    translateAttributes(root);
    filterElements(root);
    patchDefaultDirs(root);
}

// Walks up from the absolute program path one name at a time, and the first name equal to
// restoredir::installationDirName gives its parent. Example: "/opt/N/bin/app", with N being that
// name, yields "/opt". A name directly under the root yields "/". Reaching "/" or a path without a
// slash gives an empty text.
QString findMasterDirectory(const QString& programPath)
{
    QString path = QFileInfo(programPath).absoluteFilePath();
    for (;;) {
        const int slash = path.lastIndexOf(QLatin1Char('/'));
        if (slash < 0 || path == QLatin1String("/"))
            return QString();
        const QString name = path.mid(slash + 1);
        const QString parent = slash == 0 ? QStringLiteral("/") : path.left(slash);
        if (name == restoredir::installationDirName)
            return parent;
        path = parent;
    }
}

void setConditions(bool expert, QString oskey)
{
    const QString found = findMasterDirectory(QCoreApplication::applicationFilePath());
    // masterDirPath keeps any earlier value when no installation encloses the program.
    if (!found.isEmpty())
        masterDirPath = found;
    // Words are only appended, never cleared. The "!"-prefixed forms are plain words too, so
    // "?!expert" matches a non-expert run and "!legacy" is always present.
    conditions << (masterDirPath.isEmpty() ? QStringLiteral("!addition") : QStringLiteral("addition"));
    conditions << (expert ? QStringLiteral("expert") : QStringLiteral("!expert"));
    conditions << oskey;
    conditions << QStringLiteral("!legacy");
}

bool isConditionValue(const QString& value)
{
    return value.trimmed().startsWith(QLatin1Char('?'));
}

// Drops the leading "?", splits the rest into "|" alternatives and each alternative into ":"
// terms. An alternative holds when every trimmed term is one of words, compared case-sensitively.
// Example with words ["!addition","!expert","lin64","!legacy"]: "?expert:lin64|!expert" fails on
// "expert" in the first alternative and matches in the second, so the result is true.
bool evaluateCondition(const QString& value, const QStringList& words)
{
    const QString body = value.trimmed().mid(1);
    const QStringList alternatives = body.split(QLatin1Char('|'), Qt::KeepEmptyParts);
    for (const QString& alternative : alternatives) {
        const QStringList terms = alternative.split(QLatin1Char(':'), Qt::KeepEmptyParts);
        bool allMatch = true;
        for (const QString& term : terms) {
            if (!words.contains(term.trimmed(), Qt::CaseSensitive)) {
                allMatch = false;
                break;
            }
        }
        if (allMatch)
            return true;
    }
    return false;
}

void translateAttributes(QDomElement element)
{
    QDomNamedNodeMap attributes = element.attributes();
    for (int i = 0; i < attributes.count(); ++i) {
        QDomAttr attribute = attributes.item(i).toAttr();
        if (isConditionValue(attribute.value()))
            attribute.setValue(evaluateCondition(attribute.value(), conditions) ? QStringLiteral("yes")
                                                                                : QStringLiteral("no"));
    }
    // The recursion covers the whole subtree, so filterElements later sees translated "ifset"
    // values everywhere.
    for (QDomElement child = element.firstChildElement(); !child.isNull(); child = child.nextSiblingElement())
        translateAttributes(child);
}

void filterElements(QDomElement element)
{
    QDomElement child = element.firstChildElement();
    while (!child.isNull()) {
        // Taken before any removal, because a removed child has no siblings left to step to.
        const QDomElement next = child.nextSiblingElement();
        if (child.hasAttribute(QStringLiteral("ifset"))) {
            const QString value = child.attribute(QStringLiteral("ifset"));
            child.removeAttribute(QStringLiteral("ifset"));
            // Anything but the exact text "yes" removes the element with its subtree, including a
            // value that was never a condition.
            if (value != QLatin1String("yes")) {
                element.removeChild(child);
                child = next;
                continue;
            }
        }
        // A "legacy" element goes even when its ifset was "yes"; removed elements are not
        // descended into.
        if (child.tagName() == QLatin1String("legacy"))
            element.removeChild(child);
        else
            filterElements(child);
        child = next;
    }
}

// "~" stands for the home directory only at the start of the path; a later "~" belongs to a name.
static QString expandHome(const QString& path)
{
    // When HOME is unset, qgetenv yields an empty array, so only the "~" is dropped. Example:
    // "~/work" with HOME "/home/u" gives "/home/u/work".
    return QString::fromUtf8(qgetenv("HOME")) + path.mid(1);
}

void patchDefaultDirs(QDomElement element)
{
    // Snapshot first: folding moves and removes nodes, which would shift a live node list.
    const QDomNodeList found = element.elementsByTagName(QStringLiteral("directory"));
    QList<QDomElement> directories;
    for (int i = 0; i < found.count(); ++i)
        directories << found.item(i).toElement();

    for (QDomElement directory : directories) {
        // Each pass removes the first child element, so the loop re-reads the first one and ends
        // when none is left; elements of any other tag are dropped as well.
        for (QDomElement child = directory.firstChildElement(); !child.isNull();
             child = directory.firstChildElement()) {
            if (child.tagName() == QLatin1String("text")) {
                // The text element's first child node is moved, not copied, ahead of the
                // directory's existing content.
                const QDomNode content = child.firstChild();
                if (!content.isNull())
                    directory.insertBefore(content, directory.firstChild());
            } else if (child.tagName() == QLatin1String("default")) {
                directory.setAttribute(QStringLiteral("default"), child.firstChild().nodeValue());
            }
            directory.removeChild(child);
        }
        const QString value = directory.attribute(QStringLiteral("default"));
        // An empty default becomes masterDirPath, which may itself be empty.
        if (value.isEmpty())
            directory.setAttribute(QStringLiteral("default"), masterDirPath);
        else if (value.startsWith(QLatin1Char('~')))
            directory.setAttribute(QStringLiteral("default"), expandHome(value));
    }
}
