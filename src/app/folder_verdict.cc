/*
 * Turns one line of the \BBS listing into a fate, an area name and a reason. The line's own rules
 * come first, then the name's, then the caller's foresight, and the first objection ends the
 * judgement.
 */
#include "app/folder_verdict.h"

#include <optional>
#include <utility>

#include "app/listing_line_selection.h"
#include "board/folder_judgement.h"

namespace app {
namespace {

std::string quote(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

// Why the selection names no area in a line.
std::string describe_left_out(const line_judgement& judged) {
  switch (judged.verdict) {
    case line_verdict::header_mark:
      return "holds " + quote(judged.pattern) + ", which no area's line may hold";
    case line_verdict::no_directory_mark:
      return "its line holds no \"<\"";
    case line_verdict::excluded_name:
      return "holds " + quote(judged.pattern) + ", which names no area";
    // Not reached from judge_folder_line, which asks for a reason only after another verdict.
    case line_verdict::names_area:
      break;
  }
  return "";
}

}  // namespace

folder_verdict judge_folder_line(std::string_view line, const listing_foresight& foresee) {
  line_judgement judged = judge_listing_line(line);
  if (judged.verdict != line_verdict::names_area)
    return {folder_fate::left_out, {}, describe_left_out(judged)};
  std::string name = std::move(judged.area_name);
  // Judged before foresight, so foresee is never asked about a folder that would not be entered.
  if (auto hazard = board::judge_folder_name(name))
    return {folder_fate::passed_over, std::move(name), std::move(hazard->text)};
  // An empty function tests false here; calling it would throw std::bad_function_call.
  if (foresee) {
    if (std::optional<std::string> failure = foresee(name))
      return {folder_fate::certain_to_fail, std::move(name), std::move(*failure)};
  }
  return {folder_fate::listed, std::move(name), {}};
}

}  // namespace app
