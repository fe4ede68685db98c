#pragma once

#include <string_view>

namespace zolvi {

// The emoji (UTF-8) for a GitHub emoji shortcode name without its colons ("+1", "rocket",
// "white_check_mark"), or nullptr when the name is unknown. Names are lower-case.
const char *emojiForShortcode(std::string_view name);

} // namespace zolvi
