#pragma once

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QPalette>
#include <QWidget>
#include <QtTest>

#include <algorithm>
#include <cmath>

namespace readability {

// The relative luminance of a colour on screen (sRGB), from 0 (black) to 1 (white).
inline double luminance(const QColor& colour)
{
    const auto channel
        = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF())
        + 0.0722 * channel(colour.blueF());
}

// The contrast ratio of two colours, from 1 (none) to 21 (black on white); 4.5 is the usual least for text.
inline double contrast(const QColor& a, const QColor& b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The text and base colours of a palette in one colour group.
inline double textContrast(const QPalette& palette, QPalette::ColorGroup group)
{
    return contrast(palette.color(group, QPalette::Text), palette.color(group, QPalette::Base));
}

// The area (a text view's viewport) as drawn while another window is the active one: its background
// at a corner and the colour farthest from it. False when the other window could not be made active.
inline bool drawnInactive(QWidget* area, QColor& background, QColor& farthest)
{
    QWidget other;
    other.resize(50, 50);
    other.show();
    QApplication::setActiveWindow(&other);
    if (!QTest::qWaitForWindowActive(&other) || area->isActiveWindow())
        return false;
    const QImage image = area->grab().toImage();
    if (image.width() < 8 || image.height() < 8)
        return false;
    // Below the last line of text.
    background = image.pixelColor(image.width() - 6, image.height() - 6);
    double best = 1;
    farthest = background;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            const double c = contrast(pixel, background);
            if (c > best) {
                best = c;
                farthest = pixel;
            }
        }
    }
    return true;
}

}
