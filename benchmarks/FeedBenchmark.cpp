// Figures, not checks: how long reading an update feed holds the main thread, for the hostile
// feeds that a compromised update server could send and for the worst feeds that the reader's
// bounds still let through; and how long the answer then takes to show in its dialog.
#include "HostileFeeds.h"
#include "UpdateDialog.h"
#include "UpdateFeed.h"
#include "Updater.h"

#include <QApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using Platform::UpdateFeed;
using Platform::UpdateFeedError;
using namespace TestSupport;

namespace {

struct Feed {
    const char *name;
    QByteArray bytes;
};

struct Timing {
    double medianMs = 0;
    double slowestMs = 0;
    QString outcome;
};

// Runs `once` again and again (at least 3 times, at most 50, about 0.3 s in all); it returns
// what it came to.
Timing timeRuns(const std::function<QString()> &once)
{
    Timing timing;
    std::vector<double> runs;
    QElapsedTimer total;
    total.start();
    while (runs.size() < 3 || (runs.size() < 50 && total.elapsed() < 300)) {
        QElapsedTimer timer;
        timer.start();
        timing.outcome = once();
        runs.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(runs.begin(), runs.end());
    timing.medianMs = runs[runs.size() / 2];
    timing.slowestMs = runs.back();
    return timing;
}

Timing timeParse(const QByteArray &feed)
{
    return timeRuns([&] {
        try {
            const Platform::UpdateInfo update = UpdateFeed::parse(feed);
            return QStringLiteral("read, version ") + update.version.toString().left(20);
        } catch (const UpdateFeedError &error) {
            return QString::fromUtf8(error.what());
        }
    });
}

// From the feed's bytes to its answer on the screen: a check whose fetch gives the bytes at
// once, its dialog made, laid out and shown, and the events that showing it posts handled.
Timing timeDialog(const QByteArray &feed)
{
    return timeRuns([&] {
        Updater updater([feed]() -> QCoro::Task<Platform::UpdateInfo> { co_return UpdateFeed::parse(feed); }, QVersionNumber(1, 0));
        updater.start();
        updater.checkForUpdates();
        QCoreApplication::processEvents();
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (auto *dialog = qobject_cast<UpdateDialog *>(widget); dialog && dialog->isVisible()) {
                return dialog->text().left(40) + QStringLiteral(" / ") + dialog->informativeText().left(40);
            }
        }
        return QStringLiteral("no dialog shown");
    });
}

// A feed whose channel holds `before`, then unit(0), unit(1) ... as many as fit, then `after`.
QByteArray filled(const QByteArray &before, const std::function<QByteArray(int)> &unit, const QByteArray &after = {})
{
    const qsizetype size = UpdateFeed::maximumSize;
    const QByteArray tail = after + "</channel></rss>\n";
    QByteArray feed = HostileFeeds::rssStart + before;
    for (int i = 0;; ++i) {
        const QByteArray next = unit(i);
        if (feed.size() + next.size() + tail.size() > size) {
            break;
        }
        feed += next;
    }
    return feed + tail;
}

QByteArray attributes(int count, const QByteArray &value = {})
{
    QByteArray text;
    for (int i = 0; i < count; ++i) {
        text += " a" + QByteArray::number(i) + "=\"" + value + "\"";
    }
    return text;
}

// Elements nested `depth` deep, each declaring as many namespace prefixes as an element may.
QByteArray namespaceDeclarations(int depth)
{
    QByteArray text = "<outer xmlns:p=\"https://example.org/p\">";
    for (int level = 0; level < depth; ++level) {
        text += "<n";
        for (int i = 0; i < UpdateFeed::maximumAttributes; ++i) {
            text += " xmlns:q" + QByteArray::number(i) + "=\"u\"";
        }
        text += ">";
    }
    return text;
}

// The worst feeds we could think of that stay within the bounds (size, attributes per element,
// no document type).
std::vector<Feed> feedsWithinTheBounds()
{
    const int maximumAttributes = UpdateFeed::maximumAttributes;
    const int nestedDepth = 140;
    return {
        {"items, each with a newer version and a link",
         filled({}, [](int i) {
             const QByteArray version = "1.0." + QByteArray::number(i);
             return "<item><title>Murvale " + version + "</title><link>https://murvale.org/releases/" + version + "</link><murvale:version>" + version
                 + "</murvale:version></item>";
         })},
        {"every item at the attribute bound",
         filled({}, [&](int i) { return "<item" + attributes(maximumAttributes) + "><murvale:version>1." + QByteArray::number(i) + "</murvale:version></item>"; })},
        {"attributes at the bound with long values of character references",
         filled({}, [&](int) { return "<item" + attributes(maximumAttributes, QByteArray("&#65;").repeated(40)) + "/>"; })},
        {"attributes at the bound with long names alike but for the last letter",
         filled({}, [&](int) {
             QByteArray item = "<item";
             for (int i = 0; i < maximumAttributes; ++i) {
                 item += " " + QByteArray(200, 'a') + char('a' + i % 26) + QByteArray::number(i / 26) + "=\"\"";
             }
             return item + "/>";
         })},
        {"namespace prefixes looked up through deeply nested declarations",
         filled(namespaceDeclarations(nestedDepth), [](int) { return QByteArray("<p:x/>"); }, QByteArray("</n>").repeated(nestedDepth) + "</outer>")},
        {"elements nested as deep as fit", filled({}, [](int) { return QByteArray("<a>"); })},
        {"a version made of character references",
         filled("<item><murvale:version>", [](int) { return QByteArray("&#49;&#46;"); }, "1</murvale:version></item>")},
        {"one long dotted version", filled("<item><murvale:version>", [](int) { return QByteArray("1."); }, "1</murvale:version></item>")},
        {"a skipped title of predefined entities", filled("<item><title>", [](int) { return QByteArray("&amp;"); }, "</title><murvale:version>2</murvale:version></item>")},
        {"comments", filled({}, [](int) { return QByteArray("<!-- -->"); })},
        {"items without a readable version", filled({}, [](int) { return QByteArray("<item><murvale:version>1.2-beta</murvale:version></item>"); })},
    };
}

std::vector<Feed> hostileFeeds()
{
    const qsizetype bound = UpdateFeed::maximumSize;
    return {
        {"entity expansion in <murvale:version>, 994 KB", HostileFeeds::entityInVersion(994000)},
        {"entity expansion in a skipped <title>, 994 KB", HostileFeeds::entityInSkippedTitle(994000)},
        {"attribute flood, 1 MB", HostileFeeds::attributeFlood(1000000)},
        {"entity expansion in <murvale:version>, at the size bound", HostileFeeds::entityInVersion(bound)},
        {"entity expansion in a skipped <title>, at the size bound", HostileFeeds::entityInSkippedTitle(bound)},
        {"attribute flood, at the size bound", HostileFeeds::attributeFlood(bound)},
    };
}

// The slowest median among the feeds.
double report(const char *title, const std::vector<Feed> &feeds)
{
    std::printf("%s\n", title);
    double worst = 0;
    for (const Feed &feed : feeds) {
        const Timing timing = timeParse(feed.bytes);
        std::printf("  %-72s %7lld bytes  median %8.3f ms  slowest %8.3f ms  %s\n", feed.name, static_cast<long long>(feed.bytes.size()), timing.medianMs,
                    timing.slowestMs, qPrintable(timing.outcome.left(70)));
        worst = std::max(worst, timing.medianMs);
    }
    return worst;
}

TEST(UpdateFeedParse, hostileFeeds)
{
    report("hostile feeds:", hostileFeeds());
}

TEST(UpdateFeedParse, worstWithinTheBounds)
{
    const double worst = report("worst feeds within the bounds:", feedsWithinTheBounds());
    std::printf("worst parse time within the bounds (median of its runs): %.3f ms\n", worst);
}

// Versions of thousands of numbers: the dialog would lay out every one of them.
TEST(UpdateDialogShown, longVersions)
{
    const auto newer = [](const QByteArray &version) {
        return HostileFeeds::rssStart + "<item><link>https://murvale.org/releases</link><murvale:version>" + version
            + "</murvale:version></item></channel></rss>\n";
    };
    const QByteArray longest = QByteArray("9.").repeated(31) + "10";
    const std::vector<Feed> feeds{
        {"a usual newer version", newer("2.1.0")},
        {"a newer version of 64 characters", newer(longest)},
        {"a newer version of 16 KiB", newer("9." + QByteArray("1.").repeated(8 * 1024 - 1) + "1")},
        {"a newer version filling the feed", newer("9." + QByteArray("1.").repeated((UpdateFeed::maximumSize - newer("9.1").size()) / 2) + "1")},
    };
    std::printf("from the feed's bytes to the dialog shown:\n");
    for (const Feed &feed : feeds) {
        const Timing timing = timeDialog(feed.bytes);
        std::printf("  %-40s %7lld bytes  median %8.3f ms  slowest %8.3f ms  %s\n", feed.name, static_cast<long long>(feed.bytes.size()), timing.medianMs,
                    timing.slowestMs, qPrintable(timing.outcome.left(90)));
    }
    const std::vector<Feed> withinTheBounds = feedsWithinTheBounds();
    const Feed *slowest = nullptr;
    Timing worst;
    for (const Feed &feed : withinTheBounds) {
        if (const Timing timing = timeDialog(feed.bytes); timing.medianMs > worst.medianMs) {
            worst = timing;
            slowest = &feed;
        }
    }
    std::printf("worst feed within the bounds to the dialog shown: median %.3f ms, slowest %.3f ms (%s)\n", worst.medianMs, worst.slowestMs, slowest->name);
}

} // namespace
