#pragma once
// Dialog units: layouts are given in units of the dialog font's average character (a quarter of
// its width, an eighth of its height), so they scale with the font and not with the machine.
#include <QFont>
#include <QRect>
#include <QSize>

namespace kvinstall::ui {

// The one font of every dialog: DejaVu Sans (installed by scripts/setup) at a fixed pixel size,
// so that a layout looks the same on every machine and every screen.
QFont DialogFont();

struct BaseUnits {
    int x = 0; // average character width in pixels
    int y = 0; // character height in pixels
};

BaseUnits DialogBaseUnits(const QFont& font);

QRect DluToPixels(const QRect& dlu);
QSize DluToPixels(const QSize& dlu);

} // namespace kvinstall::ui
