#pragma once

#include <QString>

namespace zolvi {

// One credit is a thousandth of a dollar.
struct CreditUtils {
    // Rounded to the nearest credit, halves away from zero (0.0005 -> 1, 0.00049 -> 0).
    static int dollarsToCredits(double dollars);
    // Plain decimal digits, no grouping, no unit.
    static QString formatCreditsShort(int credits);
};

} // namespace zolvi
