#pragma once

#include <QString>

#include <stdexcept>

namespace Platform {

// Register or unregister failed; what() says which file and why.
class LoginItemError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Starting a program at login: its XDG autostart entry, $XDG_CONFIG_HOME/autostart/<app id>.desktop.
// The entry counts as enabled when the file is there and not marked Hidden=true.
class LoginItem
{
public:
    // The entry that starts `program`; by default the program that is running.
    explicit LoginItem(QString program = {});

    QString entryPath() const;
    bool isEnabled() const;

    // Writes the entry in one step (no half-written file is ever seen); throws LoginItemError.
    void registerItem() const;
    // Removes the entry; nothing to remove is no failure. Throws LoginItemError.
    void unregisterItem() const;

    // The Exec= value that runs `program` without arguments, quoted so that any path works.
    static QString execValue(const QString &program);

private:
    QString m_program;
};

} // namespace Platform
