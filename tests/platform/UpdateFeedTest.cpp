/*
 * Tests UpdateFeed, which reads an RSS update feed and yields the highest release it names with a
 * page link, or throws UpdateFeedError with a fixed message. feedOf and itemOf build feeds.
 * Parametrised cases run parse on good feeds, on malformed or oversized ones, and at the bounds on
 * size, attribute count and version length. The fetch tests serve feeds from a loopback HTTPS
 * FeedServer whose certificate the client trusts, and check both the outcome and the exact paths
 * requested.
 */
#include "FeedServer.h"
#include "HostileFeeds.h"
#include "QtPrinting.h"
#include "TaskFailure.h"
#include "UpdateFeed.h"

#include <QTcpServer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoro/QCoroTask>

using Platform::UpdateFeed;
using Platform::UpdateFeedError;
using Platform::UpdateInfo;

namespace {

// Wraps items in an XML declaration and an RSS 2.0 root that declares the namespace used by the
// version element's prefix; channelExtra goes before the items.
QByteArray feedOf(const QByteArray &items, const QByteArray &channelExtra = {})
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<rss version=\"2.0\" xmlns:murvale=\"https://murvale.org/xmlns/update\">\n"
           "<channel><title>Murvale</title>"
        + channelExtra + items + "</channel></rss>\n";
}

QByteArray itemOf(const QByteArray &version, const QByteArray &link = {})
{
    // The title always holds the version text. A null version leaves out the version element,
    // while an empty non-null one, as in itemOf(""), writes an empty element; a null link is left
    // out the same way.
    QByteArray item = "<item><title>Murvale " + version + "</title>";
    if (!version.isNull()) {
        item += "<murvale:version>" + version + "</murvale:version>";
    }
    if (!link.isNull()) {
        item += "<link>" + link + "</link>";
    }
    return item + "</item>";
}

// An element with `count` attributes, each named after its number.
QByteArray elementWithAttributes(const QByteArray &name, int count, const QByteArray &value = {})
{
    // For example, "item" with count 2 and value x gives <item a0="x" a1="x"/>. An empty name
    // gives a bare list after '<', which some cases cut apart to attach to another tag.
    QByteArray element = "<" + name;
    for (int i = 0; i < count; ++i) {
        element += " a" + QByteArray::number(i) + "=\"" + value + "\"";
    }
    return element + "/>";
}

// An empty string means parse returned without throwing; any other exception type escapes to the
// test.
std::string parseFailure(const QByteArray &feed)
{
    try {
        UpdateFeed::parse(feed);
    } catch (const UpdateFeedError &error) {
        return error.what();
    }
    return {};
}

// As long as a version may be; one character more and it is none.
const QByteArray longestVersion = QByteArray("1.").repeated(31) + "10";
static_assert(UpdateFeed::maximumVersionLength == 64);

struct ParseCase {
    const char *name;
    QByteArray feed;
    const char *version;
    const char *page;
};

class UpdateFeedParseTest : public testing::TestWithParam<ParseCase>
{
};

TEST_P(UpdateFeedParseTest, ReadsTheNewestRelease)
{
    // An empty expected page means the feed gave no link that was kept.
    const UpdateInfo update = UpdateFeed::parse(GetParam().feed);
    EXPECT_EQ(update.version.toString(), QString::fromLatin1(GetParam().version));
    EXPECT_EQ(update.pageUrl.toString(), QString::fromLatin1(GetParam().page));
}

