#include "MessageLabel.h"

#include "ReadableColor.h"
#include "StatusView.h"

#include <QEvent>

MessageLabel::MessageLabel(QWidget *parent)
    : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse);

    // Only the text colour and the size are our own: the rest follows the desktop's palette and
    // font, also when they change.
    QFont messageFont;
    messageFont.setPointSizeF(12);
    setFont(messageFont);
    followPalette();
    hide();
}

void MessageLabel::setMessage(const QString &message)
{
    setText(message);
    setVisible(!message.isEmpty());
}

void MessageLabel::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        followPalette();
    }
}

void MessageLabel::followPalette()
{
    const QColor red = StatusView::statusAppearance(MQTTService::Status::error(MQTTService::Error::generic)).color;
    const QColor readable = ReadableColor::on(red, palette().color(QPalette::Window), ReadableColor::forText);
    if (palette().color(QPalette::WindowText) == readable && palette().isBrushSet(QPalette::Active, QPalette::WindowText)) {
        return;
    }
    // Only these roles are set: the others go on following the window's palette.
    QPalette messagePalette;
    messagePalette.setColor(QPalette::WindowText, readable);
    messagePalette.setColor(QPalette::Text, readable);
    setPalette(messagePalette);
}
