#include "frame/setup_titlepage.h"

#include <QDir>
#include <QDomElement>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QScreen>

#include "frame/setup_resources.h"
#include "frame/setup_utils.h"
#include "platform/urlopener.h"
#include "qtx/xmlhelpers.h"

static const char logoResource[] = ":/images/morvsetup.png";

CSetupTitlePage::CSetupTitlePage(int* runMode, QString oskey, QObject* parent)
    : CSetupPage(runMode, parent)
    , oskey(oskey)
{
}

int CSetupTitlePage::pageID()
{
    return PAGE_TITLE;
}

void CSetupTitlePage::setupPage()
{
    CSetupPage::setupPage();
    if (!frame)
        return;
    if (!QFile::exists(QLatin1String(logoResource)))
        initSetupResources();
    leftLabel = new QLabel;
    leftLabel->setPixmap(QPixmap(QLatin1String(logoResource)).scaledToHeight(269, Qt::FastTransformation));
    rightLabel = new QLabel;
    auto* layout = new QHBoxLayout;
    layout->addWidget(leftLabel);
    layout->addWidget(rightLabel);
    frame->setLayout(layout);
}

bool CSetupTitlePage::readSetupTask(const QDomElement& page)
{
    bool ok = true;
    expired = qtx::readXMLBoolean(page, QStringLiteral("expired"), false, ok);
    if (frame && leftLabel && rightLabel) {
        setLabel(leftLabel, page, QStringLiteral("lhs"), QStringLiteral("type"), oskey);
        setLabel(rightLabel, page, QStringLiteral("rhs"), QStringLiteral("type"), oskey);
    }
    readTaskButtons(page);
    return true;
}

QString versionText(const QString& oskey)
{
    const QString version = QStringLiteral("Version 9 ");
    if (oskey == QLatin1String("arm64"))
        return version + QStringLiteral("for macOS and ARM processor");
    if (oskey == QLatin1String("osx64"))
        return version + QStringLiteral("for macOS and Intel processor");
    if (oskey == QLatin1String("lin64"))
        return version + QStringLiteral("for Linuces");
    if (oskey == QLatin1String("win64"))
        return version + QStringLiteral("for Windows");
    return version;
}

void setLabel(QLabel* label, const QDomElement& page, QString child, QString attribute, QString oskey)
{
    if (!label)
        return;
    // Clearing first: setText() with the label's current (empty) text would keep a shown image.
    label->clear();
    const QDomElement element = page.firstChildElement(child);
    if (!element.isNull()) {
        const QString type = element.attribute(attribute, QStringLiteral("text"));
        bool ok = true;
        const QString content = element.firstChild().isNull()
            ? QString()
            : qtx::readXMLString(element, QString(), ok).simplified();
        if (!ok) {
            label->setText(QStringLiteral("XML error"));
        } else if (type != QLatin1String("text")) {
            bool sizeOk = true;
            int width = qtx::readXMLIntAttr(element, QStringLiteral("size"), -1, sizeOk);
            // The width comes from the task file: an image wider than the screen helps nobody,
            // and one 30000 pixels wide takes gigabytes.
            if (const QScreen* screen = label->screen())
                width = qMin(width, screen->geometry().width());
            // The task file names an image of the "data" directory; a name that climbs out of it,
            // or one of a FIFO or a device, is not read.
            const QString dataDir = QDir::cleanPath(getAppFilePath(QStringLiteral("data")));
            const QString path = QDir::cleanPath(dataDir + QLatin1Char('/') + content);
            const bool inData = path.startsWith(dataDir + QLatin1Char('/')) && QFileInfo(path).isFile();
            QPixmap image(inData ? path : QString());
            if (!image.isNull())
                label->setPixmap(width > 0 ? image.scaledToWidth(width, Qt::FastTransformation) : image);
        } else {
            QString text = content;
            text.replace(QStringLiteral("__VERSION__"), versionText(oskey));
            label->setText(qtx::getHTMLString(text));
        }
    }
    // Task files come from the network: their links go through the scheme check, not straight to Qt.
    openLinksExternally(label);
}