// "3.0-beta" is not taken as a version though it looks higher than 2.0, and an item without a
// version element is skipped. An unprefixed version gives way to the namespaced one. Links that
// are not https with a host are dropped, leading spaces included, and the channel link fills in.
// "9." before the 64-character version makes 66 characters, so 2.0 wins. A hundred attribute-like
// pieces inside a comment, a CDATA section and a processing instruction are not counted.
INSTANTIATE_TEST_SUITE_P(
    Feeds,
    UpdateFeedParseTest,
    testing::Values(
        ParseCase{"OneItem", feedOf(itemOf("1.2.0", "https://murvale.org/1.2.0")), "1.2.0", "https://murvale.org/1.2.0"},
        // The highest version wins wherever its item stands; 1.10 is above 1.9.
        ParseCase{"HighestInAnyOrder",
                  feedOf(itemOf("1.9", "https://a.example/1.9") + itemOf("1.10", "https://a.example/1.10") + itemOf("1.2", "https://a.example/1.2")),
                  "1.10",
                  "https://a.example/1.10"},
        ParseCase{"ItemsWithoutReadableVersionSkipped",
                  feedOf(itemOf("3.0-beta", "https://a.example/beta") + itemOf({}, "https://a.example/none") + itemOf("2.0", "https://a.example/2.0")),
                  "2.0",
                  "https://a.example/2.0"},
        ParseCase{"VersionOfAnotherNamespaceIgnored",
                  feedOf("<item><version>9.0</version><murvale:version>2.1</murvale:version></item>"),
                  "2.1",
                  ""},
        ParseCase{"ChannelLinkWhenItemHasNone", feedOf(itemOf("2.0"), "<link>https://murvale.org/</link>"), "2.0", "https://murvale.org/"},
        // The feed comes over https; the page it sends the user to must too.
        ParseCase{"HttpLinkDropped", feedOf(itemOf("2.0", " http://murvale.org/get ")), "2.0", ""},
        ParseCase{"HttpItemLinkGivesWayToTheChannels",
                  feedOf(itemOf("2.0", "http://murvale.org/get"), "<link>https://murvale.org/</link>"),
                  "2.0",
                  "https://murvale.org/"},
        ParseCase{"ScriptLinkDropped", feedOf(itemOf("2.0", "javascript:alert(1)")), "2.0", ""},
        ParseCase{"FileLinkDropped", feedOf(itemOf("2.0", "file:///etc/passwd"), "<link>smb://host/share</link>"), "2.0", ""},
        ParseCase{"LinkWithoutHostDropped", feedOf(itemOf("2.0", "https:///path")), "2.0", ""},
        ParseCase{"VersionAtTheLengthBound", feedOf(itemOf(longestVersion, "https://a.example/long")), longestVersion.constData(), "https://a.example/long"},
        ParseCase{"OverlongVersionSkipped",
                  feedOf(itemOf("2.0", "https://a.example/2.0") + itemOf("9." + longestVersion, "https://a.example/9")),
                  "2.0",
                  "https://a.example/2.0"},
        ParseCase{"ByteOrderMark", "\xEF\xBB\xBF" + feedOf(itemOf("2.0")), "2.0", ""},
        // The bound on attributes counts attributes, not what their values hold.
        ParseCase{"AttributesAtTheBound",
                  feedOf(elementWithAttributes("item", UpdateFeed::maximumAttributes, "a=b>c'd") + itemOf("2.0")),
                  "2.0",
                  ""},
        ParseCase{"MarkupInCommentsAndCharacterData",
                  feedOf("<!-- <item " + QByteArray("a=\"\" ").repeated(100) + "> -->"
                         + "<item><title><![CDATA[<b " + QByteArray("c=\"\" ").repeated(100) + "\"]]></title>" + "<?note " + QByteArray("d='' ").repeated(100)
                         + "?><murvale:version>2.0</murvale:version></item>"),
                  "2.0",
                  ""}),
    [](const testing::TestParamInfo<ParseCase> &info) { return info.param.name; });

struct BadFeedCase {
    const char *name;
    QByteArray feed;
    const char *failure;
};

class UpdateFeedBadInputTest : public testing::TestWithParam<BadFeedCase>
{
};

TEST_P(UpdateFeedBadInputTest, FailsWithAClearReason)
{
    // The whole message is compared, so its wording, including the XML reader's line number, is
    // part of what is tested.
    EXPECT_EQ(parseFailure(GetParam().feed), GetParam().failure);
}

