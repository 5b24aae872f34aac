#pragma once

#include <QLabel>

// The window's status line. A text that fits stays on one line; one longer than the room beside
// the buttons wraps instead of widening the window, so that the window keeps its width.
class CSetupStatusLabel : public QLabel {
    Q_OBJECT
    Q_DISABLE_COPY(CSetupStatusLabel)

public:
    explicit CSetupStatusLabel(QWidget* parent = nullptr);

    // The whole text on one line (a wrapping label would ask for a quarter of a line).
    QSize sizeHint() const override;
};
