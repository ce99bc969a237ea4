/*
 * Checks that Platform::TerminationSignals reports SIGTERM, SIGINT and SIGHUP through received,
 * carrying the signal number. Reports come only from the event loop and in the order the signals
 * were raised. A signal already ignored when the object is built is not reported and stays ignored
 * after the object is gone.
 */
#include "TerminationSignals.h"

#include "DBusSandbox.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <csignal>

using TestSupport::waitUntil;

TEST(TerminationSignalsTest, arriveOnTheEventLoopInOrder)
{
    Platform::TerminationSignals termination;
    QSignalSpy received(&termination, &Platform::TerminationSignals::received);
    for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        ASSERT_EQ(::raise(signalNumber), 0);
    }
    // raise returns only after the handler has run, so a zero count here shows the handler itself
    // emits nothing.
    EXPECT_EQ(received.count(), 0) << "nothing runs inside the signal handler";
    ASSERT_TRUE(waitUntil([&] { return received.count() == 3; }));
    EXPECT_EQ(received.at(0).at(0).toInt(), SIGTERM);
    EXPECT_EQ(received.at(1).at(0).toInt(), SIGINT);
    EXPECT_EQ(received.at(2).at(0).toInt(), SIGHUP);
}

TEST(TerminationSignalsTest, aSignalIgnoredAtStartStaysIgnored)
{
    // As nohup starts a program.
    std::signal(SIGHUP, SIG_IGN);
    {
        Platform::TerminationSignals termination;
        QSignalSpy received(&termination, &Platform::TerminationSignals::received);
        ASSERT_EQ(::raise(SIGHUP), 0);
        ASSERT_EQ(::raise(SIGTERM), 0);
        ASSERT_TRUE(waitUntil([&] { return received.count() == 1; }));
        waitUntil([] { return false; }, 200);
        EXPECT_EQ(received.count(), 1);
        EXPECT_EQ(received.at(0).at(0).toInt(), SIGTERM);
    }
    struct sigaction after = {};
    ::sigaction(SIGHUP, nullptr, &after);
    EXPECT_EQ(after.sa_handler, SIG_IGN);
    // SIGHUP goes back to its default so later tests in this process do not run with it ignored.
    std::signal(SIGHUP, SIG_DFL);
}
