#pragma once

#include <QWidget>

class QPropertyAnimation;
class QToolButton;

// A section with a header that is always shown and a content that expands and collapses,
// animated, by the user (the disclosure button beside the header) or by its owner. The content
// keeps its own layout while it moves: the animation only shows more or less of it.
class DisclosureSection : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(bool isExpanded READ isExpanded WRITE setExpanded NOTIFY expandedChanged)

public:
    DisclosureSection(QWidget *header, QWidget *content, QWidget *parent = nullptr);

    bool isExpanded() const { return m_expanded; }
    // Emits expandedChanged before the animation starts, so that a header changed in answer
    // moves together with the content.
    void setExpanded(bool expanded);

    // The button that expands and collapses the section, for focus order and names.
    QToolButton *disclosureButton() const { return m_button; }

Q_SIGNALS:
    void expandedChanged(bool expanded);

private:
    void animate(int heightBefore);

    QWidget *m_header;
    QWidget *m_clip;
    QToolButton *m_button;
    QPropertyAnimation *m_animation;
    bool m_expanded = false;
};
