#include "MessageLabel.h"

#include "StatusView.h"

#include <QEvent>

#include <cmath>

namespace {

// What normal-sized text needs to be read comfortably.
constexpr qreal readableContrast = 4.5;

qreal relativeLuminance(const QColor &color)
{
    const auto linear = [](qreal channel) { return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4); };
    return 0.2126 * linear(color.redF()) + 0.7152 * linear(color.greenF()) + 0.0722 * linear(color.blueF());
}

qreal contrastBetween(const QColor &a, const QColor &b)
{
    const qreal la = relativeLuminance(a);
    const qreal lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace

MessageLabel::MessageLabel(QWidget *parent)
    : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse);

    // Only the text colour and the size are our own: the rest follows the desktop's palette and
    // font, also when they change.
    QFont messageFont;
    messageFont.setPointSizeF(12);
    setFont(messageFont);
    followPalette();
    hide();
}

void MessageLabel::setMessage(const QString &message)
{
    setText(message);
    setVisible(!message.isEmpty());
}

QColor MessageLabel::readableOn(const QColor &color, const QColor &background, qreal contrast)
{
    if (contrastBetween(color, background) >= contrast) {
        return color;
    }
    // The lightness that just reaches the contrast, found by halving, toward black on a light
    // background and toward white on a dark one.
    const bool darken = contrastBetween(Qt::black, background) >= contrastBetween(Qt::white, background);
    float hue = 0;
    float saturation = 0;
    float lightness = 0;
    color.getHslF(&hue, &saturation, &lightness);
    float readable = darken ? 0 : 1;
    float unreadable = lightness;
    for (int step = 0; step < 16; ++step) {
        const float middle = (readable + unreadable) / 2;
        if (contrastBetween(QColor::fromHslF(hue, saturation, middle), background) >= contrast) {
            readable = middle;
        } else {
            unreadable = middle;
        }
    }
    return QColor::fromHslF(hue, saturation, readable).toRgb();
}

void MessageLabel::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        followPalette();
    }
}

void MessageLabel::followPalette()
{
    const QColor red = StatusView::statusAppearance(MQTTService::Status::error(MQTTService::Error::generic)).color;
    const QColor readable = readableOn(red, palette().color(QPalette::Window), readableContrast);
    if (palette().color(QPalette::WindowText) == readable && palette().isBrushSet(QPalette::Active, QPalette::WindowText)) {
        return;
    }
    // Only these roles are set: the others go on following the window's palette.
    QPalette messagePalette;
    messagePalette.setColor(QPalette::WindowText, readable);
    messagePalette.setColor(QPalette::Text, readable);
    setPalette(messagePalette);
}
