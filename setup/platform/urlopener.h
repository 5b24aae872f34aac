#pragma once

#include <QUrl>

class QLabel;

// Texts from task files and catalogues come from the network; only web and mail links may reach the
// platform's URL handler, never local files, scripts or custom handlers.
bool isOpenableUrl(const QUrl& url);
// Hands the address to the platform's default handler when it is openable (a mail link with its
// addresses and subject only); false when refused or failed.
bool openExternalUrl(const QUrl& url);
// Hands a web page (http or https only) to the platform's default handler; false when refused or failed.
bool openWebPage(const QUrl& url);
// Makes the label's links open through openExternalUrl instead of Qt's unchecked external opening.
void openLinksExternally(QLabel* label);
