/*
 * Tests the service's value types without a broker: reading and writing the stored Config JSON,
 * Config's text form and equality, Status equality and description, a new service's starting
 * state, and the Home Assistant status texts. Parameterized suites feed tables of cases through
 * TEST_P bodies, and the instantiation's lambda names each case by its label. Config equality
 * counts canonically equivalent texts as equal, so exact checks go through expectSameFields rather
 * than EXPECT_EQ on whole records.
 */
#include "HomeAssistantStatus.h"
#include "MQTTService.h"

#include "QtPrinting.h"
#include "ServicePrinting.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <limits>
#include <optional>

using Config = MQTTService::Config;
using Status = MQTTService::Status;

namespace {

// Starts from a default Config and assigns the four fields, so a case can state a whole record in
// one expression.
Config config(const QString &host, qint64 port, const QString &username, const QString &password)
{
    Config result;
    result.host = host;
    result.port = port;
    result.username = username;
    result.password = password;
    return result;
}

// Field by field and exactly, without the canonical equivalence of operator==.
void expectSameFields(const Config &actual, const Config &expected)
{
    // QString's operator== compares code units, so here the composed and decomposed spellings of a
    // text differ, although Config's own equality counts them as one.
    EXPECT_EQ(actual.host, expected.host);
    EXPECT_EQ(actual.port, expected.port);
    EXPECT_EQ(actual.username, expected.username);
    EXPECT_EQ(actual.password, expected.password);
}

// The same word, once with é as one code point and once as e plus a combining accent: the texts
// are canonically equivalent but differ code unit by code unit.
const QString cafeComposed = QStringLiteral("Caf\u00e9");
const QString cafeDecomposed = QStringLiteral("Cafe\u0301");

// ---- Reading the stored JSON ----

struct ReadCase {
    // The instantiation's lambda makes this the test name's suffix, so each label must be unique
    // and use only letters, digits or underscores.
    const char *label;
    QByteArray json;
    std::optional<Config> expected; // none: reading fails
};

class ConfigReadingTest : public ::testing::TestWithParam<ReadCase>
{
};

TEST_P(ConfigReadingTest, GivesAllFourFieldsOrFails)
{
    const ReadCase &c = GetParam();
    // A case with an expected record must decode to it field for field. A case without one must
    // make fromJson throw std::invalid_argument; returning any record fails the case.
    if (c.expected) {
        expectSameFields(Config::fromJson(c.json), *c.expected);
    } else {
        EXPECT_THROW(Config::fromJson(c.json), std::invalid_argument);
    }
}

// The record that the good, reordered, whitespace and extraMembers cases must all decode to.
const Config stored = config(QStringLiteral("mqtt.local"), 1883, QStringLiteral("ha"), QStringLiteral("secret"));

// The table fixes the reading rules. Member order, whitespace and unknown members are ignored, and
// JSON escapes and raw UTF-8 both decode. The port takes any integer in qint64's range, with no
// TCP bounds. Reading fails on a wrong type, null, a fraction, an out-of-range number, a missing
// or miscased key, a top level that is not an object, truncation or trailing text. For example,
// portBeyondInt64 is one past the portInt64Max value and must fail.
INSTANTIATE_TEST_SUITE_P(
    StoredJson,
    ConfigReadingTest,
    ::testing::Values(
        ReadCase{"good", R"({"host":"mqtt.local","port":1883,"username":"ha","password":"secret"})", stored},
        ReadCase{"reordered", R"({"password":"secret","port":1883,"username":"ha","host":"mqtt.local"})", stored},
        ReadCase{"whitespace", "\n{ \"host\" :\t\"mqtt.local\" ,\r\n  \"port\" : 1883,\n\"username\":\"ha\" , \"password\" : \"secret\" }\n ", stored},
        ReadCase{"extraMembers", R"({"host":"mqtt.local","tls":null,"port":1883,"username":"ha","password":"secret","extra":{"a":[1,"x"]}})", stored},
        ReadCase{"emptyTexts", R"({"host":"","port":1883,"username":"","password":""})", Config{}},
        ReadCase{"escapes", R"({"host":"K\u00fcche\/broker","port":8883,"username":"J\u00fcrgen \"J\"","password":"p\\w"})",
                 config(QStringLiteral("Küche/broker"), 8883, QStringLiteral("Jürgen \"J\""), QStringLiteral("p\\w"))},
        ReadCase{"rawUtf8", "{\"host\":\"K\xc3\xbc""che\",\"port\":1883,\"username\":\"\",\"password\":\"\xf0\x9f\x94\x91\"}",
                 config(QStringLiteral("Küche"), 1883, QString(), QStringLiteral("🔑"))},
        ReadCase{"portZero", R"({"host":"h","port":0,"username":"","password":""})", config(QStringLiteral("h"), 0, {}, {})},
        ReadCase{"portNegative", R"({"host":"h","port":-1,"username":"","password":""})", config(QStringLiteral("h"), -1, {}, {})},
        ReadCase{"portBeyondTcp", R"({"host":"h","port":65536,"username":"","password":""})", config(QStringLiteral("h"), 65536, {}, {})},
        ReadCase{"portInt64Max", R"({"host":"h","port":9223372036854775807,"username":"","password":""})",
                 config(QStringLiteral("h"), std::numeric_limits<qint64>::max(), {}, {})},
        ReadCase{"portInt64Min", R"({"host":"h","port":-9223372036854775808,"username":"","password":""})",
                 config(QStringLiteral("h"), std::numeric_limits<qint64>::min(), {}, {})},
        ReadCase{"portAsString", R"({"host":"h","port":"1883","username":"","password":""})", std::nullopt},
        ReadCase{"portAsBool", R"({"host":"h","port":true,"username":"","password":""})", std::nullopt},
        ReadCase{"portNull", R"({"host":"h","port":null,"username":"","password":""})", std::nullopt},
        ReadCase{"portFractional", R"({"host":"h","port":1883.5,"username":"","password":""})", std::nullopt},
        ReadCase{"portBeyondInt64", R"({"host":"h","port":9223372036854775808,"username":"","password":""})", std::nullopt},
        ReadCase{"portBelowInt64", R"({"host":"h","port":-9223372036854777856,"username":"","password":""})", std::nullopt},
        ReadCase{"portHuge", R"({"host":"h","port":1e300,"username":"","password":""})", std::nullopt},
        ReadCase{"hostAsNumber", R"({"host":1883,"port":1883,"username":"","password":""})", std::nullopt},
        ReadCase{"hostMissing", R"({"port":1883,"username":"","password":""})", std::nullopt},
        ReadCase{"hostWrongCase", R"({"Host":"h","port":1883,"username":"","password":""})", std::nullopt},
        ReadCase{"usernameNull", R"({"host":"h","port":1883,"username":null,"password":""})", std::nullopt},
        ReadCase{"usernameAsArray", R"({"host":"h","port":1883,"username":["a"],"password":""})", std::nullopt},
        ReadCase{"passwordMissing", R"({"host":"h","port":1883,"username":""})", std::nullopt},
        ReadCase{"passwordAsObject", R"({"host":"h","port":1883,"username":"","password":{}})", std::nullopt},
        ReadCase{"emptyObject", "{}", std::nullopt},
        ReadCase{"array", R"([{"host":"h","port":1883,"username":"","password":""}])", std::nullopt},
        ReadCase{"string", R"("mqtt.local")", std::nullopt},
        ReadCase{"number", "1883", std::nullopt},
        ReadCase{"nothing", "", std::nullopt},
        ReadCase{"truncated", R"({"host":"h","port":1883,"username":"","password":"")", std::nullopt},
        ReadCase{"trailingText", R"({"host":"h","port":1883,"username":"","password":""} x)", std::nullopt},
        ReadCase{"notJson", "host=mqtt.local\nport=1883\n", std::nullopt}),
    [](const auto &info) { return std::string(info.param.label); });

