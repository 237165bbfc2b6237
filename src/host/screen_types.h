// The plain values of the text screen, shared by the terminal writer, the tty
// device and the console's cell model: a cell's colour, the screen's size, a
// position on it and the cursor's shape.
#pragma once

namespace host {

// A cell's colour in the 16-colour text palette of PC displays: foreground
// 0-15, background 0-7, and whether the cell blinks.
struct text_colour {
  int foreground = 7;
  int background = 0;
  bool blink = false;
  bool operator==(const text_colour&) const = default;
};

struct screen_size {
  int width = 80;
  int height = 25;
  bool operator==(const screen_size&) const = default;
};

// A 1-based row and column.
struct screen_position {
  int row = 1;
  int column = 1;
  bool operator==(const screen_position&) const = default;
};

enum class cursor_shape {
  terminal_default,  // whatever the terminal's user set; given back at the end
  underline,         // the cursor of a running command
};

}  // namespace host
