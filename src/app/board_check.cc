#include "app/board_check.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "app/listing_line_selection.h"
#include "board/exit_status.h"
#include "board/folder_judgement.h"

namespace app {
namespace {

constexpr std::string_view board_folder = "\\BBS";
constexpr std::string_view area_prefix = "\\BBS\\";
constexpr std::string_view program_word = "DS";
// The listing's name field and room after it.
constexpr std::size_t name_width = area_name_length + 2;
constexpr std::size_t label_width = 8;
constexpr std::size_t line_width = 80;
// An area's unreachable files shown by name before the rest are counted.
constexpr std::size_t files_shown_per_area = 10;

// Columns a shown text takes: one a character, whatever its UTF-8 length.
std::size_t count_columns(std::string_view shown) {
  std::size_t columns = 0;
  for (const char c : shown) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++columns;
  }
  return columns;
}

// Cells padded to width, the last as it is; one line.
std::string format_row(const std::vector<std::string>& cells, std::size_t width) {
  std::string row;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    row += cells[i];
    if (i + 1 == cells.size()) break;
    const std::size_t used = count_columns(cells[i]);
    row.append(used < width ? width - used : 1, ' ');
  }
  return row + "\n";
}

std::string count_things(std::size_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

std::string quote(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

// The name field of a listing line, as the listing shows it: up to the
// folder mark, or the first 12 columns; blanks at its end dropped.
std::string_view find_name_field(std::string_view line) {
  std::size_t end = line.find(" <DIR>");
  if (end == std::string_view::npos) end = std::min(line.size(), area_name_length);
  std::string_view field = line.substr(0, end);
  while (!field.empty() && field.back() == ' ')
    field.remove_suffix(1);
  return field;
}

// text in lines of at most width columns, broken at blanks; a word longer
// than that (a long host path) keeps a line of its own.
std::vector<std::string> wrap_words(std::string_view text, std::size_t width) {
  std::vector<std::string> lines(1);
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t blank = text.find(' ', start);
    const std::string_view word =
        text.substr(start, blank == std::string_view::npos ? blank : blank - start);
    std::string& line = lines.back();
    if (!line.empty() && count_columns(line) + 1 + count_columns(word) > width) {
      lines.emplace_back(word);
    } else {
      line += line.empty() ? std::string(word) : " " + std::string(word);
    }
    if (blank == std::string_view::npos) break;
    start = blank + 1;
  }
  return lines;
}

// A labelled item: the label, then its lines, each wrapped to 80 columns
// under the first.
std::string format_item(std::string_view label, const std::vector<std::string>& lines) {
  std::string text;
  bool first = true;
  for (const std::string& line : lines) {
    for (const std::string& part : wrap_words(line, line_width - label_width)) {
      text += format_row({first ? std::string(label) : "", part}, label_width);
      first = false;
    }
  }
  return text;
}

std::string describe_drive(const board::drive_survey& drive) {
  return format_item("Drive",
                     {std::string(1, drive.letter) + ": " + drive.host_folder, drive.trust});
}

// The DS a run would start, and through what.
std::string describe_program(const board::program_survey& ds, std::string_view board) {
  using enum board::program_survey_kind;
  const std::string where = ds.on_drive ? " in " + std::string(board) : " on PATH";
  std::vector<std::string> lines;
  if (!ds.refusal.empty()) {
    return format_item(
        "DS", {ds.name + where + ", refused: a run does not start it", ds.host_path, ds.refusal});
  }
  switch (ds.kind) {
    case none:
      lines = {"none in " + std::string(board) +
               " or on PATH: a run shows \"Bad command or file name\""};
      break;
    case host:
      lines = {ds.name + where + ", a host program", ds.host_path};
      break;
    case dos:
      lines = {ds.name + where + ", a DOS program", ds.host_path,
               ds.dosbox.empty() ? "not run: " + ds.dosbox_problem : "run by " + ds.dosbox};
      if (!ds.dosbox.empty() && !ds.temporary_folder_notice.empty())
        lines.push_back(ds.temporary_folder_notice);
      break;
    case not_a_program:
      lines = {ds.name + where + ", no program for this system: a run does not start it",
               ds.host_path};
      break;
  }
  return format_item("DS", lines);
}

// Why a folder's line names no area, as the check tells it.
std::string describe_verdict(const line_judgement& judged) {
  switch (judged.verdict) {
    case line_verdict::header_mark:
      return "holds " + quote(judged.pattern) + ", which no area's line may hold";
    case line_verdict::no_directory_mark:
      return "its line holds no \"<\"";
    case line_verdict::excluded_name:
      return "holds " + quote(judged.pattern) + ", which names no area";
    case line_verdict::names_area:
      break;
  }
  return "";
}

struct check_tally {
  std::size_t listed = 0;
  std::size_t passed_over = 0;
  std::size_t unreachable = 0;
  std::size_t links_left_out = 0;
  std::string folders;  // a row each
  std::string files;    // a row each, under their area
  std::string links;    // a few lines each
};

// The links a folder's listing leaves out, into the tally: each with its
// host path and why, wrapped to 80 columns under its first line.
void tell_left_out_links(const std::vector<board::surveyed_link>& links, check_tally& tally) {
  for (const board::surveyed_link& link : links) {
    ++tally.links_left_out;
    bool first = true;
    for (const std::string& part :
         wrap_words(link.host_path + ": " + link.reason, line_width - label_width)) {
      tally.links += format_row({first ? part : std::string(label_width, ' ') + part}, 0);
      first = false;
    }
  }
}

// An area's files that DOSBox cannot open, into the tally.
void check_area_files(const board::folder_survey& area, std::string_view shown_area,
                      check_tally& tally) {
  std::size_t found = 0;
  for (const board::surveyed_entry& entry : area.entries) {
    if (entry.is_folder) continue;
    const std::string refused = board::find_dosbox_refused_part(entry.dos_name);
    if (refused.empty()) continue;
    if (found++ < files_shown_per_area) {
      tally.files += format_row(
          {std::string(shown_area), board::show_dos_name(entry.dos_name), refused, entry.host_name},
          name_width);
    }
  }
  if (found > files_shown_per_area) {
    tally.files +=
        format_row({std::string(shown_area),
                    "and " + count_things(found - files_shown_per_area, "more file", "more files")},
                   name_width);
  }
  tally.unreachable += found;
}

// Why a folder (or link) of \BBS gets no listing, judged as the area pass
// judges its line; "" when it would be listed, its files then tallied.
std::string judge_folder(const board::surveyed_entry& entry, std::string_view shown,
                         check_tally& tally) {
  const line_judgement judged = judge_listing_line(entry.listing_line);
  if (judged.verdict != line_verdict::names_area) return describe_verdict(judged);
  const std::string& name = judged.area_name;
  if (std::string hazard = board::judge_folder_name(name); !hazard.empty()) return hazard;
  const board::folder_survey area = board::survey_folder(std::string(area_prefix) + name);
  if (!area.problem.empty()) return "cannot be read: " + area.problem;
  check_area_files(area, shown, tally);
  tell_left_out_links(area.links, tally);
  return "";
}

void check_folder(const board::surveyed_entry& entry, check_tally& tally) {
  const std::string shown = board::show_dos_name(find_name_field(entry.listing_line));
  const std::string reason = judge_folder(entry, shown, tally);
  if (reason.empty()) {
    ++tally.listed;
    tally.folders += format_row({shown, "listed"}, name_width);
  } else {
    ++tally.passed_over;
    tally.folders += format_row({shown, "passed over: " + reason}, name_width);
  }
}

}  // namespace

