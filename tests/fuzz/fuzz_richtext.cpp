// Rich text from outside on the program's own road: the input as markup and as brace markup goes
// through qtx::getHTMLString into a document that records every resource it is asked for, is laid
// out and painted; any name asked for or kept as an image that is not a file among the program's
// resources fails the run, as a crash does, and so does a table nesting that the text kept deeper
// than it may.
#include "qtx/richtext.h"
#include "qtx/xmlhelpers.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTextDocument>
#include <QTextFormat>
#include <QTextFrame>
#include <QTextTable>
#include <QUrl>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

class RecordingDocument : public QTextDocument {
protected:
    QVariant loadResource(int, const QUrl& name) override
    {
        refuse("asked for", name.toString());
        return QVariant();
    }

public:
    // Its own judge, not the one under test: a name passes only when the resource system itself
    // holds a file of that name. Anything else would reach the image handler, which reads a file
    // of the name in the working directory.
    static bool isCarriedResource(const QString& name)
    {
        QString path = name;
        if (path.startsWith(QLatin1String("qrc:/"), Qt::CaseInsensitive))
            path = path.mid(3);
        return path.startsWith(QLatin1String(":/")) && !path.contains(QLatin1String("//"))
            && !path.split(QLatin1Char('/')).contains(QStringLiteral("..")) && QFileInfo(path).isFile();
    }

    static void refuse(const char* what, const QString& name)
    {
        if (isCarriedResource(name))
            return;
        std::fprintf(stderr, "foreign resource %s: %s\n", what, name.toLocal8Bit().constData());
        std::abort();
    }
};

int tableNesting(QTextFrame* frame)
{
    int deepest = 0;
    for (QTextFrame* child : frame->childFrames())
        deepest = std::max(deepest, tableNesting(child));
    return deepest + (qobject_cast<QTextTable*>(frame) ? 1 : 0);
}

void show(const QString& markup)
{
    const QString shown = qtx::getHTMLString(markup);
    RecordingDocument doc;
    doc.setHtml(shown);
    if (tableNesting(doc.rootFrame()) > qtx::maxTableNesting) {
        std::fprintf(stderr, "tables nested deeper than %d\n", qtx::maxTableNesting);
        std::abort();
    }
    for (const QTextFormat& format : doc.allFormats()) {
        if (format.isImageFormat())
            RecordingDocument::refuse("named as image", format.toImageFormat().name());
        if (format.hasProperty(QTextFormat::BackgroundImageUrl))
            RecordingDocument::refuse(
                "named as background", format.property(QTextFormat::BackgroundImageUrl).toString());
    }
    doc.setTextWidth(300);
    QImage canvas(120, 120, QImage::Format_ARGB32);
    QPainter painter(&canvas);
    doc.drawContents(&painter);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int argc = 3;
    static char name[] = "fuzz_richtext";
    static char platform[] = "-platform";
    static char offscreen[] = "offscreen";
    static char* argv[] = {name, platform, offscreen, nullptr};
    static QGuiApplication app(argc, argv);

    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), int(size));
    show(text);
    QString braces = text;
    braces.replace(QLatin1Char('<'), QLatin1Char('{')).replace(QLatin1Char('>'), QLatin1Char('}'));
    show(braces);
    return 0;
}
