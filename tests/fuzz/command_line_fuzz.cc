// The interpreter's reading of a command: the command tail there and back,
// and the redirections taken out of the text. Nothing runs.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "dos/command_interpreter.h"
#include "dos/command_tail.h"
#include "fuzz/fuzz_support.h"

namespace {

using quendar_fuzz::check;

// The longest command the run-time puts into a tail.
constexpr std::size_t longest_command = 124;

void check_tail_round_trip(std::string_view command) {
  if (command.size() > longest_command || command.find('\r') != std::string_view::npos) return;
  const std::string tail = dos::build_command_tail(command);
  check(tail.size() == (command.empty() ? 2 : command.size() + 5), "the tail's length");
  check(static_cast<unsigned char>(tail[0]) + 2u == tail.size(), "the count byte");
  const std::string back = dos::extract_command_text(tail);
  check(back == (command.empty() ? "" : " " + std::string(command)),
        "the command does not come back from its tail");
}

// The name a redirection takes: from after the sign and its blanks up to a
// blank, a "|" or the next redirection.
void check_file_name(const std::optional<std::string>& name) {
  if (!name) return;
  check(name->find_first_of(" \t<>|") == std::string::npos, "a file name holds a separator");
}

void check_parse(std::string_view text) {
  const dos::command_line line = dos::parse_command_line(text);
  check(line.text.find_first_of("<>|") == std::string::npos, "a redirection stayed in the text");
  check(line.has_pipe == (text.find('|') != std::string_view::npos), "a pipe missed");
  check(line.input_file.has_value() == (text.find('<') != std::string_view::npos),
        "an input redirection missed");
  check(line.output_file.has_value() == (text.find('>') != std::string_view::npos),
        "an output redirection missed");
  check(line.text.size() <= text.size(), "the text grew");
  check_file_name(line.input_file);
  check_file_name(line.output_file);
  if (line.append) check(text.find(">>") != std::string_view::npos, "append without >>");
  // Text without redirections reads as itself.
  const dos::command_line again = dos::parse_command_line(line.text);
  check(again.text == line.text && !again.input_file && !again.output_file,
        "the text left over is read differently");
}

}  // namespace

// NOLINTNEXTLINE(readability-identifier-naming): the name libFuzzer calls
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = quendar_fuzz::as_text(data, size);
  check_tail_round_trip(text);
  check_parse(text);
  check_parse(dos::extract_command_text(text));
  return 0;
}
