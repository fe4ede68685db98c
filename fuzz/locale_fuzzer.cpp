// Feeds arbitrary text to the locale tag reader and the supported-locale resolution, which read
// the stored language setting and the platform's locale variables. Besides crashes and
// sanitizer reports it aborts when a parsed tag is not normalised as promised, when resolution
// answers with a locale that has no catalogue, or when a tag read back from its own written form
// changes (a resolved tag is stored, as the communication language and the alternate language).

#include "fuzz_support.h"

#include "i18n/app_localizations.h"
#include "i18n/locale_utils.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

using namespace zolvi;

namespace {

bool isAsciiLetters(const QString &text, bool upperFirst, bool restUpper)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const bool upper = i == 0 ? upperFirst : restUpper;
        if (upper ? (c < u'A' || c > u'Z') : (c < u'a' || c > u'z'))
            return false;
    }
    return true;
}

void checkNormalised(const Locale &locale, const QByteArray &input)
{
    if (locale.languageCode.isEmpty())
        fuzz::fail("a parsed tag has no language", input);
    if (locale.scriptCode && (locale.scriptCode->size() != 4 || !isAsciiLetters(*locale.scriptCode, true, false)))
        fuzz::fail("a parsed script is not four letters in title case", input);
    if (locale.regionCode) {
        const QString &region = *locale.regionCode;
        const bool letters = region.size() == 2 && isAsciiLetters(region, true, true);
        const bool digits =
            region.size() == 3 && region.at(0).isDigit() && region.at(1).isDigit() && region.at(2).isDigit();
        if (!letters && !digits)
            fuzz::fail("a parsed region is neither two capitals nor three digits", input);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString text = QString::fromUtf8(input);

    const Locale parsed = parseLocaleTag(text);
    checkNormalised(parsed, input);
    const QString tag = localeToTag(parsed);
    // The language is kept whatever its characters, and the whole text is trimmed: a language
    // that begins or ends with white space cannot come back from its tag.
    if (tag.trimmed() == tag && localeToTag(parseLocaleTag(tag)) != tag)
        fuzz::fail(("a written tag reads back as another: " + tag.toStdString()).c_str(), input);
    (void)localeName(parsed);

    const QList<Locale> &supported = i18n::AppLocalizations::supportedLocales();
    for (const Locale *resolved : {&resolveSupportedLocale(parsed), &resolveSupportedLocaleTag(text),
                                   &resolveLanguageSetting(text)}) {
        if (resolved < supported.constData() || resolved >= supported.constData() + supported.size())
            fuzz::fail("resolution answered with a locale that has no catalogue", input);
        (void)i18n::lookupAppLocalizations(*resolved);
    }
    return 0;
}
