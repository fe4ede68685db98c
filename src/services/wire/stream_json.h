#pragma once

#include <QByteArrayView>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <span>
#include <string_view>

// Reading the small JSON documents of provider streams. Every streamed chunk is parsed, so the
// parser keeps only the members a client reads and drops the rest (ids, model names, logprobs,
// tool-call arguments) without building them.
namespace zolvi::streamjson {

using Json = nlohmann::json;
using KeyList = std::span<const std::string_view>;

// `text` parsed, keeping only object members whose names are in `keep` (at any depth); none
// when it is not JSON.
std::optional<Json> parseKeeping(QByteArrayView text, KeyList keep);

// The member's value; nullptr when `object` is not an object, lacks the member or holds null.
const Json *member(const Json &object, std::string_view name);

// A token count as providers send it: an integer unchanged, another number truncated toward
// zero, a string parsed as a decimal integer; none for anything else and for values outside
// the range of int.
std::optional<int> lenientInt(const Json *value);

// Strings as themselves, every other value as its JSON text.
QString textForm(const Json &value);

} // namespace zolvi::streamjson
