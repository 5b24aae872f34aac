#pragma once

#include "frame/setup_message.h"

#include <QMessageBox>
#include <QObject>
#include <QString>

class QDomElement;
class QFrame;
class QSettings;
class QWidget;

// What pageID() answers.
enum : int {
    PAGE_NONE = 0,
    PAGE_START = 1,
    PAGE_TITLE = 2,
    PAGE_SEL = 5,
    PAGE_DIR = 7,
    PAGE_DNL = 8,
    PAGE_INST = 9,
    PAGE_ULIST = 10,
    PAGE_UPDATE = 11
};

// The base of every wizard page. A page is not a widget: it builds its widgets inside
// a frame that the window asks for, so the same page objects serve console runs.
class CSetupPage : public QObject {
    Q_OBJECT

public:
    // Two bits per button in the button word: shown, and disabled.
    enum ButtonBits {
        BackShown = 0x1,
        BackDisabled = 0x2,
        NextShown = 0x4,
        NextDisabled = 0x8,
        CancelShown = 0x10,
        CancelDisabled = 0x20,
        StartDnlShown = 0x40,
        StartDnlDisabled = 0x80,
        StopDnlShown = 0x100,
        StopDnlDisabled = 0x200,
        StartInstShown = 0x400,
        StartInstDisabled = 0x800,
        StartUpdateShown = 0x1000,
        StartUpdateDisabled = 0x2000,
        StopInstShown = 0x4000,
        StopInstDisabled = 0x8000,
        FinishShown = 0x10000,
        FinishDisabled = 0x20000
    };

    CSetupPage(int* runMode, QObject* parent = nullptr);

    QFrame* makePageFrame(QWidget* parent);

    void activateBackButton(bool b);
    void activateNextButton(bool b);
    void activateCancelButton(bool b);
    void activateStartDnlButton(bool b);
    void activateStopDnlButton(bool b);
    void activateStartInstButton(bool b);
    void activateStartUpdateButton(bool b);
    void activateStopInstButton(bool b);
    void activateFinishButton(bool b);

    void enableBackButton(bool b);
    void enableNextButton(bool b);
    void enableCancelButton(bool b);
    void enableStartDnlButton(bool b);
    void enableStartInstButton(bool b);
    void enableStartUpdateButton(bool b);
    void enableFinishButton(bool b);

    // 0 hidden, 1 shown and enabled, 2 shown and disabled.
    int showBackButton() const;
    int showNextButton() const;
    int showCancelButton() const;
    int showStartDnlButton() const;
    int showStopDnlButton() const;
    int showStartInstButton() const;
    int showStartUpdateButton() const;
    int showStopInstButton() const;
    int showFinishButton() const;

    // Every button hidden and enabled, then Back, Next, Cancel, Finish, Download and
    // Apply shown for a "back", "next", ... child above 0. Emits nothing.
    void readTaskButtons(const QDomElement& page);

    // A question in the automatic update turns the run into mode 1 first.
    QMessageBox::StandardButton message(QWidget* parent, MSG_TYPE kind, const QString& title,
        const QString& text, QMessageBox::StandardButtons buttons = QMessageBox::Ok,
        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);

    virtual void setupPage();
    virtual int pageID();
    virtual bool readSetupTask(const QDomElement& page);
    virtual void downloadFailed();
    virtual QString nextBtnName();
    virtual void writeSettings(QSettings* settings);
    virtual void readSettings(QSettings* settings);

    QWidget* frame = nullptr;
    int* runMode = nullptr;
    int buttonWord = 0;
    bool expert = false;
    bool downloadOnly = false;

signals:
    void buttonsChanged();
    void moveForward();

private:
    Q_DISABLE_COPY(CSetupPage)

    void setBit(int bit, bool on);
    int buttonState(int shownBit) const;
};
