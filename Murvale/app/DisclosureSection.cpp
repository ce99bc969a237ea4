#include "DisclosureSection.h"

#include <QHBoxLayout>
#include <QPropertyAnimation>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int defaultAnimationMs = 200;

} // namespace

DisclosureSection::DisclosureSection(QWidget *header, QWidget *content, QWidget *parent)
    : QWidget(parent)
    , m_content(content)
    , m_button(new QToolButton(this))
    , m_animation(new QPropertyAnimation(content, "maximumHeight", this))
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
    layout->addWidget(m_content);

    m_animation->setEasingCurve(QEasingCurve::InOutQuad);
    connect(m_animation, &QPropertyAnimation::finished, this, [this] {
        if (m_expanded) {
            // Open, the content takes whatever height its messages need.
            m_content->setMaximumHeight(QWIDGETSIZE_MAX);
        } else {
            // Closed, its controls leave the keyboard's reach.
            m_content->hide();
        }
    });

    m_content->setMaximumHeight(0);
    m_content->hide();
}

void DisclosureSection::setExpanded(bool expanded)
{
    if (expanded == m_expanded) {
        return;
    }
    m_expanded = expanded;
    m_button->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
    animate();
    Q_EMIT expandedChanged(expanded);
}

void DisclosureSection::animate()
{
    const int from = m_content->isHidden() ? 0 : std::min(m_content->height(), m_content->maximumHeight());
    m_animation->stop();
    m_content->show();
    const int to = m_expanded ? m_content->sizeHint().height() : 0;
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
