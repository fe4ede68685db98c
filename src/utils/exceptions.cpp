#include "utils/exceptions.h"

namespace zolvi {

QString errorText(const std::exception &e)
{
    return QString::fromUtf8(e.what());
}

QString currentErrorText()
{
    try {
        throw;
    } catch (const std::exception &e) {
        return errorText(e);
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

} // namespace zolvi
