#pragma once

#include "services/chat/chat_model.h"

#include <QByteArray>

#include <optional>

namespace zolvi {

// Fills `chunk` (default-constructed) from the data of one event of a Gemini
// streamGenerateContent answer: the text of candidates[0]'s parts (parts marked as thoughts left
// out, function calls counted), its finishReason or else the promptFeedback's blockReason, and
// the usageMetadata (counts as integers, other numbers truncated toward zero, or decimal text).
// Returns the error object when the event is one. Throws FormatException when the data is not
// JSON.
std::optional<StreamErrorEvent> decodeGeminiChunk(const QByteArray &data, ChatResultChunk &chunk);

} // namespace zolvi
