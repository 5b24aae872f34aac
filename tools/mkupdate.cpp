// mkupdate OUT_DIR ID TREE [--date D] [--description TEXT] [--message TEXT] [--remove PATH]...
// Packs every file below TREE, under its path relative to TREE, into OUT_DIR/ID.pck and
// adds or replaces its record in OUT_DIR/updates.xml.

#include "updates/setup_updatedata.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <cstdio>

namespace {

int usage()
{
    fprintf(stderr, "usage: mkupdate OUT_DIR ID TREE [--date D] [--description TEXT] "
                    "[--message TEXT] [--remove PATH]...\n");
    return 2;
}

int fail(const QString& text)
{
    fprintf(stderr, "mkupdate: %s\n", text.toLocal8Bit().constData());
    return 1;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    QStringList positional;
    QString date = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
    QString description;
    QString message;
    QStringList removeList;
    for (int i = 0; i < args.size(); ++i) {
        const QString& arg = args.at(i);
        const bool hasValue = i + 1 < args.size();
        if (arg == QLatin1String("--date") && hasValue)
            date = args.at(++i);
        else if (arg == QLatin1String("--description") && hasValue)
            description = args.at(++i);
        else if (arg == QLatin1String("--message") && hasValue)
            message = args.at(++i);
        else if (arg == QLatin1String("--remove") && hasValue)
            removeList.append(args.at(++i));
        else if (arg.startsWith(QLatin1String("--")))
            return usage();
        else
            positional.append(arg);
    }
    if (positional.size() != 3)
        return usage();
    const QString outDir = positional.at(0);
    const QString id = positional.at(1);
    const QString tree = positional.at(2);
    if (!QFileInfo(tree).isDir())
        return fail(QStringLiteral("'%1' is not a directory").arg(tree));
    if (!QDir().mkpath(outDir))
        return fail(QStringLiteral("Cannot create directory '%1'").arg(outDir));

    CUpdateData catalogue;
    QString error = catalogue.readUpdates(QDir(outDir).filePath(catalogue.fileName));
    if (!error.isEmpty())
        return fail(error);
    // The destination "/" puts every file at its path below the tree.
    error = catalogue.makeUpdateBundle(outDir, id, false, false, date, description,
                                       { QStringLiteral("/") }, { tree }, {}, {}, removeList, {},
                                       {}, {}, {}, {}, message, false);
    if (!error.isEmpty())
        return fail(error);
    return 0;
}
