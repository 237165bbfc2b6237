/*
 * Turns the dos layer's rules on names into phrases a message can use. judge_folder_name asks
 * first about bytes that are command syntax and then about those DOSBox refuses;
 * find_dosbox_refused_part asks only about DOSBox, for a whole DOS name. Both name the byte
 * through show_byte, so it reads alike in either.
 */
#include "board/folder_judgement.h"

#include <algorithm>
#include <optional>

#include "dos/command_interpreter.h"
#include "dos/dos_names.h"
#include "dos/name_characters.h"

namespace board {
namespace {

// A byte of a name as a message names it: "\"=\"" when printable ASCII ('"'
// for the quote itself), else "the byte 82h" (or "the control code 09h").
std::string show_byte(char c) {
  // char may be signed; without the cast a byte such as C3h could be negative and index outside
  // digits.
  const auto code = static_cast<unsigned char>(c);
  if (c == '"') return "'\"'";
  // A space (20h) fails this test and is told in hex.
  if (code > 0x20 && code < 0x7F) return std::string("\"") + c + "\"";
  constexpr std::string_view digits = "0123456789ABCDEF";
  // For C3h the high half is 12 and gives 'C', the low half is 3 and gives '3', so the text is
  // "C3h".
  const std::string hex{digits[code >> 4], digits[code & 0xF], 'h'};
  return (dos::is_control_code(c) ? "the control code " : "the byte ") + hex;
}

}  // namespace

std::optional<host::refusal> judge_folder_name(std::string_view name) {
  if (const std::optional<char> syntax = dos::find_command_syntax_byte(name)) {
    const char c = *syntax;
    if (dos::is_control_code(c)) return host::refusal{"holds " + show_byte(c)};
    const std::string_view as = c == '|'               ? "a pipe"
                                : c == '<' || c == '>' ? "a redirection"
                                                       : "a path";
    return host::refusal{"holds " + show_byte(c) + ", which CD would take as " + std::string(as)};
  }
  // Only the first refused byte is told, even when the name holds several.
  const auto refused = std::find_if(name.begin(), name.end(), dos::is_refused_by_dosbox);
  if (refused == name.end()) return std::nullopt;
  return host::refusal{"holds " + show_byte(*refused) + ", which DOSBox refuses in a name"};
}

std::optional<std::string> find_dosbox_refused_part(std::string_view dos_name) {
  const std::optional<dos::dosbox_refusal> refusal = dos::find_dosbox_refusal(dos_name);
  if (!refusal) return std::nullopt;
  return refusal->second_dot ? "a second dot" : show_byte(refusal->byte);
}

}  // namespace board
