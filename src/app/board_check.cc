#include "app/board_check.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/area_pass.h"
#include "app/folder_verdict.h"
#include "app/listing_line_selection.h"
#include "board/board_opening.h"
#include "board/board_survey.h"
#include "board/exit_status.h"
#include "board/folder_judgement.h"
#include "runtime/command_execution.h"
#include "runtime/error_catalogue.h"
#include "runtime/listing_input.h"

namespace app {
namespace {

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
  if (ds.refusal) {
    return format_item(
        "DS", {ds.name + where + ", refused: a run does not start it", ds.host_path, *ds.refusal});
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
               ds.dosbox ? "run by " + *ds.dosbox
                         : "not run: " + ds.dosbox_problem.value_or(std::string())};
      if (ds.dosbox && ds.temporary_folder_notice) lines.push_back(*ds.temporary_folder_notice);
      break;
    case not_a_program:
      lines = {ds.name + where + ", no program for this system: a run does not start it",
               ds.host_path};
      break;
  }
  return format_item("DS", lines);
}

struct check_tally {
  std::size_t listed = 0;
  std::size_t left_out = 0;
  std::size_t passed_over = 0;
  std::size_t certain_to_fail = 0;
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
    const std::optional<std::string> refused = board::find_dosbox_refused_part(entry.dos_name);
    if (!refused) continue;
    if (found++ < files_shown_per_area) {
      tally.files += format_row({std::string(shown_area), board::show_dos_name(entry.dos_name),
                                 *refused, entry.host_name},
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

// Why DIR>DIR would not write the listing of the folder typed_path names,
// surveyed as folder: a folder that cannot be read is where it fails first.
std::optional<std::string> foresee_folder_listing(const board::folder_survey& folder,
                                                  std::string_view typed_path) {
  if (folder.problem) return "cannot be read: " + *folder.problem;
  return board::foresee_listing_failure(typed_path);
}

// The verdict on a folder's line of the listing the pass reads, with what
// the run would meet in an area foreseen: the area read, into area, and its
// listing's DIR written.
folder_verdict judge_folder(std::string_view line, board::folder_survey& area) {
  const listing_foresight foresee = [&](std::string_view name) {
    const std::string path = std::string(board::board_folder) + "\\" + std::string(name);
    area = board::survey_folder(path);
    return foresee_folder_listing(area, path);
  };
  return judge_folder_line(line, foresee);
}

void check_folder(std::string_view line, check_tally& tally) {
  const std::string_view field = find_name_field(line);
  // Only a folder's line may name an area; "." and ".." of an old listing
  // are the folder itself.
  if (line.find('<') == std::string_view::npos || field == "." || field == "..") return;
  const std::string shown = board::show_dos_name(field);
  board::folder_survey area;  // read when the verdict foresees the area
  const folder_verdict judged = judge_folder(line, area);
  switch (judged.fate) {
    case folder_fate::listed:
      ++tally.listed;
      tally.folders += format_row({shown, "listed"}, name_width);
      check_area_files(area, shown, tally);
      tell_left_out_links(area.links, tally);
      return;
    case folder_fate::left_out:
      ++tally.left_out;
      tally.folders += format_row({shown, "left out: " + judged.reason}, name_width);
      return;
    case folder_fate::passed_over:
      ++tally.passed_over;
      tally.folders += format_row({shown, "passed over: " + judged.reason}, name_width);
      return;
    case folder_fate::certain_to_fail:
      ++tally.certain_to_fail;
      tally.folders += format_row({shown, "certain to fail: " + judged.reason}, name_width);
      return;
  }
}

// The folder lines of the listing DIR>DIR would write of a folder surveyed.
std::vector<std::string> list_folder_lines(const board::folder_survey& folder) {
  std::vector<std::string> lines;
  for (const board::surveyed_entry& entry : folder.entries) {
    if (entry.is_folder) lines.push_back(entry.listing_line);
  }
  return lines;
}

// How the run fares with the listing of \BBS, and the lines its pass reads.
struct board_listing {
  int status = 0;                  // the error the run ends with, or 2; 0 when written
  std::string text;                // the check's lines on it; "" when it can be written
  std::vector<std::string> lines;  // the fresh listing's folder lines, or the old DIR's
};

// When DIR>DIR cannot write the listing of \BBS, the pass reads what DIR
// stays there, through its own steps: what they raise is how the run ends.
board_listing foresee_board_listing(const board::folder_survey& board, std::string_view shown) {
  board_listing listing;
  const std::optional<std::string> failure = foresee_folder_listing(board, board::board_folder);
  if (!failure) {
    listing.lines = list_folder_lines(board);
    return listing;
  }
  std::vector<std::string> told = {std::string(shown) + "\\DIR certain to fail: " + *failure};
  std::string line;
  try {
    open_board_listing();
    while (read_board_listing_line(line))
      listing.lines.push_back(line);
    listing.status = board::unwritten_listing_status;
    told.emplace_back("a run reads the DIR that is there in its place");
  } catch (const runtime::run_failure& met) {
    listing.status = met.number;
    std::string report = board::show_dos_name(
        runtime::build_error_line(met.number, runtime::locate_failure(met.where)));
    if (met.host_side) report += ": " + runtime::format_host_side(*met.host_side);
    told.push_back("a run ends with error " + std::to_string(met.number) + ": " + report);
    // The run reaches no area; the folders are told as a fresh listing names them.
    listing.lines = list_folder_lines(board);
  }
  runtime::close_all_files();
  listing.text = format_item("Listing", told);
  return listing;
}

}  // namespace

board::check_report check_board(const board::drive_survey& drive) {
  const std::string board_path =
      std::string(1, drive.letter) + ":" + std::string(board::board_folder);
  std::string text = describe_drive(drive);
  const board::program_survey ds = board::survey_program(program_word, board::board_folder);
  text += describe_program(ds, board_path);
  const board::folder_survey board = board::survey_folder(board::board_folder);
  const board_listing listing = foresee_board_listing(board, board_path);
  text += listing.text;
  check_tally tally;
  tell_left_out_links(board.links, tally);
  for (const std::string& line : listing.lines)
    check_folder(line, tally);
  // A link not followed that may be meant as an area is one a run passes over.
  for (const board::surveyed_link& link : board.links) {
    if (!link.may_be_folder) continue;
    ++tally.passed_over;
    tally.folders += format_row(
        {board::show_dos_name(link.dos_name), "passed over: link not followed, see below"},
        name_width);
  }
  text += "\nFolders of " + board_path + "\n";
  text += tally.folders;
  if (!tally.links.empty()) {
    text += "\nLinks left out of the listings\n" + tally.links;
  }
  if (!tally.files.empty()) {
    text += "\nFiles DOSBox cannot open: it refuses a part of their names\n" +
            format_row({"area", "listed as", "refused", "host name"}, name_width) + tally.files;
  }
  text += "\n" + count_things(tally.listed, "area", "areas") + " would be listed, " +
          std::to_string(tally.left_out) + " left out, " + std::to_string(tally.passed_over) +
          " passed over, " + std::to_string(tally.certain_to_fail) + " certain to fail\n" +
          count_things(tally.unreachable, "file", "files") + " DOSBox cannot open\n";
  if (tally.links_left_out != 0)
    text += count_things(tally.links_left_out, "link", "links") + " left out of the listings\n";
  // The status the run would end with: the error its pass meets opening the
  // listing of \BBS first of all, then 2 for any listing or step not done.
  if (listing.status != 0) return {text, listing.status};
  const bool clean =
      tally.passed_over == 0 && tally.certain_to_fail == 0 && tally.unreachable == 0 && !ds.refused;
  return {text, clean ? 0 : board::unwritten_listing_status};
}

}  // namespace app
