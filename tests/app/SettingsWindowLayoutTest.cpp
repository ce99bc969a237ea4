// The settings window as an X server shows it (no window manager), at the scale CTest gives
// (QT_SCALE_FACTOR 1 and 2): at every status and with every message, each control keeps at least
// its size and lies inside the window, and the window grows and shrinks with what it shows.
#include "SettingsWindow.h"

#include "SettingsViewFixture.h"

#include "DBusSandbox.h"
#include "FakeBroker.h"
#include "QtPrinting.h"
#include "ServicePrinting.h"

#include <QLayout>
#include <QProcess>
#include <QScreen>
#include <QPropertyAnimation>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace SettingsViewTesting;
using Error = MQTTService::Error;

namespace {

// Holds the Secret Service's name without serving it: every store of the password fails, and
// the window says so.
class BrokenKeyringEnvironment : public ::testing::Environment
{
public:
    // Runs once before the first test in the program, so the Secret Service's name is already held
    // when any test first asks the keyring to store a password.
    void SetUp() override
    {
        m_holder = TestSupport::DBusMock::plain(QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
                                                QStringLiteral("org.freedesktop.Secret.Service"), TestSupport::DBusMock::Bus::session);
    }
    // Runs after the last test and releases the name by destroying the holder.
    void TearDown() override { m_holder.reset(); }

private:
    std::unique_ptr<TestSupport::DBusMock> m_holder;
};
// Google Test takes ownership of the environment and calls its SetUp and TearDown around the whole
// run; the pointer is kept only so the registration runs during static initialisation.
[[maybe_unused]] const auto *const brokenKeyring = ::testing::AddGlobalTestEnvironment(new BrokenKeyringEnvironment);

QString describe(const QWidget *widget)
{
    // Gives the class name followed by the object name in quotes, e.g. QLabel "hostError", for the
    // failure messages below.
    return QStringLiteral("%1 \"%2\"").arg(QString::fromLatin1(widget->metaObject()->className()), widget->objectName());
}

// Every widget shown in `window` lies inside its parent and the window, and is no smaller than
// its minimum size hint (nor, for wrapped text, than the height its width needs).
::testing::AssertionResult everyWidgetFits(const QWidget *window)
{
    // findChildren searches recursively, so nested widgets are checked too; hidden ones are
    // skipped because they take no room in the layout.
    for (const QWidget *widget : window->findChildren<QWidget *>()) {
        if (!widget->isVisible()) {
            continue;
        }
        // The widget's rectangle in the window's coordinates, so a widget can be caught leaving
        // the window even when each of its ancestors is only slightly off.
        const QRect inWindow(widget->mapTo(window, QPoint(0, 0)), widget->size());
        if (!window->rect().contains(inWindow)) {
            return ::testing::AssertionFailure() << describe(widget).toStdString() << " at " << inWindow << " leaves the window " << window->rect();
        }
        // Every widget found here is a descendant of the window, so it has a parent widget; its
        // geometry is already in the parent's coordinates.
        if (!widget->parentWidget()->rect().contains(widget->geometry())) {
            return ::testing::AssertionFailure() << describe(widget).toStdString() << " at " << widget->geometry() << " leaves its parent "
                                                 << widget->parentWidget()->rect();
        }
        // Widgets without a meaningful minimum give an invalid size, which is skipped rather than
        // compared.
        const QSize least = widget->minimumSizeHint();
        if (least.isValid() && (widget->width() < least.width() || widget->height() < least.height())) {
            return ::testing::AssertionFailure() << describe(widget).toStdString() << " is " << widget->size() << ", below " << least;
        }
        // A word-wrapped label can be wide enough yet too short for the lines its current width
        // produces; heightForWidth gives that height.
        if (widget->hasHeightForWidth() && widget->height() < widget->heightForWidth(widget->width())) {
            return ::testing::AssertionFailure() << describe(widget).toStdString() << " is " << widget->size() << ", its text needs "
                                                 << widget->heightForWidth(widget->width());
        }
    }
    return ::testing::AssertionSuccess();
}

// The blank below the lowest shown control: no more than the content's own bottom padding.
int blankBelow(const QWidget *window)
{
    // Only leaf widgets (no direct child widgets) count, so a container stretched to the bottom
    // does not hide the blank below the controls it holds; e.g. window height 300 and lowest leaf
    // bottom 288 give 12.
    int lowest = 0;
    for (const QWidget *widget : window->findChildren<QWidget *>()) {
        if (widget->isVisible() && widget->findChildren<QWidget *>(Qt::FindDirectChildrenOnly).isEmpty()) {
            lowest = std::max(lowest, widget->mapTo(window, QPoint(0, widget->height())).y());
        }
    }
    return window->height() - lowest;
}

// QObject is a base so the fixture can act as an event filter on the window and count resizes that
// come from the X server.
class SettingsWindowLayoutTest : public QObject, public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Removes the stored mqttConfig key so every test starts from the same stored state rather
        // than what an earlier test saved.
        QSettings().remove(QStringLiteral("mqttConfig"));
        open();
    }

    void open()
    {
        // The connect callback only records the config it gets, which lets tests check what a
        // press of Return would have connected with; the disconnect callback does nothing.
        m_view = new SettingsView(
            [this](Config config) -> QCoro::Task<> {
                m_connects.push_back(config);
                co_return;
            },
            []() -> QCoro::Task<> { co_return; }, &m_settings, false);
        // The window becomes the view's parent through setContent and deletes it when the window
        // is destroyed.
        m_window.setContent(m_view);
        m_view->setAppState(AppState(m_config, Status::notConnected()));
        // Installed before show so the resizes the X server sends while mapping the window are
        // already counted.
        m_window.installEventFilter(this);
        m_window.show();
        // ASSERT inside a void helper only returns from open(); the test body still runs, and its
        // own checks then fail.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_window));
        // The Form is built only after the view has its state, so it finds the view's widgets as
        // shown.
        m_form = std::make_unique<Form>(*m_view);
        settle();
    }

    void setStatus(const Status &status)
    {
        m_view->setAppState(AppState(m_config, status));
        settle();
    }

    bool animating() const
    {
        // Any running QPropertyAnimation under the view means the section is still folding or
        // unfolding.
        const auto animations = m_view->findChildren<QPropertyAnimation *>();
        return std::any_of(animations.cbegin(), animations.cend(), [](const QPropertyAnimation *a) { return a->state() == QAbstractAnimation::Running; });
    }

    // Until the section's animation has ended and the X server has reported every resize.
    void settle()
    {
        // A timeout here fails the test; the following wait only limits how long it waits and
        // ignores its result.
        ASSERT_TRUE(waitUntil([&] { return !animating(); }));
        // The X server answers a resize in its own time, later on a loaded machine; what the
        // window then shows is checked by the test.
        waitUntil([&] { return bool(everyWidgetFits(&m_window)); }, 2000);
        // A further pause for resize events that arrive after the layout first fits.
        QTest::qWait(100);
    }

    // The controls shown below the form's fields: both validation messages.
    void showValidationMessages()
    {
        // Empty host and port are both invalid, so the submit below shows both validation messages
        // at once.
        m_form->type(m_form->host, {});
        m_form->type(m_form->port, {});
        QTest::keyClick(m_form->host, Qt::Key_Return);
        // The messages appear synchronously on the key press, before any event processing.
        ASSERT_FALSE(shown(m_form->hostError).isEmpty());
        ASSERT_FALSE(shown(m_form->portError).isEmpty());
        settle();
    }

    // Connect stores the password, which the keyring refuses.
    void showKeyringMessage()
    {
        // Return in the host field submits; with the broken keyring environment storing the
        // password fails and the store message appears later, hence the wait.
        QTest::keyClick(m_form->host, Qt::Key_Return);
        ASSERT_TRUE(waitUntil([&] { return !shown(m_form->passwordStoreMessage).isEmpty(); }));
        settle();
    }

    // Resizes the window as a user (or another X client) does, in the units of the scale, and
    // waits until the window has heard of it.
    void resizeByHand(int width, int height)
    {
        // The count before the request, so the wait below sees only the resize this call caused.
        const int before = m_spontaneousResizes;
        const qreal ratio = m_window.devicePixelRatio();
        QProcess xdotool;
        // xdotool works in device pixels: at QT_SCALE_FACTOR 2, windowsize 400 × 300 is sent as
        // 800 × 600.
        xdotool.start(QStringLiteral("xdotool"), {QStringLiteral("windowsize"), QString::number(m_window.winId()), QString::number(qRound(width * ratio)),
                                                  QString::number(qRound(height * ratio))});
        ASSERT_TRUE(xdotool.waitForFinished());
        ASSERT_EQ(xdotool.exitCode(), 0) << xdotool.readAllStandardError().toStdString();
        // Qt marks window-system resize events as spontaneous; the event filter counts them, so a
        // raised count shows the window has received the new size.
        ASSERT_TRUE(waitUntil([&] { return m_spontaneousResizes > before; })) << m_window.size();
        settle();
    }

    // The window's height as the X server has it.
    int serverHeight() const
    {
        QProcess xdotool;
        xdotool.start(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), QString::number(m_window.winId())});
        // The exit code is not checked; missing output leads to -1 below.
        xdotool.waitForFinished();
        const QString output = QString::fromUtf8(xdotool.readAllStandardOutput());
        const qsizetype at = output.indexOf(QStringLiteral("HEIGHT="));
        // The 7 skips the length of "HEIGHT="; the value runs to the end of its line and is
        // divided by the ratio, e.g. "HEIGHT=640" at ratio 2 gives 320.
        return at < 0 ? -1 : qRound(output.mid(at + 7).section(u'\n', 0, 0).toInt() / m_window.devicePixelRatio());
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Only spontaneous resizes of the window itself count; resizes Qt makes from its own
        // layout are not spontaneous.
        if (watched == &m_window && event->type() == QEvent::Resize && event->spontaneous()) {
            ++m_spontaneousResizes;
        }
        // Returning false lets every event go on to the window unchanged.
        return false;
    }

    // The view layout's bottom margin: blankBelow may be at most this much.
    int bottomPadding() const { return m_view->layout()->contentsMargins().bottom(); }

    Config m_config{QStringLiteral("homeassistant.local"), 1883, QStringLiteral("murvale"), QStringLiteral("secret")};
    // Declared before m_window, so it is destroyed after the window and the view it owns, which
    // holds a pointer to it.
    BrokerSettings m_settings;
    SettingsWindow m_window;
    SettingsView *m_view = nullptr;
    // Declared after m_window, so it is destroyed before the window deletes the view it reads.
    std::unique_ptr<Form> m_form;
    std::vector<Config> m_connects;
    // Raised by eventFilter for each resize the window system sends; resizeByHand waits on it.
    int m_spontaneousResizes = 0;
};

