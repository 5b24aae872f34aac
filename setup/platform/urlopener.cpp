/*
 * Lets only http, https and mailto links reach QDesktopServices, rebuilds mail links from their
 * addresses and subject alone, and routes a label's link clicks through that check.
 */
#include "platform/urlopener.h"

#include <QDesktopServices>
#include <QLabel>
#include <QUrlQuery>
#include <QVariant>

namespace {

// A mail link from outside keeps its addresses and subject only: some mail clients honour headers
// such as "attach=" or "body=", which would let a server attach a local file or write the mail.
QUrl mailAddressOnly(const QUrl& url)
{
    QUrl plain;
    plain.setScheme(QStringLiteral("mailto"));
    // The path holds the addresses; every other part of the original query is dropped.
    plain.setPath(url.path(QUrl::FullyEncoded), QUrl::StrictMode);
    const QUrlQuery query(url);
    for (const auto& item : query.queryItems(QUrl::FullyEncoded)) {
        // Only the first subject item is kept, matched in any case: mailto:x?body=1&Subject=hi
        // becomes mailto:x?subject=hi.
        if (item.first.compare(QLatin1String("subject"), Qt::CaseInsensitive) == 0) {
            QUrlQuery subject;
            subject.addQueryItem(QStringLiteral("subject"), item.second);
            plain.setQuery(subject);
            break;
        }
    }
    return plain;
}

} // namespace

bool isOpenableUrl(const QUrl& url)
{
    if (!url.isValid())
        return false;
    // Comparing in lower case refuses file, javascript and custom schemes alike.
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https")
        || scheme == QLatin1String("mailto");
}

bool openExternalUrl(const QUrl& url)
{
    if (!isOpenableUrl(url))
        return false;
    if (url.scheme().compare(QLatin1String("mailto"), Qt::CaseInsensitive) == 0)
        return QDesktopServices::openUrl(mailAddressOnly(url));
    return QDesktopServices::openUrl(url);
}

bool openWebPage(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    // Unlike isOpenableUrl, this refuses mailto links.
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return false;
    return QDesktopServices::openUrl(url);
}

void openLinksExternally(QLabel* label)
{
    static const char routed[] = "morvLinksRouted";
    // The property marks a label already routed, so a second call adds no second connection that
    // would open each link twice.
    if (!label || label->property(routed).toBool())
        return;
    label->setProperty(routed, true);
    // Qt's own external opening is turned off so that linkActivated fires instead.
    label->setOpenExternalLinks(false);
    label->setTextInteractionFlags(label->textInteractionFlags() | Qt::LinksAccessibleByMouse);
    QObject::connect(
        label, &QLabel::linkActivated, label, [](const QString& link) { openExternalUrl(QUrl(link)); });
}
