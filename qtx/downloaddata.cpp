#include "qtx/downloaddata.h"

#include "qtx/consoletext.h"

#include <QMessageBox>
#include <QNetworkReply>
#include <QRegularExpression>

#include <cstdio>

namespace qtx {

void DownloadData::init()
{
    status = Initial;
    nDone = 0;
    nTotal = 0;
    bytesReceived = 0;
    bytesTotal = 0;
    speed = 0;
    error = 0;
    url.clear();
    fileName.clear();
    errorString.clear();
    networkProblem = false;
    writeFailed = false;
    outOfSpace = false;
}

void DownloadData::setError(int code)
{
    error = code;
    // The proxy's own failures, a login it asks for among them, are for the proxy question too.
    networkProblem = code == QNetworkReply::ConnectionRefusedError || code == QNetworkReply::HostNotFoundError
        || code == QNetworkReply::TimeoutError || code == QNetworkReply::ProxyConnectionRefusedError
        || code == QNetworkReply::ProxyConnectionClosedError || code == QNetworkReply::ProxyNotFoundError
        || code == QNetworkReply::ProxyTimeoutError
        || code == QNetworkReply::ProxyAuthenticationRequiredError;
}

namespace {

// Missing files are no network problem: trying again later does not bring them.
bool isNotOnServer(int code)
{
    return code == QNetworkReply::ContentNotFoundError || code == QNetworkReply::ContentGoneError;
}

QString errorMessageAround(const QString& appName, const QString& errorText, int code)
{
    if (isNotOnServer(code))
        return appName + QStringLiteral(" has not found a file on the server:<h3><i>") + errorText
            + QStringLiteral(" </i></h3>The file is not on the server: the distribution there is "
                             "incomplete.<br><br>"
                             "<i>Please tell the maker of the distribution, or try again once it is "
                             "complete.</i>");
    return appName + QStringLiteral(" has encountered a network problem:<h3><i>") + errorText
        + QStringLiteral(" </i></h3>This is likely to be due to an intermittent<br>"
                         "unavailability of one of the web-servers.<br><br>"
                         "<i>Please try again later on.</i>");
}

// The box and the console line are titled for what happened.
QString errorTitle(int code)
{
    return isNotOnServer(code) ? QStringLiteral("File not found on server")
                               : QStringLiteral("Connection error");
}

}

QString DownloadData::makeErrorMessage(const QString& appName) const
{
    // The error text comes from the server or the network layer: it must not become markup.
    return errorMessageAround(appName, errorString.toHtmlEscaped(), error);
}

void DownloadData::makeErrorMessage(QWidget* parent, const QString& appName) const
{
    if (parent) {
        QMessageBox::critical(parent, errorTitle(error), makeErrorMessage(appName), QMessageBox::Ok);
        return;
    }
    // The console line is no rich text: the message made plain around the error text, which stands
    // as it is, its controls made visible.
    const QChar mark(QChar::ObjectReplacementCharacter);
    const QString around = plainText(errorMessageAround(appName, mark, error));
    const int at = around.indexOf(mark);
    writeConsole(QStringLiteral(" +++ ") + errorTitle(error) + QStringLiteral(": ") + around.left(at)
        + errorString + around.mid(at + 1) + QLatin1Char('\n'));
}

}