// Which extra message, if any, a case brings up before its status is applied.
enum class Message { none, validation, keyring };

struct LayoutCase {
    std::string name;
    Status status;
    Message message;
};

class SettingsWindowLayoutCaseTest : public SettingsWindowLayoutTest, public ::testing::WithParamInterface<LayoutCase>
{
};

// Every status paired with every message: 5 × 3 = 15 cases, named by joining the two names, e.g.
// "connectedKeyringMessage", which Google Test uses as the case name.
std::vector<LayoutCase> layoutCases()
{
    // The same host, port, user and password as the fixture's m_config.
    const Config connectedTo{QStringLiteral("homeassistant.local"), 1883, QStringLiteral("murvale"), QStringLiteral("secret")};
    const std::pair<std::string, Status> statuses[] = {
        {"notConnected", Status::notConnected()},
        {"connecting", Status::connecting()},
        {"connected", Status::connected(connectedTo)},
        {"errorGeneric", Status::error(Error::generic)},
        {"errorNotAuthorized", Status::error(Error::notAuthorized)},
    };
    const std::pair<std::string, Message> messages[] = {{"NoMessage", Message::none}, {"ValidationMessages", Message::validation}, {"KeyringMessage", Message::keyring}};
    std::vector<LayoutCase> cases;
    for (const auto &[statusName, status] : statuses) {
        for (const auto &[messageName, message] : messages) {
            cases.push_back({statusName + messageName, status, message});
        }
    }
    return cases;
}

