#pragma once

// moc of Qt 6.4 cannot parse the C++20 concepts in QCoro's headers; it needs none of them.
#ifndef Q_MOC_RUN
#include <QCoro/QCoroTask>
#endif
