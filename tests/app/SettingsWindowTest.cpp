#include "SettingsWindow.h"

#include "DBusSandbox.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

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

// Esc and Ctrl+W close it from wherever the keyboard is in it, a text field included.
TEST(SettingsWindowTest, EscAndCtrlWCloseIt)
{
    for (const QKeyCombination key : {QKeyCombination(Qt::Key_Escape), QKeyCombination(Qt::ControlModifier, Qt::Key_W)}) {
        SettingsWindow window;
        auto *field = new QLineEdit;
        window.setContent(field);
        window.present();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        field->setFocus();
        QTest::keyClick(field, key.key(), key.keyboardModifiers());
        EXPECT_FALSE(window.isVisible()) << QKeySequence(key).toString().toStdString();
    }
}

// The program's own icon, also when it is not installed (the test's data folders have no theme icon).
TEST(SettingsWindowTest, CarriesTheProgramsIcon)
{
    const SettingsWindow window;
    const QImage icon = window.windowIcon().pixmap(QSize(48, 48)).toImage();
    ASSERT_FALSE(icon.isNull());
    // The blue tile of the program's icon, in its middle row.
    const QColor tile = icon.pixelColor(6, icon.height() / 2);
    EXPECT_GT(tile.blue(), 150) << tile.name().toStdString();
    EXPECT_LT(tile.red(), 100) << tile.name().toStdString();
}
