/*
 * Checks how catalogue and settings records are read from JSON and written back: which loose
 * values are coerced, which become unset, and which reject the record with a TypeError. JSON
 * literals go through parse() into a record's reader, or as plain text into
 * ModelEntry::fromJsonString, and the result is compared with a hand-built value or a dumped
 * string. The reader tables come first, and the endpoint tests then show the same coercions at
 * work inside a record. The tests share no state, so their order does not matter.
 */
#include "support/qt_printers.h"

#include "models/custom_api_model.h"
#include "models/endpoint.h"
#include "models/json_readers.h"
#include "models/model_entry.h"
#include "models/provider_config.h"
#include "models/provider_settings.h"
#include "utils/exceptions.h"

#include <gtest/gtest.h>

using namespace zolvi;

namespace {

OrderedJson parse(const char *text)
{
    return OrderedJson::parse(text);
}

// A valid record with one member replaced or added.
OrderedJson recordWith(const char *key, OrderedJson value)
{
    // These four strings are the members Endpoint::fromMap insists on, so changing one key shows
    // the effect of that key alone: recordWith("id", 7) overwrites a member, recordWith("type", 1)
    // adds a fifth.
    OrderedJson record = parse(R"({"id":"e1","provider":"openai","display":"GPT","model":"gpt-4o"})");
    record[key] = std::move(value);
    return record;
}

// Flattens entries to text such as "gpt-4o=openai/o1,DeepInfra-EU/d1", so one comparison covers
// grouping, order and provider names.
QStringList models(const std::vector<ModelEntry> &entries)
{
    QStringList out;
    for (const auto &entry : entries) {
        QStringList ids;
        for (const auto &e : entry.endpoints())
            ids.append(e.provider() + QLatin1Char('/') + e.id());
        // The label is taken from the first endpoint, so an entry with an empty endpoint list must
        // not be passed in.
        out.append(entry.endpoints().front().model() + QLatin1Char('=') + ids.join(QLatin1Char(',')));
    }
    return out;
}

// ---- flexible readers -------------------------------------------------------------------

struct NumberCase {
    // Holds JSON text, so a string case carries its own quotes: R"("12")" is a JSON string, while
    // "42" is a JSON number.
    const char *json;
    std::optional<double> expected;
};

// Text is trimmed and must then be a finite number as a whole: " 12 " gives 12, while "1.2.3",
// "nan" and "inf" stay unset. A boolean is not taken as 0 or 1.
TEST(CatalogueFlexibleReaders, NumberReadsNumbersAndDecimalText)
{
    const std::vector<NumberCase> cases = {
        {"null", std::nullopt},
        {"0.15", 0.15},
        {"3", 3.0},
        {"-2.5e1", -25.0},
        {R"("0.15")", 0.15},
        {R"(" 12 ")", 12.0},
        {R"("cheap")", std::nullopt},
        {R"("")", std::nullopt},
        {R"("1.2.3")", std::nullopt},
        {R"("nan")", std::nullopt},
        {R"("inf")", std::nullopt},
        {"true", std::nullopt},
        {"[1]", std::nullopt},
        {R"({"a":1})", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(flexibleNumber(parse(c.json)), c.expected);
    }
}

struct IntegerCase {
    const char *json;
    std::optional<qint64> expected;
};

// Numbers are cut toward zero, so -2.9 gives -2 and not -3. 9007199254740993 is 2^53 + 1, which a
// double cannot hold, so that row fails if integers take a detour through double. Values beyond
// the qint64 range, such as 2^64 - 1 or 1e300, stop at the nearest limit; a plain cast of 1e300
// would be undefined behaviour.
TEST(CatalogueFlexibleReaders, IntegerTruncatesNumbersAndRejectsDecimalText)
{
    const std::vector<IntegerCase> cases = {
        {"null", std::nullopt},
        {"42", 42},
        {"2.9", 2},
        {"-2.9", -2},
        {"1e3", 1000},
        {"9007199254740993", 9007199254740993LL},
        {"18446744073709551615", std::numeric_limits<qint64>::max()},
        {"1e300", std::numeric_limits<qint64>::max()},
        {"-1e300", std::numeric_limits<qint64>::min()},
        {R"("12")", 12},
        {R"(" -7 ")", -7},
        {R"("12.5")", std::nullopt},
        {R"("many")", std::nullopt},
        {R"("")", std::nullopt},
        {"false", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(flexibleInteger(parse(c.json)), c.expected);
    }
}

struct BoolCase {
    const char *json;
    std::optional<bool> expected;
};

// A number is compared with zero before any truncation: -0.5 is true, though cutting it to an
// integer would give 0. Words are trimmed and matched without regard to case, and an unknown word
// is unset rather than false.
TEST(CatalogueFlexibleReaders, BoolReadsWordsDigitsAndNumbers)
{
    const std::vector<BoolCase> cases = {
        {"null", std::nullopt},
        {"true", true},
        {"false", false},
        {"0", false},
        {"0.0", false},
        {"2", true},
        {"-0.5", true},
        {R"("Yes ")", true},
        {R"(" TRUE")", true},
        {R"("1")", true},
        {R"("no")", false},
        {R"("False")", false},
        {R"("0")", false},
        {R"("maybe")", std::nullopt},
        {R"("")", std::nullopt},
        {"[true]", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(flexibleBool(parse(c.json)), c.expected);
    }
}

// ---- Endpoint ---------------------------------------------------------------------------

TEST(CatalogueEndpoint, FromMapReadsEveryField)
{
    // Several fields arrive in loose forms: one cost as text, tokens as 2.9, created as quoted
    // digits. An object under "rank", a list under the index key and an unknown key must not make
    // the read throw.
    const Endpoint e = Endpoint::fromMap(parse(R"({
        "id": "or-gpt", "provider": "openrouter", "display": "GPT-4o", "model": "openai/gpt-4o",
        "original_provider": "openai", "type": "Free", "input_cost": "0.15", "output_cost": 0.6,
        "description": "fast", "tokens": 2.9, "tokens_formatted": "2", "is_code_model": "Yes ",
        "supported_parameters": ["reasoning", 1, true], "created": "1700000000",
        "rank": {"any": "thing"}, "artificial_analysis_intelligence_index": [1], "unknown": 5
    })"));
    EXPECT_EQ(e.id(), "or-gpt");
    EXPECT_EQ(e.provider(), "openrouter");
    EXPECT_EQ(e.display(), "GPT-4o");
    EXPECT_EQ(e.model(), "openai/gpt-4o");
    EXPECT_EQ(e.originalProvider(), "openai");
    EXPECT_EQ(e.type(), "Free");
    // The type keeps its spelling "Free", while isFree() ignores case.
    EXPECT_TRUE(e.isFree());
    EXPECT_EQ(e.inputCost(), 0.15);
    EXPECT_EQ(e.outputCost(), 0.6);
    EXPECT_EQ(e.description(), "fast");
    EXPECT_EQ(e.tokens(), 2);
    EXPECT_EQ(e.isCodeModel(), true);
    // List elements that are not strings are turned into text rather than dropped.
    EXPECT_EQ(e.supportedParameters(), QStringList({"reasoning", "1", "true"}));
    EXPECT_EQ(e.created(), 1700000000);
    EXPECT_FALSE(e.isPlaceholder());
}

TEST(CatalogueEndpoint, MinimalRecordLeavesOptionalFieldsUnset)
{
    // A null optional member counts as absent, so this record equals an endpoint built from the
    // four required strings alone.
    const Endpoint e = Endpoint::fromMap(recordWith("type", nullptr));
    EXPECT_EQ(e, Endpoint("e1", "openai", "GPT", "gpt-4o"));
    EXPECT_FALSE(e.isFree());
    EXPECT_TRUE(Endpoint("f", "groq", "Free one", "m", {.type = QStringLiteral("FREE")}).isFree());
    // The whole word has to match; a type that merely starts with "free" does not count.
    EXPECT_FALSE(Endpoint("p", "groq", "Paid one", "m", {.type = QStringLiteral("freemium")}).isFree());
    EXPECT_TRUE(Endpoint().isPlaceholder());
}

// A bad optional number, flag or list costs only its own field, so an odd price does not remove
// the model from the catalogue. Wrongly typed text is treated more strictly in the next endpoint
// test.
TEST(CatalogueEndpoint, UnreadableNumbersBecomeUnsetButNeverRejectTheRecord)
{
    OrderedJson record = recordWith("input_cost", "cheap");
    record["tokens"] = "12.5";
    record["is_code_model"] = "sometimes";
    // A bare string is not promoted to a list of one element.
    record["supported_parameters"] = "temperature";
    record["created"] = OrderedJson::object();
    const Endpoint e = Endpoint::fromMap(record);
    EXPECT_EQ(e.inputCost(), std::nullopt);
    EXPECT_EQ(e.tokens(), std::nullopt);
    EXPECT_EQ(e.isCodeModel(), std::nullopt);
    EXPECT_EQ(e.supportedParameters(), std::nullopt);
    EXPECT_EQ(e.created(), std::nullopt);
}

struct RejectCase {
    const char *name;
    OrderedJson record;
};

// Null is refused for a required string but accepted for the optional "type", as the minimal
// record shows. For optional text any other JSON type throws: the number 12 is not converted for
// "tokens_formatted".
TEST(CatalogueEndpoint, RejectsMissingRequiredStringsAndWronglyTypedText)
{
    // The added "x" has no bearing on the result; the call just supplies a full record from which
    // "display" is then removed.
    OrderedJson noDisplay = recordWith("x", 1);
    noDisplay.erase("display");
    const std::vector<RejectCase> cases = {
        {"no display", noDisplay},
        {"numeric id", recordWith("id", 7)},
        {"null model", recordWith("model", nullptr)},
        {"provider list", recordWith("provider", OrderedJson::array())},
        {"numeric type", recordWith("type", 1)},
        {"object description", recordWith("description", OrderedJson::object())},
        {"bool original provider", recordWith("original_provider", false)},
        {"numeric tokens_formatted", recordWith("tokens_formatted", 12)},
        {"not an object", OrderedJson::array()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(Endpoint::fromMap(c.record), TypeError);
    }
}

// The name is sought in this order: an endpoint with the same model and provider, the first
// endpoint with the same model, then the id after its last slash, trimmed. "mistral/ mixtral-8x7b
// " matches no endpoint, so it is cut to " mixtral-8x7b " and trimmed to "mixtral-8x7b". A blank
// id gives an empty name.
TEST(CatalogueEndpoint, ResolveDisplayName)
{
    // The openrouter entry stands before the anthropic one, so "Claude" can only come from the
    // provider match and "Claude (OR)" from the fallback.
    const std::vector<Endpoint> endpoints = {
        Endpoint("a", "openrouter", "Claude (OR)", "anthropic/claude"),
        Endpoint("b", "anthropic", "Claude", "anthropic/claude"),
        Endpoint("c", "groq", "", "meta/llama-3"),
    };
    struct Case {
        const char *name;
        std::optional<QString> modelId;
        std::optional<QString> provider;
        QString expected;
    };
    const std::vector<Case> cases = {
        {"no model id", std::nullopt, std::nullopt, ""},
        {"empty model id", QString(""), std::nullopt, ""},
        {"two blanks", QString("  "), std::nullopt, ""},
        {"first endpoint of the model", QString("anthropic/claude"), std::nullopt, "Claude (OR)"},
        {"matching provider wins", QString("anthropic/claude"), QString("anthropic"), "Claude"},
        {"provider compared exactly", QString("anthropic/claude"), QString("Anthropic"), "Claude (OR)"},
        {"unknown provider falls back", QString("anthropic/claude"), QString("openai"), "Claude (OR)"},
        {"empty provider ignored", QString("anthropic/claude"), QString(""), "Claude (OR)"},
        {"no endpoint: after the slash", QString("mistral/ mixtral-8x7b "), std::nullopt, "mixtral-8x7b"},
        {"empty display: after the slash", QString("meta/llama-3"), QString("groq"), "llama-3"},
        {"no slash: whole id", QString("gpt-4o"), std::nullopt, "gpt-4o"},
        {"last slash", QString("a/b/c"), std::nullopt, "c"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Endpoint::resolveDisplayName(endpoints, c.modelId, c.provider), c.expected);
    }
}

// ---- ModelEntry -------------------------------------------------------------------------

TEST(CatalogueModelEntry, EmptyDocumentsGiveNoEntriesAndNonJsonIsAFormatError)
{
    // Well-formed JSON of an unexpected shape counts as an empty catalogue, including an object
    // whose one value is not a list.
    for (const char *doc : {"[]", "{}", "null", "42", "\"text\"", "true", R"({"openai": 5})"}) {
        SCOPED_TRACE(doc);
        EXPECT_TRUE(ModelEntry::fromJsonString(QString::fromUtf8(doc)).empty());
    }
    EXPECT_THROW(ModelEntry::fromJsonString(QStringLiteral("not json")), FormatException);
    EXPECT_THROW(ModelEntry::fromJsonString(QStringLiteral("[{\"id\":")), FormatException);
    // Empty text is not a JSON document, so it throws where "null" gives no entries.
    EXPECT_THROW(ModelEntry::fromJsonString(QString()), FormatException);
}

// The object key stands in for a missing or null "provider", but a record's own value wins, so
// "DeepInfra-EU" stays. Grouping then runs across the provider lists: d1 joins o1 under gpt-4o. A
// non-object element is skipped here, whereas it fails a flat array.
TEST(CatalogueModelEntry, ProviderObjectShapeFillsMissingProvidersAndSkipsNonArrays)
{
    const auto entries = ModelEntry::fromJsonString(QStringLiteral(R"({
        "openai": [ {"id": "o1", "display": "GPT", "model": "gpt-4o"},
                    "not a record",
                    {"id": "o2", "provider": null, "display": "Mini", "model": "gpt-4o-mini"} ],
        "groq": "not a list",
        "deepinfra": [ {"id": "d1", "provider": "DeepInfra-EU", "display": "GPT", "model": "gpt-4o"} ]
    })"));
    EXPECT_EQ(models(entries), QStringList({"gpt-4o=openai/o1,DeepInfra-EU/d1", "gpt-4o-mini=openai/o2"}));
}

// Records of one model need not be neighbours: a3 follows the llama record yet joins the first
// group, and the group keeps its place.
TEST(CatalogueModelEntry, FlatArrayGroupsByModelInOrderOfFirstAppearance)
{
    const auto entries = ModelEntry::fromJsonString(QStringLiteral(R"([
        {"id": "a1", "provider": "openai", "display": "GPT", "model": "gpt-4o"},
        {"id": "a2", "provider": "openrouter", "display": "GPT", "model": "gpt-4o"},
        {"id": "b1", "provider": "groq", "display": "Llama", "model": "llama"},
        {"id": "a3", "provider": "azure", "display": "GPT", "model": "gpt-4o"}
    ])"));
    EXPECT_EQ(models(entries), QStringList({"gpt-4o=openai/a1,openrouter/a2,azure/a3", "llama=groq/b1"}));
}

// The first record is valid in both arrays, so the exception comes from the second element, and
// the good record is not returned on its own.
TEST(CatalogueModelEntry, FlatArrayFailsWholeOnOneBadElement)
{
    // A record without "display".
    EXPECT_THROW(ModelEntry::fromJsonString(QStringLiteral(R"([
        {"id": "a1", "provider": "openai", "display": "GPT", "model": "gpt-4o"},
        {"id": "a2", "provider": "openai", "model": "gpt-4o-mini"}
    ])")),
                 TypeError);
    // An element that is not an object.
    EXPECT_THROW(ModelEntry::fromJsonString(QStringLiteral(R"([
        {"id": "a1", "provider": "openai", "display": "GPT", "model": "gpt-4o"}, 3
    ])")),
                 TypeError);
}

// The two gpt-4o groups stay separate and the empty llama group is kept, which makes three
// entries. The flat shape would have merged the endpoints by model.
TEST(CatalogueModelEntry, GroupArrayShapeIsDecidedByTheFirstElementAndNotRegrouped)
{
    const auto entries = ModelEntry::fromJsonString(QStringLiteral(R"([
        {"model": "gpt-4o", "endpoints": [{"id": "a1", "provider": "openai", "display": "GPT", "model": "gpt-4o"}]},
        {"model": "llama", "endpoints": []},
        {"model": "gpt-4o", "endpoints": [{"id": "a2", "provider": "azure", "display": "GPT", "model": "gpt-4o"}]}
    ])"));
    // Stops the test on a wrong size, since the indexing below would otherwise read past the end.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].endpoints().size(), 1u);
    EXPECT_TRUE(entries[1].endpoints().empty());
    EXPECT_EQ(entries[2].endpoints().front().id(), "a2");

    // Once the first element is a group, every element must be one.
    EXPECT_THROW(ModelEntry::fromJsonString(QStringLiteral(R"([
        {"model": "gpt-4o", "endpoints": []},
        {"id": "a1", "provider": "openai", "display": "GPT", "model": "gpt-4o"}
    ])")),
                 TypeError);
}

TEST(CatalogueModelEntry, FromMapChecksModelAndEndpoints)
{
    // Each literal breaks one rule: model missing, model not text, endpoints missing, endpoints
    // not a list, and an endpoint that is not an object.
    const char *bad[] = {
        R"({"endpoints": []})",
        R"({"model": 1, "endpoints": []})",
        R"({"model": "m"})",
        R"({"model": "m", "endpoints": {}})",
        R"({"model": "m", "endpoints": ["x"]})",
    };
    for (const char *doc : bad) {
        SCOPED_TRACE(doc);
        EXPECT_THROW(ModelEntry::fromMap(parse(doc)), TypeError);
    }
}

// ---- ProviderConfig, ProviderSettings, CustomApiModel -----------------------------------

TEST(CatalogueProviderConfig, JsonWritesOnlySetKeysInOrder)
{
    // An unset field is left out, not written as null. A stored false is still written, so
    // "switched off" stays distinct from "never set".
    EXPECT_EQ(json::dump(ProviderConfig().toJson()), "{}");
    EXPECT_EQ(json::dump(ProviderConfig(std::nullopt, QStringLiteral("sk-1"), std::nullopt).toJson()),
              R"({"apiKey":"sk-1"})");
    EXPECT_EQ(json::dump(ProviderConfig(false, QStringLiteral("k"), QStringLiteral("http://h")).toJson()),
              R"({"enabled":false,"apiKey":"k","baseUrl":"http://h"})");

    const auto read = ProviderConfig::fromJson(parse(R"({"baseUrl":"http://h","enabled":true,"apiKey":null})"));
    EXPECT_EQ(read, ProviderConfig(true, std::nullopt, QStringLiteral("http://h")));
    // Settings are read strictly: the text "true" is refused for "enabled", although flexibleBool
    // would accept it.
    for (const char *doc : {R"({"enabled":"true"})", R"({"apiKey":5})", R"({"baseUrl":[]})", "[]"}) {
        SCOPED_TRACE(doc);
        EXPECT_THROW(ProviderConfig::fromJson(parse(doc)), TypeError);
    }
}

// A field left out of the argument keeps its present value, so the first call fills in the unset
// "enabled" and leaves the key and URL alone.
TEST(CatalogueProviderConfig, CopyWithReplacesOnlyGivenFields)
{
    const ProviderConfig config(std::nullopt, QStringLiteral("sk-1"), QStringLiteral("http://h"));
    EXPECT_EQ(config.copyWith({.enabled = true}), ProviderConfig(true, QStringLiteral("sk-1"), QStringLiteral("http://h")));
    EXPECT_EQ(config.copyWith({.apiKey = QStringLiteral("sk-2")}),
              ProviderConfig(std::nullopt, QStringLiteral("sk-2"), QStringLiteral("http://h")));
    EXPECT_EQ(config.copyWith({}), config);
}

// A provider whose value is not an object is dropped, so "groq" is missing from the keys and from
// the written JSON. An object with a wrongly typed member is not dropped: {"enabled":"yes"} makes
// the whole read throw.
TEST(CatalogueProviderSettings, FromJsonSkipsNonObjectsAndToJsonRoundTrips)
{
    const auto settings = ProviderSettings::fromJson(
        parse(R"({"providers":{"openai":{"apiKey":"sk-1"},"groq":3,"deepinfra":{"enabled":false}}})"));
    EXPECT_EQ(settings.providers().keys(), (std::vector<QString>{"openai", "deepinfra"}));
    EXPECT_EQ(settings.configFor("openai"), ProviderConfig(std::nullopt, QStringLiteral("sk-1"), std::nullopt));
    // A provider without an entry yields a default config, not an error.
    EXPECT_EQ(settings.configFor("anthropic"), ProviderConfig());
    EXPECT_EQ(json::dump(settings.toJson()), R"({"providers":{"openai":{"apiKey":"sk-1"},"deepinfra":{"enabled":false}}})");

    EXPECT_TRUE(ProviderSettings::fromJson(parse(R"({"providers":[]})")).providers().isEmpty());
    EXPECT_TRUE(ProviderSettings::fromJson(parse("{}")).providers().isEmpty());
    EXPECT_THROW(ProviderSettings::fromJson(parse(R"({"providers":{"openai":{"enabled":"yes"}}})")), TypeError);
}

// The new config replaces the old one whole, without merging: "openai" ends with just its apiKey,
// and the earlier enabled flag is gone. It keeps first place in the order, and the last check
// shows that base still holds the old config.
TEST(CatalogueProviderSettings, CopyWithProviderReplacesInPlaceOrAppendsAndLeavesReceiver)
{
    const auto base = ProviderSettings::empty()
                          .copyWithProvider("openai", ProviderConfig(true, std::nullopt, std::nullopt))
                          .copyWithProvider("groq", ProviderConfig(false, std::nullopt, std::nullopt));
    const auto changed = base.copyWithProvider("openai", ProviderConfig(std::nullopt, QStringLiteral("k"), std::nullopt));
    EXPECT_EQ(json::dump(changed.toJson()), R"({"providers":{"openai":{"apiKey":"k"},"groq":{"enabled":false}}})");
    EXPECT_EQ(json::dump(base.toJson()), R"({"providers":{"openai":{"enabled":true},"groq":{"enabled":false}}})");
}

// Missing and null members both become empty strings, and writing puts out all four keys even when
// empty, unlike ProviderConfig. A number is still refused.
TEST(CatalogueCustomApiModel, JsonForms)
{
    EXPECT_EQ(CustomApiModel::fromJson(parse("{}")), CustomApiModel());
    EXPECT_EQ(CustomApiModel::fromJson(parse(R"({"modelName":"Mine","modelId":null,"apiKey":"k"})")),
              CustomApiModel("Mine", "", "", "k"));
    EXPECT_EQ(json::dump(CustomApiModel().toJson()), R"({"modelName":"","modelId":"","baseUrl":"","apiKey":""})");
    EXPECT_EQ(json::dump(CustomApiModel("n", "i", "u", "k").toJson()),
              R"({"modelName":"n","modelId":"i","baseUrl":"u","apiKey":"k"})");
    EXPECT_THROW(CustomApiModel::fromJson(parse(R"({"modelId":7})")), TypeError);
}

} // namespace
