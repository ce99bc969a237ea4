/*
 * Provides the desktop side of a tray for tests: VirtualDisplay starts Xvfb and hands out an
 * environment pointing at it, StatusNotifierHost puts a mock StatusNotifierWatcher on the session
 * bus and reads a registered item's icon and dbusmenu over D-Bus, and XEmbedTray acts as the X11
 * tray manager on a VirtualDisplay. XEmbedTray takes the display by reference, so the display must
 * exist before it and outlive it. The D-Bus readers make blocking calls and demarshal replies by
 * hand. Errors are reported as std::runtime_error.
 */
#include "TrayHost.h"

#include "MockControl.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QRegularExpression>
#include <QtEndian>

#include <xcb/xcb.h>

#include <cstdlib>

#include <stdexcept>
#include <fcntl.h>
#include <unistd.h>

namespace TestSupport {

namespace {

// Serves both as the watcher's bus name and as its interface name when the mock is created and
// filled.
const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString watcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString itemPath = QStringLiteral("/StatusNotifierItem");
const QString itemInterface = QStringLiteral("org.kde.StatusNotifierItem");
const QString menuInterface = QStringLiteral("com.canonical.dbusmenu");

// Reads one property with a blocking Properties.Get on the session bus. The single reply argument
// is a variant, unwrapped here, so compound values come back as a QDBusArgument for the caller to
// demarshal. A D-Bus error becomes a runtime_error naming the property.
QVariant property(const QString &service, const QString &path, const QString &interface, const QString &name)
{
    QDBusMessage get = QDBusMessage::createMethodCall(service, path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get.setArguments({interface, name});
    const QDBusMessage reply = QDBusConnection::sessionBus().call(get);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        throw std::runtime_error("reading " + name.toStdString() + ": " + reply.errorMessage().toStdString());
    }
    return reply.arguments().value(0).value<QDBusVariant>().variant();
}

// Demarshals one dbusmenu node: a structure of id, property map and an array of variant-wrapped
// children. The children must still be read through to the array's end so that endArray and
// endStructure leave the argument where it should be, but they are discarded. An absent enabled or
// visible stays true, matching MenuEntry's defaults.
StatusNotifierHost::MenuEntry readEntry(const QDBusArgument &argument)
{
    StatusNotifierHost::MenuEntry entry;
    QVariantMap properties;
    argument.beginStructure();
    argument >> entry.id >> properties;
    // The children, which these tests do not descend into.
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
    }
    argument.endArray();
    argument.endStructure();

    entry.label = properties.value(QStringLiteral("label")).toString();
    entry.enabled = properties.value(QStringLiteral("enabled"), true).toBool();
    entry.visible = properties.value(QStringLiteral("visible"), true).toBool();
    entry.type = properties.value(QStringLiteral("type")).toString();
    // Either pixel data or a theme icon name counts; the values themselves are not checked.
    entry.hasIcon = properties.contains(QStringLiteral("icon-data")) || properties.contains(QStringLiteral("icon-name"));
    // An array of string arrays, one per key combination, e.g. [["Control","q"]] appends one list
    // of two keys.
    if (properties.contains(QStringLiteral("shortcut"))) {
        const QDBusArgument shortcut = properties.value(QStringLiteral("shortcut")).value<QDBusArgument>();
        shortcut.beginArray();
        while (!shortcut.atEnd()) {
            QStringList keys;
            shortcut >> keys;
            entry.shortcut << keys;
        }
        shortcut.endArray();
    }
    return entry;
}

} // namespace

VirtualDisplay::VirtualDisplay()
{
    // Xvfb picks a free display number and writes it to the descriptor given, which it inherits;
    // the read end stays with us.
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) {
        throw std::runtime_error("no pipe for Xvfb");
    }
    ::fcntl(pipeEnds[0], F_SETFD, FD_CLOEXEC);
    // -noreset: the server resets whenever its last client leaves, and drops a client that is
    // connecting just then; a test's probes (xwininfo) come and go while the program connects.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // start() does not wait. The blocking read below is what waits for Xvfb.
    m_process.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QString::number(pipeEnds[1]), QStringLiteral("-screen"), QStringLiteral("0"),
                                             QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-noreset")});
    ::close(pipeEnds[1]);
    // Reads byte by byte up to the newline Xvfb writes after the number, e.g. "99\n" gives ":99".
    QByteArray number;
    char c = 0;
    while (::read(pipeEnds[0], &c, 1) == 1 && c != '\n') {
        number.append(c);
    }
    ::close(pipeEnds[0]);
    // Empty when the pipe hit end of file or failed before any digit, e.g. when Xvfb could not run
    // or exited at once. The write end is closed in this process, so EOF does come.
    if (number.isEmpty()) {
        throw std::runtime_error("Xvfb did not start");
    }
    m_name = u':' + QString::fromLatin1(number);
}

QProcessEnvironment VirtualDisplay::environment() const
{
    // Everything else this process has passes through unchanged; only DISPLAY and the platform
    // plugin are overridden.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), m_name);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    return environment;
}

