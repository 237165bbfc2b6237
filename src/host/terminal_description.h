// What a terminal type can do and the bytes it wants for it, read from the
// terminfo database (ncurses' libtinfo, which this file alone wraps). The
// writer builds every sequence it sends from one of these.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace host {

// The capabilities the writer uses, as terminfo gives them for one type.
// Fixed sequences have their padding removed; the patterns (cursor address,
// scrolling region, colours, cursor shape) are formatted by
// format_capability. An empty string is a capability the type lacks.
struct terminal_description {
  std::string cursor_address;      // cup: row, column (0-based)
  std::string clear_screen;        // clear (homes the cursor)
  std::string clear_to_line_end;   // el
  std::string scroll_region;       // csr: first row, last row (0-based)
  std::string scroll_forward;      // ind, at the region's bottom row
  std::string cursor_invisible;    // civis
  std::string cursor_normal;       // cnorm
  std::string cursor_shape;        // Ss: the DECSCUSR style number
  std::string cursor_shape_reset;  // Se
  std::string attributes_off;      // sgr0
  std::string bold;
  std::string blink;
  std::string foreground;  // setaf (ANSI order) or setf (PC order)
  std::string background;  // setab or setb
  std::string bell;
  std::string ask_cursor_position;  // u7, answered as "ESC [ row ; column R"
  bool pc_colour_order = false;     // foreground/background are setf/setb
  int colours = 0;                  // 0: no colours
  bool erases_in_colour = false;    // bce: erased cells take the background in force
};

// The description of `name`, or none when terminfo does not know it.
std::optional<terminal_description> load_terminal_description(std::string_view name);

// `pattern` with its parameters filled in and any padding removed; "" for
// an empty pattern.
std::string format_capability(const std::string& pattern, int first, int second = 0);

}  // namespace host
