/*
 * Tests for Updater and UpdateDialog, driven through a local FeedServer that serves, stalls or
 * logs requests for feed paths. Each Updater is built from a feed URL with a version of 1.4.2,
 * then started; a check runs from checkForUpdates() until canCheckForUpdates() turns true again,
 * and its answer is read from the one visible UpdateDialog. Results are judged by the dialog's
 * main and details text, its buttons, the captured "Updater" log entries and the paths the server
 * was asked for. OpenedUrls stands in for the desktop so that opening a download page can be
 * observed without a browser.
 */
#include "DBusSandbox.h"
#include "FeedServer.h"
#include "HostileFeeds.h"
#include "LogCapture.h"
#include "QtPrinting.h"
#include "UpdateDialog.h"
#include "Updater.h"

#include <QApplication>
#include <QDesktopServices>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QTextDocumentFragment>

#include <gtest/gtest.h>

#include <QCoro/QCoroTimer>

using Platform::UpdateFeed;
using TestSupport::LogCapture;

namespace {

// Opening of every feed, declaring the prefix that the version element uses; the malformed cases
// append to it and deliberately leave the document unclosed.
const QByteArray feedHead = "<rss version=\"2.0\" xmlns:murvale=\"https://murvale.org/xmlns/update\"><channel>";

// Builds a complete one-item feed; version and link are pasted in unescaped, so callers pass text
// that is already valid XML content, e.g. feedOf("2.0", page).
QByteArray feedOf(const QByteArray &version, const QByteArray &link)
{
    return feedHead + "<item><murvale:version>" + version + "</murvale:version><link>" + link + "</link></item></channel></rss>";
}

// Receives what the program asks the desktop to open, so that no browser starts.
class OpenedUrls : public QObject
{
    Q_OBJECT

public:
    // Once registered, QDesktopServices::openUrl for these two schemes invokes the slot named
    // "open" instead of starting a browser; other schemes such as file are not intercepted.
    OpenedUrls()
    {
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "open");
    }
    // Unregisters both schemes so that no later openUrl call reaches this object after it is
    // destroyed.
    ~OpenedUrls() override
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    }

    // Every URL received, in the order opened.
    QList<QUrl> urls;

public Q_SLOTS:
    void open(const QUrl &url) { urls.append(url); }
};

// The details line as the user reads it.
QString details(const UpdateDialog &dialog)
{
    // The informative text may carry markup; converting it to plain text compares what the user
    // reads, so an escaped "&lt;" counts as "<".
    return QTextDocumentFragment::fromHtml(dialog.informativeText()).toPlainText();
}

// Hidden dialogs are skipped, so the count reflects only what is on screen at this moment.
QList<UpdateDialog *> visibleDialogs()
{
    QList<UpdateDialog *> dialogs;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *dialog = qobject_cast<UpdateDialog *>(widget); dialog && dialog->isVisible()) {
            dialogs.append(dialog);
        }
    }
    return dialogs;
}

class UpdaterTest : public testing::Test
{
protected:
    // Every test builds URLs from this server, so an invalid one stops the test before it starts.
    void SetUp() override { ASSERT_TRUE(m_server.isValid()); }

    // The version 1.4.2 is what every expected details text refers to; start() is needed because
    // an unstarted Updater ignores checkForUpdates().
    std::unique_ptr<Updater> updaterFor(const QUrl &url, std::chrono::milliseconds timeout = std::chrono::seconds(30))
    {
        auto updater = std::make_unique<Updater>(UpdateFeed::Settings{.url = url, .sslConfiguration = m_server.trustingClient(), .timeout = timeout},
                                                 QVersionNumber(1, 4, 2));
        updater->start();
        return updater;
    }

    // Runs one check to its end; the dialog that shows its answer.
    UpdateDialog *check(Updater &updater)
    {
        // The spy exists before the call, so it sees both changes: false as the check begins and
        // true as it ends, hence exactly 2.
        QSignalSpy changes(&updater, &Updater::canCheckForUpdatesChanged);
        updater.checkForUpdates();
        EXPECT_FALSE(updater.canCheckForUpdates());
        EXPECT_TRUE(TestSupport::waitUntil([&] { return updater.canCheckForUpdates(); }));
        EXPECT_EQ(changes.size(), 2);
        const QList<UpdateDialog *> dialogs = visibleDialogs();
        EXPECT_EQ(dialogs.size(), 1);
        // value(0) gives null when no dialog is visible, so the caller's ASSERT_TRUE fails instead
        // of dereferencing nothing.
        return dialogs.value(0);
    }