// ---- Writing, and reading back ----

class ConfigRoundTripTest : public ::testing::TestWithParam<Config>
{
};

// Writes each record and reads it back. The qint64 extremes require the port to come back exact,
// and a trip through a double would not keep the maximum exact.
TEST_P(ConfigRoundTripTest, ReadingWhatWasWrittenGivesTheSameRecord)
{
    const QByteArray json = GetParam().toJson();

    expectSameFields(Config::fromJson(json), GetParam());
    const QJsonObject object = QJsonDocument::fromJson(json).object();
    // QJsonObject::keys comes back sorted, so this requires exactly the four members, with none
    // missing and none added.
    EXPECT_EQ(object.keys(), (QStringList{QStringLiteral("host"), QStringLiteral("password"), QStringLiteral("port"), QStringLiteral("username")}));
}

// Covers the default record, non-ASCII text, an emoji, quotes, backslashes, a newline, slashes,
// and ports outside TCP's range.
INSTANTIATE_TEST_SUITE_P(Records,
                         ConfigRoundTripTest,
                         ::testing::Values(Config{},
                                           config(QStringLiteral("mqtt.local"), 1883, QStringLiteral("ha"), QStringLiteral("secret")),
                                           config(QStringLiteral("Küche/Broker"), 8883, QStringLiteral("Jürgen 🙂"), QStringLiteral("pa/ss\"wo\\rd\n")),
                                           config(QStringLiteral("https://x/y"), 0, QStringLiteral("/"), QStringLiteral("//")),
                                           config(QStringLiteral("h"), -1, {}, {}),
                                           config(QStringLiteral("h"), std::numeric_limits<qint64>::max(), {}, {}),
                                           config(QStringLiteral("h"), std::numeric_limits<qint64>::min(), {}, {})));

