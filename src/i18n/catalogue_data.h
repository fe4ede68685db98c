#pragma once

// The tables that l10n/generate_catalogue.py writes from l10n/*.json (catalogue_data.cpp in
// the build tree). Read only through AppLocalizations and tr.

#include <span>

namespace zolvi::i18n::detail {

struct MessageInfo {
    const char *key;
    // Placeholder names in argument order; placeholderCount of them.
    const char *const *placeholders;
    int placeholderCount;
    // False for the keys only the catalogue offers: tr answers those with the key itself.
    bool inTr;
};

struct CatalogueInfo {
    const char *languageCode;
    const char *scriptCode; // nullptr when the locale has none
    // One UTF-8 text per message, in message order; nullptr where the translation is still
    // pending and the source text stands in.
    const char *const *texts;
};

// A key of tr without a member of its own: it reads the text of another message.
struct AliasInfo {
    const char *key;
    int message;
};

extern const std::span<const MessageInfo> kMessages;
// In the order of AppLocalizations::supportedLocales().
extern const std::span<const CatalogueInfo> kCatalogues;
// Index in kCatalogues of the English catalogue, whose texts are all present.
extern const int kSourceCatalogue;
extern const std::span<const AliasInfo> kAliases;

} // namespace zolvi::i18n::detail