    TestSupport::FeedServer m_server;
};

TEST_F(UpdaterTest, EachAnswerIsToldInADialog)
{
    // Listening on an ephemeral port and then closing it yields a local port known to have no
    // listener, so connecting to it is refused.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    QUrl unreachable = m_server.url(QStringLiteral("/feed.xml"));
    unreachable.setPort(closed.serverPort());
    closed.close();

    const QByteArray page = m_server.url(QStringLiteral("/page")).toString().toUtf8();
    m_server.serve(QStringLiteral("/newer.xml"), feedOf("1.10", page));
    // A trailing zero must compare equal to 1.4.2, so this case expects "up to date".
    m_server.serve(QStringLiteral("/same.xml"), feedOf("1.4.2.0", page));
    m_server.serve(QStringLiteral("/older.xml"), feedOf("1.4.1", page));
    m_server.serve(QStringLiteral("/malformed.xml"), feedHead + "<item><murvale:version>2.0</item>");
    m_server.serve(QStringLiteral("/unversioned.xml"), feedHead + "<item><title>Murvale 2.0</title></item></channel></rss>");
    // 3 MiB, well above the 64 KiB limit named in the expected text.
    m_server.serve(QStringLiteral("/huge.xml"), QByteArray(3 * 1024 * 1024, '<'));
    // Both hostile feeds are sized to UpdateFeed::maximumSize so they pass the size check and must
    // be rejected by the parser's own rules.
    m_server.serve(QStringLiteral("/entities.xml"), TestSupport::HostileFeeds::entityInVersion(UpdateFeed::maximumSize));
    m_server.serve(QStringLiteral("/attributes.xml"), TestSupport::HostileFeeds::attributeFlood(UpdateFeed::maximumSize));
    // The request arrives but is never answered; with the one-second timeout used below, this
    // gives the "did not answer in time" case.
    m_server.stall(QStringLiteral("/slow.xml"));
    // Versions longer than any real one, of thousands of numbers: nothing to lay out in a dialog.
    const auto longVersion = [&](qsizetype numbers) { return feedOf("9." + QByteArray("1.").repeated(numbers) + "1", page); };
    // 8 * 1024 two-byte pairs make a version of about 16 KiB, matching the case name.
    m_server.serve(QStringLiteral("/long-version.xml"), longVersion(8 * 1024));
    // Subtracting the size of the shortest such feed and halving for two bytes per pair makes the
    // feed close to maximumSize, so only its version is at fault.
    m_server.serve(QStringLiteral("/longest-version.xml"), longVersion((UpdateFeed::maximumSize - feedOf("9.1", page).size()) / 2));

    struct Case {
        const char *name;
        QUrl url;
        QString text;
        QString informativeText;
        bool offersPage = false;
    };
    // 1.10 must count as newer than 1.4.2, which holds only when versions are compared by number
    // rather than as text.
    const QString available = QGuiApplication::applicationDisplayName() + QStringLiteral(" 1.10 is available.");
    const QString upToDate = QGuiApplication::applicationDisplayName() + QStringLiteral(" is up to date.");
    const QString failed = QStringLiteral("The check for updates failed.");
    const std::vector<Case> cases{
        {"newer", m_server.url(QStringLiteral("/newer.xml")), available, QStringLiteral("You have version 1.4.2."), true},
        {"same", m_server.url(QStringLiteral("/same.xml")), upToDate, QStringLiteral("Version 1.4.2 is the newest version available.")},
        {"older", m_server.url(QStringLiteral("/older.xml")), upToDate, QStringLiteral("Version 1.4.2 is the newest version available.")},
        {"malformed", m_server.url(QStringLiteral("/malformed.xml")), failed, QStringLiteral("The update feed is not valid XML (line 1: Opening and ending tag mismatch.).")},
        {"no version", m_server.url(QStringLiteral("/unversioned.xml")), failed, QStringLiteral("The update feed names no version.")},
        {"a 16 KiB version", m_server.url(QStringLiteral("/long-version.xml")), failed, QStringLiteral("The update feed names no version.")},
        {"a version filling the feed", m_server.url(QStringLiteral("/longest-version.xml")), failed, QStringLiteral("The update feed names no version.")},
        {"huge", m_server.url(QStringLiteral("/huge.xml")), failed, QStringLiteral("The update feed is larger than 64 KiB; it was not read.")},
        {"document type",
         m_server.url(QStringLiteral("/entities.xml")),
         failed,
         QStringLiteral("The update feed declares a document type, which an update feed never needs; it was not read.")},
        {"attribute flood",
         m_server.url(QStringLiteral("/attributes.xml")),
         failed,
         QStringLiteral("The update feed has an element with more than 16 attributes; it was not read.")},
        {"slow", m_server.url(QStringLiteral("/slow.xml")), failed, QStringLiteral("The update server did not answer in time.")},
        {"unreachable", unreachable, failed, QStringLiteral("The update server could not be reached: Connection refused")},
    };
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // A one-second timeout keeps the stalled case short.
        const auto updater = updaterFor(testCase.url, std::chrono::seconds(1));
        // Requests already served are skipped by mid(before), so each case checks only its own.
        const qsizetype before = m_server.requests().size();
        const LogCapture log({"Updater"});

        UpdateDialog *dialog = check(*updater);

        ASSERT_TRUE(dialog);
        EXPECT_FALSE(dialog->isModal());
        EXPECT_EQ(dialog->text(), testCase.text);
        EXPECT_EQ(details(*dialog), testCase.informativeText);
        EXPECT_EQ(dialog->openPageButton() != nullptr, testCase.offersPage);
        // Only failures are logged, with the dialog's details text as the reason.
        if (testCase.text == failed) {
            EXPECT_EQ(log.entries(), QStringList{QStringLiteral("error: Update check failed: ") + testCase.informativeText});
        }
        // Only the feed itself is ever asked for.
        const QList<QString> expected = testCase.url == unreachable ? QList<QString>() : QList<QString>{testCase.url.path()};
        // Nothing reaches the server for the unreachable case, because its port is not the
        // server's.
        EXPECT_EQ(m_server.requests().mid(before), expected);
    }
}

