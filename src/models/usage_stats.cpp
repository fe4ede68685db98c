/*
 * Reads a usage counter row into a record and turns the record into the line that is uploaded. The
 * helpers treat a missing column and a JSON null alike, and the required and optional readers
 * differ only in whether they accept that. Columns are checked in a fixed order, so the first bad
 * one decides the error and no half-filled record is returned.
 */
#include "models/usage_stats.h"

#include "utils/exceptions.h"

namespace zolvi {

namespace {

[[noreturn]] void wrongType(const OrderedJson *value, const char *key, const char *wanted)
{
    json::throwTypeError(value, QString::fromLatin1(wanted), QString::fromLatin1(key));
}

// The result points into `row` and is valid only while the row lives unchanged. Null stands for
// both an absent key and a JSON null.
const OrderedJson *member(const OrderedJson &row, const char *key)
{
    const auto it = row.find(key);
    if (it == row.end() || it->is_null())
        return nullptr;
    return &*it;
}

QString requiredText(const OrderedJson &row, const char *key)
{
    const OrderedJson *value = member(row, key);
    if (!value || !value->is_string())
        wrongType(value, key, "String");
    return QString::fromStdString(value->get<std::string>());
}

std::optional<qint64> optionalInt(const OrderedJson &row, const char *key)
{
    const OrderedJson *value = member(row, key);
    if (!value)
        return std::nullopt;
    // Nothing is converted: 3.0 and "3" are both refused, though they could be read as 3.
    if (!value->is_number_integer())
        wrongType(value, key, "int?");
    return value->get<qint64>();
}

} // namespace

UsageStats UsageStats::fromMap(const OrderedJson &row)
{
    UsageStats stats;
    stats.id = optionalInt(row, "id");
    stats.date = requiredText(row, "date");
    stats.provider = requiredText(row, "provider");
    stats.model = requiredText(row, "model");
    // Without a source the record keeps its initial "text".
    if (const OrderedJson *source = member(row, "source")) {
        if (!source->is_string())
            wrongType(source, "source", "String?");
        stats.source = QString::fromStdString(source->get<std::string>());
    }
    stats.tokensIn = optionalInt(row, "tokens_in").value_or(0);
    stats.tokensOut = optionalInt(row, "tokens_out").value_or(0);
    stats.requestCount = optionalInt(row, "request_count").value_or(0);
    // A non-integer has already thrown inside optionalInt, so only an absent or null value gets
    // here; hence the null pointer passed on.
    if (!optionalInt(row, "updated_at"))
        wrongType(nullptr, "updated_at", "int");
    // Called for its type check alone; the value is not kept.
    optionalInt(row, "uploaded_at");
    return stats;
}

OrderedJson UsageStats::toUploadJson() const
{
    // The row id stays out of the line; it serves only to mark the local row as sent.
    OrderedJson line = OrderedJson::object();
    line["date"] = date.toStdString();
    line["provider"] = provider.toStdString();
    line["model"] = model.toStdString();
    line["source"] = source.toStdString();
    line["tokens_in"] = tokensIn;
    line["tokens_out"] = tokensOut;
    line["request_count"] = requestCount;
    return line;
}

QString UsageStats::toString() const
{
    return QStringLiteral("UsageStats(date: %1, provider: %2, model: %3, source: %4, tokensIn: %5, tokensOut: %6, "
                          "requestCount: %7)")
        .arg(date, provider, model, source)
        .arg(tokensIn)
        .arg(tokensOut)
        .arg(requestCount);
}

} // namespace zolvi
