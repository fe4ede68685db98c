/*
 * Turns exceptions into text for display and diagnostics, from a given object or from the one
 * being handled.
 */
#include "utils/exceptions.h"

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>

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

QString typeName(const std::exception &e)
{
    // std::exception is polymorphic, so typeid gives the thrown class, not the base.
    const char *mangled = typeid(e).name();
    int status = 0;
    // The result is allocated with malloc, hence std::free, which also accepts the null of a
    // failed call.
    char *demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    QString name = QString::fromLatin1(status == 0 && demangled ? demangled : mangled);
    std::free(demangled);
    if (const qsizetype colons = name.lastIndexOf(QLatin1String("::")); colons >= 0)
        name = name.mid(colons + 2);
    return name;
}

} // namespace zolvi