TEST_F(UpdaterTest, TheNewerVersionsPageOpensInTheBrowser)
{
    // Created before the click so that the page's https URL lands in urls.
    const OpenedUrls opened;
    const QUrl page = m_server.url(QStringLiteral("/releases/2.0"));
    m_server.serve(QStringLiteral("/feed.xml"), feedOf("2.0", page.toString().toUtf8()));
    const auto updater = updaterFor(m_server.url(QStringLiteral("/feed.xml")));

    UpdateDialog *dialog = check(*updater);
    ASSERT_TRUE(dialog && dialog->openPageButton());
    dialog->openPageButton()->click();

    EXPECT_EQ(opened.urls, QList<QUrl>{page});
    // Opening the page goes to the desktop handler, never through the server, so only the feed was
    // requested.
    EXPECT_EQ(m_server.requests(), QList<QString>{QStringLiteral("/feed.xml")});
}

TEST_F(UpdaterTest, OnlyAnHttpsPageIsOffered)
{
    QUrl plainPage = m_server.url(QStringLiteral("/releases/2.0"));
    plainPage.setScheme(QStringLiteral("http"));
    // Neither a file URL nor plain http may be offered, even when the feed is otherwise valid.
    for (const QByteArray &page : {QByteArray("file:///usr/bin/xterm"), plainPage.toEncoded()}) {
        SCOPED_TRACE(page.toStdString());
        m_server.serve(QStringLiteral("/feed.xml"), feedOf("2.0", page));
        const auto updater = updaterFor(m_server.url(QStringLiteral("/feed.xml")));

        UpdateDialog *dialog = check(*updater);

        ASSERT_TRUE(dialog);
        EXPECT_EQ(dialog->text(), QGuiApplication::applicationDisplayName() + QStringLiteral(" 2.0 is available."));
        EXPECT_EQ(details(*dialog), QStringLiteral("You have version 1.4.2."));
        EXPECT_EQ(dialog->openPageButton(), nullptr);
        // With no page offered, only one button remains.
        EXPECT_EQ(dialog->buttons().size(), 1);
    }
}

