#include "DisclosureSection.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPropertyAnimation>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int defaultAnimationMs = 200;

// Shows its one child at the child's own height for the width, cut off at its own bottom, so
// that changing its maximum height reveals or hides the child without squeezing its rows.
class ClippingBox : public QWidget
{
public:
    explicit ClippingBox(QWidget *child)
        : m_child(child)
    {
        m_child->setParent(this);
    }

    QSize sizeHint() const override
    {
        const int width = m_child->sizeHint().width();
        return {width, childHeight(width)};
    }
    QSize minimumSizeHint() const override { return m_child->minimumSizeHint(); }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return childHeight(width); }

protected:
    bool event(QEvent *event) override
    {
        // The child is in no layout: a change of its hints reaches us as this request.
        if (event->type() == QEvent::LayoutRequest) {
            updateGeometry();
            placeChild();
        }
        return QWidget::event(event);
    }
    void resizeEvent(QResizeEvent *) override { placeChild(); }

private:
    int childHeight(int width) const
    {
        const int forWidth = m_child->hasHeightForWidth() ? m_child->heightForWidth(width) : -1;
        return std::max(forWidth >= 0 ? forWidth : m_child->sizeHint().height(), m_child->minimumSizeHint().height());
    }
    void placeChild() { m_child->setGeometry(0, 0, width(), childHeight(width())); }

    QWidget *m_child;
};

} // namespace

DisclosureSection::DisclosureSection(QWidget *header, QWidget *content, QWidget *parent)
    : QWidget(parent)
    , m_header(header)
    , m_clip(new ClippingBox(content))
    , m_button(new QToolButton(this))
    , m_animation(new QPropertyAnimation(m_clip, "maximumHeight", this))
{
    m_button->setAutoRaise(true);
    m_button->setArrowType(Qt::RightArrow);
    m_button->setFocusPolicy(Qt::StrongFocus);
    connect(m_button, &QToolButton::clicked, this, [this] { setExpanded(!m_expanded); });

    auto *headerRow = new QHBoxLayout;
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->addWidget(header, 1, Qt::AlignTop);
    headerRow->addWidget(m_button, 0, Qt::AlignTop);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(headerRow);
    layout->addWidget(m_clip);

    m_animation->setEasingCurve(QEasingCurve::InOutQuad);
    connect(m_animation, &QPropertyAnimation::finished, this, [this] {
        if (m_expanded) {
            // Open, the content takes whatever height its messages need.
            m_clip->setMaximumHeight(QWIDGETSIZE_MAX);
        } else {
            // Closed, its controls leave the keyboard's reach.
            m_clip->hide();
        }
    });

    m_clip->setMaximumHeight(0);
    m_clip->hide();
}

void DisclosureSection::setExpanded(bool expanded)
{
    if (expanded == m_expanded) {
        return;
    }
    const int heightBefore = height();
    m_expanded = expanded;
    m_button->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
    if (expanded) {
        // Its controls can take the keyboard from now on, also from a header answering the change.
        m_clip->show();
    }
    Q_EMIT expandedChanged(expanded);
    animate(heightBefore);
}

void DisclosureSection::animate(int heightBefore)
{
    m_animation->stop();
    m_clip->show();
    const int width = m_clip->width() > 0 ? m_clip->width() : this->width();
    const int full = m_clip->heightForWidth(width);
    // The animation starts from the section's height as it was shown, whatever the header did in
    // answer to the change: the section never jumps, and collapsing never grows it.
    int spacing = layout()->spacing();
    if (spacing < 0) {
        spacing = style()->pixelMetric(QStyle::PM_LayoutVerticalSpacing, nullptr, this);
    }
    const int header = std::max(m_header->sizeHint().height(), m_button->sizeHint().height());
    const int to = m_expanded ? full : 0;
    const int from = isVisible() ? std::clamp(heightBefore - header - std::max(spacing, 0), 0, full) : to;
    // Nobody sees a hidden window move; the desktop may have turned animations off (0).
    int duration = style()->styleHint(QStyle::SH_Widget_Animation_Duration, nullptr, this);
    if (duration < 0) {
        duration = defaultAnimationMs;
    }
    m_animation->setDuration(isVisible() ? duration : 0);
    m_animation->setStartValue(from);
    m_animation->setEndValue(to);
    m_animation->start();
}