VirtualDisplay::~VirtualDisplay()
{
    // SIGTERM first with up to 10 s to exit, then SIGKILL and another wait with QProcess's default
    // bound.
    m_process.terminate();
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished();
    }
}

// Creates the mock watcher, then gives it the properties and the two registration methods that
// items call.
StatusNotifierHost::StatusNotifierHost()
    : m_watcher(DBusMock::plain(watcherService, watcherPath, watcherService, DBusMock::Bus::session))
{
    const QDBusConnection bus = QDBusConnection::sessionBus();
    // Qt reads these through introspection before it registers an item.
    callMock(bus, watcherService, watcherPath, QStringLiteral("AddProperties"),
             {watcherService, QVariantMap{{QStringLiteral("IsStatusNotifierHostRegistered"), true},
                                          {QStringLiteral("ProtocolVersion"), 0},
                                          {QStringLiteral("RegisteredStatusNotifierItems"), QStringList()}}});
    // Each takes one string and returns nothing. With no code body, a call is only recorded in the
    // mock's log, which waitForItem then searches.
    for (const QString &method : {QStringLiteral("RegisterStatusNotifierItem"), QStringLiteral("RegisterStatusNotifierHost")}) {
        callMock(bus, watcherService, watcherPath, QStringLiteral("AddMethod"), {watcherService, method, QStringLiteral("s"), QString(), QString()});
    }
}

StatusNotifierHost::~StatusNotifierHost() = default;

// Each evaluation of the predicate rescans the whole log, counting RegisterStatusNotifierItem
// calls and keeping the last quoted argument. For example, with count 2 and two registrations
// logged, the second one's argument is returned. The result is empty if the count is not reached
// within timeoutMs.
QString StatusNotifierHost::waitForItem(int count, int timeoutMs)
{
    static const QRegularExpression registration(QStringLiteral(R"re(RegisterStatusNotifierItem "([^"]+)")re"));
    QString item;
    const bool registered = waitUntil([&] {
        int seen = 0;
        for (auto match = registration.globalMatch(m_watcher->log()); match.hasNext();) {
            item = match.next().captured(1);
            ++seen;
        }
        return seen >= count;
    }, timeoutMs);
    return registered ? item : QString();
}

// IconPixmap is an array of (width, height, bytes) structures, one per size. A size is converted
// only when it is wider than the best so far and has exactly four bytes per pixel, so the widest
// well-formed one wins. A null image is returned if none qualifies.
QImage StatusNotifierHost::icon(const QString &item)
{
    const QDBusArgument pixmaps = property(item, itemPath, itemInterface, QStringLiteral("IconPixmap")).value<QDBusArgument>();
    QImage largest;
    pixmaps.beginArray();
    while (!pixmaps.atEnd()) {
        int width = 0;
        int height = 0;
        QByteArray bytes;
        pixmaps.beginStructure();
        pixmaps >> width >> height >> bytes;
        pixmaps.endStructure();
        // For example, a 22x22 entry must carry exactly 1936 bytes.
        if (width > largest.width() && bytes.size() == width * height * 4) {
            QImage image(width, height, QImage::Format_ARGB32);
            // Network byte order: A, R, G, B.
            const auto *pixels = reinterpret_cast<const quint32 *>(bytes.constData());
            for (int i = 0; i < width * height; ++i) {
                // Turns each A,R,G,B word into the host-order 0xAARRGGBB value that Format_ARGB32
                // stores.
                reinterpret_cast<quint32 *>(image.bits())[i] = qFromBigEndian(pixels[i]);
            }
            largest = image;
        }
    }
    pixmaps.endArray();
    return largest;
}

// The Menu property is an object path. dbusmenu calls go to the item's bus name at that path.
QString StatusNotifierHost::menuPath(const QString &item)
{
    return property(item, itemPath, itemInterface, QStringLiteral("Menu")).value<QDBusObjectPath>().path();
}

// Calls GetLayout on the root (0) with depth -1 and no property filter. The reply is (revision,
// layout), hence argument 1. The root's id and properties are read and dropped. Each child is a
// variant holding a node that readEntry decodes while skipping its own children, so only the top
// level is returned.
QList<StatusNotifierHost::MenuEntry> StatusNotifierHost::menu(const QString &item)
{
    QDBusMessage call = QDBusMessage::createMethodCall(item, menuPath(item), menuInterface, QStringLiteral("GetLayout"));
    call.setArguments({0, -1, QStringList()});
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        throw std::runtime_error("GetLayout: " + reply.errorMessage().toStdString());
    }
    QList<MenuEntry> entries;
    const QDBusArgument layout = reply.arguments().value(1).value<QDBusArgument>();
    int rootId = 0;
    QVariantMap rootProperties;
    layout.beginStructure();
    layout >> rootId >> rootProperties;
    layout.beginArray();
    while (!layout.atEnd()) {
        QDBusVariant child;
        layout >> child;
        entries << readEntry(child.variant().value<QDBusArgument>());
    }
    layout.endArray();
    layout.endStructure();
    return entries;
}

// Fetches the layout afresh on every call and skips hidden entries; the first visible match in
// top-level order wins. Throws when nothing matches.
StatusNotifierHost::MenuEntry StatusNotifierHost::entry(const QString &item, const QString &label)
{
    for (const MenuEntry &entry : menu(item)) {
        if (entry.visible && entry.label == label) {
            return entry;
        }
    }
    throw std::runtime_error("no menu entry " + label.toStdString());
}

void StatusNotifierHost::click(const QString &item, int id)
{
    // Event takes id, event type, a variant of data (0 here) and an unsigned 32-bit timestamp. The
    // call blocks, but its reply, error or not, is ignored.
    QDBusMessage call = QDBusMessage::createMethodCall(item, menuPath(item), menuInterface, QStringLiteral("Event"));
    call.setArguments({id, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u});
    QDBusConnection::sessionBus().call(call);
}

// The header only forward-declares this, so xcb's types stay in this file. opcode is the interned
// _NET_SYSTEM_TRAY_OPCODE atom that waitForDock compares incoming messages against.
struct XEmbedTray::Connection {
    xcb_connection_t *connection = nullptr;
    xcb_window_t window = 0;
    xcb_atom_t opcode = 0;

    // Interns the name, creating it if new since only_if_exists is 0, and waits for the reply. xcb
    // allocates the reply with malloc, hence std::free. A failed request yields XCB_ATOM_NONE.
    xcb_atom_t atom(const QByteArray &name) const
    {
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
            xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, name.size(), name.constData()), nullptr), &std::free);
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }
};

