/*
 * Checks the Check for Updates menu entry and its view model against an Updater pointed at a local
 * FeedServer. SetUp serves a feed whose only item is version 1.0, the same version every updater
 * here is built with, plus a path that never answers. updaterFor builds an updater that trusts the
 * server and cannot check until start(). The tests follow canCheckForUpdates through start, a
 * running check and its end. They confirm the entry's enabled state follows the model, and that a
 * disabled group or menu keeps it off and unclickable.
 */
#include "CheckForUpdatesView.h"
#include "CheckForUpdatesViewModel.h"
#include "DBusSandbox.h"
#include "FeedServer.h"
#include "QtPrinting.h"
#include "Updater.h"
#include "UpdaterController.h"

#include "BuildConfig.h"

#include <QActionGroup>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using Platform::UpdateFeed;

namespace {

class CheckForUpdatesViewTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_server.isValid());
        m_server.serve(QStringLiteral("/feed.xml"),
                       "<rss version=\"2.0\" xmlns:murvale=\"https://murvale.org/xmlns/update\"><channel>"
                       "<item><murvale:version>1.0</murvale:version></item></channel></rss>");
        m_server.stall(QStringLiteral("/stalled.xml"));
    }

    // An updater of the feed at `path`, not started yet: it cannot check until start().
    std::unique_ptr<Updater> updaterFor(const QString &path, std::chrono::milliseconds timeout = std::chrono::seconds(30))
    {
        UpdateFeed::Settings feed;
        feed.url = m_server.url(path);
        feed.sslConfiguration = m_server.trustingClient();
        feed.timeout = timeout;
        return std::make_unique<Updater>(feed, QVersionNumber(1, 0));
    }

    TestSupport::FeedServer m_server;
};

TEST_F(CheckForUpdatesViewTest, TheModelFollowsTheUpdater)
{
    // The stalled path with a 1 s timeout makes the check end by timing out, after which checking
    // is possible again.
    const auto updater = updaterFor(QStringLiteral("/stalled.xml"), std::chrono::seconds(1));
    const CheckForUpdatesViewModel model(updater.get());
    QSignalSpy changes(&model, &CheckForUpdatesViewModel::canCheckForUpdatesChanged);
    EXPECT_FALSE(model.canCheckForUpdates());

    updater->start();
    EXPECT_TRUE(model.canCheckForUpdates());
    updater->checkForUpdates();
    EXPECT_FALSE(model.canCheckForUpdates());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return model.canCheckForUpdates(); }));

    // Three changes: on start, when the check began, and when it ended.
    EXPECT_EQ(changes.size(), 3);
}

TEST_F(CheckForUpdatesViewTest, AModelMadeWhileTheUpdaterCanCheckStartsTrue)
{
    const auto updater = updaterFor(QStringLiteral("/feed.xml"));
    updater->start();

    const CheckForUpdatesView view(updater.get());

    EXPECT_TRUE(view.checkForUpdatesViewModel()->canCheckForUpdates());
    EXPECT_TRUE(view.isEnabled());
}

TEST_F(CheckForUpdatesViewTest, TheEntryIsNamedAndFollowsTheModel)
{
    const auto updater = updaterFor(QStringLiteral("/feed.xml"));
    const CheckForUpdatesView view(updater.get());
    EXPECT_EQ(view.text(), QStringLiteral("Check for Updates\u2026"));
    EXPECT_FALSE(view.isEnabled());

    updater->start();

    EXPECT_TRUE(view.isEnabled());
}

TEST_F(CheckForUpdatesViewTest, WithoutAFeedTheEntryStaysDisabled)
{
    // Default feed settings give the updater no address, so even a started updater offers no
    // check.
    Updater updater(UpdateFeed::Settings{}, QVersionNumber(1, 0));
    updater.start();
    const UpdaterController controller;

    const CheckForUpdatesView view(&updater);
    const CheckForUpdatesView builtIn(controller.updater());

    EXPECT_FALSE(view.isEnabled());
    // This build has no feed address unless one was configured.
    EXPECT_EQ(builtIn.isEnabled(), !QStringLiteral(MURVALE_UPDATE_FEED_URL).isEmpty());
}

TEST_F(CheckForUpdatesViewTest, ChoosingItStartsExactlyOneCheck)
{
    const auto updater = updaterFor(QStringLiteral("/feed.xml"));
    updater->start();
    CheckForUpdatesView view(updater.get());

    // The first trigger starts a check and disables the entry until that check ends.
    view.trigger();
    EXPECT_FALSE(view.isEnabled());
    // Chosen again while the check runs: nothing more.
    view.trigger();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return view.isEnabled(); }));
    // The trigger made while the check was running sent no request of its own.
    EXPECT_EQ(m_server.requests(), QList<QString>{QStringLiteral("/feed.xml")});

    view.trigger();
    // Once the first check has ended the entry works again, and the second request reaches the
    // server.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return m_server.requests().size() == 2 && view.isEnabled(); }));
}

TEST_F(CheckForUpdatesViewTest, StaysDisabledInADisabledGroup)
{
    const auto updater = updaterFor(QStringLiteral("/feed.xml"));
    QActionGroup group(nullptr);
    group.setEnabled(false);
    // Parented to the group, which deletes it.
    auto *view = new CheckForUpdatesView(updater.get(), &group);
    group.addAction(view);

    updater->start();

    EXPECT_TRUE(view->checkForUpdatesViewModel()->canCheckForUpdates());
    // The model says a check is possible, but the group's disabled state still overrides the
    // action's.
    EXPECT_FALSE(view->isEnabled());
}

TEST_F(CheckForUpdatesViewTest, ADisabledMenuDoesNotStartACheck)
{
    const auto updater = updaterFor(QStringLiteral("/feed.xml"));
    updater->start();
    QMenu menu;
    auto *view = new CheckForUpdatesView(updater.get(), &menu);
    menu.addAction(view);
    menu.setEnabled(false);
    menu.popup(QPoint(0, 0));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    QSignalSpy triggered(view, &QAction::triggered);

    // Both a click on the entry and Return are tried; neither may trigger it.
    QTest::mouseClick(&menu, Qt::LeftButton, {}, menu.actionGeometry(view).center());
    QTest::keyClick(&menu, Qt::Key_Return);

    EXPECT_TRUE(triggered.isEmpty());
    EXPECT_TRUE(updater->canCheckForUpdates());
    // No request reached the server and the updater can still check.
    EXPECT_TRUE(m_server.requests().isEmpty());
}

} // namespace
