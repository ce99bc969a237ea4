#pragma once

#include <QString>

// The text form of a lux value: the shortest decimal that reads back as the same double,
// written plainly with at least one digit after the point from 0.0001 up to 1e15 ("250.0",
// "12.5", "0.0001"), in exponent form below 0.0001 ("1e-05", "2.5e-05") and above 1e15
// ("1e+16"); "0.0", "-0.0", "nan", "inf", "-inf".
QString luxText(double lux);
