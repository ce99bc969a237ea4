/*
 * Tests how the machine's identity is derived from its name. slugified turns a display name into a
 * lowercase ASCII, hyphen-joined slug, or none when nothing usable is left. machineName and
 * machineIdentifier fall back to fixed strings when the system name is empty or yields no slug.
 * fullTopic and discoveryTopic build MQTT topics from that identifier. The tests also pin the JSON
 * text the discovery message is sent as: compact UTF-8 with every slash escaped, with
 * OrderedJsonObject keeping insertion order. Client identifiers combine the application id, the
 * machine identifier and a digest suffix, present only when a machine-id file has content.
 */
#include "ApplicationId.h"
#include "ExpectedDiscovery.h"
#include "HomeAssistantDiscovery.h"
#include "JsonText.h"
#include "MachineIdentity.h"
#include "MachineInfo.h"
#include "Transliteration.h"

#include "QtPrinting.h"

#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

struct SlugCase {
    QString name;
    // nullopt when the name leaves no letters or digits to keep.
    std::optional<QString> slug;
};

class SlugifiedTest : public ::testing::TestWithParam<SlugCase>
{
};

TEST_P(SlugifiedTest, GivesLowerCaseAsciiRunsJoinedByHyphens)
{
    EXPECT_EQ(slugified(GetParam().name), GetParam().slug) << GetParam().name.toStdString();
}

// A run of other characters becomes one hyphen ("Mac mini (2)" gives "mac-mini-2"), and a hyphen
// in the name is kept, so "Mac - Office" gives three. Runs at either end are dropped. Precomposed
// and decomposed "é" give the same slug.
INSTANTIATE_TEST_SUITE_P(ComputerNames,
                         SlugifiedTest,
                         ::testing::Values(SlugCase{QStringLiteral("Studio Mac"), QStringLiteral("studio-mac")},
                                           SlugCase{QStringLiteral("Mac mini (2)"), QStringLiteral("mac-mini-2")},
                                           SlugCase{QStringLiteral("Küche iMac"), QStringLiteral("kuche-imac")},
                                           SlugCase{QStringLiteral("Cafe\u0301-Rechner"), QStringLiteral("cafe-rechner")},
                                           SlugCase{QStringLiteral("Café-Rechner"), QStringLiteral("cafe-rechner")},
                                           SlugCase{QStringLiteral("Mac's MacBook"), QStringLiteral("mac-s-macbook")},
                                           SlugCase{QStringLiteral("Mac’s MacBook"), QStringLiteral("mac-s-macbook")},
                                           SlugCase{QStringLiteral("Mac - Office"), QStringLiteral("mac---office")},
                                           SlugCase{QStringLiteral("studio-mac"), QStringLiteral("studio-mac")},
                                           SlugCase{QStringLiteral("  Studio_MAC 2024!  "), QStringLiteral("studio-mac-2024")},
                                           SlugCase{QStringLiteral("Straße"), QStringLiteral("strasse")},
                                           SlugCase{QStringLiteral("Αθήνα"), QStringLiteral("athena")},
                                           SlugCase{QStringLiteral("a/b+c#d"), QStringLiteral("a-b-c-d")},
                                           SlugCase{QStringLiteral("-"), QStringLiteral("-")},
                                           SlugCase{QStringLiteral(" .,;:!?()'\" "), std::nullopt},
                                           SlugCase{QStringLiteral("🙂🖥️"), std::nullopt},
                                           SlugCase{QString(), std::nullopt}));

// Names in ASCII skip ICU: the transform must do nothing to ASCII but lower-case it, alone or
// beside its neighbours. Each ICU call here also starts ICU again after the last one handed it back.
TEST(AsciiNameTest, TransformOnlyLowerCasesAscii)
{
    // The ICU transform ID the ASCII path must match: any script to Latin, Latin to ASCII, then
    // lower case.
    const QString transform = QStringLiteral("Any-Latin; Latin-ASCII; Lower;");
    QString all;
    // Each of the 128 ASCII code units alone, control characters included.
    for (char16_t u = 0; u < 0x80; ++u) {
        const QString one(QChar{u});
        EXPECT_EQ(Platform::transliterated(one, transform), one.toLower()) << int(u);
        all += one;
    }
    // All of them in one string, so no neighbours can combine into something else.
    EXPECT_EQ(Platform::transliterated(all, transform), all.toLower());
    // A non-ASCII name takes the ICU path after the ASCII-only calls.
    EXPECT_EQ(slugified(QStringLiteral("Küche iMac")), QStringLiteral("kuche-imac"));
}

