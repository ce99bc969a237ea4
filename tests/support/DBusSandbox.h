#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace TestSupport {

// A private session bus and a private stand-in for the system bus. TestMain starts one before
// Qt opens any bus and points DBUS_SESSION_BUS_ADDRESS and DBUS_SYSTEM_BUS_ADDRESS at it, so no
// test can reach the machine's real buses. Neither bus starts a service on demand: what a test
// talks to is what it started itself, whatever the machine has installed.
class DBusSandbox
{
public:
    DBusSandbox();
    ~DBusSandbox();

    QString sessionAddress() const { return m_sessionAddress; }
    QString systemAddress() const { return m_systemAddress; }

private:
    // Holds the buses' configuration.
    QTemporaryDir m_configDir;

    QString m_sessionAddress;
    QString m_systemAddress;
    qint64 m_sessionPid = 0;
    qint64 m_systemPid = 0;
};

// A session bus of its own on which no service can be started, for a program that should meet
// a desktop without, say, any Secret Service. Ends with the object.
class BareSessionBus
{
public:
    BareSessionBus();
    ~BareSessionBus();

    QString address() const { return m_address; }

private:
    QTemporaryDir m_dir;
    QString m_address;
    qint64 m_pid = 0;
};

// A session bus of its own on which one service can be started: `name`, by running the command
// line `command`, given up to two minutes to take its name. For a program that
// should meet a service that must first be started. Ends with the object.
class StartingSessionBus
{
public:
    StartingSessionBus(const QString &name, const QString &command);
    ~StartingSessionBus();

    QString address() const { return m_address; }

private:
    QTemporaryDir m_dir;
    QString m_address;
    qint64 m_pid = 0;
};

// A python3-dbusmock service on one of the sandbox buses; ends with the object. Every method
// call it serves is recorded in log(). Tests drive the mock's own control interface
// (org.freedesktop.DBus.Mock: AddSession, SetProperty, EmitSignal, ...) with QtDBus directly,
// since the test process is on the same sandbox buses.
class DBusMock
{
public:
    enum class Bus { session, system };

    // A template ("logind", "gnome_screensaver", "iio-sensors-proxy", ...), which owns `busName`;
    // `parameters` is the template's JSON parameter dictionary, or empty.
    static std::unique_ptr<DBusMock> fromTemplate(const QString &templateName, const QString &busName, Bus bus, const QString &parameters = {});
    // A plain mock object: bus name, object path and main interface.
    static std::unique_ptr<DBusMock> plain(const QString &busName, const QString &path, const QString &interface, Bus bus);

    ~DBusMock();

    QString log() const;
    // Waits (a generous bound, for slow machines) until log() holds `text` at least `count` times.
    bool waitForLog(const QString &text, int count = 1) const;

private:
    DBusMock(Bus bus, const QStringList &arguments, const QString &busName);

    QTemporaryDir m_dir;
    QProcess m_process;
    Bus m_bus;
    QString m_busName;
};

// Runs the Qt event loop until `condition` holds or a generous bound passes; returns the condition.
bool waitUntil(const std::function<bool()> &condition, int timeoutMs = 30000);

} // namespace TestSupport
