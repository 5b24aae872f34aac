#include "platform/urlopener.h"

#include <QDesktopServices>
#include <QLabel>
#include <QVariant>

bool isOpenableUrl(const QUrl& url)
{
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https")
        || scheme == QLatin1String("mailto");
}

bool openExternalUrl(const QUrl& url)
{
    if (!isOpenableUrl(url))
        return false;
    return QDesktopServices::openUrl(url);
}

bool openWebPage(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return false;
    return QDesktopServices::openUrl(url);
}

void openLinksExternally(QLabel* label)
{
    static const char routed[] = "morvLinksRouted";
    if (!label || label->property(routed).toBool())
        return;
    label->setProperty(routed, true);
    label->setOpenExternalLinks(false);
    label->setTextInteractionFlags(label->textInteractionFlags() | Qt::LinksAccessibleByMouse);
    QObject::connect(
        label, &QLabel::linkActivated, label, [](const QString& link) { openExternalUrl(QUrl(link)); });
}
