#pragma once

// Catalogues written from a short record list, and the update list page driven as a user would.
//
// A record list is a list of records separated by blanks, each an id with optional flags after "/":
// h on hold, b blocking, x a checksum of its own (so that it no longer matches the server's),
// r a restore package of its own (another restore sum and size), d the description "deemed". With restore
// triples the catalogue is a server-restore one.

#include "common/testfiles.h"
#include "engine/setup_updatedata.h"
#include "engine/setup_updateitem.h"
#include "updates/setup_ulistpage.h"

#include <QDomElement>
#include <QStringList>
#include <QTableWidgetItem>

#include "qtx/table.h"

namespace updatetest {

inline QString checksumOf(const QString& id, bool other = false)
{
    return QString(other ? "EE" : "C0").repeated(13) + QString(id).rightJustified(6, '0').right(6);
}

inline QString catalogueXml(const QString& records, bool restoreTriples, const QString& version = "v1.02")
{
    QString xml = "<updates>\n <version>" + version + "</version>\n";
    for (const QString& token : records.split(' ', Qt::SkipEmptyParts)) {
        const QString id = token.section('/', 0, 0);
        const QString flags = token.section('/', 1);
        const bool other = flags.contains('x');
        xml += " <update><id>" + id + "</id><onhold>" + (flags.contains('h') ? "yes" : "no")
            + "</onhold><blocking>" + (flags.contains('b') ? "yes" : "no") + "</blocking><date>2025-01-"
            + id.right(2) + "</date><description>" + (flags.contains('d') ? "deemed" : "About " + id)
            + "</description><message></message><checksum>" + checksumOf(id, other) + "</checksum><size>1"
            + id.right(2) + "0</size><fullsize>2" + id.right(2) + "0</fullsize>";
        if (restoreTriples) {
            const bool otherRestore = flags.contains('r');
            xml += "<rchecksum>" + checksumOf("R" + id, otherRestore) + "</rchecksum><rsize>"
                + (otherRestore ? "5" : "3") + id.right(2) + "0</rsize><rfullsize>4" + id.right(2)
                + "0</rfullsize>";
        }
        xml += "</update>\n";
    }
    return xml + "</updates>\n";
}

inline bool writeText(const QString& path, const QString& text)
{
    return testfiles::writeFile(path, text.toUtf8());
}

inline QDomElement pageElement(const QString& xml)
{
    static QDomDocument doc;
    doc.setContent(xml);
    return doc.documentElement();
}

// "id:action" of every record, in catalogue order.
inline QString actions(const CUpdateData* catalogue)
{
    QStringList out;
    for (const CUpdateItem* item : catalogue->items)
        out << item->id + ':' + QString::number(item->action);
    return out.join(' ');
}

inline QString ids(const CUpdateData* catalogue)
{
    QStringList out;
    for (const CUpdateItem* item : catalogue->items)
        out << item->id;
    return out.join(' ');
}

inline int rowOf(const CSetupUListPage& page, const QString& id)
{
    for (int row = 0; row < page.table->rowCount(); ++row) {
        if (page.table->item(row, 0) && page.table->item(row, 0)->text() == id)
            return row;
    }
    return -1;
}

// Ticks ("+id") and unticks ("-id") rows as a user clicks their check boxes.
inline bool click(CSetupUListPage& page, const QString& ticks)
{
    for (const QString& tick : ticks.split(' ', Qt::SkipEmptyParts)) {
        const int row = rowOf(page, tick.mid(1));
        if (row < 0)
            return false;
        page.table->item(row, 0)->setCheckState(tick.startsWith('+') ? Qt::Checked : Qt::Unchecked);
    }
    return true;
}

} // namespace updatetest
