// The terminal around the run: where the screen is and its size, the
// terminal modes (saved before the first change, always given back), key
// reads, the cursor position report, and the run frame's console tests and
// standard output.
#pragma once

#include <optional>
#include <string_view>

#include "dos/screen_types.h"
#include "dos/terminal_writer.h"

namespace dos {

// A writer over the given descriptors (not owned); the size from the terminal
// behind output_fd, 80 x 25 when it reports none.
terminal make_terminal(int output_fd, int input_fd);

// The screen of this run, opened at the first call: standard output when it
// is a terminal, else the controlling terminal (/dev/tty) when it opens, else
// a display that shows nothing. Its descriptors stay open to the end.
terminal& screen_terminal();

// Asks the terminal where its cursor is (device status report) and waits at
// most about 200 ms for the answer. Pending bytes go out first. The terminal
// modes are changed for the wait only and always given back.
std::optional<screen_position> read_cursor_position(terminal& display);

// The last complete cursor position report "ESC [ row ; column R" in what
// the terminal sent; other bytes (keys typed meanwhile) are passed over.
std::optional<screen_position> parse_position_report(std::string_view answer);

// The frame's terminal services.
bool standard_input_is_console();
bool standard_output_is_console();
bool standard_error_is_terminal();
// Whether standard output and standard error are one file (as after 2>&1).
bool standard_streams_share_a_file();
// Write failures are ignored, a reader that went away included.
void write_standard_output(std::string_view bytes);
void write_standard_error(std::string_view bytes);
// Discards keys typed but not yet read on standard input.
void discard_typed_keys();
// Waits for one key on standard input and throws it away: no echo, Ctrl-C is
// just a key. The terminal modes are given back afterwards.
void read_key_unechoed();
// Waits for one key on the terminal behind fd (the work of read_key_unechoed).
void read_key_unechoed_from(int fd);
// About 300 ms.
void pause_briefly();

// Records, for restore_terminal_modes, the display the console draws on and
// whether its last flush left the cursor hidden or reshaped.
void note_screen_cursor(const terminal& display);
// Gives back the terminal modes saved before any change, and a cursor that
// note_screen_cursor last found hidden or reshaped. Async-signal-safe.
void restore_terminal_modes();

}  // namespace dos
