#pragma once

#include <QLabel>

// A message of the settings window (a validation message, a connection error): shown verbatim,
// in red, at 12 points, wrapping to the width it is given. Hidden while it has no text. Its red
// follows the palette: darker on a light window, lighter on a dark one, always readable.
class MessageLabel : public QLabel
{
    Q_OBJECT

public:
    explicit MessageLabel(QWidget *parent = nullptr);

    // An empty message hides the label.
    void setMessage(const QString &message);

protected:
    void changeEvent(QEvent *event) override;

private:
    void followPalette();
};