TEST_P(SettingsWindowLayoutCaseTest, EveryShownControlKeepsItsSizeInsideTheWindow)
{
    const LayoutCase &given = GetParam();
    // The message is brought up while the view is still at notConnected, as open() left it, and
    // the case's status is applied afterwards, so a message already shown must survive the change
    // of status.
    if (given.message == Message::validation) {
        showValidationMessages();
    } else if (given.message == Message::keyring) {
        showKeyringMessage();
    }
    setStatus(given.status);

    EXPECT_TRUE(everyWidgetFits(&m_window));
    EXPECT_LE(blankBelow(&m_window), bottomPadding()) << "the window is taller than what it shows";
    // An error status must show its connection message, not just leave room for it.
    if (given.status.kind() == Status::Case::error) {
        EXPECT_TRUE(m_form->connectionMessage->isVisible());
    }
}

// The lambda gives each instance the case's own name instead of its index.
INSTANTIATE_TEST_SUITE_P(StatusesAndMessages, SettingsWindowLayoutCaseTest, ::testing::ValuesIn(layoutCases()), [](const auto &info) { return info.param.name; });

// Calls `sample` at short intervals until the section's animation ends; false when it never ran.
bool sampleAnimation(const std::function<void()> &sample, const std::function<bool()> &running)
{
    QTimer timer;
    // Every 2 ms, so even a short animation is sampled many times.
    timer.setInterval(2);
    QObject::connect(&timer, &QTimer::timeout, sample);
    timer.start();
    // Waits up to 5 s for the animation to start; the timer's samples run while waitUntil
    // processes events.
    const bool started = waitUntil(running, 5000);
    // The timer stops when it goes out of scope, so no sample runs after the animation ends.
    waitUntil([&] { return !running(); });
    return started;
}

