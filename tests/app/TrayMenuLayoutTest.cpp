// The tray menu as Qt draws it on an X server, at the scale CTest gives (1 and 2): with each
// status's longest reason, and with a larger font, the menu lies inside the screen with every
// entry and its shortcut whole, and the reason wraps to lines of readable length.
#include "MenuContentView.h"

#include "AppDelegate.h"
#include "DBusSandbox.h"
#include "FakeBroker.h"
#include "QtPrinting.h"

#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QSettings>
#include <QTcpServer>
#include <QTest>
#include <QWidgetAction>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <memory>

using TestSupport::waitUntil;
using Status = MQTTService::Status;

namespace {

struct MenuCase {
    std::string name;
    // The broker the stored settings name, kept for the case's length.
    std::function<std::pair<std::shared_ptr<void>, quint16>()> broker;
    Status::Case status;
    bool retrying;
};

void PrintTo(const MenuCase &given, std::ostream *out)
{
    *out << given.name;
}

std::pair<std::shared_ptr<void>, quint16> refusing(int returnCode)
{
    auto broker = std::make_shared<TestSupport::FakeBroker>();
    broker->setConnackReturnCode(returnCode);
    return {broker, broker->port()};
}

// A port where nothing listens: every attempt fails at once and the service tries again.
std::pair<std::shared_ptr<void>, quint16> nobody()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return {nullptr, server.serverPort()};
}

const MenuCase menuCases[] = {
    {"refusedLogin", [] { return refusing(5); }, Status::Case::error, false},
    {"refusedClient", [] { return refusing(4); }, Status::Case::error, false},
    {"retrying", nobody, Status::Case::error, true},
};

class TrayMenuLayoutTest : public ::testing::TestWithParam<std::tuple<MenuCase, int>>
{
protected:
    void TearDown() override { QSettings().remove(QStringLiteral("mqttConfig")); }
};

TEST_P(TrayMenuLayoutTest, FitsTheScreenWithEveryEntryWhole)
{
    const auto &[given, fontPixels] = GetParam();
    const auto [broker, port] = given.broker();
    // With a password of its own the settings need no keyring.
    QSettings().setValue(QStringLiteral("mqttConfig"), MQTTService::Config{QStringLiteral("127.0.0.1"), port, QStringLiteral("u"), QStringLiteral("p")}.toJson());
    AppDelegate delegate;
    MenuContentView view(&delegate, nullptr);
    delegate.applicationDidFinishLaunching();
    ASSERT_TRUE(waitUntil([&] {
        return delegate.mqttService()->status().kind() == given.status && delegate.mqttService()->nextAttemptTime().isValid() == given.retrying;
    }));

    QMenu &menu = *view.menu();
    if (fontPixels > 0) {
        QFont font = menu.font();
        font.setPixelSize(fontPixels);
        menu.setFont(font);
    }
    const QRect available = menu.screen()->availableGeometry();
    // Opened at the screen's far corner, as from a panel at the bottom right.
    menu.popup(available.bottomRight());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    QTest::qWait(100);

    EXPECT_TRUE(available.contains(menu.geometry())) << menu.geometry() << " leaves " << available;
    EXPECT_GE(menu.width(), menu.sizeHint().width()) << "every entry and its shortcut whole";
    const auto *line = qobject_cast<QWidgetAction *>(menu.actions().at(1));
    ASSERT_NE(line, nullptr);
    const auto *reason = qobject_cast<QLabel *>(line->defaultWidget());
    ASSERT_TRUE(reason && reason->isVisible());
    const QRect text = reason->contentsRect();
    EXPECT_GE(reason->height(), reason->heightForWidth(reason->width())) << "every line of the reason shows";
    EXPECT_LE(text.width(), 40 * reason->fontMetrics().averageCharWidth()) << "lines of about 40 characters";
    EXPECT_GE(reason->height(), 2 * reason->fontMetrics().lineSpacing()) << "the reason wraps";
    menu.close();
}

INSTANTIATE_TEST_SUITE_P(Reasons, TrayMenuLayoutTest, ::testing::Combine(::testing::ValuesIn(menuCases), ::testing::Values(0, 28)), [](const auto &info) {
    const int font = std::get<1>(info.param);
    return std::get<0>(info.param).name + (font > 0 ? "LargeFont" : "");
});

} // namespace
