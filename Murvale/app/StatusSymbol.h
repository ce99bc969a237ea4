#pragma once

#include <QColor>
#include <QIcon>
#include <QRectF>
#include <QString>

class QPainter;

// Our own drawings of the three status symbols: "circle", "circle.dashed" and
// "exclamationmark.circle". Drawn as vectors at the size asked for, so they stay sharp at any
// size and device pixel ratio.
namespace StatusSymbol {

// Draws the symbol centred in the largest square that fits `rect`.
void paint(QPainter &painter, const QRectF &rect, const QString &symbolName, const QColor &color);

// An icon that draws the symbol afresh for every size, mode and state; the colour holds also
// where the icon is shown disabled (a status row that cannot be chosen keeps its colour).
QIcon icon(const QString &symbolName, const QColor &color);

} // namespace StatusSymbol
