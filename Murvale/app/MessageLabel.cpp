#include "MessageLabel.h"

#include "StatusView.h"

MessageLabel::MessageLabel(QWidget *parent)
    : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse);

    // Only the text colour and the size are our own: the rest follows the desktop's palette and
    // font, also when they change.
    const QColor red = StatusView::statusAppearance(MQTTService::Status::error(MQTTService::Error::generic)).color;
    QPalette messagePalette;
    messagePalette.setColor(QPalette::WindowText, red);
    messagePalette.setColor(QPalette::Text, red);
    setPalette(messagePalette);
    QFont messageFont;
    messageFont.setPointSizeF(12);
    setFont(messageFont);
    hide();
}

void MessageLabel::setMessage(const QString &message)
{
    setText(message);
    setVisible(!message.isEmpty());
}
