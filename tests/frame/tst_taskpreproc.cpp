/*
 * Tests findMasterDirectory, setConditions and taskPreProc, which share the globals masterDirPath
 * and conditions. setConditions fills conditions with four words: addition when a master directory
 * is known and !addition otherwise, expert or !expert, the OS key as given, and !legacy.
 * taskPreProc turns attribute values that begin with a question mark into yes or no by matching
 * those words, fills directory defaults from the master directory, and replaces a tilde with HOME,
 * which is empty when HOME is unset. init clears the globals before each test, results are
 * compared in a form with sorted attributes, and main also serves as a probe that a copied program
 * runs to report what it finds from its own location.
 */
#include <QDomDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "common/testfiles.h"
#include "common/testpaths.h"
#include "frame/setup_taskpreproc.h"

// Set when the program is re-run from a copied location to show what setConditions sees there.
static const char probeVariable[] = "MORV_TASKPREPROC_PROBE";

// On bad input this warns and still returns the document, which is then empty.
static QDomDocument parse(const QByteArray& xml)
{
    QDomDocument doc;
    if (!doc.setContent(xml))
        qWarning("fixture is not well-formed");
    return doc;
}

// Attribute order in serialised DOM text follows a hash; compare a form with sorted attributes.
static QString canonical(const QDomNode& node)
{
    // Text is escaped so that text holding angle brackets cannot compare equal to real markup.
    if (node.isText())
        return node.nodeValue().toHtmlEscaped();
    QString out;
    if (node.isElement()) {
        const QDomNamedNodeMap map = node.attributes();
        QStringList attributes;
        for (int i = 0; i < map.count(); ++i)
            attributes << map.item(i).nodeName() + QStringLiteral("=\"") + map.item(i).nodeValue()
                    + QLatin1Char('"');
        attributes.sort();
        out += QLatin1Char('<') + node.nodeName();
        for (const QString& attribute : attributes)
            out += QLatin1Char(' ') + attribute;
        out += QLatin1Char('>');
    }
    // Children are walked for every kind of node, so a document or another non-element node
    // contributes only its children's forms.
    for (QDomNode child = node.firstChild(); !child.isNull(); child = child.nextSibling())
        out += canonical(child);
    if (node.isElement())
        out += QStringLiteral("</") + node.nodeName() + QLatin1Char('>');
    return out;
}

// If the bytes fail to parse, documentElement is null and the result is an empty string.
static QString canonical(const QByteArray& xml)
{
    QDomDocument doc;
    doc.setContent(xml);
    return canonical(doc.documentElement());
}

// Reads from the taskpreproc folder of the fixtures directory; a null result means the read
// failed.
static QByteArray readFixture(const QString& name)
{
    const QByteArray bytes
        = testfiles::readFile(testpaths::fixturesDir() + QStringLiteral("/taskpreproc/") + name);
    if (bytes.isNull())
        qWarning("cannot read fixture %s", qPrintable(name));
    return bytes;
}

// Clears both globals so that no test sees a master directory or condition words left by another;
// init calls it before every test function.
static void resetState()
{
    masterDirPath.clear();
    conditions.clear();
}

class tst_TaskPreProc : public QObject {
    Q_OBJECT
private slots:
    void init() { resetState(); }

    void masterDirectory_data();
    void masterDirectory();
    void conditionWords_data();
    void conditionWords();
    void conditionValue_data();
    void conditionValue();
    void documentElementTranslated();
    void fixtures_data();
    void fixtures();
    void unsetHomeDropsTilde();
    void plainDocumentUnchanged();
    void insideInstallation_data();
    void insideInstallation();
};

// findMasterDirectory cleans the path, finds the last segment that matches the installation folder
// name exactly and in the same case, and returns the path above that segment. It returns an empty
// string when no segment matches and a single slash when the match sits at the root; the program's
// own name counts as a segment too.
void tst_TaskPreProc::masterDirectory_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("master");
    QTest::newRow("inside installation") << "/opt/morv-9/bin/program"
                                         << "/opt";
    QTest::newRow("outside") << "/usr/local/bin/program"
                             << "";
    QTest::newRow("other case not recognised") << "/opt/MORV-9/bin/program"
                                               << "";
    // With two matching segments the later one decides, so the result still contains the earlier
    // match.
    QTest::newRow("inner of two counts") << "/a/morv-9/b/morv-9/bin/program"
                                         << "/a/morv-9/b";
    QTest::newRow("deeper inside") << "/opt/morv-9/lib/tools/bin/program"
                                   << "/opt";
    QTest::newRow("at the root") << "/morv-9/bin/program"
                                 << "/";
    QTest::newRow("program itself so named") << "/opt/bin/morv-9"
                                             << "/opt/bin";
    QTest::newRow("similar name") << "/opt/morv-9.1/bin/program"
                                  << "";
    // Cleaning removes the bin/.. pair before the search.
    QTest::newRow("dot segments cleaned") << "/opt/morv-9/bin/../bin/program"
                                          << "/opt";
}

