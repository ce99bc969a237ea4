/*
 * Draws the status symbols with QPainter and wraps that drawing in an icon engine, so a QIcon from
 * icon() paints the symbol afresh at each size it is asked for. paint() does all the geometry: it
 * takes the largest square in the rect, derives a stroke width and a radius from its side, then
 * draws eight arcs for "circle.dashed" or a full ring for any other name, adding a bar and a dot
 * for "exclamationmark.circle".
 */
#include "StatusSymbol.h"

#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <algorithm>
#include <cmath>

namespace StatusSymbol {

namespace {

// Keeps only the name and the colour; every pixmap goes back through StatusSymbol::paint, and mode
// and state are ignored, so a disabled icon keeps its colour.
class SymbolIconEngine : public QIconEngine
{
public:
    SymbolIconEngine(QString symbolName, QColor color)
        : m_symbolName(std::move(symbolName))
        , m_color(color)
    {
    }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode, QIcon::State) override { StatusSymbol::paint(*painter, rect, m_symbolName, m_color); }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        QPixmap pixmap(size);
        // A new QPixmap's contents are undefined, and the symbol covers only its strokes, so the
        // rest must be transparent.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(), size), mode, state);
        return pixmap;
    }

    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        // `size` is in device pixels already: drawn there, never scaled up from a logical size.
        QPixmap pixmap = this->pixmap(size, mode, state);
        // The pixels were drawn at `size`, so this ratio makes them show at size/scale logical
        // pixels without being stretched.
        pixmap.setDevicePixelRatio(scale);
        return pixmap;
    }

    // Tray hosts pick from these; any other size is drawn on request as well.
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override
    {
        return {QSize(16, 16), QSize(22, 22), QSize(24, 24), QSize(32, 32), QSize(48, 48), QSize(64, 64)};
    }

    QString key() const override { return QStringLiteral("StatusSymbol"); }
    QIconEngine *clone() const override { return new SymbolIconEngine(m_symbolName, m_color); }

private:
    QString m_symbolName;
    QColor m_color;
};

} // namespace

void paint(QPainter &painter, const QRectF &rect, const QString &symbolName, const QColor &color)
{
    const qreal side = std::min(rect.width(), rect.height());
    if (side <= 0) {
        return;
    }
    const QPointF centre = rect.center();
    // Weights chosen to read well from 16 px (a 1.4 px line) up to 64 px.
    const qreal stroke = std::max(1.25, side * 0.088);
    // At a 16 px side the stroke is 16 × 0.088 = 1.408 and the radius 8 − 0.704 − 0.64 = 6.656,
    // leaving a 4% inset outside the stroke; below about 14.2 px the 1.25 floor sets the stroke.
    const qreal radius = side / 2 - stroke / 2 - side * 0.04;

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, stroke, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);

    if (symbolName == QLatin1String("circle.dashed")) {
        // Eight dashes, gaps a little shorter than the dashes, the first one centred at the top.
        constexpr int dashes = 8;
        constexpr qreal step = 360.0 / dashes;
        // The angle one stroke width covers at this radius; at 16 px it is about 12.1°, so span =
        // 45 × 0.55 − 12.1 ≈ 12.6°, above the 9° floor.
        const qreal capAngle = qRadiansToDegrees(stroke / radius); // round caps lengthen each dash
        const qreal span = std::max(step * 0.55 - capAngle, step * 0.2);
        const QRectF circle(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
        for (int i = 0; i < dashes; ++i) {
            // Qt's arc angles start at three o'clock and run counter-clockwise, so 90 is the top;
            // subtracting half the span centres the first dash there.
            const qreal start = 90 + i * step - span / 2;
            QPainterPath dash;
            dash.arcMoveTo(circle, start);
            dash.arcTo(circle, start, span);
            painter.drawPath(dash);
        }
    } else {
        painter.drawEllipse(centre, radius, radius);
        if (symbolName == QLatin1String("exclamationmark.circle")) {
            pen.setWidthF(stroke * 1.15);
            painter.setPen(pen);
            painter.drawLine(QPointF(centre.x(), centre.y() - radius * 0.48), QPointF(centre.x(), centre.y() + radius * 0.08));
            painter.setPen(Qt::NoPen);
            painter.setBrush(color);
            const qreal dot = stroke * 0.75;
            painter.drawEllipse(QPointF(centre.x(), centre.y() + radius * 0.45), dot, dot);
        }
    }
    painter.restore();
}

QIcon icon(const QString &symbolName, const QColor &color)
{
    return QIcon(new SymbolIconEngine(symbolName, color));
}

} // namespace StatusSymbol