TEST(ConfigWritingTest, WritesCompactJsonWithEscapedSlashesAndRawUtf8)
{
    const QByteArray json = config(QStringLiteral("Küche/Broker"), 1883, QStringLiteral("a b"), QStringLiteral("p")).toJson();

    // One record is enough to fix the writer's form: a single line, no space after a colon or
    // comma, a slash written as \/, and ü kept as raw UTF-8.
    EXPECT_FALSE(json.contains('\n'));
    EXPECT_FALSE(json.contains(": ")) << json.toStdString();
    EXPECT_FALSE(json.contains(", ")) << json.toStdString();
    EXPECT_TRUE(json.contains("\"K\xc3\xbc""che\\/Broker\"")) << json.toStdString();
    EXPECT_TRUE(json.contains("\"port\":1883")) << json.toStdString();
    EXPECT_TRUE(json.contains("\"username\":\"a b\"")) << json.toStdString();
}

// ---- Text form ----

struct DescriptionCase {
    const char *label;
    Config config;
    QString expected;
};

class ConfigDescriptionTest : public ::testing::TestWithParam<DescriptionCase>
{
};

// The whole text is compared, so the table fixes the spacing, the commas and the last field line
// without a comma.
TEST_P(ConfigDescriptionTest, IsSixLinesWithTheMaskedPassword)
{
    EXPECT_EQ(GetParam().config.description(), GetParam().expected);
}

