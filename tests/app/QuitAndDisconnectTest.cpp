// The user quits while the settings window's Disconnect is under way, or disconnects while the
// quit waits for its "OFF": both end, the program may end soon after, and the broker has "OFF".
#include "AppDelegate.h"

#include "DBusSandbox.h"
#include "MosquittoBroker.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QSettings>

#include <gtest/gtest.h>

#include <memory>

using Config = MQTTService::Config;
using TestSupport::waitUntil;

// Runs four cases, quit before or after Disconnect, with the broker answering or frozen. Each case
// starts a broker and a subscriber on the state topics, stores a config for that broker, and
// launches the delegate. It waits for the client and for the first state message, then starts both
// the quit and the Disconnect. Both must finish within 20 s, and the delegate must be gone within
// 4 s of the quit. After the broker thaws, the last message the subscriber holds must be "OFF".
TEST(QuitAndDisconnect, bothEndAndTheProgramMayEnd)
{
    struct Case {
        bool quitFirst;
        bool frozen;
    };
    // The two flags give four combinations: both orders, each with the broker answering and with
    // it frozen.
    for (const Case c : {Case{true, false}, Case{false, false}, Case{true, true}, Case{false, true}}) {
        SCOPED_TRACE(std::string(c.quitFirst ? "quit, then disconnect" : "disconnect, then quit") + (c.frozen ? ", broker frozen" : ", broker answering"));
        TestSupport::MosquittoBroker broker;
        TestSupport::MqttSubscriber subscriber(broker, QStringLiteral("murvale/+/state"));
        // The config is stored before the delegate exists, so its launch connects to this broker,
        // with an empty username and password.
        QSettings().setValue(QStringLiteral("mqttConfig"), Config{QStringLiteral("127.0.0.1"), broker.port(), QString(), QString()}.toJson());
        auto delegate = std::make_unique<AppDelegate>();
        bool confirmed = false;
        QObject::connect(delegate.get(), &AppDelegate::terminationConfirmed, [&] { confirmed = true; });
        delegate->applicationDidFinishLaunching();
        ASSERT_TRUE(waitUntil([&] { return delegate->mqttService()->client() != nullptr; }));
        // At least one message has arrived here, so the later count of two or more means a further
        // message came after it.
        ASSERT_TRUE(waitUntil([&] { return !subscriber.messages().isEmpty(); })) << "no \"ON\"";
        if (c.frozen) {
            broker.freeze();
        }

        QElapsedTimer sinceQuit;
        // The task starts empty and each branch assigns it; isReady is then polled in the wait
        // below.
        QCoro::Task<> disconnecting;
        if (c.quitFirst) {
            delegate->applicationShouldTerminate();
            sinceQuit.start();
            disconnecting = delegate->mqttService()->disconnect();
        } else {
            disconnecting = delegate->mqttService()->disconnect();
            // A predicate that is never true makes waitUntil wait out its full 100 ms, so the
            // Disconnect is under way before the quit.
            waitUntil([] { return false; }, 100);
            delegate->applicationShouldTerminate();
            sinceQuit.start();
        }
        // Both conditions must hold together: terminationConfirmed was emitted and the Disconnect
        // coroutine has finished.
        EXPECT_TRUE(waitUntil([&] { return confirmed && disconnecting.isReady(); }, 20000)) << "the quit or the disconnect never ended";
        // The program's own end: its service goes with the delegate.
        delegate.reset();
        // The time is read after the reset, so the 4000 ms bound covers the wait, the confirmation
        // and the delegate's destruction.
        const qint64 endedAfterMs = sinceQuit.elapsed();
        EXPECT_LT(endedAfterMs, 4000);

        if (c.frozen) {
            broker.thaw();
        }
        // Only after the thaw can messages held by a frozen broker reach the subscriber.
        ASSERT_TRUE(waitUntil([&] { return subscriber.messages().size() >= 2; }));
        // The extra 300 ms lets any later message arrive before the last one is checked against
        // "OFF".
        waitUntil([] { return false; }, 300);
        EXPECT_EQ(subscriber.messages().last().payload, "OFF");
    }
}
