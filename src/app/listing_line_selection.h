// Listing-line selection: decides, one line of the \BBS listing at a time,
// whether the line names an area directory, and yields its area name.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace app {

// 1-based position of the first occurrence of `pattern` in `text`, compared
// byte for byte and case-sensitively; 0 when it does not occur. An empty
// text gives 0 for every pattern; an empty pattern gives 1 for a non-empty text.
std::size_t substring_position(std::string_view text, std::string_view pattern);

// The first `count` characters of `text`, or the whole text when shorter.
std::string left_cut(std::string_view text, std::size_t count);

// The area name (the first 12 characters, blanks and case kept) when the
// listing line names an area directory; std::nullopt when it is passed over.
// Pure: nothing but the line decides.
std::optional<std::string> select_area(std::string_view line);

// False when the area name holds a character that no DOS name can hold
// (runtime::holds_forbidden_name_character). Such a name cannot name a
// directory, and handing it to the interpreter would let a listing file's
// content redirect output or reach outside \BBS; the pass skips it.
bool is_safe_area_name(std::string_view name);

}  // namespace app
