#pragma once

#include <QCheckBox>

#include <memory>

namespace spdlog {
class logger;
}

// The "Launch at login" switch: every change of its state, by the user or by its owner,
// registers or unregisters the program's login item. It shows the login item as it is: it reads
// the item again whenever its window is shown or comes forward (the entry may have been removed
// by other means), and after a failed change, which `failure` then explains. Neither the state it
// starts with nor a reading changes anything.
class LaunchAtLoginToggle : public QCheckBox
{
    Q_OBJECT
    Q_PROPERTY(bool isOn READ isOn WRITE setOn NOTIFY isOnChanged)
    Q_PROPERTY(QString failure READ failure NOTIFY failureChanged)

public:
    explicit LaunchAtLoginToggle(bool isOn, QWidget *parent = nullptr);
    ~LaunchAtLoginToggle() override;

    bool isOn() const { return isChecked(); }
    void setOn(bool on) { setChecked(on); }

    // Why the last change failed, for the user; empty after a change that worked.
    QString failure() const { return m_failure; }

public Q_SLOTS:
    // Shows whether the login item is enabled now, registering or unregistering nothing.
    void showItemState();

Q_SIGNALS:
    void isOnChanged(bool isOn);
    void failureChanged(const QString &failure);

protected:
    bool event(QEvent *event) override;

private:
    // A failure is logged and explained, and the switch goes back to the item's real state.
    void updateLoginItem(bool on);
    void setFailure(const QString &failure);

    const std::shared_ptr<spdlog::logger> m_logger;
    QString m_failure;
    bool m_showingItemState = false;
};
