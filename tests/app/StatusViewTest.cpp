/*
 * Checks how StatusView presents each MQTT status: the symbol name, colour and word it picks, the
 * icon it draws for trays at several sizes and pixel ratios, and the widget it builds in each
 * configuration. The looks table holds the expected appearance of every status and drives most
 * tests, so a new status is covered by adding one entry. Rendered pixmaps and grabbed widgets are
 * inspected through opaqueAt, which samples single points on the drawn shapes, and pixelsOf, which
 * counts pixels of one colour. The last test sets light and dark palettes and checks the symbol's
 * contrast with the window and how far its hue moves.
 */
#include "StatusView.h"

#include <QImage>
#include <QPixmap>

#include "Palettes.h"
#include "QtPrinting.h"
#include "ReadableColor.h"

#include <gtest/gtest.h>

#include <cmath>

using Status = MQTTService::Status;
using Configuration = StatusView::Configuration;

namespace {

// Only Status::connected needs a config; its values are arbitrary.
const MQTTService::Config someConfig{QStringLiteral("broker.local"), 1884, QStringLiteral("user"), QStringLiteral("pw")};

struct Look {
    Status status;
    QString symbol;
    QColor color;
    QString word;
};

// Five statuses; both error kinds share one symbol, colour and word.
const Look looks[] = {
    {Status::error(MQTTService::Error::generic), QStringLiteral("exclamationmark.circle"), QColor(0xe0, 0x1b, 0x24), QStringLiteral("error")},
    {Status::error(MQTTService::Error::notAuthorized), QStringLiteral("exclamationmark.circle"), QColor(0xe0, 0x1b, 0x24), QStringLiteral("error")},
    {Status::connected(someConfig), QStringLiteral("circle"), QColor(0x26, 0xa2, 0x69), QStringLiteral("connected")},
    {Status::notConnected(), QStringLiteral("circle.dashed"), QColor(0x8e, 0x8e, 0x93), QStringLiteral("disconnected")},
    {Status::connecting(), QStringLiteral("circle.dashed"), QColor(0xf6, 0x8a, 0x00), QStringLiteral("connecting")},
};

// Coordinates are truncated to whole pixels, and a pixel counts as drawn when more than half
// opaque: (16, 2.56) samples pixel (16, 2).
bool opaqueAt(const QImage &image, QPointF point)
{
    return qAlpha(image.pixel(int(point.x()), int(point.y()))) > 128;
}

// Matches pixels that are nearly opaque (alpha above 200) and within 7 of the colour in each
// channel, so antialiased edges and nearby shades do not count.
int pixelsOf(const QImage &image, const QColor &colour)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // Undoes premultiplication so the channels of a partly transparent pixel are compared
            // at their full value.
            const QColor pixel = QColor::fromRgba(qUnpremultiply(image.pixel(x, y)));
            if (pixel.alpha() > 200 && std::abs(pixel.red() - colour.red()) < 8 && std::abs(pixel.green() - colour.green()) < 8 && std::abs(pixel.blue() - colour.blue()) < 8) {
                ++count;
            }
        }
    }
    return count;
}

} // namespace

TEST(StatusViewTest, eachStatusHasItsSymbolColourAndWord)
{
    for (const Look &look : looks) {
        const StatusView::Appearance appearance = StatusView::statusAppearance(look.status);
        EXPECT_EQ(appearance.symbolName, look.symbol) << look.word.toStdString();
        EXPECT_EQ(appearance.color, look.color) << look.word.toStdString();
        EXPECT_EQ(appearance.label, look.word);
    }
}

// The drawn shapes, at every size a tray may ask for and on a display of twice the density.
TEST(StatusViewTest, iconsAreDrawnSharpAtEverySize)
{
    for (const Look &look : looks) {
        const QIcon icon = StatusView::icon(look.status);
        for (const int side : {16, 22, 32, 48, 64}) {
            for (const qreal ratio : {1.0, 2.0}) {
                const QPixmap pixmap = icon.pixmap(QSize(side, side), ratio);
                // A fixed premultiplied format, so pixel() and the alpha test read every pixmap
                // the same way.
                const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
                const std::string where = look.symbol.toStdString() + " at " + std::to_string(side) + " px x" + std::to_string(ratio);
                // The pixmap is at device size: 32 px at ratio 2 gives 64 × 64.
                ASSERT_EQ(image.size(), QSize(side, side) * ratio) << where << ": drawn at the device's own pixel size";
                EXPECT_EQ(TestPalettes::solidColour(image), look.color) << where;

                const qreal centre = image.width() / 2.0;
                // At 32 px and ratio 1: centre 16 and ring 13.44, so the top point is (16, 2.56);
                // the gap at π/8 (22.5°) is (16 + 13.44·0.383, 16 − 13.44·0.924) ≈ (21.1, 3.6).
                const qreal ring = image.width() * 0.42; // on the ring, in device pixels
                const QPointF top(centre, centre - ring);
                const QPointF gap(centre + ring * std::sin(M_PI / 8), centre - ring * std::cos(M_PI / 8)); // between the first two dashes
                EXPECT_TRUE(opaqueAt(image, top)) << where << ": the ring's top";
                EXPECT_EQ(opaqueAt(image, gap), look.symbol != QLatin1String("circle.dashed")) << where << ": a gap only in the dashed ring";
                // A third of the way from the centre to the ring, here (16, 11.3), where only the
                // exclamation mark is drawn.
                const QPointF stem(centre, centre - ring * 0.35);
                EXPECT_EQ(opaqueAt(image, stem), look.symbol == QLatin1String("exclamationmark.circle")) << where << ": the exclamation mark's stem";
                EXPECT_FALSE(opaqueAt(image, QPointF(1, 1))) << where << ": the corners stay clear";
            }
        }
    }
}