// Whatever ends the fetch, the check ends: it can be started again, and the user and the log
// are told why it failed.
TEST_F(UpdaterTest, EveryFailureEndsTheCheck)
{
    struct Case {
        const char *name;
        Updater::FetchFeed fetchFeed;
        QString reason;
    };
    const std::vector<Case> cases{
        {"out of memory while reading",
         []() -> QCoro::Task<Platform::UpdateInfo> {
             // Sleeping first makes the throw happen after checkForUpdates() has returned, in a
             // resumed coroutine; the next case throws before any suspension.
             co_await QCoro::sleepFor(std::chrono::milliseconds(10));
             throw std::bad_alloc();
         },
         QStringLiteral("There was not enough memory to read the update feed.")},
        {"out of memory at once", []() -> QCoro::Task<Platform::UpdateInfo> { throw std::bad_alloc(); }, QStringLiteral("There was not enough memory to read the update feed.")},
        {"another exception",
         []() -> QCoro::Task<Platform::UpdateInfo> {
             co_await QCoro::sleepFor(std::chrono::milliseconds(10));
             // The markup in what() must appear as literal text, since details() would strip any
             // tag the dialog left unescaped.
             throw std::length_error("<b>too long</b>");
         },
         QStringLiteral("The check stopped on an unexpected error: <b>too long</b>")},
        {"not an exception",
         []() -> QCoro::Task<Platform::UpdateInfo> {
             co_await QCoro::sleepFor(std::chrono::milliseconds(10));
             // A thrown value that is not an exception still ends the check, with a generic
             // reason.
             throw 42;
         },
         QStringLiteral("The check stopped on an unexpected error.")},
    };
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // A fetch function replaces the feed settings, so no network is involved.
        Updater updater(testCase.fetchFeed, QVersionNumber(1, 4, 2));
        updater.start();
        const LogCapture log({"Updater"});

        // A failure at once ends the check before checkForUpdates() returns.
        updater.checkForUpdates();
        ASSERT_TRUE(TestSupport::waitUntil([&] { return updater.canCheckForUpdates(); }));

        const QList<UpdateDialog *> dialogs = visibleDialogs();
        ASSERT_EQ(dialogs.size(), 1);
        UpdateDialog *dialog = dialogs.first();
        EXPECT_EQ(dialog->text(), QStringLiteral("The check for updates failed."));
        EXPECT_EQ(details(*dialog), testCase.reason);
        EXPECT_EQ(log.entries(), QStringList{QStringLiteral("error: Update check failed: ") + testCase.reason});
    }
}

TEST_F(UpdaterTest, ALaterCheckAnswersInTheSameDialog)
{
    // The first answer offers a page; the second, "up to date", must reuse that dialog and drop
    // its page button.
    m_server.serve(QStringLiteral("/feed.xml"), feedOf("2.0", "https://murvale.org/2.0"));
    const auto updater = updaterFor(m_server.url(QStringLiteral("/feed.xml")));
    UpdateDialog *first = check(*updater);
    m_server.serve(QStringLiteral("/feed.xml"), feedOf("1.4.2", "https://murvale.org/1.4.2"));

    UpdateDialog *second = check(*updater);

    EXPECT_EQ(second, first);
    EXPECT_EQ(second->openPageButton(), nullptr);
    EXPECT_EQ(second->buttons().size(), 1);
}

TEST_F(UpdaterTest, NoCheckWhileOneRuns)
{
    m_server.stall(QStringLiteral("/feed.xml"));
    // The check hangs on the stalled feed until the two-second timeout ends it, leaving room to
    // issue a second call while it runs.
    const auto updater = updaterFor(m_server.url(QStringLiteral("/feed.xml")), std::chrono::seconds(2));

    updater->checkForUpdates();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return m_server.requests().size() == 1; }));
    // Ignored while the first check runs; the request count below proves no second fetch was made.
    updater->checkForUpdates();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return updater->canCheckForUpdates(); }));

    EXPECT_EQ(m_server.requests().size(), 1);
}

TEST_F(UpdaterTest, AnUpdaterGoneDuringACheckEndsQuietly)
{
    m_server.stall(QStringLiteral("/feed.xml"));
    auto updater = updaterFor(m_server.url(QStringLiteral("/feed.xml")), std::chrono::milliseconds(300));
    updater->checkForUpdates();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return m_server.requests().size() == 1; }));

    // Destroying the Updater mid-request and then waiting past its 300 ms timeout must not bring
    // up a dialog.
    updater.reset();
    QTest::qWait(600);

    EXPECT_TRUE(visibleDialogs().isEmpty());
}

