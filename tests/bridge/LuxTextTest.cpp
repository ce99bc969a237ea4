/*
 * Checks luxText against a table of doubles and the exact text each must produce: the shortest
 * text that reads back as the same value, with ".0" added to whole numbers, fixed notation from
 * 1e-4 up to 1e15 and exponent form outside that range, signed zeros and infinities kept, and both
 * NaN signs written as "nan".
 */
#include "LuxText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST(LuxText, writesTheShortestRoundTripText)
{
    constexpr double infinity = std::numeric_limits<double>::infinity();
    const struct {
        double lux;
        const char *text;
    } cases[] = {
        {-1.0, "-1.0"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {250.0, "250.0"},
        {12.5, "12.5"},
        {28.5, "28.5"},
        {0.1 + 0.2, "0.30000000000000004"},
        {0.0001, "0.0001"},
        {0.00012, "0.00012"},
        {-0.0001, "-0.0001"},
        {0.00001, "1e-05"},
        {0.000025, "2.5e-05"},
        {-0.000025, "-2.5e-05"},
        {std::nextafter(0.0001, 0.0), "9.999999999999999e-05"},
        {5e-324, "5e-324"},
        {123456789.125, "123456789.125"},
        {1e15, "1000000000000000.0"},
        {-1e15, "-1000000000000000.0"},
        {1e16, "1e+16"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
        {-std::numeric_limits<double>::quiet_NaN(), "nan"},
        {infinity, "inf"},
        {-infinity, "-inf"},
    };
    for (const auto &[lux, text] : cases) {
        // Streaming lux into the failure message shows which case in the table failed.
        EXPECT_EQ(luxText(lux).toStdString(), text) << lux;
    }
}