void tst_TaskPreProc::masterDirectory()
{
    QFETCH(QString, program);
    QFETCH(QString, master);
    QCOMPARE(findMasterDirectory(program), master);
}

// The four words always come in this order, and the OS key is copied as given, even when it is
// empty.
void tst_TaskPreProc::conditionWords_data()
{
    QTest::addColumn<bool>("expert");
    QTest::addColumn<QString>("oskey");
    QTest::addColumn<QStringList>("words");
    QTest::newRow("defaults") << false << "osx64" << QStringList {"!addition", "!expert", "osx64", "!legacy"};
    QTest::newRow("expert arm") << true << "arm64" << QStringList {"!addition", "expert", "arm64", "!legacy"};
    QTest::newRow("empty key kept") << false << "" << QStringList {"!addition", "!expert", "", "!legacy"};
}

void tst_TaskPreProc::conditionWords()
{
    QFETCH(bool, expert);
    QFETCH(QString, oskey);
    QFETCH(QStringList, words);
    // The test program does not lie inside an installation, so an earlier value is kept.
    setConditions(expert, oskey);
    QCOMPARE(masterDirPath, QString());
    QCOMPARE(conditions, words);

    resetState();
    masterDirPath = QStringLiteral("/kept");
    setConditions(expert, oskey);
    QCOMPARE(masterDirPath, QStringLiteral("/kept"));
    // A known master directory turns the first word into addition.
    QCOMPARE(conditions.first(), QStringLiteral("addition"));
}

// After any leading blanks, a value starting with a question mark is split on | into alternatives
// and each alternative on : into terms. An alternative holds when every trimmed term is one of the
// condition words, and the result is yes if any alternative holds. A leading ! is part of the
// word, not a negation. Values without the leading mark stay exactly as written, blanks included.
void tst_TaskPreProc::conditionValue_data()
{
    QTest::addColumn<bool>("expert");
    QTest::addColumn<QString>("oskey");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("result");
    QTest::newRow("not expert") << false << "osx64"
                                << "?!expert"
                                << "yes";
    QTest::newRow("expert without flag") << false << "osx64"
                                         << "?expert"
                                         << "no";
    QTest::newRow("expert with flag") << true << "osx64"
                                      << "?expert"
                                      << "yes";
    QTest::newRow("not expert with flag") << true << "osx64"
                                          << "?!expert"
                                          << "no";
    // The defaults give !addition, !expert, osx64 and !legacy; both osx64 and !legacy are in that
    // list, so the result is yes.
    QTest::newRow("and of two") << false << "osx64"
                                << "?osx64:!legacy"
                                << "yes";
    QTest::newRow("and with one failing") << false << "osx64"
                                          << "?osx64:expert"
                                          << "no";
    QTest::newRow("or second holds") << false << "osx64"
                                     << "?arm64|osx64"
                                     << "yes";
    QTest::newRow("or none holds") << false << "osx64"
                                   << "?arm64|win64"
                                   << "no";
    // !osx64 and !arm64 are both looked up literally and neither is in the list, so both rows give
    // no.
    QTest::newRow("no negation of key") << false << "osx64"
                                        << "?!osx64"
                                        << "no";
    QTest::newRow("negated other key") << false << "osx64"
                                       << "?!arm64"
                                       << "no";
    QTest::newRow("not addition") << false << "osx64"
                                  << "?!addition"
                                  << "yes";
    QTest::newRow("addition") << false << "osx64"
                              << "?addition"
                              << "no";
    QTest::newRow("legacy") << false << "osx64"
                            << "?legacy"
                            << "no";
    // A bare mark is one empty term, which matches only when the OS key is empty and so puts an
    // empty word in the list.
    QTest::newRow("bare question mark") << false << "osx64"
                                        << "?"
                                        << "no";
    QTest::newRow("bare question mark, empty key") << false << ""
                                                   << "?"
                                                   << "yes";
    QTest::newRow("empty alternative after") << false << "osx64"
                                             << "?osx64|"
                                             << "yes";
    // The empty alternative after | never holds when the key is non-empty, so only a real first
    // alternative gives yes.
    QTest::newRow("empty alternative only") << false << "osx64"
                                            << "?arm64|"
                                            << "no";
    // An empty term after : is not one of the words, so the whole alternative fails.
    QTest::newRow("empty term") << false << "osx64"
                                << "?osx64:"
                                << "no";
    QTest::newRow("no leading question mark") << false << "osx64"
                                              << "|osx64"
                                              << "|osx64";
    QTest::newRow("blanks everywhere") << false << "osx64"
                                       << "  ? osx64 : !legacy  "
                                       << "yes";
    QTest::newRow("blanks in or") << false << "osx64"
                                  << "? arm64 | osx64 "
                                  << "yes";
    QTest::newRow("leading blank then mark") << false << "osx64"
                                             << " ?osx64"
                                             << "yes";
    QTest::newRow("mark elsewhere") << false << "osx64"
                                    << "osx64?"
                                    << "osx64?";
    QTest::newRow("case-sensitive") << false << "osx64"
                                    << "?OSX64"
                                    << "no";
    QTest::newRow("plain value untrimmed") << false << "osx64"
                                           << "  plain  "
                                           << "  plain  ";
    QTest::newRow("first alternative wins") << false << "osx64"
                                            << "?!expert|expert"
                                            << "yes";
    QTest::newRow("three terms") << true << "lin64"
                                 << "?expert:lin64:!addition"
                                 << "yes";
}