INSTANTIATE_TEST_SUITE_P(
    Feeds,
    UpdateFeedBadInputTest,
    testing::Values(
        BadFeedCase{"Empty", "", "The update feed is not valid XML (line 1: Premature end of document.)."},
        BadFeedCase{"PlainText", "version 2.0", "The update feed is not valid XML (line 1: Start tag expected.)."},
        BadFeedCase{"Truncated",
                    feedOf(itemOf("2.0")).left(120),
                    "The update feed is not valid XML (line 3: Premature end of document.)."},
        BadFeedCase{"BrokenAfterItems", feedOf(itemOf("2.0")) + "<rss>", "The update feed is not valid XML (line 4: Extra content at end of document.)."},
        BadFeedCase{"HtmlPage", "<html><body>Moved</body></html>", "The update feed is not an RSS feed."},
        BadFeedCase{"NoItems", feedOf({}), "The update feed names no version."},
        BadFeedCase{"NoVersionElement", feedOf(itemOf({}, "https://murvale.org/")), "The update feed names no version."},
        BadFeedCase{"OnlyUnreadableVersions", feedOf(itemOf("two") + itemOf("") + itemOf("2.0 final")), "The update feed names no version."},
        BadFeedCase{"OnlyAnOverlongVersion", feedOf(itemOf("1" + longestVersion)), "The update feed names no version."},
        // Thousands of numbers, each a part of the version.
        BadFeedCase{"VersionFillingTheFeed", feedOf("<item><murvale:version>" + QByteArray("1.").repeated(30000) + "1</murvale:version></item>"), "The update feed names no version."},
        BadFeedCase{"TooLarge", feedOf(itemOf("2.0")).leftJustified(UpdateFeed::maximumSize + 1, ' '), "The update feed is larger than 64 KiB; it was not read."},
        BadFeedCase{"NotUtf8", feedOf(itemOf("2.0") + "<title>Caf\xE9</title>"), "The update feed is not UTF-8 text."},
        BadFeedCase{"Utf16", QByteArray("\xFF\xFE<\0r\0s\0s\0/\0>\0", 14), "The update feed is not UTF-8 text."},
        // An update feed needs no document type; one could declare entities that expand a
        // small feed into gigabytes.
        BadFeedCase{"DocumentType",
                    "<?xml version=\"1.0\"?>\n<!DOCTYPE rss>\n" + feedOf(itemOf("2.0")),
                    "The update feed declares a document type, which an update feed never needs; it was not read."},
        BadFeedCase{"DocumentTypeWithEntities", TestSupport::HostileFeeds::entityInVersion(4096 + 512), "The update feed declares a document type, which an update feed never needs; it was not read."},
        BadFeedCase{"WebPage", "<!DOCTYPE html>\n<html><body>Murvale</body></html>", "The update feed is not an RSS feed."},
        BadFeedCase{"AttributeOverTheBound",
                    feedOf(elementWithAttributes("item", UpdateFeed::maximumAttributes + 1) + itemOf("2.0")),
                    "The update feed has an element with more than 16 attributes; it was not read."},
        BadFeedCase{"AttributesOnTheRoot",
                    "<rss" + elementWithAttributes({}, UpdateFeed::maximumAttributes + 1).chopped(2).mid(1) + "><channel>" + itemOf("2.0") + "</channel></rss>",
                    "The update feed has an element with more than 16 attributes; it was not read."},
        // Markup in a value, or after a comment or character data, hides no attributes.
        BadFeedCase{"AttributesAfterMarkupInAValue",
                    feedOf("<item x=\"<!--\" y='<![CDATA[' z=\"&quot;'\"" + elementWithAttributes({}, UpdateFeed::maximumAttributes).mid(1) + itemOf("2.0")),
                    "The update feed has an element with more than 16 attributes; it was not read."},
        BadFeedCase{"AttributesAfterCommentsAndCharacterData",
                    feedOf("<!-- \" ' --><item><title><![CDATA[ \" ' ]]></title><?pi \" ?>" + elementWithAttributes("x", UpdateFeed::maximumAttributes + 1) + "</item>" + itemOf("2.0")),
                    "The update feed has an element with more than 16 attributes; it was not read."}),
    [](const testing::TestParamInfo<BadFeedCase> &info) { return info.param.name; });

// Fetching over HTTPS from a server on loopback; the only request ever made is the feed's.
class UpdateFeedFetchTest : public testing::Test
{
protected:
    // Every fetch test needs the loopback server listening; a failed start stops the test here.
    void SetUp() override { ASSERT_TRUE(m_server.isValid()); }

    UpdateFeed::Settings settingsFor(const QString &path) const
    {
        // The settings point at a path on the loopback server, trust its certificate and allow 30
        // seconds; tests then change single fields.
        return {.url = m_server.url(path), .sslConfiguration = m_server.trustingClient(), .timeout = std::chrono::seconds(30)};
    }

    // The release, or what the fetch threw.
    std::variant<UpdateInfo, std::string> fetch(UpdateFeed::Settings settings)
    {
        UpdateFeed feed(std::move(settings));
        std::optional<UpdateInfo> update;
        // update is set only when fetch returns. On a throw it stays empty and the exception's
        // text is returned instead.
        const std::exception_ptr thrown = TestSupport::failureOf([&]() -> QCoro::Task<> { update = co_await feed.fetch(); }());
        if (thrown) {
            return TestSupport::whatOf(thrown);
        }
        return *update;
    }

