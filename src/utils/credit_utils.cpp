#include "utils/credit_utils.h"

#include <cmath>

namespace zolvi {

int CreditUtils::dollarsToCredits(double dollars)
{
    // std::round rounds halves away from zero.
    return int(std::round(dollars * 1000.0));
}

QString CreditUtils::formatCreditsShort(int credits)
{
    return QString::number(credits);
}

} // namespace zolvi
