#include "host/terminal_description.h"

// clang-format off
#include <curses.h>
#include <term.h>
// clang-format on

#include <cstdint>
#include <string>

namespace host {
namespace {

// term.h defines each capability's long name as a macro over cur_term; the
// description's fields share some of those names.
#undef bell
#undef clear_screen
#undef cursor_address
#undef cursor_invisible
#undef cursor_normal
#undef scroll_forward

// tputs hands its bytes one at a time to a plain function.
std::string* tputs_target = nullptr;
int append_to_target(int byte) {
  tputs_target->push_back(static_cast<char>(byte));
  return byte;
}

// The bytes of a capability string, padding ($<...>) removed: this writer
// never relies on a terminal's delays.
std::string without_padding(const char* text) {
  std::string bytes;
  tputs_target = &bytes;
  ::tputs(text, 1, append_to_target);
  tputs_target = nullptr;
  return bytes;
}

std::string read_string(const char* capability) {
  const char* value = ::tigetstr(capability);
  // nullptr: absent; (char*)-1: the name is no string capability of this type.
  if (value == nullptr || reinterpret_cast<std::intptr_t>(value) == -1) return {};
  return value;
}

std::string read_fixed(const char* capability) {
  const std::string pattern = read_string(capability);
  return pattern.empty() ? pattern : without_padding(pattern.c_str());
}

terminal_description read_current() {
  terminal_description d;
  d.cursor_address = read_string("cup");
  d.clear_screen = read_fixed("clear");
  d.clear_to_line_end = read_fixed("el");
  d.scroll_region = read_string("csr");
  d.scroll_forward = read_fixed("ind");
  d.cursor_invisible = read_fixed("civis");
  d.cursor_normal = read_fixed("cnorm");
  d.cursor_shape = read_string("Ss");
  d.cursor_shape_reset = read_fixed("Se");
  // Style 0 is the terminal's own shape where no reset is described.
  if (d.cursor_shape_reset.empty()) d.cursor_shape_reset = format_capability(d.cursor_shape, 0);
  d.attributes_off = read_fixed("sgr0");
  d.bold = read_fixed("bold");
  d.blink = read_fixed("blink");
  d.foreground = read_string("setaf");
  d.background = read_string("setab");
  if (d.foreground.empty() || d.background.empty()) {
    d.foreground = read_string("setf");
    d.background = read_string("setb");
    d.pc_colour_order = true;
  }
  const int colours = ::tigetnum("colors");
  d.colours = d.foreground.empty() || d.background.empty() || colours < 8 ? 0 : colours;
  d.erases_in_colour = ::tigetflag("bce") > 0;
  d.bell = read_fixed("bel");
  d.ask_cursor_position = read_fixed("u7");
  return d;
}

}  // namespace

std::optional<terminal_description> load_terminal_description(std::string_view name) {
  const std::string type(name);
  if (type.empty()) return std::nullopt;
  TERMINAL* before = ::cur_term;
  int status = 0;
  // -1: no descriptor, so terminfo neither asks for the window's size nor
  // touches a terminal; the size is the tty device's business.
  if (::setupterm(type.c_str(), -1, &status) != OK) {
    ::set_curterm(before);
    return std::nullopt;
  }
  terminal_description description = read_current();
  ::del_curterm(::set_curterm(before));
  return description;
}

std::string format_capability(const std::string& pattern, int first, int second) {
  if (pattern.empty()) return {};
  const char* filled = ::tiparm(pattern.c_str(), first, second);
  return filled == nullptr ? std::string() : without_padding(filled);
}

}  // namespace host
