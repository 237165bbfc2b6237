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

// The entry field of a listing line (name, blank, extension): an area
// name's length at most.
inline constexpr std::size_t area_name_length = 12;

// Which rule decides a listing line, in the order the rules are tried.
enum class line_verdict {
  names_area,         // none: the line names an area
  header_mark,        // the line holds ".", "of" or "Vol"
  no_directory_mark,  // the line holds no "<"
  excluded_name,      // the area name holds an excluded word
};
struct line_judgement {
  line_verdict verdict = line_verdict::names_area;
  std::string_view pattern;  // the mark or word found: ".", "LOG"; empty otherwise
  std::string area_name;     // for names_area: select_area's result
};

// The rule that decides line, as select_area applies them.
line_judgement judge_listing_line(std::string_view line);

// The area name (the first 12 characters, blanks and case kept) when the
// listing line names an area directory; std::nullopt when it is passed over.
// Pure: nothing but the line decides.
std::optional<std::string> select_area(std::string_view line);

}  // namespace app
