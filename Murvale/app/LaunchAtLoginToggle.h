#pragma once

#include <QCheckBox>

#include <memory>

namespace spdlog {
class logger;
}

// The "Launch at login" switch: every change of its state, by the user or by its owner,
// registers or unregisters the program's login item. The state it starts with changes nothing.
class LaunchAtLoginToggle : public QCheckBox
{
    Q_OBJECT
    Q_PROPERTY(bool isOn READ isOn WRITE setOn NOTIFY isOnChanged)

public:
    explicit LaunchAtLoginToggle(bool isOn, QWidget *parent = nullptr);
    ~LaunchAtLoginToggle() override;

    bool isOn() const { return isChecked(); }
    void setOn(bool on) { setChecked(on); }

Q_SIGNALS:
    void isOnChanged(bool isOn);

private:
    // A failure is logged; the switch stays where it was put.
    void updateLoginItem(bool on);

    const std::shared_ptr<spdlog::logger> m_logger;
};