// In these cases the mask does not follow the password's length. An empty password shows one star,
// and one character or forty characters show two. A password with a line break shows two stars on
// each side of it. Other texts appear unescaped, and the default Config prints port 1883.
INSTANTIATE_TEST_SUITE_P(
    Configs,
    ConfigDescriptionTest,
    ::testing::Values(
        DescriptionCase{"defaultConfig", Config{}, QStringLiteral("Config {\n  host: ,\n  port: 1883,\n  username: ,\n  password: *\n}")},
        DescriptionCase{"oneCharacterPassword", config(QStringLiteral("mqtt.local"), 1883, QStringLiteral("ha"), QStringLiteral("x")),
                        QStringLiteral("Config {\n  host: mqtt.local,\n  port: 1883,\n  username: ha,\n  password: **\n}")},
        DescriptionCase{"longPassword", config(QStringLiteral("mqtt.local"), 1883, QStringLiteral("ha"), QString(40, u'p')),
                        QStringLiteral("Config {\n  host: mqtt.local,\n  port: 1883,\n  username: ha,\n  password: **\n}")},
        DescriptionCase{"passwordOfStars", config(QStringLiteral("h"), 1883, QString(), QStringLiteral("*")),
                        QStringLiteral("Config {\n  host: h,\n  port: 1883,\n  username: ,\n  password: **\n}")},
        DescriptionCase{"passwordWithLineBreak", config(QStringLiteral("h"), 1883, QString(), QStringLiteral("ab\ncd")),
                        QStringLiteral("Config {\n  host: h,\n  port: 1883,\n  username: ,\n  password: **\n**\n}")},
        DescriptionCase{"portZero", config(QStringLiteral("h"), 0, QString(), QString()),
                        QStringLiteral("Config {\n  host: h,\n  port: 0,\n  username: ,\n  password: *\n}")},
        DescriptionCase{"portNegative", config(QStringLiteral("h"), -1, QString(), QString()),
                        QStringLiteral("Config {\n  host: h,\n  port: -1,\n  username: ,\n  password: *\n}")},
        DescriptionCase{"textsUnchanged", config(QStringLiteral("Küche \"x\", y"), 65536, QStringLiteral("a\\b"), QStringLiteral("s")),
                        QStringLiteral("Config {\n  host: Küche \"x\", y,\n  port: 65536,\n  username: a\\b,\n  password: **\n}")}),
    [](const auto &info) { return std::string(info.param.label); });

// ---- Equality ----

TEST(ConfigEqualityTest, ComparesEveryFieldAndTextsByCanonicalEquivalence)
{
    // Base record in the composed spelling; each check below changes one field.
    const Config base = config(cafeComposed, 1883, QStringLiteral("ha"), QStringLiteral("secret"));

    // The decomposed spelling in the host still counts as equal.
    EXPECT_EQ(base, config(cafeDecomposed, 1883, QStringLiteral("ha"), QStringLiteral("secret")));
    // Username and password are compared the same way, here with the two spellings crossed between
    // them.
    EXPECT_EQ(config(QStringLiteral("h"), 1, cafeComposed, cafeDecomposed), config(QStringLiteral("h"), 1, cafeDecomposed, cafeComposed));
    // Dropping the accent does not give an equivalent text, so these records differ.
    EXPECT_NE(base, config(QStringLiteral("Cafe"), 1883, QStringLiteral("ha"), QStringLiteral("secret")));
    EXPECT_NE(base, config(cafeComposed, 1884, QStringLiteral("ha"), QStringLiteral("secret")));
    // The comparison is case-sensitive, and the next check shows that a trailing space also
    // counts.
    EXPECT_NE(base, config(cafeComposed, 1883, QStringLiteral("Ha"), QStringLiteral("secret")));
    EXPECT_NE(base, config(cafeComposed, 1883, QStringLiteral("ha"), QStringLiteral("secret ")));
}

// Two statuses and whether they must compare equal.
struct StatusPair {
    const char *label;
    Status a;
    Status b;
    bool equal;
};

class StatusEqualityTest : public ::testing::TestWithParam<StatusPair>
{
};

TEST_P(StatusEqualityTest, FollowsTheCaseAndWhatItCarries)
{
    // Both orders are checked, so operator== must be symmetric for every pair.
    EXPECT_EQ(GetParam().a == GetParam().b, GetParam().equal);
    EXPECT_EQ(GetParam().b == GetParam().a, GetParam().equal);
}

// configA and configASameText differ only in how é is spelled, so they are equal; configB differs
// in its password.
const Config configA = config(cafeComposed, 1883, QStringLiteral("ha"), QStringLiteral("secret"));
const Config configASameText = config(cafeDecomposed, 1883, QStringLiteral("ha"), QStringLiteral("secret"));
const Config configB = config(cafeComposed, 1883, QStringLiteral("ha"), QStringLiteral("other"));

