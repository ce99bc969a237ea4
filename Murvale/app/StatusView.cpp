/*
 * Maps each connection status to a symbol name, a base colour and a lower-case label, and uses
 * that one table for the widget's painting, its accessible name and its size, and for the static
 * icons other code takes. sizeHint and paintEvent lay out the same pieces in the same order (the
 * symbol square, the spacing, then the label), so what is measured is what is drawn. Symbol
 * colours pass through ReadableColor::on against a background before they are used.
 */
#include "StatusView.h"

#include "ReadableColor.h"
#include "StatusSymbol.h"

#include <QEvent>
#include <QPainter>
#include <QStyle>

#include <algorithm>

namespace {

// The four named colours, in shades that read on light and dark panels alike.
const QColor red(0xe0, 0x1b, 0x24);
const QColor green(0x26, 0xa2, 0x69);
const QColor gray(0x8e, 0x8e, 0x93);
const QColor orange(0xf6, 0x8a, 0x00);

} // namespace

StatusView::Appearance StatusView::statusAppearance(const MQTTService::Status &status)
{
    switch (status.kind()) {
    case MQTTService::Status::Case::error:
        return {QStringLiteral("exclamationmark.circle"), red, QStringLiteral("error")};
    case MQTTService::Status::Case::connected:
        return {QStringLiteral("circle"), green, QStringLiteral("connected")};
    case MQTTService::Status::Case::notConnected:
        return {QStringLiteral("circle.dashed"), gray, QStringLiteral("disconnected")};
    case MQTTService::Status::Case::connecting:
        return {QStringLiteral("circle.dashed"), orange, QStringLiteral("connecting")};
    }
    // Marks a value outside the four cases as impossible and leaves the function no path without a
    // return.
    Q_UNREACHABLE();
}

QString StatusView::errorText(MQTTService::Error error)
{
    switch (error) {
    case MQTTService::Error::generic:
        return QStringLiteral("Failed to connect. Verify the connection details and try again.");
    case MQTTService::Error::notAuthorized:
        return QStringLiteral("You are not authorized to connect to this broker. Verify your username and password and try again.");
    }
    Q_UNREACHABLE();
}

QString StatusView::retryText(const QDateTime &nextAttempt, bool connectFailed)
{
    // An invalid time counts as zero and a past one as negative; the rounding below turns both
    // into "now".
    const qint64 milliseconds = nextAttempt.isValid() ? QDateTime::currentDateTimeUtc().msecsTo(nextAttempt) : 0;
    // Whole seconds, rounded up: "in 0 s" would be over already.
    const qint64 seconds = (milliseconds + 999) / 1000;
    const QString when = seconds > 0 ? tr("Trying again in %1 s.").arg(seconds) : tr("Trying again now.");
    const QString what = connectFailed ? tr("Failed to connect.") : tr("No connection to the broker.");
    return what + u' ' + when;
}

QIcon StatusView::icon(const MQTTService::Status &status, const QColor &background)
{
    const Appearance appearance = statusAppearance(status);
    const QColor color = background.isValid() ? ReadableColor::on(appearance.color, background, ReadableColor::forSymbol) : appearance.color;
    return StatusSymbol::icon(appearance.symbolName, color);
}

StatusView::StatusView(const MQTTService::Status &status, Configuration configuration, QWidget *parent)
    : QWidget(parent)
    , m_status(status)
    , m_configuration(configuration)
{
    // The view takes exactly its size hint, which depends on the status only through the label's
    // width.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Screen readers get the word even when only the symbol is shown.
    setAccessibleName(statusAppearance(m_status).label);
}

void StatusView::setStatus(const MQTTService::Status &status)
{
    m_status = status;
    setAccessibleName(statusAppearance(m_status).label);
    // A new label may be wider or narrower, so the layout must ask for the size again.
    updateGeometry();
    update();
}

int StatusView::symbolSize() const
{
    return std::max(style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, this), fontMetrics().height());
}

int StatusView::spacing() const
{
    const int styleSpacing = style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing, nullptr, this);
    // A negative metric means the style leaves spacing to the layout; 6 px is used instead.
    return styleSpacing >= 0 ? styleSpacing : 6;
}

QSize StatusView::sizeHint() const
{
    const QMargins margins = contentsMargins();
    int width = 0;
    int height = 0;
    if (showsSymbol()) {
        width += symbolSize();
        height = symbolSize();
    }
    if (showsLabel()) {
        // The spacing only separates the symbol from the label, so a label-only view has none.
        width += (showsSymbol() ? spacing() : 0) + fontMetrics().horizontalAdvance(statusAppearance(m_status).label);
        height = std::max(height, fontMetrics().height());
    }
    return QSize(width + margins.left() + margins.right(), height + margins.top() + margins.bottom());
}

QSize StatusView::minimumSizeHint() const
{
    return sizeHint();
}

void StatusView::paintEvent(QPaintEvent *)
{
    const Appearance appearance = statusAppearance(m_status);
    QPainter painter(this);
    QRect area = contentsRect();
    if (showsSymbol()) {
        const int side = symbolSize();
        // Centred vertically: in an area 20 px high a 16 px symbol starts 2 px down.
        const QRect symbol(area.left(), area.top() + (area.height() - side) / 2, side, side);
        // On the window's background, which the view does not fill itself.
        const QColor color = ReadableColor::on(appearance.color, palette().color(backgroundRole()), ReadableColor::forSymbol);
        StatusSymbol::paint(painter, symbol, appearance.symbolName, color);
        // right() is left + width − 1, hence the + 1 before the spacing.
        area.setLeft(symbol.right() + 1 + spacing());
    }
    if (showsLabel()) {
        // Passing isEnabled() greys the label when disabled, while the symbol keeps its colour.
        style()->drawItemText(&painter, area, Qt::AlignLeft | Qt::AlignVCenter, palette(), isEnabled(), appearance.label, QPalette::WindowText);
    }
}

void StatusView::changeEvent(QEvent *event)
{
    // A new font or style changes the symbol size, the spacing and the text width, all of which
    // feed sizeHint.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        updateGeometry();
    }
    QWidget::changeEvent(event);
}
