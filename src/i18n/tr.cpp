#include "i18n/tr.h"

#include "i18n/locale_utils.h"

namespace zolvi::i18n {

QString tr(const QString &key, const QString &language, const Placeholders &values)
{
    // resolveLanguageSetting only ever gives a supported locale, which always has a catalogue.
    const AppLocalizations catalogue = lookupAppLocalizations(resolveLanguageSetting(language));
    return catalogue.textForKey(key, values).value_or(key);
}

} // namespace zolvi::i18n
