/*
 * Keeps each page's buttons in one int, where every button has a shown bit and, directly above it,
 * a disabled bit. The activate and enable setters change a single bit through setBit, which emits
 * buttonsChanged only when the word really changes. The show getters decode each pair through
 * buttonState. The word can also be seeded from a task element. Messages go through the run mode
 * that the page shares by pointer, and a question asked during the automatic update switches that
 * mode. The remaining virtuals are empty defaults for the concrete pages.
 */
#include "setup_page.h"

#include "qtx/xmlhelpers.h"

#include <QDomElement>
#include <QFrame>

// runMode points at a value held elsewhere; message() reads and writes through it, so that value
// must outlive the page.
CSetupPage::CSetupPage(int* runMode, QObject* parent)
    : QObject(parent)
    , runMode(runMode)
{
}

// The frame is made on the first call only; later calls return it and ignore the parent they pass.
QFrame* CSetupPage::makePageFrame(QWidget* parent)
{
    if (!frame)
        frame = new QFrame(parent);
    return static_cast<QFrame*>(frame);
}

void CSetupPage::setBit(int bit, bool on)
{
    const int before = buttonWord;
    if (on)
        buttonWord |= bit;
    else
        buttonWord &= ~bit;
    // Comparing with the old word means repeated calls with the same value emit no signal.
    if (buttonWord != before)
        emit buttonsChanged();
}

int CSetupPage::buttonState(int shownBit) const
{
    if (!(buttonWord & shownBit))
        return 0;
    // For Next (0x4): a word of 0x4 gives 1, 0xC gives 2, and 0x8 gives 0, since a disabled but
    // hidden button counts as hidden.
    return (buttonWord & (shownBit << 1)) ? 2 : 1;
}

void CSetupPage::activateBackButton(bool b)
{
    setBit(BackShown, b);
}
void CSetupPage::activateNextButton(bool b)
{
    setBit(NextShown, b);
}
void CSetupPage::activateCancelButton(bool b)
{
    setBit(CancelShown, b);
}
void CSetupPage::activateStartDnlButton(bool b)
{
    setBit(StartDnlShown, b);
}
void CSetupPage::activateStopDnlButton(bool b)
{
    setBit(StopDnlShown, b);
}
void CSetupPage::activateStartInstButton(bool b)
{
    setBit(StartInstShown, b);
}
void CSetupPage::activateStartUpdateButton(bool b)
{
    setBit(StartUpdateShown, b);
}
void CSetupPage::activateStopInstButton(bool b)
{
    setBit(StopInstShown, b);
}
void CSetupPage::activateFinishButton(bool b)
{
    setBit(FinishShown, b);
}

// Enabling clears the disabled bit, so a word of 0 means every button hidden and enabled.
void CSetupPage::enableBackButton(bool b)
{
    setBit(BackDisabled, !b);
}
void CSetupPage::enableNextButton(bool b)
{
    setBit(NextDisabled, !b);
}
void CSetupPage::enableCancelButton(bool b)
{
    setBit(CancelDisabled, !b);
}
void CSetupPage::enableStartDnlButton(bool b)
{
    setBit(StartDnlDisabled, !b);
}
void CSetupPage::enableStartInstButton(bool b)
{
    setBit(StartInstDisabled, !b);
}
void CSetupPage::enableStartUpdateButton(bool b)
{
    setBit(StartUpdateDisabled, !b);
}
void CSetupPage::enableFinishButton(bool b)
{
    setBit(FinishDisabled, !b);
}

int CSetupPage::showBackButton() const
{
    return buttonState(BackShown);
}
int CSetupPage::showNextButton() const
{
    return buttonState(NextShown);
}
int CSetupPage::showCancelButton() const
{
    return buttonState(CancelShown);
}
int CSetupPage::showStartDnlButton() const
{
    return buttonState(StartDnlShown);
}
int CSetupPage::showStopDnlButton() const
{
    return buttonState(StopDnlShown);
}
int CSetupPage::showStartInstButton() const
{
    return buttonState(StartInstShown);
}
int CSetupPage::showStartUpdateButton() const
{
    return buttonState(StartUpdateShown);
}
int CSetupPage::showStopInstButton() const
{
    return buttonState(StopInstShown);
}
int CSetupPage::showFinishButton() const
{
    return buttonState(FinishShown);
}

void CSetupPage::readTaskButtons(const QDomElement& page)
{
    static const struct {
        const char* child;
        int shownBit;
    } buttons[] = {
        {"back", BackShown},
        {"next", NextShown},
        {"cancel", CancelShown},
        {"finish", FinishShown},
        {"download", StartDnlShown},
        {"update", StartUpdateShown},
    };
    // The word is assigned directly rather than through setBit, which is why no signal is sent.
    // Stop download, Start install and Stop install have no child in the table, so they always end
    // hidden here.
    buttonWord = 0;
    for (const auto& button : buttons) {
        bool ok = true;
        // A child read as 0 or below, including the default 0 passed here, leaves the button
        // hidden; all disabled bits stay clear.
        if (qtx::readXMLInteger(page, QLatin1String(button.child), 0, ok) > 0)
            buttonWord |= button.shownBit;
    }
}

QMessageBox::StandardButton CSetupPage::message(QWidget* parent, MSG_TYPE kind, const QString& title,
    const QString& text, QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    // The frame is made visible before the question is put. The mode is written through the shared
    // pointer, so every holder of that pointer sees mode 1 from then on, and message1 can show a
    // box.
    if (kind == MSG_QUESTION && *runMode == RUN_AUTO) {
        if (frame)
            frame->setVisible(true);
        *runMode = RUN_AUTO_ASKED;
    }
    return message1(parent, kind, *runMode, title, text, buttons, defaultButton);
}

void CSetupPage::setupPage()
{
    // Only a frame that is a QFrame gets the sunken panel; any other widget stored in frame is
    // left unstyled.
    if (auto* panel = qobject_cast<QFrame*>(frame)) {
        panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        panel->setLineWidth(2);
    }
}

int CSetupPage::pageID()
{
    return PAGE_NONE;
}

// The default accepts any element.
bool CSetupPage::readSetupTask(const QDomElement&)
{
    return true;
}

void CSetupPage::downloadFailed()
{
}

QString CSetupPage::nextBtnName()
{
    return QStringLiteral("Next");
}

// Pages without settings of their own store nothing; CSetupBase calls this for every page.
void CSetupPage::writeSettings(QSettings*)
{
}

void CSetupPage::readSettings(QSettings*)
{
}
