#pragma once

#include <QString>

namespace zolvi {

// An Eden AI base address reduced to its origin: a blank base gives the API's default origin
// (EnvironmentConfig::edenAiDefaultOrigin); trailing slashes and a final version segment with
// everything after it ("/v2", "/v3/llm/") are removed.
QString normalizeEdenAIBaseUrl(const QString &base);

// normalizeEdenAIBaseUrl(base) + "/v3/llm". Applying it to its own result changes nothing.
QString normalizeEdenAILlmBaseUrl(const QString &base);

} // namespace zolvi
