#include "TrayHost.h"

#include "MockControl.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QRegularExpression>
#include <QtEndian>

#include <stdexcept>
#include <fcntl.h>
#include <unistd.h>

namespace TestSupport {

namespace {

const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString watcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString itemPath = QStringLiteral("/StatusNotifierItem");
const QString itemInterface = QStringLiteral("org.kde.StatusNotifierItem");
const QString menuInterface = QStringLiteral("com.canonical.dbusmenu");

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
    entry.hasIcon = properties.contains(QStringLiteral("icon-data")) || properties.contains(QStringLiteral("icon-name"));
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
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QString::number(pipeEnds[1]), QStringLiteral("-screen"), QStringLiteral("0"),
                                             QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    ::close(pipeEnds[1]);
    QByteArray number;
    char c = 0;
    while (::read(pipeEnds[0], &c, 1) == 1 && c != '\n') {
        number.append(c);
    }
    ::close(pipeEnds[0]);
    if (number.isEmpty()) {
        throw std::runtime_error("Xvfb did not start");
    }
    m_name = u':' + QString::fromLatin1(number);
}

QProcessEnvironment VirtualDisplay::environment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), m_name);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    return environment;
}

VirtualDisplay::~VirtualDisplay()
{
    m_process.terminate();
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished();
    }
}

StatusNotifierHost::StatusNotifierHost()
    : m_watcher(DBusMock::plain(watcherService, watcherPath, watcherService, DBusMock::Bus::session))
{
    const QDBusConnection bus = QDBusConnection::sessionBus();
    // Qt reads these through introspection before it registers an item.
    callMock(bus, watcherService, watcherPath, QStringLiteral("AddProperties"),
             {watcherService, QVariantMap{{QStringLiteral("IsStatusNotifierHostRegistered"), true},
                                          {QStringLiteral("ProtocolVersion"), 0},
                                          {QStringLiteral("RegisteredStatusNotifierItems"), QStringList()}}});
    for (const QString &method : {QStringLiteral("RegisterStatusNotifierItem"), QStringLiteral("RegisterStatusNotifierHost")}) {
        callMock(bus, watcherService, watcherPath, QStringLiteral("AddMethod"), {watcherService, method, QStringLiteral("s"), QString(), QString()});
    }
}

StatusNotifierHost::~StatusNotifierHost() = default;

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
        if (width > largest.width() && bytes.size() == width * height * 4) {
            QImage image(width, height, QImage::Format_ARGB32);
            // Network byte order: A, R, G, B.
            const auto *pixels = reinterpret_cast<const quint32 *>(bytes.constData());
            for (int i = 0; i < width * height; ++i) {
                reinterpret_cast<quint32 *>(image.bits())[i] = qFromBigEndian(pixels[i]);
            }
            largest = image;
        }
    }
    pixmaps.endArray();
    return largest;
}

QString StatusNotifierHost::menuPath(const QString &item)
{
    return property(item, itemPath, itemInterface, QStringLiteral("Menu")).value<QDBusObjectPath>().path();
}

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
    QDBusMessage call = QDBusMessage::createMethodCall(item, menuPath(item), menuInterface, QStringLiteral("Event"));
    call.setArguments({id, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u});
    QDBusConnection::sessionBus().call(call);
}

} // namespace TestSupport
