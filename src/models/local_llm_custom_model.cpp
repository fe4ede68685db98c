/*
 * Converts hand-listed local models to and from JSON and to catalogue records, and decides whether
 * an on-device record may run on this machine. For that decision isEligibleForDevice compares the
 * estimate from estimateBundledModelMemoryGb with the limit from the tier table. The estimate is a
 * figure stated in the record, or else is worked out from parameterBillions and bitsPerWeight,
 * which search the record's text fields. What cannot be found travels as none until a later step
 * picks the fallback.
 */
#include "models/local_llm_custom_model.h"

#include "models/json_readers.h"
#include "utils/exceptions.h"

#include <QRegularExpression>

#include <array>
#include <cmath>

namespace zolvi {

namespace {

// One row of the limit table: it applies from minPhysicalMemoryGiB upward. Rows must stay in
// descending order of that minimum, since the first one that fits wins.
struct ModelMemoryTier {
    double minPhysicalMemoryGiB;
    double maxEstimatedModelMemoryGb;
};

// Searched from the top; the last row catches every positive memory size.
constexpr std::array<ModelMemoryTier, 7> kModelMemoryTiers{{
    {64, 32},
    {48, 24},
    {32, 16},
    {24, 12},
    {16, 8},
    {8, 4},
    {0, 2},
}};

// Equal to the limit of the 16 GiB row, so a machine of unknown size is treated like one with 16
// to just under 24 GiB.
constexpr double kUnknownMemoryLimitGb = 8.0;

// Names must be lower case, because bitsPerWeight lower-cases the text before it looks for them.
struct Quantisation {
    const char *name;
    int bits;
};

// Searched in this order: the first name found anywhere in the text wins.
constexpr std::array<Quantisation, 16> kQuantisations{{
    {"bf16", 16},
    {"fp16", 16},
    {"fp32", 32},
    {"int4", 4},
    {"int8", 8},
    {"mxfp4", 4},
    {"mxfp8", 8},
    {"nvfp4", 4},
    {"q4_0", 4},
    {"q4_1", 4},
    {"q5_0", 5},
    {"q5_1", 5},
    {"q6_0", 6},
    {"q6_1", 6},
    {"q8_0", 8},
    {"q8_1", 8},
}};

// The member's text form, trimmed; absent or null gives the empty text.
QString memberText(const OrderedJson &record, std::string_view key)
{
    // A member of another type is no error here, unlike in optionalStringMember: a number is taken
    // by its text form.
    const OrderedJson &value = memberOrNull(record, key);
    if (value.is_null())
        return {};
    return json::textForm(value).trimmed();
}

} // namespace

LocalLLMCustomModel::LocalLLMCustomModel(QString model, QString display, QString description)
    : m_model(std::move(model))
    , m_display(std::move(display))
    , m_description(std::move(description))
{
}

LocalLLMCustomModel LocalLLMCustomModel::fromJson(const OrderedJson &json)
{
    // A non-object yields null for each key, so it too ends in the FormatException below.
    QString model = memberText(json, "model");
    if (model.isEmpty())
        throw FormatException(QStringLiteral("Missing \"model\" field."));
    QString display = memberText(json, "display");
    if (display.isEmpty())
        display = defaultDisplayForModel(model);
    QString description = memberText(json, "description");
    if (description.isEmpty())
        description = QStringLiteral("Custom local model configured by user.");
    return LocalLLMCustomModel(std::move(model), std::move(display), std::move(description));
}

OrderedJson LocalLLMCustomModel::toJson() const
{
    OrderedJson out = OrderedJson::object();
    out["model"] = json::toStd(m_model);
    out["display"] = json::toStd(m_display);
    out["description"] = json::toStd(m_description);
    return out;
}

// Supplies the four strings that Endpoint::fromMap requires, and the type "free" makes
// Endpoint::isFree true. The id is derived from the model each time, so a changed model name also
// changes the id.
OrderedJson LocalLLMCustomModel::toEndpointJson() const
{
    OrderedJson out = OrderedJson::object();
    out["id"] = json::toStd(endpointIdForModel(m_model));
    out["object"] = "model";
    out["created"] = 0;
    out["owned_by"] = "local-user";
    out["model"] = json::toStd(m_model);
    out["display"] = json::toStd(m_display);
    out["type"] = "free";
    out["provider"] = "local_llm";
    out["description"] = json::toStd(m_description);
    return out;
}

double LocalLLMCustomModel::macosMaxEstimatedModelMemoryGbForPhysicalMemoryBytes(
    std::optional<qint64> physicalMemoryBytes)
{
    if (!physicalMemoryBytes || *physicalMemoryBytes <= 0)
        return kUnknownMemoryLimitGb;
    // 17179869184 bytes are 16 GiB: the rows from 64 down to 24 are passed over and {16, 8} gives
    // 8. One byte less falls to the {8, 4} row and gives 4.
    const double gib = double(*physicalMemoryBytes) / 1073741824.0;
    for (const ModelMemoryTier &tier : kModelMemoryTiers) {
        if (tier.minPhysicalMemoryGiB <= gib)
            return tier.maxEstimatedModelMemoryGb;
    }
    return kModelMemoryTiers.back().maxEstimatedModelMemoryGb;
}

std::optional<double> LocalLLMCustomModel::parameterBillions(const OrderedJson &record)
{
    // The lookarounds require the size to stand apart from other letters and digits: "qwen2-0.5B"
    // gives 0.5, while "7bit" and "8x7b" give no match.
    static const QRegularExpression pattern(QStringLiteral("(?<![A-Za-z0-9])(\\d+(?:\\.\\d+)?)([BMbm])(?![A-Za-z0-9])"));
    // The dedicated field is tried before the names, and a field without a match passes the search
    // on to the next.
    for (const char *key : {"parameter_size", "model", "display"}) {
        const QString candidate = memberText(record, key);
        if (candidate.isEmpty())
            continue;
        const QRegularExpressionMatch match = pattern.match(candidate);
        if (!match.hasMatch())
            continue;
        bool ok = false;
        double number = match.captured(1).toDouble(&ok);
        if (!ok || !std::isfinite(number))
            return std::nullopt;
        // The result is in billions, so "350M" becomes 0.35.
        if (match.captured(2).toUpper() == QLatin1String("M"))
            number /= 1000.0;
        return number;
    }
    return std::nullopt;
}

std::optional<int> LocalLLMCustomModel::bitsPerWeight(const OrderedJson &record)
{
    static const QRegularExpression bitPattern(QStringLiteral("(\\d+)-bit"));
    // Both tests run on one field before the next is tried, so a quantization of "Q4_0" gives 4
    // even when the display says "8-bit".
    for (const char *key : {"quantization", "display", "model"}) {
        const QString candidate = memberText(record, key).toLower();
        if (candidate.isEmpty())
            continue;
        // Within a field an explicit "N-bit" beats the table; a number too large for int falls
        // through to the names.
        const QRegularExpressionMatch match = bitPattern.match(candidate);
        if (match.hasMatch()) {
            bool ok = false;
            const int bits = match.captured(1).toInt(&ok);
            if (ok)
                return bits;
        }
        for (const Quantisation &q : kQuantisations) {
            if (candidate.contains(QLatin1String(q.name)))
                return q.bits;
        }
    }
    return std::nullopt;
}

std::optional<double> LocalLLMCustomModel::estimateBundledModelMemoryGb(const OrderedJson &record)
{
    if (const auto stated = flexibleNumber(memberOrNull(record, "estimated_memory_gb")))
        return stated;
    const auto billions = parameterBillions(record);
    const auto bits = bitsPerWeight(record);
    // Billions of weights times bits, divided by 8 bits per byte, gives GB: 7 x 4 / 8 = 3.5, which
    // fits the 4 GB limit of an 8 GiB machine but not the 2 GB limit below that.
    if (billions && bits)
        return *billions * double(*bits) / 8.0;
    return std::nullopt;
}

bool LocalLLMCustomModel::isEligibleForDevice(const OrderedJson &record, std::optional<bool> isAppleSilicon,
                                              std::optional<qint64> physicalMemoryBytes)
{
    // An unknown chip is treated as not Apple silicon.
    if (!isAppleSilicon.value_or(false))
        return false;
    // An estimate settles the matter alone: "macos_compatible" is then not consulted, whatever it
    // says.
    if (const auto estimate = estimateBundledModelMemoryGb(record)) {
        // A NaN compares false either way, so it is never eligible.
        return *estimate <= macosMaxEstimatedModelMemoryGbForPhysicalMemoryBytes(physicalMemoryBytes);
    }
    return flexibleBool(memberOrNull(record, "macos_compatible")).value_or(false);
}

QString LocalLLMCustomModel::defaultDisplayForModel(const QString &model)
{
    return model + QStringLiteral(" (Local Models)");
}

QString LocalLLMCustomModel::endpointIdForModel(const QString &model)
{
    static const QRegularExpression others(QStringLiteral("[^a-z0-9]+"));
    static const QRegularExpression underscores(QStringLiteral("_+"));
    // Lower-casing has to come before the replacement, whose pattern keeps only a-z and 0-9;
    // capitals would otherwise become underscores. "Qwen2.5-7B" gives "local_llm_qwen2_5_7b".
    // Models that differ only in case or punctuation share an id.
    QString slug = model.toLower();
    slug.replace(others, QStringLiteral("_"));
    slug.replace(underscores, QStringLiteral("_"));
    while (slug.startsWith(QLatin1Char('_')))
        slug.remove(0, 1);
    while (slug.endsWith(QLatin1Char('_')))
        slug.chop(1);
    // The slug is empty when the model has no ASCII letter or digit left after lower-casing.
    return slug.isEmpty() ? QStringLiteral("local_llm_custom") : QStringLiteral("local_llm_") + slug;
}

} // namespace zolvi