board::check_report check_board(const board::drive_survey& drive) {
  const std::string board_path = std::string(1, drive.letter) + ":" + std::string(board_folder);
  std::string text = describe_drive(drive);
  const board::program_survey ds = board::survey_program(program_word, board_folder);
  text += describe_program(ds, board_path);
  const board::folder_survey board = board::survey_folder(board_folder);
  check_tally tally;
  tell_left_out_links(board.links, tally);
  for (const board::surveyed_entry& entry : board.entries) {
    if (entry.is_folder) check_folder(entry, tally);
  }
  // A link not followed that may be meant as an area is one a run passes over.
  for (const board::surveyed_link& link : board.links) {
    if (link.leads_nowhere || !link.may_be_folder) continue;
    ++tally.passed_over;
    tally.folders += format_row(
        {board::show_dos_name(link.dos_name), "passed over: link not followed, see below"},
        name_width);
  }
  text += "\nFolders of " + board_path + "\n";
  if (!board.problem.empty()) text += "cannot be read: " + board.problem + "\n";
  text += tally.folders;
  if (!tally.links.empty()) {
    text += "\nLinks left out of the listings\n" + tally.links;
  }
  if (!tally.files.empty()) {
    text += "\nFiles DOSBox cannot open: it refuses a part of their names\n" +
            format_row({"area", "listed as", "refused", "host name"}, name_width) + tally.files;
  }
  text += "\n" + count_things(tally.listed, "area", "areas") + " would be listed, " +
          count_things(tally.passed_over, "folder", "folders") + " passed over, " +
          count_things(tally.unreachable, "file", "files") + " DOSBox cannot open\n";
  if (tally.links_left_out != 0)
    text += count_things(tally.links_left_out, "link", "links") + " left out of the listings\n";
  const bool clean =
      board.problem.empty() && tally.passed_over == 0 && tally.unreachable == 0 && !ds.refused;
  return {text, clean ? 0 : board::unwritten_listing_status};
}

}  // namespace app
