// The settings window under a real window manager (xfwm4) on an X server of its own: maximized
// and restored by the window manager, it fits its content again, as a window that was never
// maximized does.
#include "SettingsWindow.h"

#include "SettingsViewFixture.h"

#include "QtPrinting.h"
#include "ServicePrinting.h"

#include <QProcess>
#include <QPropertyAnimation>

#include <gtest/gtest.h>

#include <algorithm>

using namespace SettingsViewTesting;

namespace {

TEST(SettingsWindowManagerTest, AMaximizedAndRestoredWindowFitsItsContentAgain)
{
    QProcess windowManager;
    windowManager.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    windowManager.start(QStringLiteral("xfwm4"), {QStringLiteral("--compositor=off")});
    ASSERT_TRUE(windowManager.waitForStarted());
    // Ready once it has announced itself on the root window.
    ASSERT_TRUE(waitUntil([] {
        QProcess xprop;
        xprop.start(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
        xprop.waitForFinished();
        return xprop.readAllStandardOutput().contains("window id");
    }));

    const Config config{QStringLiteral("homeassistant.local"), 1883, QStringLiteral("murvale"), QString()};
    SettingsWindow window;
    auto *view = new SettingsView([](Config) -> QCoro::Task<> { co_return; }, []() -> QCoro::Task<> { co_return; }, nullptr, false);
    window.setContent(view);
    view->setAppState(AppState(config, Status::connected(config)));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Framed by the window manager.
    ASSERT_TRUE(waitUntil([&] { return window.frameGeometry().height() > window.height(); }));
    const auto settled = [&] {
        const auto animations = view->findChildren<QPropertyAnimation *>();
        waitUntil([&] { return std::none_of(animations.cbegin(), animations.cend(), [](const QPropertyAnimation *a) { return a->state() == QAbstractAnimation::Running; }); });
        QTest::qWait(500);
    };
    settled();
    const int connectedHeight = window.height();

    // Disconnected: the form opens, and the window grows for it.
    view->setAppState(AppState(config, Status::notConnected()));
    settled();
    const int formHeight = window.height();
    ASSERT_GT(formHeight, connectedHeight);

    window.showMaximized();
    ASSERT_TRUE(waitUntil([&] { return window.isMaximized() && window.height() > formHeight; }));
    settled();
    window.showNormal();
    ASSERT_TRUE(waitUntil([&] { return !window.isMaximized() && window.height() < window.screen()->availableGeometry().height() / 2 + formHeight; }));
    settled();
    EXPECT_EQ(window.height(), formHeight) << "restored to its height before";

    // Connected again: the form folds, and the window shrinks with it.
    view->setAppState(AppState(config, Status::connected(config)));
    settled();
    EXPECT_EQ(window.height(), connectedHeight) << "no blank left by the maximize";

    windowManager.terminate();
    windowManager.waitForFinished();
}

} // namespace