TEST(MachineIdentityTest, IdentifierIsTheSlugOfTheNameAndOneTopicLevel)
{
    const QString localized = Platform::localizedHostName();
    // An empty localized name gives a fixed fallback name.
    EXPECT_EQ(machineName(), localized.isEmpty() ? QStringLiteral("Unknown Murvale Machine Name") : localized);
    EXPECT_EQ(machineIdentifier(), slugified(machineName()).value_or(QStringLiteral("unknown-murvale-machine-name")));
    // Only lowercase letters, digits and hyphens, so the identifier has no "/", "+" or "#" and
    // stays a single topic level.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-z-]+$")).match(machineIdentifier()).hasMatch()) << machineIdentifier().toStdString();
}

TEST(MachineIdentityTest, FallsBackWhenTheSystemGivesNoUsableName)
{
    // Each row gives the system's localized name, the machine name expected from it and the
    // identifier expected from that name.
    const struct {
        QString localized;
        QString name;
        QString identifier;
    } rows[] = {
        {QStringLiteral("Studio PC"), QStringLiteral("Studio PC"), QStringLiteral("studio-pc")},
        {QString(), QStringLiteral("Unknown Murvale Machine Name"), QStringLiteral("unknown-murvale-machine-name")},
        {QStringLiteral("🙂🖥️"), QStringLiteral("🙂🖥️"), QStringLiteral("unknown-murvale-machine-name")},
        {QStringLiteral(" .,;:!? "), QStringLiteral(" .,;:!? "), QStringLiteral("unknown-murvale-machine-name")},
    };
    for (const auto &row : rows) {
        const QString name = machineNameFrom(row.localized);
        EXPECT_EQ(name, row.name) << row.localized.toStdString();
        EXPECT_EQ(machineIdentifierFrom(name), row.identifier) << row.localized.toStdString();
    }
}

TEST(TopicSchemeTest, FullTopicPrefixesTheProgramAndTheMachine)
{
    const QString id = machineIdentifier();
    EXPECT_EQ(fullTopic(u"sleep-state"), QStringLiteral("murvale/") + id + QStringLiteral("/sleep-state"));
    // availabilityTopicName is the "state" level.
    EXPECT_EQ(fullTopic(availabilityTopicName), QStringLiteral("murvale/") + id + QStringLiteral("/state"));
    EXPECT_EQ(discoveryTopic(), QStringLiteral("homeassistant/device/") + id + QStringLiteral("/config"));
}

TEST(DiscoveryTest, ObjectAnnouncesDeviceOriginAndThreeSensors)
{
    const QJsonObject discovery = discoveryObject().toJsonObject();

    EXPECT_EQ(discovery, expectedDiscoveryObject()) << QJsonDocument(discovery).toJson().toStdString();
    // "ids" is a single string, not an array.
    EXPECT_TRUE(discovery.value(QStringLiteral("dev")).toObject().value(QStringLiteral("ids")).isString());
    // Home Assistant drops a discovery message whose origin url is not an http(s) address.
    const QUrl url(discovery.value(QStringLiteral("o")).toObject().value(QStringLiteral("url")).toString(), QUrl::StrictMode);
    EXPECT_TRUE(url.isValid());
    EXPECT_EQ(url.scheme(), QStringLiteral("https"));
    EXPECT_FALSE(url.host().isEmpty());
    // The availability the service publishes is the one the device names.
    EXPECT_EQ(discovery.value(QStringLiteral("state_topic")).toString(), fullTopic(availabilityTopicName));
}

TEST(JsonTextTest, SerializedJsonIsCompactUtf8WithEverySlashEscaped)
{
    const QJsonObject object{
        {QStringLiteral("topic"), QStringLiteral("murvale/küche/state")},
        {QStringLiteral("list"), QJsonArray{QStringLiteral("a/b"), 1.5, true}},
        {QStringLiteral("inner"), QJsonObject{{QStringLiteral("k/ey"), QStringLiteral("//")}}},
    };

    const QByteArray json = serializedJson(object);

    EXPECT_EQ(json, QByteArray(R"({"inner":{"k\/ey":"\/\/"},"list":["a\/b",1.5,true],"topic":"murvale\/k)" "\xc3\xbc" R"(che\/state"})"));
    // The escaping survives a round trip back to the same object.
    EXPECT_EQ(QJsonDocument::fromJson(json).object(), object);
}