TEST_F(SettingsWindowLayoutTest, GrowsWithAMessageAndShrinksBackWhenItGoes)
{
    // The height of a fresh window at notConnected with no message, the reference for growing and
    // shrinking back.
    const int fresh = m_window.height();
    EXPECT_TRUE(everyWidgetFits(&m_window));

    setStatus(Status::error(Error::notAuthorized));
    EXPECT_GT(m_window.height(), fresh);
    EXPECT_TRUE(everyWidgetFits(&m_window));
    EXPECT_LE(blankBelow(&m_window), bottomPadding());

    setStatus(Status::notConnected());
    // Exactly equal: the window returns to its fitted height rather than keeping the message's
    // room.
    EXPECT_EQ(m_window.height(), fresh) << "the message went, and so did its room";

    showValidationMessages();
    EXPECT_GT(m_window.height(), fresh);
    EXPECT_TRUE(everyWidgetFits(&m_window));
    EXPECT_LE(blankBelow(&m_window), bottomPadding());

    // Both go at the next valid press, and the keyring's message comes.
    m_form->type(m_form->host, m_config.host);
    // Valid host and port, so the next press passes validation and only the keyring's failure is
    // left to report.
    m_form->type(m_form->port, QString::number(m_config.port));
    showKeyringMessage();
    EXPECT_EQ(shown(m_form->hostError), QString());
    EXPECT_TRUE(everyWidgetFits(&m_window));
    EXPECT_LE(blankBelow(&m_window), bottomPadding());
}

TEST_F(SettingsWindowLayoutTest, GrowingLowOnTheScreenMovesUpRatherThanPastItsEdge)
{
    const QRect available = m_window.screen()->availableGeometry();
    // QRect's bottom() is inclusive, hence the +1: with an available bottom of 1079 and a frame
    // 300 high, the window moves to y 780 and its frame spans 780 to 1079.
    m_window.move(m_window.x(), available.bottom() + 1 - m_window.frameGeometry().height());
    ASSERT_TRUE(waitUntil([&] { return m_window.frameGeometry().bottom() == available.bottom(); }));

    setStatus(Status::error(Error::notAuthorized));
    // The X server moves and resizes the window one after the other: both settle.
    EXPECT_TRUE(waitUntil([&] { return m_window.frameGeometry().bottom() <= available.bottom() && everyWidgetFits(&m_window); }))
        << m_window.frameGeometry() << " leaves " << available;
    EXPECT_TRUE(everyWidgetFits(&m_window));
}

