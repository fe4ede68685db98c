#pragma once

#include "utils/json_utils.h"

#include <QString>

#include <optional>

namespace zolvi {

// One usage counter row (tokens and requests per day, provider, model and source) as read for
// upload.
struct UsageStats {
    std::optional<qint64> id; // needed to mark the row sent
    QString date;             // local "yyyy-MM-dd"
    QString provider;
    QString model;
    QString source = QStringLiteral("text");
    qint64 tokensIn = 0;
    qint64 tokensOut = 0;
    qint64 requestCount = 0;

    // From a `usage_stats` row map. "provider", "model" and "date" must be texts and
    // "updated_at" an integer; "uploaded_at" may be absent but is an integer when present.
    // A value of the wrong type throws TypeError.
    static UsageStats fromMap(const OrderedJson &row);

    // {"date", "provider", "model", "source", "tokens_in", "tokens_out", "request_count"}.
    OrderedJson toUploadJson() const;
    QString toString() const;
};

} // namespace zolvi
