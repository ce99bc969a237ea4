#pragma once

#include <QColor>

class QMenu;

// The one rule for the status colours wherever they are drawn on the desktop's palette: a colour
// keeps its hue and is made lighter or darker until it stands out enough from the background it
// lies on (contrast as accessibility guidelines measure it: the ratio of relative luminances).
namespace ReadableColor {

// What text of normal size needs, and what a symbol needs.
constexpr qreal forText = 4.5;
constexpr qreal forSymbol = 3.0;

qreal contrast(const QColor &a, const QColor &b);

// `color`, or the shade of it nearest in lightness that reaches `contrast` on `background`.
QColor on(const QColor &color, const QColor &background, qreal contrast);

// The background that `menu`'s style paints behind its entries, with the menu's palette.
QColor menuBackground(const QMenu &menu);

} // namespace ReadableColor
