#include "ReadableColor.h"

#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionMenuItem>

#include <algorithm>
#include <cmath>

namespace ReadableColor {

namespace {

qreal relativeLuminance(const QColor &color)
{
    const auto linear = [](qreal channel) { return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4); };
    return 0.2126 * linear(color.redF()) + 0.7152 * linear(color.greenF()) + 0.0722 * linear(color.blueF());
}

} // namespace

qreal contrast(const QColor &a, const QColor &b)
{
    const qreal la = relativeLuminance(a);
    const qreal lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor on(const QColor &color, const QColor &background, qreal wanted)
{
    if (contrast(color, background) >= wanted) {
        return color;
    }
    // The lightness that just reaches the contrast, found by halving, toward black on a light
    // background and toward white on a dark one.
    const bool darken = contrast(Qt::black, background) >= contrast(Qt::white, background);
    float hue = 0;
    float saturation = 0;
    float lightness = 0;
    color.getHslF(&hue, &saturation, &lightness);
    // Measured as drawn, in 8 bits a channel.
    const auto shade = [&](float shadeLightness) { return QColor(QColor::fromHslF(hue, saturation, shadeLightness).rgb()); };
    float readable = darken ? 0 : 1;
    float unreadable = lightness;
    for (int step = 0; step < 16; ++step) {
        const float middle = (readable + unreadable) / 2;
        if (contrast(shade(middle), background) >= wanted) {
            readable = middle;
        } else {
            unreadable = middle;
        }
    }
    return shade(readable);
}

QColor menuBackground(const QMenu &menu)
{
    // Styles differ (the window colour, the base colour, a shade of either): drawn as the menu
    // draws its panel, and read back.
    QImage panel(16, 16, QImage::Format_ARGB32_Premultiplied);
    panel.fill(menu.palette().color(QPalette::Window));
    QPainter painter(&panel);
    QStyleOptionMenuItem option;
    option.initFrom(&menu);
    option.rect = panel.rect();
    option.state = QStyle::State_None;
    menu.style()->drawPrimitive(QStyle::PE_PanelMenu, &option, &painter, &menu);
    painter.end();
    return panel.pixelColor(panel.rect().center());
}

} // namespace ReadableColor