    TestSupport::FeedServer m_server;
};

TEST_F(UpdateFeedFetchTest, ReadsTheFeedAndNothingElse)
{
    // The feed also points at a tarball on the same server; the request list checked below shows
    // fetch follows neither that nor the page link.
    const QByteArray feed = feedOf(itemOf("2.0", m_server.url(QStringLiteral("/download")).toString().toUtf8())
                                   + "<enclosure url=\"" + m_server.url(QStringLiteral("/Murvale-2.0.tar.gz")).toString().toUtf8() + "\" length=\"1\" type=\"application/octet-stream\"/>");
    m_server.serve(QStringLiteral("/feed.xml"), feed);

    const auto result = fetch(settingsFor(QStringLiteral("/feed.xml")));

    ASSERT_TRUE(std::holds_alternative<UpdateInfo>(result)) << std::get<std::string>(result);
    EXPECT_EQ(std::get<UpdateInfo>(result).version, QVersionNumber(2, 0));
    EXPECT_EQ(std::get<UpdateInfo>(result).pageUrl, m_server.url(QStringLiteral("/download")));
    EXPECT_EQ(m_server.requests(), QList<QString>{QStringLiteral("/feed.xml")});
}

TEST_F(UpdateFeedFetchTest, FollowsARedirectThatStaysOnHttps)
{
    m_server.serve(QStringLiteral("/feed.xml"), feedOf(itemOf("2.0")));
    // /old.xml answers with a redirect to /feed.xml on the same HTTPS server.
    m_server.redirect(QStringLiteral("/old.xml"), m_server.url(QStringLiteral("/feed.xml")));

    const auto result = fetch(settingsFor(QStringLiteral("/old.xml")));

    ASSERT_TRUE(std::holds_alternative<UpdateInfo>(result)) << std::get<std::string>(result);
    EXPECT_EQ(std::get<UpdateInfo>(result).version, QVersionNumber(2, 0));
    // Qt's HTTP client now and then sends a request again on the same connection; what
    // matters is that nothing but the two addresses of the feed is asked for.
    EXPECT_THAT(m_server.requests(), testing::Contains(QStringLiteral("/feed.xml")));
    EXPECT_THAT(m_server.requests(), testing::Each(testing::AnyOf(QStringLiteral("/old.xml"), QStringLiteral("/feed.xml"))));
}

TEST_F(UpdateFeedFetchTest, AFeedAtTheSizeBoundIsRead)
{
    QByteArray feed = feedOf(itemOf("2.0"));
    // Spaces pad the feed to exactly maximumSize bytes, one less than the TooLarge parse case, so
    // a feed at the bound itself is accepted.
    feed += QByteArray(UpdateFeed::maximumSize - feed.size(), ' ');
    m_server.serve(QStringLiteral("/feed.xml"), feed);

    const auto result = fetch(settingsFor(QStringLiteral("/feed.xml")));

    ASSERT_TRUE(std::holds_alternative<UpdateInfo>(result)) << std::get<std::string>(result);
    EXPECT_EQ(std::get<UpdateInfo>(result).version, QVersionNumber(2, 0));
}

