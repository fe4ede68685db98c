#pragma once

#include "services/chat_model.h"

#include <QString>

#include <cstddef>

namespace zolvi::openaichunk {

// Zero bytes the scan needs after the chunk: it reads whole 16-byte blocks and stops at the
// first zero byte instead of checking the end at every step.
inline constexpr std::size_t kScanPadding = 64;

// One forward pass over a streamed chat.completion.chunk of the usual shape: an object whose
// "choices" holds at most one choice, with a "delta" of plain text "content", a string or null
// "finish_reason", an optional "usage" of plain integer counts and a null or absent "error".
// Every other member is checked as JSON and skipped.
//
// `bytes` holds `size` bytes followed by at least kScanPadding zero bytes. Returns true when it
// read the whole chunk and filled `chunk` (default-constructed, its raw aside) exactly as the
// full parser would; the text goes into `storage`, which is reused from one chunk to the next
// when no one kept the previous text. Returns false, leaving `chunk` untouched, for anything
// else: other shapes (tool calls, several choices, content parts, an error object, escapes in
// member names, a member read twice, counts that are not plain integers of int range) and text
// that is not JSON. The caller then hands the chunk to the full parser, which decides.
bool scanUsualChunk(const char *bytes, std::size_t size, ChatResultChunk &chunk, QString &storage);

} // namespace zolvi::openaichunk
