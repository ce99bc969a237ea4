#include "MessageLabel.h"

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The contrast ratio of two colours as the accessibility guidelines (WCAG 2) define it.
double luminance(const QColor &color)
{
    const auto channel = [](double value) { return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) + 0.0722 * channel(color.blueF());
}

double contrast(const QColor &a, const QColor &b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QPalette darkPalette()
{
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
    palette.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    palette.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    palette.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
    palette.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3a));
    palette.setColor(QPalette::ButtonText, QColor(0xee, 0xee, 0xee));
    return palette;
}

struct PaletteCase {
    const char *name;
    QPalette palette;
};

// Light (the Fusion style's own palette) and dark, set on the window, then swapped while it is shown.
TEST(MessageLabelTest, ItsRedIsReadableOnTheWindowInLightAndDarkPalettes)
{
    const std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    ASSERT_TRUE(fusion);
    const PaletteCase cases[] = {{"light", fusion->standardPalette()}, {"dark", darkPalette()}};
    QWidget window;
    window.setStyle(fusion.get());
    auto *message = new MessageLabel(&window);
    new QVBoxLayout(&window);
    window.layout()->addWidget(message);
    message->setMessage(QStringLiteral("Failed to connect. Verify the connection details and try again."));

    for (const bool shown : {false, true}) {
        for (const PaletteCase &given : cases) {
            window.setPalette(given.palette);
            if (shown) {
                window.show();
            }
            const QColor text = message->palette().color(QPalette::WindowText);
            const QColor background = window.palette().color(QPalette::Window);
            EXPECT_GE(contrast(text, background), 4.5) << given.name << ": " << text.name().toStdString() << " on " << background.name().toStdString();
            EXPECT_EQ(message->palette().color(QPalette::Text), text) << given.name;
            // Still red: the hue stays, only the lightness moves.
            const int hue = text.toHsl().hslHue();
            EXPECT_TRUE(hue >= 345 || hue <= 10) << given.name << ": hue " << hue;
            EXPECT_GT(text.toHsl().hslSaturation(), 128) << given.name;
        }
    }
}

} // namespace