TEST_F(UpdateFeedFetchTest, FailuresAreToldClearly)
{
    // Listening and then closing gives a local port with nothing behind it, so connecting to it is
    // refused.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 closedPort = closed.serverPort();
    closed.close();

    // 4 MiB (4194304 bytes) of spaces come before the item, far over the 64 KiB the message
    // states.
    m_server.serve(QStringLiteral("/huge.xml"), feedOf(QByteArray(4 * 1024 * 1024, ' ') + itemOf("2.0")));
    m_server.stall(QStringLiteral("/slow.xml"));
    m_server.serve(QStringLiteral("/page.html"), "<!DOCTYPE html><html><body>Murvale</body></html>");

    struct Case {
        const char *name;
        UpdateFeed::Settings settings;
        QList<QString> requests;
        std::string failure;
    };
    UpdateFeed::Settings slow = settingsFor(QStringLiteral("/slow.xml"));
    slow.timeout = std::chrono::milliseconds(500);
    UpdateFeed::Settings untrusted = settingsFor(QStringLiteral("/feed.xml"));
    // Without the trusting configuration the certificate is not accepted, and no request is
    // recorded.
    untrusted.sslConfiguration.reset();
    UpdateFeed::Settings plainHttp = settingsFor(QStringLiteral("/feed.xml"));
    plainHttp.url.setScheme(QStringLiteral("http"));
    QUrl plainLocation = m_server.url(QStringLiteral("/feed.xml"));
    plainLocation.setScheme(QStringLiteral("http"));
    m_server.redirect(QStringLiteral("/to-http.xml"), plainLocation);
    UpdateFeed::Settings unreachable = settingsFor(QStringLiteral("/feed.xml"));
    unreachable.url.setPort(closedPort);

    // requests lists the paths each case may add: none where the failure comes before any request
    // is recorded, and only /to-http.xml for the redirect, whose plain-http target must not be
    // fetched.
    const std::vector<Case> cases{
        {"missing", settingsFor(QStringLiteral("/missing.xml")), {QStringLiteral("/missing.xml")}, "The update server answered with the error 404 Not Found."},
        {"huge", settingsFor(QStringLiteral("/huge.xml")), {QStringLiteral("/huge.xml")}, "The update feed is larger than 64 KiB; it was not read."},
        {"slow", slow, {QStringLiteral("/slow.xml")}, "The update server did not answer in time."},
        {"not a feed", settingsFor(QStringLiteral("/page.html")), {QStringLiteral("/page.html")}, "The update feed is not an RSS feed."},
        {"untrusted certificate", untrusted, {}, "The update server's identity could not be verified: "},
        {"plain http", plainHttp, {}, "The update feed's address is not an https address: \"" + plainHttp.url.toString().toStdString() + "\"."},
        {"unreachable", unreachable, {}, "The update server could not be reached: Connection refused"},
        {"redirect to http", settingsFor(QStringLiteral("/to-http.xml")), {QStringLiteral("/to-http.xml")}, "The update server sent the check on to an address that is not https."},
    };
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // This index cuts off requests made by earlier cases, so each case is checked only against
        // its own.
        const int before = int(m_server.requests().size());

        const auto result = fetch(testCase.settings);

        ASSERT_TRUE(std::holds_alternative<std::string>(result));
        // Only the start of the message is compared, since some messages, such as the certificate
        // one, go on with a reason from the network layer.
        EXPECT_EQ(std::get<std::string>(result).substr(0, testCase.failure.size()), testCase.failure);
        EXPECT_EQ(m_server.requests().mid(before), testCase.requests);
    }
}

// What a compromised update server could send: each is refused before it can hold the thread
// that reads it.
TEST_F(UpdateFeedFetchTest, HostileFeedsAreRefused)
{
    using namespace TestSupport::HostileFeeds;
    const std::string documentType = "The update feed declares a document type, which an update feed never needs; it was not read.";
    const std::string tooLarge = "The update feed is larger than 64 KiB; it was not read.";
    const std::string tooManyAttributes = "The update feed has an element with more than 16 attributes; it was not read.";
    struct Case {
        const char *path;
        QByteArray feed;
        std::string failure;
    };
    // With the larger arguments the feeds fail on size. With maximumSize as the argument they pass
    // the size check and are stopped by the document type or the attribute count instead.
    const std::vector<Case> cases{
        {"/entity-in-version.xml", entityInVersion(994000), tooLarge},
        {"/entity-in-title.xml", entityInSkippedTitle(994000), tooLarge},
        {"/attribute-flood.xml", attributeFlood(1000000), tooLarge},
        {"/small-entity-in-version.xml", entityInVersion(UpdateFeed::maximumSize), documentType},
        {"/small-entity-in-title.xml", entityInSkippedTitle(UpdateFeed::maximumSize), documentType},
        {"/small-attribute-flood.xml", attributeFlood(UpdateFeed::maximumSize), tooManyAttributes},
    };
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.path);
        // Each case has its own path, so the server holds all six feeds side by side.
        m_server.serve(QString::fromLatin1(testCase.path), testCase.feed);

        const auto result = fetch(settingsFor(QString::fromLatin1(testCase.path)));

        ASSERT_TRUE(std::holds_alternative<std::string>(result));
        // Unlike the previous test, the whole message must match here.
        EXPECT_EQ(std::get<std::string>(result), testCase.failure);
    }
}

} // namespace
