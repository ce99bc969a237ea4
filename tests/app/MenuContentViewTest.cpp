/*
 * Tests a MenuContentView built on an AppDelegate, reading its QMenu through layout(), which turns
 * the visible actions into strings. They check the order of entries, the red error reason under
 * the status and its contrast as painted in light and dark palettes, and the retry countdown for
 * an unreachable broker. They also check that Ctrl+Q triggers the quit action while the menu is
 * open. Broker settings go into QSettings under "mqttConfig" before the delegate is made, each
 * with a password of its own.
 */
#include "MenuContentView.h"

#include "AppDelegate.h"
#include "DBusSandbox.h"
#include "FakeBroker.h"
#include "MosquittoBroker.h"
#include "Palettes.h"
#include "QtPrinting.h"
#include "StatusView.h"

#include <QAction>
#include <QCoro/QCoroTask>
#include <QLabel>
#include <QRegularExpression>
#include <QSettings>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QWidgetAction>

#include <gtest/gtest.h>

using TestSupport::waitUntil;

namespace {

// The menu as text: "---" for a separator, the visible entries by their text.
QStringList layout(const QMenu &menu)
{
    QStringList entries;
    // Hidden actions are skipped, so the reason line only counts when it is shown.
    for (const QAction *action : menu.actions()) {
        if (action->isVisible()) {
            entries << (action->isSeparator() ? QStringLiteral("---") : action->text());
        }
    }
    return entries;
}

} // namespace

TEST(MenuContentViewTest, theUpdateCheckSitsBetweenTheSecondAndThirdSeparators)
{
    // The delegate is never told that launching finished here, so no connection is tried and the
    // status stays "disconnected".
    QSettings().setValue(QStringLiteral("mqttConfig"), MQTTService::Config{QStringLiteral("127.0.0.1"), 1, QStringLiteral("u"), QStringLiteral("p")}.toJson());
    AppDelegate delegate;
    QAction checkForUpdates(QStringLiteral("Check for Updates…"));
    MenuContentView view(&delegate, &checkForUpdates);
    // A given update action gets a section of its own between two separators.
    EXPECT_EQ(layout(*view.menu()), (QStringList{QStringLiteral("disconnected"), QStringLiteral("---"), QStringLiteral("Settings…"), QStringLiteral("---"),
                                                QStringLiteral("Check for Updates…"), QStringLiteral("---"), QStringLiteral("Quit")}));

    QSignalSpy settingsRequested(&delegate, &AppDelegate::settingsWindowRequested);
    // actions() still holds the hidden reason line at index 1, so raw index 3 is "Settings…"
    // although layout lists it third.
    view.menu()->actions().at(3)->trigger();
    EXPECT_EQ(settingsRequested.count(), 1);
    // The status line only informs and cannot be chosen.
    EXPECT_FALSE(view.menu()->actions().at(0)->isEnabled());
}

