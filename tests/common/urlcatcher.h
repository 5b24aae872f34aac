#pragma once

#include <QList>
#include <QObject>
#include <QUrl>

// Stands in for the platform's URL handler (QDesktopServices::setUrlHandler) so that no
// browser or mail program is started.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened << url; }
};