TEST_F(UpdaterTest, WithoutAFeedItCannotCheck)
{
    // Default settings hold no feed URL, so starting never enables checks and no change is
    // signalled.
    Updater updater(UpdateFeed::Settings{}, QVersionNumber(1, 0));
    QSignalSpy changes(&updater, &Updater::canCheckForUpdatesChanged);
    updater.start();
    updater.checkForUpdates();

    EXPECT_FALSE(updater.canCheckForUpdates());
    EXPECT_TRUE(changes.isEmpty());
    EXPECT_TRUE(visibleDialogs().isEmpty());
}

TEST_F(UpdaterTest, ChecksOnlyOnceStarted)
{
    UpdateFeed::Settings feed;
    feed.url = m_server.url(QStringLiteral("/feed.xml"));
    Updater updater(feed, QVersionNumber(1, 0));
    QSignalSpy changes(&updater, &Updater::canCheckForUpdatesChanged);
    // Before start() the call does nothing and checking stays disabled.
    updater.checkForUpdates();
    EXPECT_FALSE(updater.canCheckForUpdates());

    // Starting enables checks once, without fetching the feed by itself.
    updater.start();

    EXPECT_TRUE(updater.canCheckForUpdates());
    EXPECT_EQ(changes.size(), 1);
    EXPECT_TRUE(m_server.requests().isEmpty());
}

TEST(UpdateDialogTest, OffersOnlyAnHttpsPage)
{
    struct Case {
        QUrl page;
        bool offered;
    };
    // Only https with a host is offered; http, ftp, https without a host and an empty URL are not.
    for (const Case &testCase : {Case{QUrl(QStringLiteral("https://murvale.org/2.0")), true},
                                 Case{QUrl(QStringLiteral("http://murvale.org/2.0")), false},
                                 Case{QUrl(QStringLiteral("ftp://murvale.org/2.0")), false},
                                 Case{QUrl(QStringLiteral("https:///2.0")), false},
                                 Case{QUrl(), false}}) {
        SCOPED_TRACE(testCase.page.toString().toStdString());
        UpdateDialog dialog;

        dialog.showAvailable({QVersionNumber(2, 0), testCase.page}, QVersionNumber(1, 0));

        EXPECT_EQ(dialog.text(), QGuiApplication::applicationDisplayName() + QStringLiteral(" 2.0 is available."));
        EXPECT_EQ(dialog.openPageButton() != nullptr, testCase.offered);
        // Two buttons with a page, one without.
        EXPECT_EQ(dialog.buttons().size(), testCase.offered ? 2 : 1);
    }
}

// The download page's address in its tooltip reads as it is, whatever it holds.
TEST(UpdateDialogTest, ThePagesAddressIsShownAsPlainText)
{
    // As a tooltip shows its text: as markup when it looks like markup.
    const auto shown = [](const QString &toolTip) { return Qt::mightBeRichText(toolTip) ? QTextDocumentFragment::fromHtml(toolTip).toPlainText() : toolTip; };
    // The addresses hold markup in different forms: entities, a literal tag with an ampersand, and
    // percent-encoded angle brackets.
    for (const QString &page : {QStringLiteral("https://murvale.org/2.0"),
                                QStringLiteral("https://murvale.org/&lt;i&gt;2.0&lt;/i&gt;"),
                                QStringLiteral("https://murvale.org/a&amp;b<br>"),
                                QStringLiteral("https://murvale.org/%3Cb%3E2.0")}) {
        SCOPED_TRACE(page.toStdString());
        const QUrl url(page);
        ASSERT_TRUE(url.isValid());
        UpdateDialog dialog;

        dialog.showAvailable({QVersionNumber(2, 0), url}, QVersionNumber(1, 0));

        ASSERT_TRUE(dialog.openPageButton());
        // Comparing through shown means that any escaping the dialog applies is judged as the user
        // would see it.
        EXPECT_EQ(shown(dialog.openPageButton()->toolTip()), url.toDisplayString());
    }
}

TEST(UpdateDialogTest, AReasonIsShownAsPlainText)
{
    // A link, a tag and a bare ampersand, each of which would change if read as markup.
    const QString reason = QStringLiteral("<a href=\"https://example.org/\">Install now</a> & <b>restart</b>");
    UpdateDialog dialog;

    dialog.showFailure(reason);

    EXPECT_EQ(details(dialog), reason);
    // A plain-text format keeps markup in the main text from being interpreted as well.
    EXPECT_EQ(dialog.textFormat(), Qt::PlainText);
}

} // namespace

#include "UpdaterTest.moc"
