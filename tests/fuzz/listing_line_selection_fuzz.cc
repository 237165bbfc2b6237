// The listing-line selection over any line: a selected area is the line's
// first 12 characters, and a name judge_folder_name lets through can neither
// redirect the command it is put into nor leave \BBS, and is one the board's
// DOSBox can enter.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/listing_line_selection.h"
#include "board/folder_judgement.h"
#include "dos/command_interpreter.h"
#include "fuzz/fuzz_support.h"

namespace {

using quendar_fuzz::check;

bool has_control_code(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 32 || c == 127) return true;
  }
  return false;
}

// Bytes DOSBox does not find a name by: as it answered through INT 21h.
bool has_byte_dosbox_refuses(std::string_view text) {
  for (const char c : text) {
    const auto code = static_cast<unsigned char>(c);
    if (code >= 0x80 && code != 0xA0 && code != 0xBD && code != 0xE5 && code != 0xF6 &&
        code != 0xFF) {
      return true;
    }
  }
  return text.find_first_of("\",:;<=>[\\]|") != std::string_view::npos;
}

void check_safe_name(std::string_view name) {
  check(!has_control_code(name), "a safe name holds a control code");
  check(name.find_first_of("<>|\\/") == std::string_view::npos,
        "a safe name holds a redirection, a pipe or a path separator");
  check(!has_byte_dosbox_refuses(name), "a safe name holds a byte DOSBox refuses");
  const dos::command_line line = dos::parse_command_line("CD " + std::string(name));
  check(!line.input_file && !line.output_file && !line.has_pipe,
        "a safe name redirects the command");
  check(line.text == "CD " + std::string(name), "the command's text changed");
}

bool is_safe_area_name(std::string_view name) {
  return !board::judge_folder_name(name).has_value();
}

void check_substring_position(std::string_view text, std::string_view pattern) {
  const std::size_t position = app::substring_position(text, pattern);
  const std::size_t found = text.find(pattern);
  if (text.empty() || found == std::string_view::npos) {
    check(position == 0, "a position for a pattern that is not there");
  } else {
    check(position == found + 1, "not the first occurrence");
  }
}

}  // namespace

// NOLINTNEXTLINE(readability-identifier-naming): the name libFuzzer calls
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quendar_fuzz::input_reader input{quendar_fuzz::as_text(data, size)};
  const std::string_view line = input.take_until('\n');
  check_substring_position(line, input.rest);
  check(app::left_cut(line, input.rest.size()) == line.substr(0, input.rest.size()),
        "left_cut is not the text's start");

  const auto area = app::select_area(line);
  if (is_safe_area_name(line)) check_safe_name(line);
  if (!area) return 0;
  check(*area == line.substr(0, 12), "the area is not the line's first 12 characters");
  check(line.find('<') != std::string_view::npos, "an area from a line without <");
  // No "." or ".." either: the listing's own entries are never areas.
  check(area->find('.') == std::string::npos, "an area name with a dot");
  if (is_safe_area_name(*area)) check_safe_name(*area);
  return 0;
}