// Statuses are equal only when they have the same case and, for error and connected, an equal
// carried value.
INSTANTIATE_TEST_SUITE_P(
    Pairs,
    StatusEqualityTest,
    ::testing::Values(StatusPair{"sameGenericError", Status::error(MQTTService::Error::generic), Status::error(MQTTService::Error::generic), true},
                      StatusPair{"differentErrors", Status::error(MQTTService::Error::generic), Status::error(MQTTService::Error::notAuthorized), false},
                      StatusPair{"connectedEqualConfigs", Status::connected(configA), Status::connected(configASameText), true},
                      StatusPair{"connectedDifferentConfigs", Status::connected(configA), Status::connected(configB), false},
                      StatusPair{"notConnected", Status::notConnected(), Status::notConnected(), true},
                      StatusPair{"connecting", Status::connecting(), Status::connecting(), true},
                      StatusPair{"notConnectedAndConnecting", Status::notConnected(), Status::connecting(), false},
                      StatusPair{"connectedAndNotConnected", Status::connected(Config{}), Status::notConnected(), false},
                      StatusPair{"errorAndNotConnected", Status::error(MQTTService::Error::generic), Status::notConnected(), false}),
    [](const auto &info) { return std::string(info.param.label); });

// The description names only the case, so neither the error kind nor the connected Config ever
// appears in it; PrintTo adds them.
TEST(StatusDescriptionTest, NamesTheCaseOnly)
{
    EXPECT_EQ(Status::error(MQTTService::Error::generic).description(), QStringLiteral("MQTTStatus .error"));
    EXPECT_EQ(Status::error(MQTTService::Error::notAuthorized).description(), QStringLiteral("MQTTStatus .error"));
    EXPECT_EQ(Status::connected(configA).description(), QStringLiteral("MQTTStatus .connected"));
    EXPECT_EQ(Status::notConnected().description(), QStringLiteral("MQTTStatus .notConnected"));
    EXPECT_EQ(Status::connecting().description(), QStringLiteral("MQTTStatus .connecting"));
}

TEST(ServiceCreationTest, StartsNotConnectedWithItsConfigAndUnknownHomeAssistant)
{
    // Before connecting, a service keeps the given Config exactly, has no client and knows nothing
    // of Home Assistant.
    const MQTTService service(configA);

    EXPECT_EQ(service.status(), Status::notConnected());
    expectSameFields(service.currentConfig(), configA);
    EXPECT_EQ(service.client(), nullptr);
    EXPECT_EQ(service.homeAssistantStatus(), HomeAssistantStatus::unknown);
}

// ---- Home Assistant's status ----

TEST(HomeAssistantStatusTest, ConvertsExactlyTheThreeRawTexts)
{
    // Each status paired with its one raw text.
    const std::pair<HomeAssistantStatus, QString> cases[] = {
        {HomeAssistantStatus::unknown, QStringLiteral("unknown")},
        {HomeAssistantStatus::online, QStringLiteral("online")},
        {HomeAssistantStatus::offline, QStringLiteral("offline")},
    };
    // Checks both directions, so rawValue and homeAssistantStatusFromRawValue must stay inverse
    // for all three.
    for (const auto &[status, text] : cases) {
        EXPECT_EQ(rawValue(status), text);
        EXPECT_EQ(homeAssistantStatusFromRawValue(text), status);
    }
    // Matching is exact: a change of case, surrounding whitespace, a prefix, an empty text or a
    // near miss all yield no status.
    for (const QString &text : {QStringLiteral("Online"), QStringLiteral("ONLINE"), QStringLiteral("online "), QStringLiteral(" online"),
                               QStringLiteral("online\n"), QStringLiteral("on"), QStringLiteral(""), QStringLiteral("Offline"), QStringLiteral("unknown?")}) {
        EXPECT_EQ(homeAssistantStatusFromRawValue(text), std::nullopt) << text.toStdString();
    }
}

} // namespace