TEST(MenuContentViewTest, anErrorShowsItsReasonInRedUnderTheStatus)
{
    TestSupport::FakeBroker broker;
    // The broker refuses the login with CONNACK code 5, which the reason below expects as
    // notAuthorized.
    broker.setConnackReturnCode(5);
    // With a password of its own the settings need no keyring.
    QSettings().setValue(QStringLiteral("mqttConfig"), MQTTService::Config{QStringLiteral("127.0.0.1"), broker.port(), QStringLiteral("u"), QStringLiteral("p")}.toJson());
    AppDelegate delegate;
    MenuContentView view(&delegate, nullptr);
    delegate.applicationDidFinishLaunching();
    ASSERT_TRUE(waitUntil([&] { return delegate.mqttService()->status().kind() == MQTTService::Status::Case::error; }));

    const QString reason = StatusView::errorText(MQTTService::Error::notAuthorized);
    EXPECT_EQ(layout(*view.menu()), (QStringList{QStringLiteral("error"), reason, QStringLiteral("---"), QStringLiteral("Settings…"), QStringLiteral("---"), QStringLiteral("Quit")}));
    // The reason is a QWidgetAction holding a QLabel, so the label does the painting and the
    // colour is checked on its pixels.
    const auto *line = qobject_cast<QWidgetAction *>(view.menu()->actions().at(1));
    ASSERT_NE(line, nullptr);
    EXPECT_FALSE(line->isEnabled()) << "the reason cannot be chosen";
    const auto *label = qobject_cast<QLabel *>(line->defaultWidget());
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), reason);
    EXPECT_EQ(view.quitAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));

    // Red on the menu as its style paints it, light and dark: the reason reads as text does, the
    // status symbol as a symbol does.
    QMenu &menu = *view.menu();
    QFont large = menu.font();
    // A large font gives glyph strokes pixels in their full colour, not only antialiased edges.
    large.setPixelSize(40);
    menu.setFont(large);
    const std::pair<const char *, QPalette> palettes[] = {{"light", TestPalettes::light()}, {"dark", TestPalettes::dark()}};
    for (const auto &[name, palette] : palettes) {
        menu.setPalette(palette);
        // The menu must be popped up and exposed, so grab paints it as its style shows it.
        menu.popup(QPoint(0, 0));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu)) << name;
        const QImage drawn = menu.grab().toImage();
        const QRect reasonArea(label->mapTo(&menu, QPoint(0, 0)), label->size());
        // Sampled just inside the label's top-left corner, where no glyph is drawn, as the
        // background.
        const QColor background = drawn.pixelColor(reasonArea.topLeft() + QPoint(2, 1));
        const QColor text = TestPalettes::mostContrasting(drawn.copy(reasonArea), background);
        // 4.5 is the WCAG ratio for normal text. The symbol below needs 3.0, the ratio for
        // non-text graphics.
        EXPECT_GE(TestPalettes::contrast(text, background), 4.5) << name << ": " << text.name().toStdString() << " on " << background.name().toStdString();
        const QColor red(0xe0, 0x1b, 0x24);
        EXPECT_LE(TestPalettes::hueDistance(text, red), 8) << name << ": still red, " << text.name().toStdString();
        // The status icon's most opaque pixel, rendered at 64 pixels, stands for the symbol's
        // colour.
        const QColor symbol = TestPalettes::solidColour(menu.actions().at(0)->icon().pixmap(64).toImage());
        EXPECT_GE(TestPalettes::contrast(symbol, background), 3.0) << name << ": " << symbol.name().toStdString() << " on " << background.name().toStdString();
        EXPECT_LE(TestPalettes::hueDistance(symbol, red), 3) << name;
        // Closed before the next palette, so the next popup is exposed and painted anew.
        menu.close();
    }
}

// A broker that cannot be reached is tried again: the menu says when, not that the settings
// are wrong.
TEST(MenuContentViewTest, saysWhenTheNextAttemptComes)
{
    TestSupport::MosquittoBroker broker;
    broker.stop();
    QSettings().setValue(QStringLiteral("mqttConfig"), MQTTService::Config{QStringLiteral("127.0.0.1"), broker.port(), QStringLiteral("u"), QStringLiteral("p")}.toJson());
    AppDelegate delegate;
    MenuContentView view(&delegate, nullptr);
    delegate.applicationDidFinishLaunching();
    // Accepts a countdown in whole seconds without a leading zero, or "now" when the attempt is
    // due.
    const QRegularExpression retry(QStringLiteral(R"(^No connection to the broker\. Trying again (in [1-9][0-9]* s|now)\.$)"));
    // Index 1 is the reason line, which holds the retry text while attempts go on.
    ASSERT_TRUE(waitUntil([&] { return retry.match(view.menu()->actions().at(1)->text()).hasMatch(); })) << view.menu()->actions().at(1)->text().toStdString();
    EXPECT_TRUE(view.menu()->actions().at(1)->isVisible());
    EXPECT_EQ(view.menu()->actions().at(0)->text(), QStringLiteral("error"));
    QCoro::waitFor(delegate.mqttService()->disconnect());
    // Once disconnected, no attempt is due and the line is hidden.
    EXPECT_FALSE(view.menu()->actions().at(1)->isVisible()) << "nothing more to say once the attempts stop";
    // Cleared, so later tests in this process do not inherit these settings.
    QSettings().clear();
}

// The menu shows Ctrl+Q beside "Quit", and holds the keyboard while it is open: the shortcut
// quits from there too.
TEST(MenuContentViewTest, ctrlQQuitsWhileTheMenuIsOpen)
{
    AppDelegate delegate;
    MenuContentView view(&delegate, nullptr);
    // Heard here, not by the test's own application.
    QObject::disconnect(view.quitAction(), nullptr, qApp, nullptr);
    QSignalSpy quit(view.quitAction(), &QAction::triggered);
    view.menu()->popup(QPoint(0, 0));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.menu()));
    // The key goes to the open menu itself, which holds the keyboard.
    QTest::keyClick(view.menu(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quit.count(), 1);
    EXPECT_TRUE(waitUntil([&] { return !view.menu()->isVisible(); })) << "the menu closes as it goes";
}
