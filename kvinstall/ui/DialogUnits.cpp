/*
 * Supplies the single dialog font and converts dialog-unit geometry to pixels using base units
 * measured from that font. Horizontal units are a quarter of the average character width and
 * vertical units an eighth of its height.
 */
#include "ui/DialogUnits.h"

#include <QFontMetrics>

namespace kvinstall::ui {

QFont DialogFont()
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(11);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

BaseUnits DialogBaseUnits(const QFont& font)
{
    // The width of the 52 letters, averaged and rounded, as dialog templates have always measured it.
    const QFontMetrics metrics(font);
    const int letters = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // If the 52 letters span 312 pixels, 312/26 is 12 and (12+1)/2 is 6, which is 312/52 rounded
    // to the nearest pixel.
    return {(letters / 26 + 1) / 2, metrics.height()};
}

namespace {

int Scale(int units, int base, int divisor)
{
    // Rounds to the nearest pixel: 7 units with base 6 and divisor 4 give (42+2)/4, which is 11.
    return (units * base + divisor / 2) / divisor;
}

} // namespace

QRect DluToPixels(const QRect& dlu)
{
    const BaseUnits base = DialogBaseUnits(DialogFont());
    const int left = Scale(dlu.x(), base.x, 4);
    const int top = Scale(dlu.y(), base.y, 8);
    // The right and bottom edges are converted on their own and the size is taken as the
    // difference, so rectangles that touch in dialog units still touch in pixels despite rounding.
    const int right = Scale(dlu.x() + dlu.width(), base.x, 4);
    const int bottom = Scale(dlu.y() + dlu.height(), base.y, 8);
    return {left, top, right - left, bottom - top};
}

QSize DluToPixels(const QSize& dlu)
{
    return DluToPixels(QRect(QPoint(0, 0), dlu)).size();
}

} // namespace kvinstall::ui
