#pragma once

#include "services/chat/chat_service.h"

#include <QStringView>

namespace zolvi {

// Why a stream ended, from the name a wire format gives it. Names are compared without case; an
// empty name (none was sent) and any name a table does not list give unknown. Each format's
// names are one table in finish_reasons.cpp, so that mapping a name differently is a change of
// one row.

// "finish_reason" of an OpenAI Chat Completions chunk: stop, length, content_filter, tool_calls
// and the older function_call. The product cloud's chunks and the on-device host name their
// reasons the same way.
StreamFinishReason openAIFinishReason(QStringView reason);

// OpenRouter's "finish_reason", which it normalises for every model behind it: stop, length,
// content_filter, tool_calls and error.
StreamFinishReason openRouterFinishReason(QStringView reason);

// Anthropic's "stop_reason": end_turn, stop_sequence, max_tokens and tool_use.
StreamFinishReason anthropicFinishReason(QStringView reason);

// Gemini's "finishReason" of a candidate, or the "blockReason" of a blocked prompt: STOP,
// MAX_TOKENS and the reasons a filter gives (SAFETY, RECITATION, BLOCKLIST, PROHIBITED_CONTENT,
// SPII, IMAGE_SAFETY).
StreamFinishReason geminiFinishReason(QStringView reason);

} // namespace zolvi
