/*
 * Supplies rows for a data-driven QtTest test. Each row is a piece of brace markup that names a
 * resource through the placeholder "@F". A test calls addRows from its data function, and calls
 * withResource on each row's markup to put the real path in place of the placeholder.
 */
#pragma once

#include <QString>
#include <QtTest>

// Brace markup from a hostile server that names a resource in ways a textual filter misses; "@F"
// stands for the path of the resource (a FIFO in the tests, which must never be opened).
namespace hostilemarkup {

inline void addRows()
{
    QTest::addColumn<QString>("markup");
    QTest::newRow("background attribute") << "{table background=\"@F\"}{tr}{td}word{/td}{/tr}{/table}";
    QTest::newRow("character reference in a background attribute")
        << "{table b&#97;ckground=\"@F\"}{tr}{td}word{/td}{/tr}{/table}";
    QTest::newRow("character reference in a style attribute")
        << "{span st&#121;le=\"background-image:url(@F)\"}word{/span}";
    QTest::newRow("hexadecimal reference in a cell's background")
        << "{table}{tr}{td &#x62;ackground=\"@F\"}word{/td}{/tr}{/table}";
    // Unicode spaces other than ASCII whitespace stand between the tag name and the attribute.
    // Each of the five code points gives two rows, one with a background attribute and one with a
    // style attribute, so this loop adds ten rows.
    const QList<QPair<const char*, ushort>> spaces {{"no-break space", 0x00A0}, {"next line", 0x0085},
        {"em space", 0x2003}, {"line separator", 0x2028}, {"ideographic space", 0x3000}};
    for (const auto& space : spaces) {
        QTest::newRow(qPrintable(QStringLiteral("%1 before a background attribute").arg(space.first)))
            << QStringLiteral("{table%1background=\"@F\"}{tr}{td}word{/td}{/tr}{/table}")
                   .arg(QChar(space.second));
        QTest::newRow(qPrintable(QStringLiteral("%1 before a style attribute").arg(space.first)))
            << QStringLiteral("{p%1style=\"background-image:url(@F)\"}word{/p}").arg(QChar(space.second));
    }
    QTest::newRow("image by path") << "{img src=\"@F\"}word";
    QTest::newRow("image by a reference in its attribute") << "{img s&#114;c=\"@F\"}word";
    QTest::newRow("style element") << "{style}p { background-image: url(@F) }{/style}{p}word{/p}";
    QTest::newRow("linked style sheet") << "{link rel=\"stylesheet\" href=\"@F\"}word";
    QTest::newRow("body background") << "{body background=\"@F\"}word{/body}";
    // Thirty groups of table, row and cell open before the word, and thirty closing groups follow
    // it.
    QTest::newRow("30 nested tables") << QStringLiteral("{table}{tr}{td}").repeated(30)
            + QStringLiteral("word") + QStringLiteral("{/td}{/tr}{/table}").repeated(30);
}

inline QString withResource(QString markup, const QString& path)
{
    // Every occurrence is replaced, so markup naming the resource twice gets the path twice.
    return markup.replace(QStringLiteral("@F"), path);
}

} // namespace hostilemarkup
