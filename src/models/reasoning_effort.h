#pragma once

#include <QString>

#include <optional>

namespace zolvi {

// Stored and handed to the chat clients by name; each client maps the name its own way.
enum class ReasoningEffort { none, minimal, low, medium, high, xhigh };

inline QString reasoningEffortName(ReasoningEffort effort)
{
    switch (effort) {
    case ReasoningEffort::none: return QStringLiteral("none");
    case ReasoningEffort::minimal: return QStringLiteral("minimal");
    case ReasoningEffort::low: return QStringLiteral("low");
    case ReasoningEffort::medium: return QStringLiteral("medium");
    case ReasoningEffort::high: return QStringLiteral("high");
    case ReasoningEffort::xhigh: return QStringLiteral("xhigh");
    }
    return QStringLiteral("none");
}

// The value whose name equals `name` exactly (case-sensitive); none for anything else.
inline std::optional<ReasoningEffort> reasoningEffortFromName(const QString &name)
{
    for (auto e : {ReasoningEffort::none, ReasoningEffort::minimal, ReasoningEffort::low, ReasoningEffort::medium,
                   ReasoningEffort::high, ReasoningEffort::xhigh}) {
        if (reasoningEffortName(e) == name)
            return e;
    }
    return std::nullopt;
}

} // namespace zolvi
