#pragma once

#include <QImage>
#include <QPainter>
#include <QStringList>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>
#include <QUrl>

// Rich text as a widget would show it, in a document that records every resource it is asked for
// and reads none: parsed, laid out and painted, so that style sheets, backgrounds and images are all
// asked for. Image names are recorded from the text as well, since Qt's image handler falls back to
// reading an image by its name itself. Tables nested deeper than a window could lay out in time are
// not laid out but reported as "tables nested N deep".
class ResourceRecorder : public QTextDocument {
public:
    QStringList asked;

    static const int layableNesting = 8;

    // Every name that showing the markup would read, own resources included.
    static QStringList resourcesOf(const QString& markup)
    {
        ResourceRecorder doc;
        doc.setHtml(markup);
        const int nesting = tableNesting(doc.rootFrame());
        if (nesting > layableNesting) {
            doc.asked << QStringLiteral("tables nested %1 deep").arg(nesting);
        } else {
            doc.setTextWidth(400);
            QImage canvas(200, 200, QImage::Format_ARGB32);
            QPainter painter(&canvas);
            doc.drawContents(&painter);
        }
        for (const QTextFormat& format : doc.allFormats()) {
            if (format.isImageFormat())
                doc.asked << format.toImageFormat().name();
            if (format.hasProperty(QTextFormat::BackgroundImageUrl))
                doc.asked << format.property(QTextFormat::BackgroundImageUrl).toString();
        }
        // Qt asks for an image of ":/x" as "qrc:/x": one name.
        for (QString& name : doc.asked) {
            if (name.startsWith(QLatin1String("qrc:/")))
                name.remove(0, 3);
        }
        doc.asked.removeDuplicates();
        return doc.asked;
    }

    // Of those, the ones that are not the program's own resources.
    static QStringList foreignResourcesOf(const QString& markup)
    {
        QStringList foreign;
        for (const QString& name : resourcesOf(markup)) {
            if (!name.startsWith(QLatin1String("qrc:/")) && !name.startsWith(QLatin1String(":/")))
                foreign << name;
        }
        return foreign;
    }

    static int tableNesting(const QString& markup)
    {
        ResourceRecorder doc;
        doc.setHtml(markup);
        return tableNesting(doc.rootFrame());
    }

    static int tableNesting(QTextFrame* frame)
    {
        int deepest = 0;
        for (QTextFrame* child : frame->childFrames())
            deepest = qMax(deepest, tableNesting(child));
        return deepest + (qobject_cast<QTextTable*>(frame) ? 1 : 0);
    }

protected:
    QVariant loadResource(int, const QUrl& name) override
    {
        asked << name.toString();
        return QVariant();
    }
};