void tst_TaskPreProc::conditionValue()
{
    QFETCH(bool, expert);
    QFETCH(QString, oskey);
    QFETCH(QString, value);
    QFETCH(QString, result);
    // The same value goes on a top-level page and on one nested inside another element, so the
    // test shows the rewrite reaches every depth.
    QDomDocument doc = parse("<task><page/><deep><page/></deep></task>");
    QDomElement page = doc.documentElement().firstChildElement();
    QDomElement deep = doc.documentElement().firstChildElement("deep").firstChildElement();
    page.setAttribute("ignore", value);
    deep.setAttribute("ignore", value);
    deep.setAttribute("other", "?");
    taskPreProc(expert, oskey, doc);
    QCOMPARE(page.attribute("ignore"), result);
    QCOMPARE(deep.attribute("ignore"), result);
}

void tst_TaskPreProc::documentElementTranslated()
{
    QDomDocument doc
        = parse("<task a=\"?!expert\" b=\"?expert\" ifset=\"no\"><legacy ifset=\"?osx64\"/></task>");
    taskPreProc(false, "osx64", doc);
    // Root attributes are rewritten too. The legacy child is gone from the result, while the
    // root's own ifset stays no because it has no question mark.
    QCOMPARE(canonical(doc.documentElement()), canonical("<task a=\"yes\" b=\"no\" ifset=\"no\"/>"));
}

void tst_TaskPreProc::fixtures_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<bool>("expert");
    QTest::addColumn<QString>("master");
    QTest::addColumn<QString>("expected");
    QTest::newRow("ifset and legacy") << "filter.xml" << false << ""
                                      << "filter.expected.xml";
    QTest::newRow("ifset and legacy, expert") << "filter.xml" << true << ""
                                              << "filter-expert.expected.xml";
    QTest::newRow("directory defaults") << "directories.xml" << false << "/srv/base"
                                        << "directories.expected.xml";
}

void tst_TaskPreProc::fixtures()
{
    QFETCH(QString, input);
    QFETCH(bool, expert);
    QFETCH(QString, master);
    QFETCH(QString, expected);
    // HOME is fixed so the tilde expansion in the fixtures has a known result, and it is restored
    // before the comparison so a failing check does not leave it changed.
    const QByteArray home = qgetenv("HOME");
    qputenv("HOME", "/home/tester");
    masterDirPath = master;
    QDomDocument doc = parse(readFixture(input));
    // QDomDocument copies share one tree, so reading caller shows that taskPreProc edits the
    // document in place rather than putting a new one into doc.
    QDomDocument caller = doc; // the caller's handle must see the edits
    taskPreProc(expert, "osx64", doc);
    qputenv("HOME", home);
    QCOMPARE(canonical(caller.documentElement()), canonical(readFixture(expected)));
}

