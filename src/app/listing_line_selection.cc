#include "app/listing_line_selection.h"

#include <array>

#include "runtime/command_execution.h"

namespace app {
namespace {

// Marks of the listing's header lines and of the "." and ".." entries.
constexpr std::array<std::string_view, 3> header_marks = {".", "of", "Vol"};
// The mark that only subdirectory entry lines carry.
constexpr std::string_view directory_mark = "<";
// Names of subdirectories of \BBS that are not areas.
constexpr std::array<std::string_view, 6> excluded_names = {"NAME",     "LOG",  "HOME",
                                                            "DATABASE", "PATH", "MFWD"};
// The entry field of a listing line: name, blank, extension.
constexpr std::size_t area_name_length = 12;

bool contains(std::string_view text, std::string_view pattern) {
  return substring_position(text, pattern) != 0;
}

template <std::size_t count>
bool contains_any(std::string_view text, const std::array<std::string_view, count>& patterns) {
  for (std::string_view pattern : patterns) {
    if (contains(text, pattern)) return true;
  }
  return false;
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

std::optional<std::string> select_area(std::string_view line) {
  if (contains_any(line, header_marks)) return std::nullopt;
  if (!contains(line, directory_mark)) return std::nullopt;
  std::string area_name = left_cut(line, area_name_length);
  if (contains_any(area_name, excluded_names)) return std::nullopt;
  return area_name;
}

bool is_safe_area_name(std::string_view name) {
  return !runtime::holds_forbidden_name_character(name);
}

}  // namespace app
