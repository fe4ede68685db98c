/*
 * Reads the provider asset, a JSON object with one member per provider id, in two ways. The list
 * of rows is strict about the root and throws when it is not an object, while the details of a
 * single provider catch failures and keep what was read so far. Neither keeps state between calls,
 * so both depend on their arguments alone.
 */
#include "screens/settings_providers/provider_catalogue.h"

#include "utils/exceptions.h"
#include "utils/json_utils.h"

namespace zolvi {

namespace {

// The comparison is exact, case included. Only the list leaves these ids out; readProviderDetails
// still answers for them.
bool isHiddenProvider(const QString &id)
{
    return id == QLatin1String("puter") || id == QLatin1String("edenai") || id == QLatin1String("pollinations");
}

bool readsAsTrue(const OrderedJson &value)
{
    return value.is_boolean() ? value.get<bool>() : json::textForm(value).toLower() == QLatin1String("true");
}

// The first of the two members that is present: its text, or none for null. Throws TypeError
// for a value of another type. `present` tells whether either member was there.
std::optional<QString> firstPresentText(const OrderedJson &entry, const char *field, const char *fallback,
                                        bool &present)
{
    for (const char *name : {field, fallback}) {
        const auto it = entry.find(name);
        if (it == entry.end())
            continue;
        present = true;
        // A null ends the search instead of moving on to the fallback: with "description" null and
        // "short_name" "Acme" the result is none, not "Acme".
        if (it->is_null())
            return std::nullopt;
        return json::stringValue(*it, QString::fromLatin1(name));
    }
    present = false;
    return std::nullopt;
}

} // namespace

QList<ProviderRowInfo> readProviderRows(const QString &assetText)
{
    const OrderedJson root = json::parse(assetText);
    if (!root.is_object())
        throw FormatException(QStringLiteral("The provider list is not a JSON object"));
    QList<ProviderRowInfo> rows;
    for (const auto &[key, entry] : root.items()) {
        ProviderRowInfo row;
        row.id = json::toQ(key);
        if (isHiddenProvider(row.id))
            continue;
        // The id stays when the entry is not an object or neither name is a text. A "name" of 5 is
        // passed over for "short_name", but an empty text counts as a name.
        row.name = row.id;
        if (entry.is_object()) {
            const auto name = entry.find("name");
            const auto shortName = entry.find("short_name");
            if (name != entry.end() && name->is_string())
                row.name = json::toQ(name->get<std::string>());
            else if (shortName != entry.end() && shortName->is_string())
                row.name = json::toQ(shortName->get<std::string>());
            const auto needsKey = entry.find("needs_key");
            // Only an absent member defaults to true. The text "TRUE" gives true, while null or
            // the number 1 is neither boolean nor text and gives false.
            row.needsKey = needsKey == entry.end() || (needsKey->is_boolean() ? needsKey->get<bool>()
                                                       : needsKey->is_string()
                                                           && json::toQ(needsKey->get<std::string>()).toLower()
                                                                  == QLatin1String("true"));
        }
        rows.append(row);
    }
    return rows;
}

ProviderDetails readProviderDetails(const QString &providerId, const QString &assetText)
{
    ProviderDetails details;
    // Set before anything can fail, so that every early return still has a name to show.
    details.displayName = providerId;
    try {
        const OrderedJson root = json::parse(assetText);
        if (!root.is_object())
            return details;
        const auto it = root.find(providerId.toStdString());
        if (it == root.end() || !it->is_object())
            return details;
        const OrderedJson &entry = *it;
        bool present = false;
        // The order decides what survives a failure: if "description" is a number, the sign-up
        // address is kept, but the name stays the id and the members further down are not read.
        details.signupUrl = firstPresentText(entry, "signup_url", "signup_page_url", present);
        details.description = firstPresentText(entry, "description", "short_name", present);
        const auto name = firstPresentText(entry, "display_name", "name", present);
        details.displayName = name.value_or(providerId);
        const auto url = entry.find("default_URL");
        // Unlike the texts above, a value of another type is skipped here and reading goes on.
        if (url != entry.end() && url->is_string())
            details.defaultBaseUrl = json::toQ(url->get<std::string>());
        const auto test = entry.find("supports_connection_test");
        // When the member is absent, the default of true stays.
        if (test != entry.end())
            details.testSupported = readsAsTrue(*test);
    } catch (const std::exception &) {
        // What was read before the failure stays; the page shows less, never fails.
    }
    return details;
}

} // namespace zolvi