XEmbedTray::XEmbedTray(const VirtualDisplay &display)
    : m_x(std::make_unique<Connection>())
{
    int screenNumber = 0;
    // screenNumber receives the screen named in the display name, e.g. 0 for ":99".
    m_x->connection = xcb_connect(display.name().toLatin1().constData(), &screenNumber);
    if (xcb_connection_has_error(m_x->connection)) {
        xcb_disconnect(m_x->connection);
        throw std::runtime_error("no connection to the X server");
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_x->connection));
    // Steps to that screen's entry, since both the root window and the selection name are per
    // screen.
    for (int i = 0; i < screenNumber; ++i) {
        xcb_screen_next(&screens);
    }
    const xcb_window_t root = screens.data->root;
    m_x->window = xcb_generate_id(m_x->connection);
    // A 1x1 window that is never mapped; it exists to own the selection and to receive the icons'
    // client messages.
    xcb_create_window(m_x->connection, XCB_COPY_FROM_PARENT, m_x->window, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screens.data->root_visual, 0,
                      nullptr);
    // For example, screen 0 gives _NET_SYSTEM_TRAY_S0.
    const xcb_atom_t selection = m_x->atom("_NET_SYSTEM_TRAY_S" + QByteArray::number(screenNumber));
    m_x->opcode = m_x->atom("_NET_SYSTEM_TRAY_OPCODE");
    xcb_set_selection_owner(m_x->connection, m_x->window, selection, XCB_CURRENT_TIME);

    // The announcement that programs waiting for a tray listen for.
    xcb_client_message_event_t manager{};
    manager.response_type = XCB_CLIENT_MESSAGE;
    manager.format = 32;
    manager.window = root;
    manager.type = m_x->atom("MANAGER");
    // MANAGER data: timestamp, the selection taken, and its new owner. It goes to the root with
    // the StructureNotify mask, so clients selecting that on the root receive it.
    manager.data.data32[0] = XCB_CURRENT_TIME;
    manager.data.data32[1] = selection;
    manager.data.data32[2] = m_x->window;
    xcb_send_event(m_x->connection, 0, root, XCB_EVENT_MASK_STRUCTURE_NOTIFY, reinterpret_cast<const char *>(&manager));
    // Sends the queued announcement now; otherwise it would sit in xcb's buffer until some later
    // round trip.
    xcb_flush(m_x->connection);
}

XEmbedTray::~XEmbedTray()
{
    // The server destroys the client's window on disconnect, and with it the selection ownership.
    xcb_disconnect(m_x->connection);
}

// Each evaluation drains every pending event without blocking. A client message is a dock request
// when its type is the opcode atom and data32[1] is 0. m_docked is only ever set, never cleared,
// so a request seen in one drain is not lost in later ones.
bool XEmbedTray::waitForDock()
{
    constexpr uint32_t requestDock = 0;
    return waitUntil([&] {
        while (xcb_generic_event_t *event = xcb_poll_for_event(m_x->connection)) {
            // The high bit marks events delivered through SendEvent, which is how icons send their
            // requests; masking it lets those count.
            if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                const auto *message = reinterpret_cast<const xcb_client_message_event_t *>(event);
                m_docked = m_docked || (message->type == m_x->opcode && message->data.data32[1] == requestDock);
            }
            // Each event from xcb_poll_for_event is malloc'd by xcb and must be freed here.
            std::free(event);
        }
        return m_docked;
    });
}

} // namespace TestSupport