TEST_F(SettingsWindowLayoutTest, ConnectingFoldsTheSectionAsAWholeAndTheWindowOnlyShrinks)
{
    const int expanded = m_window.height();
    // The host field's grandparent, the widget holding the form's rows, which the fold hides.
    QWidget *form = m_form->host->parentWidget()->parentWidget();
    int previous = expanded;
    bool everShrank = true;
    QString squeezed;
    const auto sample = [&] {
        // Once any sample sees the window taller than the sample before, everShrank stays false.
        everShrank = everShrank && m_window.height() <= previous;
        previous = m_window.height();
        if (!form->isVisible()) {
            return;
        }
        // What the form needs at its current width, through heightForWidth when its rows wrap.
        const int needed = form->hasHeightForWidth() ? form->heightForWidth(form->width()) : form->sizeHint().height();
        // Only the first squeeze is recorded, so the failure message shows where the fold first
        // went wrong.
        if (form->height() < needed && squeezed.isEmpty()) {
            squeezed = QStringLiteral("the form is %1 high, its rows need %2").arg(form->height()).arg(needed);
        }
    };
    // setAppState directly rather than setStatus, because setStatus would settle, waiting out the
    // animation before any sample is taken.
    m_view->setAppState(AppState(m_config, Status::connected(m_config)));
    EXPECT_TRUE(sampleAnimation(sample, [&] { return animating(); })) << "the section folds with an animation";
    settle();

    EXPECT_TRUE(everShrank) << "folding never grows the window";
    EXPECT_TRUE(squeezed.isEmpty()) << squeezed.toStdString();
    EXPECT_LT(m_window.height(), expanded);
    EXPECT_TRUE(m_form->disconnect->isVisible());
    EXPECT_TRUE(everyWidgetFits(&m_window));
    EXPECT_LE(blankBelow(&m_window), bottomPadding()) << "no blank area once connected";

    setStatus(Status::notConnected());
    // Unfolding brings back exactly the height before connecting.
    EXPECT_EQ(m_window.height(), expanded);
    EXPECT_TRUE(everyWidgetFits(&m_window));
}

TEST_F(SettingsWindowLayoutTest, ASizeChosenByHandStaysWhereItIsLargeEnough)
{
    const int fresh = m_window.height();
    const int width = m_window.width();

    // 150 beyond the fitted height is enough room for the notAuthorized message at this width.
    resizeByHand(width, fresh + 150);
    EXPECT_EQ(m_window.height(), fresh + 150);
    setStatus(Status::error(Error::notAuthorized));
    EXPECT_EQ(m_window.height(), fresh + 150) << "room enough for the message";
    EXPECT_TRUE(everyWidgetFits(&m_window));
    setStatus(Status::notConnected());
    EXPECT_EQ(m_window.height(), fresh + 150);

    // Too little for the message: the window grows for it, and goes back to the chosen height.
    resizeByHand(width, fresh + 2);
    EXPECT_EQ(m_window.height(), fresh + 2);
    setStatus(Status::error(Error::notAuthorized));
    EXPECT_GT(m_window.height(), fresh + 2);
    EXPECT_TRUE(everyWidgetFits(&m_window));
    EXPECT_LE(blankBelow(&m_window), bottomPadding());
    setStatus(Status::notConnected());
    EXPECT_EQ(m_window.height(), fresh + 2);

    // Made smaller than its content, it takes the content's height again.
    setStatus(Status::error(Error::notAuthorized));
    // A height of 50 is below the content at any width; doubling the width leaves fewer wrapped
    // lines, so the fitted height found here is the smallest of the test.
    resizeByHand(2 * width, 50);
    const int wideFit = m_window.height();
    EXPECT_GT(wideFit, 50);
    // The X server's height must match Qt's, so the grown size has reached the server and is not
    // only Qt's idea of the window.
    EXPECT_EQ(serverHeight(), wideFit);
    EXPECT_TRUE(everyWidgetFits(&m_window));
    EXPECT_LE(blankBelow(&m_window), bottomPadding());

    // Narrowed, the message wraps to more lines and the window grows for them.
    resizeByHand(width, wideFit);
    EXPECT_GT(m_window.height(), wideFit);
    EXPECT_EQ(serverHeight(), m_window.height());
    EXPECT_TRUE(everyWidgetFits(&m_window));
    EXPECT_LE(blankBelow(&m_window), bottomPadding());
}

