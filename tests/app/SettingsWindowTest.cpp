#include "SettingsWindow.h"

#include "DBusSandbox.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QSignalSpy>

#include <gtest/gtest.h>

TEST(SettingsWindowTest, presentingOpensItAndClosingOnlyHidesIt)
{
    QSignalSpy quitting(qApp, &QCoreApplication::aboutToQuit);
    SettingsWindow window;
    EXPECT_TRUE(window.isWindow());
    EXPECT_FALSE(window.isVisible());

    window.present();
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(TestSupport::waitUntil([&] { return window.isActiveWindow(); }));

    EXPECT_TRUE(window.close());
    EXPECT_FALSE(window.isVisible());
    QCoreApplication::processEvents();
    EXPECT_EQ(quitting.count(), 0) << "the last window closing must not end a tray program";

    window.showMinimized();
    window.present();
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.isMinimized()) << "presenting brings a minimised window back";
}

TEST(SettingsWindowTest, takesOneContent)
{
    SettingsWindow window;
    QPointer<QLabel> first = new QLabel(QStringLiteral("first"));
    window.setContent(first);
    EXPECT_EQ(window.content(), first);
    EXPECT_EQ(first->window(), &window);
    window.setContent(new QLabel(QStringLiteral("second")));
    EXPECT_TRUE(first.isNull()) << "the content it replaces goes";
}
