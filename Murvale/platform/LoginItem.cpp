#include "LoginItem.h"

#include "ApplicationId.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <glib.h>

#include <memory>

namespace Platform {

namespace {

constexpr const char *group = "Desktop Entry";

struct KeyFileRelease {
    void operator()(GKeyFile *file) const { g_key_file_free(file); }
};
using KeyFile = std::unique_ptr<GKeyFile, KeyFileRelease>;

std::string utf8(const QString &text)
{
    return text.toStdString();
}

[[noreturn]] void fail(const QString &message)
{
    throw LoginItemError(utf8(message));
}

} // namespace

LoginItem::LoginItem(QString program)
    : m_program(program.isEmpty() ? QCoreApplication::applicationFilePath() : std::move(program))
{
}

QString LoginItem::entryPath() const
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart/") + applicationId()
        + QStringLiteral(".desktop");
}

bool LoginItem::isEnabled() const
{
    const QString path = entryPath();
    if (!QFileInfo(path).isFile()) {
        return false;
    }
    KeyFile file(g_key_file_new());
    if (!g_key_file_load_from_file(file.get(), QFile::encodeName(path).constData(), G_KEY_FILE_NONE, nullptr)) {
        // Desktops skip an entry they cannot read.
        return false;
    }
    // A missing or malformed key leaves the entry visible.
    return !g_key_file_get_boolean(file.get(), group, "Hidden", nullptr);
}

QString LoginItem::execValue(const QString &program)
{
    // Inside double quotes the Desktop Entry rules escape ", `, $ and \ with a backslash;
    // % starts a field code everywhere and is doubled.
    QString quoted;
    quoted.reserve(program.size() + 8);
    quoted += u'"';
    for (const QChar c : program) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') {
            quoted += u'\\';
        } else if (c == u'%') {
            quoted += u'%';
        }
        quoted += c;
    }
    quoted += u'"';
    return quoted;
}

void LoginItem::registerItem() const
{
    const QString path = entryPath();
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)) {
        fail(QStringLiteral("Cannot create the folder %1").arg(folder));
    }

    KeyFile file(g_key_file_new());
    g_key_file_set_string(file.get(), group, "Type", "Application");
    g_key_file_set_string(file.get(), group, "Name", utf8(QCoreApplication::applicationName()).c_str());
    // What the desktop's list of startup programs shows beside the name.
    g_key_file_set_string(file.get(), group, "Comment", "Makes this computer a device of Home Assistant through an MQTT broker");
    g_key_file_set_string(file.get(), group, "Icon", utf8(applicationId()).c_str());
    // set_string applies the key file's own escapes (\\, \n, \t, \r) over the quoting.
    g_key_file_set_string(file.get(), group, "Exec", utf8(execValue(m_program)).c_str());
    g_key_file_set_boolean(file.get(), group, "Terminal", FALSE);
    // A tray program shows no window at login: no busy cursor waiting for one.
    g_key_file_set_boolean(file.get(), group, "StartupNotify", FALSE);
    gsize length = 0;
    std::unique_ptr<gchar, decltype(&g_free)> data(g_key_file_to_data(file.get(), &length, nullptr), &g_free);

    QSaveFile entry(path);
    if (!entry.open(QIODevice::WriteOnly) || entry.write(data.get(), qint64(length)) != qint64(length) || !entry.commit()) {
        fail(QStringLiteral("Cannot write %1: %2").arg(path, entry.errorString()));
    }
}

void LoginItem::unregisterItem() const
{
    const QString path = entryPath();
    QFile entry(path);
    if (!QFileInfo(path).exists() && !QFileInfo(path).isSymLink()) {
        return;
    }
    if (!entry.remove()) {
        fail(QStringLiteral("Cannot remove %1: %2").arg(path, entry.errorString()));
    }
}

} // namespace Platform
