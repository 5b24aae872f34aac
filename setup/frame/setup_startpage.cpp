/*
 * Builds the start page: a logo on the left and, to its right, a column with the welcome text and
 * a line saying the server is being contacted. It shows the Cancel button. A failed download is
 * reported in that line, or on standard output when the page has no frame.
 */
#include "frame/setup_startpage.h"

#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>
#include <cstdio>

#include "frame/setup_resources.h"
#include "platform/urlopener.h"

static const char logoResource[] = ":/images/morvsetup.png";

CSetupStartPage::CSetupStartPage(int* runMode, QObject* parent)
    : CSetupPage(runMode, parent)
{
}

int CSetupStartPage::pageID()
{
    return PAGE_START;
}

QString startPageText()
{
    const QString maker
        = QStringLiteral("<b>The MORV Suite Team</b><br>"
                         "<font size=\"-1\">"
                         "Example Institute of Numerical Modelling<br>"
                         "www.morv.example.org<br>"
                         "12 Sample Lane, 00000 Exampletown<br>"
                         "<a href=\"https://www.morv.example.org/\">https://www.morv.example.org/</a><br>"
                         "</font>");
    return maker
        + QStringLiteral("<br><h1>MORV Software Suite</h1><h2>Setup</h2><br><br>"
                         "This program will help you to configure and install<br>"
                         "MORV Software Suite on your computer.<br> ");
}

void CSetupStartPage::setupPage()
{
    CSetupPage::setupPage();
    // Console runs have no frame, so no widgets are built and Cancel is not activated either.
    if (!frame)
        return;
    // Resources are registered only when the logo cannot be found, which avoids registering them a
    // second time.
    if (!QFile::exists(QLatin1String(logoResource)))
        initSetupResources();
    logoLabel = new QLabel;
    // scaledToHeight keeps the aspect ratio; fast transformation does no smoothing.
    logoLabel->setPixmap(QPixmap(QLatin1String(logoResource)).scaledToHeight(269, Qt::FastTransformation));
    textLabel = new QLabel;
    textLabel->setTextFormat(Qt::RichText);
    textLabel->setText(startPageText());
    // The maker block carries a link, so the label gets the same link handling as message boxes.
    openLinksExternally(textLabel);
    serverLabel = new QLabel;
    serverLabel->setText(QStringLiteral(
        "<font color=\"blue\"><i>Now communicating with MORV server, please wait ...</i></font>"));
    auto* textColumn = new QVBoxLayout;
    textColumn->addWidget(textLabel);
    textColumn->addWidget(serverLabel);
    auto* layout = new QHBoxLayout;
    layout->addWidget(logoLabel);
    layout->addLayout(textColumn);
    // Setting the layout on the frame reparents the labels to it.
    frame->setLayout(layout);
    activateCancelButton(true);
}

void CSetupStartPage::downloadFailed()
{
    // With a frame, the notice replaces the waiting line; if setupPage has not built that line
    // yet, nothing is shown and nothing is printed.
    if (frame) {
        if (serverLabel)
            serverLabel->setText(QStringLiteral("<h3><i>Error: cannot download data from server</i></h3>"));
        return;
    }
    std::fputs(" +++ Error: cannot download data from server\n", stdout);
    std::fflush(stdout);
}
