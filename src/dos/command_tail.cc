/*
 * Packs a command behind a count byte and "/C " and unpacks it again, which leaves the blank after
 * "/C" at the front of the result.
 */
#include "dos/command_tail.h"

#include "dos/dos_names.h"

namespace dos {

std::string build_command_tail(std::string_view command) {
  if (command.empty()) return std::string{'\0', '\r'};
  std::string tail;
  tail.reserve(command.size() + 5);
  tail += static_cast<char>(command.size() + 3);
  tail += "/C ";
  tail += command;
  tail += '\r';
  return tail;
}

std::string extract_command_text(std::string_view command_tail) {
  if (command_tail.empty()) return {};
  const std::size_t count = static_cast<unsigned char>(command_tail[0]);
  // A count past the end of the tail takes just the bytes that are there.
  std::string_view text = command_tail.substr(1, count);
  text = text.substr(0, text.find('\r'));
  if (text.size() < 2 || text[0] != '/' || upper_case(text[1]) != 'C') return {};
  return std::string(text.substr(2));
}

}  // namespace dos