// With HOME unset, ~/Applications becomes /Applications and a lone tilde becomes an empty default.
// A default child element ends up as a default attribute.
void tst_TaskPreProc::unsetHomeDropsTilde()
{
    const QByteArray home = qgetenv("HOME");
    qunsetenv("HOME");
    QDomDocument doc = parse("<task><directory><default>~/Applications</default></directory>"
                             "<directory default=\"~\"/></task>");
    taskPreProc(false, "osx64", doc);
    qputenv("HOME", home);
    QCOMPARE(canonical(doc.documentElement()),
        canonical("<task><directory default=\"/Applications\"/><directory default=\"\"/></task>"));
}

// A question mark or | inside text, an attribute value without a leading mark, and blanks in text
// nodes are all left alone; toString(-1) compares the two forms without indentation.
void tst_TaskPreProc::plainDocumentUnchanged()
{
    const QByteArray xml = "<sm_task><page template=\"title\" ignore=\"no\"><lhs type=\"text\"> a?b|c </lhs>"
                           "<next>1</next></page><fetch type=\"directory\">  dir.txt </fetch></sm_task>";
    QDomDocument doc = parse(xml);
    taskPreProc(true, "osx64", doc);
    QCOMPARE(doc.toString(-1), parse(xml).toString(-1));
}

// Only the exact lowercase installation folder name is recognised on the real program path.
void tst_TaskPreProc::insideInstallation_data()
{
    QTest::addColumn<QString>("installDir");
    QTest::addColumn<bool>("inside");
    QTest::newRow("morv-9") << "morv-9" << true;
    QTest::newRow("MORV-9") << "MORV-9" << false;
}

// The search starts from the real program path, so run a copy of this test program from an
// installation tree and let it report what it found.
void tst_TaskPreProc::insideInstallation()
{
    QFETCH(QString, installDir);
    QFETCH(bool, inside);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString base = tmp.path() + QStringLiteral("/opt");
    const QString bin = base + QLatin1Char('/') + installDir + QStringLiteral("/bin");
    QVERIFY(QDir().mkpath(bin));
    const QString program = bin + QStringLiteral("/program");
    // The copy runs this same main, which sees the probe variable and processes one task file
    // instead of running the tests.
    QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), program));
    const QString task = tmp.path() + QStringLiteral("/sm_task.xml");
    QFile taskFile(task);
    QVERIFY(taskFile.open(QIODevice::WriteOnly));
    // The ?!addition value and the empty directory together show both effects of finding a master
    // directory.
    taskFile.write("<task><page ignore=\"?!addition\"/><directory/></task>");
    taskFile.close();

    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(probeVariable), QStringLiteral("1"));
    process.setProcessEnvironment(env);
    process.start(program, {task});
    // Allows up to 30 seconds; exit code 0 means the copy could open and parse the task file.
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitCode(), 0);

    const QString master = inside ? base : QString();
    // Three lines: the master directory, the words joined by commas, and the processed task.
    // Inside, the master is the temporary opt folder, the first word is addition, ?!addition
    // becomes no and the directory default is the master path. Outside, the master and the default
    // are empty, the word is !addition and the value becomes yes.
    const QString expected = master + QStringLiteral("\n")
        + (inside ? QStringLiteral("addition") : QStringLiteral("!addition"))
        + QStringLiteral(",expert,lin64,!legacy\n<task><page ignore=\"") + (inside ? "no" : "yes")
        + QStringLiteral("\"/><directory default=\"") + master + QStringLiteral("\"/></task>\n");
    QCOMPARE(QString::fromUtf8(process.readAllStandardOutput()), expected);
}

// With the probe variable set, main processes the file named by its first argument, prints the
// master directory, the words and the result, and returns 1 if the file cannot be opened or
// parsed; otherwise it runs the test class.
int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet(probeVariable)) {
        QFile file(QCoreApplication::arguments().value(1));
        QDomDocument doc;
        if (!file.open(QIODevice::ReadOnly) || !doc.setContent(&file))
            return 1;
        // Expert and lin64 are fixed here, matching the middle words the parent test expects.
        taskPreProc(true, QStringLiteral("lin64"), doc);
        QTextStream out(stdout);
        out << masterDirPath << '\n' << conditions.join(QLatin1Char(',')) << '\n' << doc.toString(-1) << '\n';
        return 0;
    }
    tst_TaskPreProc test;
    // Records this source's location for QtTest's test data lookup, as QTEST_MAIN would in a
    // generated main.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_taskpreproc.moc"
