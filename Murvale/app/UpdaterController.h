#pragma once

#include <QObject>

class Updater;

// The program's one updater, made and started at launch with the feed address and version
// the program was built with.
class UpdaterController : public QObject
{
    Q_OBJECT

public:
    explicit UpdaterController(QObject *parent = nullptr);

    Updater *updater() const { return m_updater; }

private:
    Updater *m_updater;
};
