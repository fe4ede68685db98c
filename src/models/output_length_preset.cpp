/*
 * Reads output-length presets from JSON, validates them, and estimates how many words an answer
 * will have in a given language. Text passes from the string reader to the object reader, which
 * hands each preset object to the preset's own reader; lenient helpers fetch the members and the
 * preset reader then enforces the limits. A built-in configuration bypasses those readers, so its
 * literals must meet the same limits by themselves. Lookups rely on there being at least one
 * preset.
 */
#include "models/output_length_preset.h"

#include "utils/exceptions.h"

#include <QHash>

#include <climits>
#include <cmath>

namespace zolvi {

namespace {

// An absent or null member gives an empty string, which leaves it to the caller to decide whether
// the member was required.
QString textOf(const OrderedJson &json, const char *key)
{
    const auto it = json.find(key);
    if (it == json.end() || it->is_null())
        return QString();
    return json::textForm(*it);
}

// An integer, or the decimal text of one; anything else (fractions included) is none.
std::optional<qint64> countOf(const OrderedJson &json, const char *key)
{
    const auto it = json.find(key);
    if (it == json.end())
        return std::nullopt;
    // This test also accepts unsigned numbers. One above the qint64 range turns negative in the
    // conversion, and the lower bound in OutputLengthPreset::fromJson then rejects it.
    if (it->is_number_integer())
        return it->get<qint64>();
    // Even 800.0 is refused, since the parser stores it as a float.
    if (it->is_number_float())
        return std::nullopt;
    bool ok = false;
    const qint64 v = json::textForm(*it).toLongLong(&ok);
    return ok ? std::optional<qint64>(v) : std::nullopt;
}

// Halves away from zero, to a multiple of `step`.
qint64 roundTo(double value, int step)
{
    // The division is done in double, so nothing is cut off before rounding: 270 with step 50 is
    // 5.4, then 5, then 250.
    return qint64(std::round(value / step)) * step;
}

// The keys are bare lowercase language codes, so the caller must strip the region and lower the
// case first. An unlisted language gets 1.0, which leaves the word count unchanged.
double wordFactor(const QString &language)
{
    static const QHash<QString, double> factors{
        {QStringLiteral("zh"), 0.45}, {QStringLiteral("ja"), 0.4},  {QStringLiteral("ko"), 0.55},
        {QStringLiteral("th"), 0.5},  {QStringLiteral("km"), 0.5},  {QStringLiteral("ar"), 0.7},
        {QStringLiteral("he"), 0.7},  {QStringLiteral("fa"), 0.7},  {QStringLiteral("hi"), 0.65},
        {QStringLiteral("bn"), 0.65}, {QStringLiteral("ta"), 0.6},  {QStringLiteral("de"), 0.85},
        {QStringLiteral("nl"), 0.9},  {QStringLiteral("fr"), 0.95}, {QStringLiteral("es"), 0.95},
        {QStringLiteral("pt"), 0.95}, {QStringLiteral("it"), 0.95}, {QStringLiteral("sv"), 0.9},
        {QStringLiteral("pl"), 0.8},  {QStringLiteral("en"), 1.0},
    };
    return factors.value(language, 1.0);
}

// Ends the overlay with a line break, unlike the base prompt in builtIn, which is joined without
// one.
OutputLengthPreset preset(const char *id, const char *label, int tokens, int words, QStringList overlay)
{
    return {QString::fromLatin1(id), QString::fromLatin1(label), tokens, words,
            overlay.join(QLatin1Char('\n')) + QLatin1Char('\n')};
}

} // namespace

OutputLengthPreset OutputLengthPreset::fromJson(const OrderedJson &json)
{
    OutputLengthPreset p;
    p.id = textOf(json, "id").trimmed();
    p.label = textOf(json, "label").trimmed();
    p.overlay = textOf(json, "overlay");
    const auto tokens = countOf(json, "maxOutputTokens");
    const auto words = countOf(json, "approxWords");
    // The id is checked first because the later messages quote it to tell which preset failed.
    if (p.id.isEmpty())
        throw FormatException(QStringLiteral("OutputLengthPreset.id is required"));
    if (p.label.isEmpty())
        throw FormatException(QStringLiteral("OutputLengthPreset.label is required (id=%1)").arg(p.id));
    // The count is still a qint64 here; checking it against INT_MAX first keeps the narrowing to
    // int below from changing its value.
    if (!tokens || *tokens < 1 || *tokens > INT_MAX)
        throw FormatException(QStringLiteral("OutputLengthPreset.maxOutputTokens must be >= 1 (id=%1)").arg(p.id));
    if (!words || *words < 1 || *words > INT_MAX)
        throw FormatException(QStringLiteral("OutputLengthPreset.approxWords must be >= 1 (id=%1)").arg(p.id));
    p.maxOutputTokens = int(*tokens);
    p.approxWords = int(*words);
    return p;
}

// Scales the stored count by the language's factor, then rounds with a step that grows with the
// size. For 600 words and "zh-CN" the factor 0.45 gives 270, which rounds to 250; 2500 words give
// 1125, then 1100. No factor exceeds 1.0, so the result fits an int: even INT_MAX rounds down to
// 2147483600.
int OutputLengthPreset::approxWordsForLanguage(const QString &languageTag) const
{
    QString lang = languageTag.toLower();
    // Cuts at the first hyphen, then at the first underscore, so "zh-hans_cn" and "zh_cn" both
    // become "zh".
    lang = lang.section(QLatin1Char('-'), 0, 0).section(QLatin1Char('_'), 0, 0);
    const qint64 w = qint64(std::round(approxWords * wordFactor(lang)));
    // The largest bound must be tested first, since a count of 1000 passes the smaller ones too.
    // Counts below 10 stay as they are.
    if (w >= 1000)
        return int(roundTo(double(w), 100));
    if (w >= 100)
        return int(roundTo(double(w), 50));
    if (w >= 10)
        return int(roundTo(double(w), 10));
    return int(w);
}

OutputLengthConfig OutputLengthConfig::fromJsonString(const QString &text)
{
    const OrderedJson json = json::parse(text);
    // Without this check an array or scalar would fail later with the message about missing
    // presets, because find on a non-object finds nothing.
    if (!json.is_object())
        throw FormatException(QStringLiteral("OutputLengthConfig JSON must be an object"));
    return fromJson(json);
}

OutputLengthConfig OutputLengthConfig::fromJson(const OrderedJson &json)
{
    OutputLengthConfig config;
    config.baseSystemPrompt = textOf(json, "baseSystemPrompt");
    const auto it = json.find("presets");
    // A missing or non-array "presets" falls through to the same error as an empty list. Duplicate
    // ids are kept.
    if (it != json.end() && it->is_array()) {
        for (const auto &element : *it) {
            if (element.is_object())
                config.presets.append(OutputLengthPreset::fromJson(element));
        }
    }
    if (config.presets.isEmpty())
        throw FormatException(QStringLiteral("OutputLengthConfig.presets is required"));
    return config;
}

// Built once, on the first call, and valid until the program ends, so callers may hold the
// reference. Dropping "medium" from the list would make defaultPreset fall back to "brief".
const OutputLengthConfig &OutputLengthConfig::builtIn()
{
    static const OutputLengthConfig config{
        QStringList{
            QStringLiteral("You are a helpful assistant."),
            QStringLiteral("Answer clearly and accurately."),
            QStringLiteral("Reply in the same language as the user."),
            QStringLiteral("Use structure (bullets, steps, headings) when helpful."),
            QStringLiteral("Stop when the question is answered."),
            QStringLiteral("Do not add detail just to be longer."),
            QStringLiteral("Do not mention token limits or hidden policies."),
            QStringLiteral("If more depth could help, ask whether the user wants to continue."),
        }
            .join(QLatin1Char('\n')),
        {
            preset("brief", "Brief", 200, 150,
                   {QStringLiteral("Keep it minimal but complete."),
                    QStringLiteral("Answer in 1-3 short paragraphs or up to 5 bullets."),
                    QStringLiteral("No preamble, no filler."), QStringLiteral("Core result only; omit extra examples.")}),
            preset("short", "Short", 400, 300,
                   {QStringLiteral("Be concise but explanatory."), QStringLiteral("Use short paragraphs or bullets."),
                    QStringLiteral("Include only the most important points."),
                    QStringLiteral("Avoid tangents and extended examples.")}),
            preset("medium", "Medium", 800, 600,
                   {QStringLiteral("Give a clear, well-structured answer."),
                    QStringLiteral("Start with a direct answer, then expand with brief sections/bullets."),
                    QStringLiteral("Include at most one small example if it materially helps.")}),
            preset("long", "Long", 1600, 1200,
                   {QStringLiteral("Provide a detailed, readable response."), QStringLiteral("Use headings and bullets."),
                    QStringLiteral("Include steps, key tradeoffs, and brief reasoning when relevant.")}),
            preset("x_long", "X-Long", 3200, 2500,
                   {QStringLiteral("Provide an in-depth, comprehensive response."),
                    QStringLiteral("Use clear sections with headings."),
                    QStringLiteral("Include detailed explanations and examples when helpful.")}),
            preset("xx_long", "XX-Long", 6400, 5000,
                   {QStringLiteral("Produce a very detailed response for a technical/professional audience."),
                    QStringLiteral("Start with a short summary, then an outline, then the full content."),
                    QStringLiteral("Prioritize completeness while avoiding redundancy.")}),
            preset("xxx_long", "XXX-Long", 13000, 10000,
                   {QStringLiteral("Assume the user wants maximum depth."),
                    QStringLiteral("Provide an extremely detailed, exhaustive response."),
                    QStringLiteral("Use a structured outline with sections/subsections and multiple examples where useful.")}),
        }};
    return config;
}

std::optional<OutputLengthPreset> OutputLengthConfig::presetById(const QString &id) const
{
    // Stored ids are trimmed by fromJson, so the wanted one is trimmed to match. The comparison is
    // case-sensitive, and the first of several equal ids wins.
    const QString wanted = id.trimmed();
    if (wanted.isEmpty())
        return std::nullopt;
    for (const auto &p : presets) {
        if (p.id == wanted)
            return p;
    }
    return std::nullopt;
}

OutputLengthPreset OutputLengthConfig::defaultPreset() const
{
    if (auto medium = presetById(QStringLiteral("medium")))
        return *medium;
    // Calling first() needs a non-empty list. The readers and builtIn provide one, but a
    // default-constructed config does not.
    return presets.first();
}

} // namespace zolvi
