/*
 * Checks that MessageLabel picks a red readable on its window's background. The window gets the
 * Fusion style and each palette in turn, first while hidden, then while shown, and the label's
 * palette colours are compared with the window's Window colour.
 */
#include "MessageLabel.h"

#include "Palettes.h"

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

struct PaletteCase {
    // Labels each failed expectation with the palette's name.
    const char *name;
    QPalette palette;
};

// Light (the Fusion style's own palette) and dark, set on the window, then swapped while it is shown.
TEST(MessageLabelTest, ItsRedIsReadableOnTheWindowInLightAndDarkPalettes)
{
    // Declared before the window, so the style outlives the widget that uses it, since setStyle
    // does not take ownership.
    const std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    ASSERT_TRUE(fusion);
    const PaletteCase cases[] = {{"light", TestPalettes::light()}, {"dark", TestPalettes::dark()}};
    QWidget window;
    window.setStyle(fusion.get());
    auto *message = new MessageLabel(&window);
    new QVBoxLayout(&window);
    window.layout()->addWidget(message);
    message->setMessage(QStringLiteral("Failed to connect. Verify the connection details and try again."));

    // The hidden pass covers a palette set before showing, the shown pass a palette swapped while
    // visible.
    for (const bool shown : {false, true}) {
        for (const PaletteCase &given : cases) {
            window.setPalette(given.palette);
            if (shown) {
                window.show();
            }
            const QColor text = message->palette().color(QPalette::WindowText);
            const QColor background = window.palette().color(QPalette::Window);
            EXPECT_GE(TestPalettes::contrast(text, background), 4.5) << given.name << ": " << text.name().toStdString() << " on " << background.name().toStdString();
            // Text must match WindowText, so text in either role gets the same red.
            EXPECT_EQ(message->palette().color(QPalette::Text), text) << given.name;
            // Still red: the hue stays, only the lightness moves.
            const int hue = text.toHsl().hslHue();
            // Red's hue range wraps around zero: 345 to 359, or 0 to 10.
            EXPECT_TRUE(hue >= 345 || hue <= 10) << given.name << ": hue " << hue;
            // Saturation above 128 of 255 keeps the colour from fading towards grey.
            EXPECT_GT(text.toHsl().hslSaturation(), 128) << given.name;
        }
    }
}

} // namespace