// The window on a real service that keeps trying a broker which accepts the connection and never
// answers: from the first failure on, the layout stays as it is from one attempt to the next.
TEST(SettingsWindowRetryTest, HoldsStillWhileTheServiceTriesAgain)
{
    QSettings().remove(QStringLiteral("mqttConfig"));
    TestSupport::FakeBroker silent;
    // No return code: the broker accepts the connection but never answers it, so each attempt ends
    // at the connect timeout.
    silent.setConnackReturnCode(std::nullopt);
    BrokerSettings settings;
    // A one-second timeout keeps each attempt short, so five attempts fit in the wait below.
    MQTTService service(settings.config(), {.connectTimeout = std::chrono::seconds(1)});
    SettingsWindow window;
    auto *view = new SettingsView(
        [&service](Config config) -> QCoro::Task<> { co_await service.connect(config); }, [&service]() -> QCoro::Task<> { co_await service.disconnect(); },
        &settings, false);
    window.setContent(view);
    // Rebuilds the view's state from the stored config, the service's status and its next attempt
    // time, as status and retry timing each change.
    const auto update = [&] { view->setAppState(AppState(settings.config(), service.status(), service.nextAttemptTime())); };
    QObject::connect(&service, &MQTTService::statusChanged, view, update);
    QObject::connect(&service, &MQTTService::nextAttemptTimeChanged, view, update);
    update();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const Form form(*view);
    form.type(form.host, QStringLiteral("127.0.0.1"));
    form.type(form.port, QString::number(silent.port()));
    QTest::keyClick(form.host, Qt::Key_Return);
    // Up to 30 s for the first attempt to fail and the service to set a time for the next.
    ASSERT_TRUE(waitUntil([&] { return service.nextAttemptTime().isValid(); }, 30000)) << "the first attempt failed and another is due";
    // Lets the layout of the first failure settle before its geometry becomes the baseline.
    QTest::qWait(300);

    const QRect geometry = window.geometry();
    const QPoint connect = form.connect->mapTo(&window, QPoint(0, 0));
    QStringList changes;
    int samples = 0;
    // The checks go from the whole window down to single controls, and each sample records at most
    // one change, the first that applies, labelled with the attempt count and status.
    const auto sample = [&] {
        ++samples;
        const QString when = QStringLiteral("attempt %1, %2: ").arg(silent.connectionCount()).arg(service.status().description());
        if (window.geometry() != geometry) {
            changes << when + QStringLiteral("the window moved or resized");
        } else if (form.connect->mapTo(&window, QPoint(0, 0)) != connect) {
            changes << when + QStringLiteral("Connect moved");
        } else if (!form.disconnect->isVisible()) {
            changes << when + QStringLiteral("no Disconnect");
        } else if (shown(form.connectionMessage).isEmpty()) {
            changes << when + QStringLiteral("no message");
        }
    };
    QTimer sampler;
    sampler.setInterval(20);
    QObject::connect(&sampler, &QTimer::timeout, sample);
    sampler.start();
    const auto failed = [&] { return service.status().kind() == Status::Case::error && service.nextAttemptTime().isValid(); };
    // Up to 60 s for at least five connections while the service sits in the error state awaiting
    // its next attempt.
    EXPECT_TRUE(waitUntil([&] { return silent.connectionCount() >= 5 && failed(); }, 60000)) << silent.connectionCount() << " attempts";
    sampler.stop();
    // A last sample after the final attempt, which the stopped timer might have missed.
    sample();

    // Google Test evaluates the streamed message only when the check fails, so changes.first() is
    // reached only when changes holds at least one entry.
    EXPECT_TRUE(changes.isEmpty()) << changes.first().toStdString() << " (" << changes.size() << " of " << samples << " samples)";
    // The first three space-separated words of the message.
    EXPECT_EQ(shown(form.connectionMessage).section(u' ', 0, 2), QStringLiteral("Failed to connect.")) << shown(form.connectionMessage).toStdString();
    EXPECT_FALSE(shown(form.connectionMessage).contains(QStringLiteral("try again"))) << "the program does that itself";
    // Disconnecting stops the retries, so Disconnect has nothing left to do and goes.
    QCoro::waitFor(service.disconnect());
    EXPECT_FALSE(form.disconnect->isVisible()) << "nothing left to stop";
}

} // namespace
