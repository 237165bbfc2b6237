#include "app/listing_line_selection.h"

#include <array>

namespace app {
namespace {

// Marks of the listing's header lines and of the "." and ".." entries.
constexpr std::array<std::string_view, 3> header_marks = {".", "of", "Vol"};
// The mark that only subdirectory entry lines carry.
constexpr std::string_view directory_mark = "<";
// Names of subdirectories of \BBS that are not areas.
constexpr std::array<std::string_view, 6> excluded_names = {"NAME",     "LOG",  "HOME",
                                                            "DATABASE", "PATH", "MFWD"};

bool contains(std::string_view text, std::string_view pattern) {
  return substring_position(text, pattern) != 0;
}

// The first of patterns that text holds, or "".
template <std::size_t count>
std::string_view find_any(std::string_view text,
                          const std::array<std::string_view, count>& patterns) {
  for (std::string_view pattern : patterns) {
    if (contains(text, pattern)) return pattern;
  }
  return {};
}

}  // namespace

std::size_t substring_position(std::string_view text, std::string_view pattern) {
  if (text.empty()) return 0;
  const std::size_t found = text.find(pattern);
  return found == std::string_view::npos ? 0 : found + 1;
}

std::string left_cut(std::string_view text, std::size_t count) {
  return std::string(text.substr(0, count));
}

line_judgement judge_listing_line(std::string_view line) {
  if (const std::string_view mark = find_any(line, header_marks); !mark.empty())
    return {line_verdict::header_mark, mark, {}};
  if (!contains(line, directory_mark)) return {line_verdict::no_directory_mark, {}, {}};
  std::string area_name = left_cut(line, area_name_length);
  if (const std::string_view word = find_any(area_name, excluded_names); !word.empty())
    return {line_verdict::excluded_name, word, {}};
  return {line_verdict::names_area, {}, std::move(area_name)};
}

std::optional<std::string> select_area(std::string_view line) {
  line_judgement judged = judge_listing_line(line);
  if (judged.verdict != line_verdict::names_area) return std::nullopt;
  return std::move(judged.area_name);
}

}  // namespace app