TEST(StatusViewTest, aDisabledIconKeepsItsColour)
{
    // QIcon::Disabled mode usually greys an icon; the status icon must keep the connecting colour.
    const QImage image = StatusView::icon(Status::connecting()).pixmap(QSize(32, 32), 1.0, QIcon::Disabled).toImage();
    EXPECT_EQ(TestPalettes::solidColour(image), QColor(0xf6, 0x8a, 0x00));
}

TEST(StatusViewTest, theConfigurationChoosesSymbolWordOrBoth)
{
    for (const Look &look : looks) {
        StatusView iconOnly(look.status, Configuration::iconOnly);
        StatusView labelOnly(look.status, Configuration::labelOnly);
        StatusView both(look.status, Configuration::labelAndIcon);
        for (StatusView *view : {&iconOnly, &labelOnly, &both}) {
            // Blue text on white: no edge of a letter can pass for one of the status colours.
            QPalette palette = view->palette();
            palette.setColor(QPalette::Window, Qt::white);
            palette.setColor(QPalette::WindowText, Qt::blue);
            view->setPalette(palette);
            // Sized to its hint so grab() captures the whole symbol and word.
            view->resize(view->sizeHint());
            EXPECT_EQ(view->accessibleName(), look.word);
        }
        const int symbol = iconOnly.sizeHint().width();
        EXPECT_GE(symbol, 16);
        EXPECT_EQ(iconOnly.sizeHint().height(), symbol) << "the symbol alone is square";
        // Strictly greater than the advance minus one, i.e. at least as wide as the word itself.
        EXPECT_GT(labelOnly.sizeHint().width(), iconOnly.fontMetrics().horizontalAdvance(look.word) - 1);
        // Strictly wider than the two parts added up, which leaves room for spacing between them.
        EXPECT_GT(both.sizeHint().width(), symbol + labelOnly.sizeHint().width()) << "symbol, spacing, word";

        // On white the status colour as it reads there (orange comes out darker).
        const QColor drawn = ReadableColor::on(look.color, Qt::white, ReadableColor::forSymbol);
        const QImage iconImage = iconOnly.grab().toImage();
        const QImage wordImage = labelOnly.grab().toImage();
        const QImage bothImage = both.grab().toImage();
        EXPECT_GT(pixelsOf(iconImage, drawn), 0);
        EXPECT_EQ(pixelsOf(wordImage, drawn), 0) << "the word alone is never coloured";
        // Crops away the symbol's width plus one column, leaving only the word's part of the
        // combined view.
        const QImage bothWord = bothImage.copy(symbol + 1, 0, bothImage.width() - symbol - 1, bothImage.height());
        EXPECT_EQ(pixelsOf(bothWord, drawn), 0) << "beside the symbol the word keeps the text colour";
        EXPECT_GT(pixelsOf(bothImage, drawn), 0);
    }
}

TEST(StatusViewTest, aNewStatusRedrawsTheView)
{
    StatusView view(Status::notConnected(), Configuration::labelAndIcon);
    const int before = view.sizeHint().width();
    view.setStatus(Status::error(MQTTService::Error::generic));
    EXPECT_EQ(view.status(), Status::error(MQTTService::Error::generic));
    EXPECT_EQ(view.accessibleName(), QStringLiteral("error"));
    EXPECT_LT(view.sizeHint().width(), before) << "\"error\" is shorter than \"disconnected\"";
    view.resize(view.sizeHint());
    // The error colour used as it is, with no palette set on the view.
    EXPECT_GT(pixelsOf(view.grab().toImage(), QColor(0xe0, 0x1b, 0x24)), 0);
}

// The symbol in the settings header lies on the window: on a light and a dark palette each
// status's symbol stands out from it as much as a symbol needs, keeping its hue.
TEST(StatusViewTest, theSymbolReadsOnLightAndDarkWindows)
{
    const std::pair<const char *, QPalette> palettes[] = {{"light", TestPalettes::light()}, {"dark", TestPalettes::dark()}};
    for (const auto &[name, palette] : palettes) {
        for (const Look &look : looks) {
            StatusView view(look.status, Configuration::iconOnly);
            view.setPalette(palette);
            // Large enough for solid strokes.
            QFont font = view.font();
            // A 64 px font enlarges the iconOnly view's symbol, since its size is checked above to
            // follow the view's size hint.
            font.setPixelSize(64);
            view.setFont(font);
            view.resize(view.sizeHint());
            const QColor background = palette.color(QPalette::Window);
            const QColor symbol = TestPalettes::mostContrasting(view.grab().toImage(), background);
            const std::string where = std::string(name) + ", " + look.word.toStdString() + ": " + symbol.name().toStdString() + " on " + background.name().toStdString();
            // At least 3:1 contrast against the window colour, and a hue within 3 of the status
            // colour, so a darkened or lightened symbol still reads as its status.
            EXPECT_GE(TestPalettes::contrast(symbol, background), 3.0) << where;
            EXPECT_LE(TestPalettes::hueDistance(symbol, look.color), 3) << where;
        }
    }
}