TEST(JsonTextTest, DiscoveryPayloadIsTheObjectInItsOrder)
{
    const QByteArray json = discoveryObject().serialized();

    // Compared byte for byte, so key order in the discovery object matters.
    EXPECT_EQ(json, expectedDiscoveryBytes());
    EXPECT_EQ(QJsonDocument::fromJson(json).object(), expectedDiscoveryObject());
}

TEST(JsonTextTest, OrderedObjectKeepsTheOrderOfInsertion)
{
    OrderedJsonObject inner;
    // insert returns the object, so calls chain.
    inner.insert(QStringLiteral("z/"), QStringLiteral("a\"b")).insert(QStringLiteral("a"), QJsonArray{QStringLiteral("x"), 2});
    OrderedJsonObject object;
    object.insert(QStringLiteral("zeta"), QStringLiteral("Küche/1")).insert(QStringLiteral("inner"), inner).insert(QStringLiteral("alpha"), true);

    // "zeta", "inner", "alpha" stay in insertion order, unlike QJsonObject's sorted keys.
    EXPECT_EQ(object.serialized(), QByteArray(R"({"zeta":"K)" "\xc3\xbc" R"(che\/1","inner":{"z\/":"a\"b","a":["x",2]},"alpha":true})"));
    // The debug form writes objects in square brackets and leaves quotes and slashes unescaped.
    EXPECT_EQ(object.debugDescription(), QStringLiteral(R"(["zeta": "Küche/1", "inner": ["z/": "a"b", "a": ["x", 2]], "alpha": true])"));
    // toJsonObject keeps the content and drops the order.
    EXPECT_EQ(QJsonDocument::fromJson(object.serialized()).object(), object.toJsonObject());
}

struct ClientIdentifierCase {
    const char *name;
    // An empty array means the file exists but holds nothing.
    std::optional<QByteArray> machineId; // none: no file
    QString suffix;
};

TEST(ClientIdentifierTest, EndsInTheDigestOfTheMachineIdWhenItCanBeRead)
{
    const ClientIdentifierCase cases[] = {
        // As `sha256sum /etc/machine-id | cut -c1-8` shows them.
        {"a machine id", QByteArray("3d1219c7c4c5404aaa1f6d2a48adfda4\n"), QStringLiteral("-34e37c21")},
        {"another machine id", QByteArray("0123456789abcdef0123456789abcdef\n"), QStringLiteral("-6ed6653d")},
        {"an empty file", QByteArray(), QString()},
        {"no file", std::nullopt, QString()},
    };
    // Each case writes its own file, named after the case, into this directory.
    const QTemporaryDir dir;
    for (const auto &[name, machineId, suffix] : cases) {
        SCOPED_TRACE(name);
        const QString path = dir.filePath(QString::fromLatin1(name));
        if (machineId) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(*machineId);
        }
        // An empty or missing file gives no suffix, only the application id and machine
        // identifier.
        EXPECT_EQ(clientIdentifier(path), Platform::applicationId() + u'-' + machineIdentifier() + suffix);
    }
    // Two different machine ids give two different client identifiers.
    EXPECT_NE(clientIdentifier(dir.filePath(QStringLiteral("a machine id"))), clientIdentifier(dir.filePath(QStringLiteral("another machine id"))));
}

TEST(JsonTextTest, DebugDescriptionWritesObjectsAsBracketedEntries)
{
    const QJsonObject object{
        {QStringLiteral("name"), QStringLiteral("Küche")},
        {QStringLiteral("options"), QJsonArray{QStringLiteral("awake"), QStringLiteral("sleep")}},
        {QStringLiteral("o"), QJsonObject{{QStringLiteral("sw"), QStringLiteral("1.0.0")}}},
    };

    // Keys come out in QJsonObject's sorted order: "name", "o", "options".
    EXPECT_EQ(debugDescription(object), QStringLiteral(R"(["name": "Küche", "o": ["sw": "1.0.0"], "options": ["awake", "sleep"]])"));
}

} // namespace
