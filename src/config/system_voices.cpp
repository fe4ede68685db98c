/*
 * Builds the list of voice names once, on the first call, and hands out a reference to that same
 * list, which stays valid until the program ends.
 */
#include "config/system_voices.h"

namespace zolvi {

const QStringList &allowedSystemVoiceNames()
{
    // espeak-ng's names for the languages of the interface.
    static const QStringList names{QStringLiteral("English (America)"), QStringLiteral("English (Great Britain)"),
                                   QStringLiteral("German"), QStringLiteral("French (France)"),
                                   QStringLiteral("Spanish (Spain)"), QStringLiteral("Italian"),
                                   QStringLiteral("Portuguese (Brazil)")};
    return names;
}

} // namespace zolvi
