#pragma once

#include "MQTTService.h"

#include <QColor>
#include <QDateTime>
#include <QIcon>
#include <QString>
#include <QWidget>

// Shows a connection status as a coloured symbol, a lower-case word, or the symbol followed by
// the word. Also the source of the status icons for the tray and the menu.
class StatusView : public QWidget
{
    Q_OBJECT

public:
    enum class Configuration {
        labelOnly,
        iconOnly,
        labelAndIcon,
    };
    Q_ENUM(Configuration)

    // How one status looks; the payloads of `error` and `connected` play no part.
    struct Appearance {
        QString symbolName;
        QColor color;
        QString label;
    };
    static Appearance statusAppearance(const MQTTService::Status &status);

    // The coloured symbol of `status`, drawn at whatever size it is asked for; its colour made
    // readable on `background` when that is known (a tray's panel is not).
    static QIcon icon(const MQTTService::Status &status, const QColor &background = QColor());

    // What the user is told about a failed connection, in the menu and in the settings.
    static QString errorText(MQTTService::Error error);
    // What the user is told while the service tries again by itself, next at `nextAttempt` (invalid:
    // now): after the user's own Connect failed (`connectFailed`), or after a lost connection or a
    // failed connect at start. It never asks the user to try again, as the program is about to.
    static QString retryText(const QDateTime &nextAttempt, bool connectFailed = false);

    StatusView(const MQTTService::Status &status, Configuration configuration, QWidget *parent = nullptr);

    MQTTService::Status status() const { return m_status; }
    void setStatus(const MQTTService::Status &status);
    Configuration configuration() const { return m_configuration; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // The symbol's side: the text's line height, and never smaller than a small icon.
    int symbolSize() const;
    int spacing() const;
    bool showsSymbol() const { return m_configuration != Configuration::labelOnly; }
    bool showsLabel() const { return m_configuration != Configuration::iconOnly; }

    MQTTService::Status m_status;
    Configuration m_configuration;
};
