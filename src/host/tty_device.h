// The terminal around the run: which terminal the screens are drawn on and
// its size, the terminal modes (saved once, given to every external program
// and back at every end), key reads, the cursor position report, and the
// run frame's console tests and standard output.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/result.h"
#include "host/screen_types.h"
#include "host/terminal_description.h"
#include "host/terminal_writer.h"

namespace host {

// The smallest window the screens are drawn in. They use 80 columns and rows
// 1 to 17, and the console's text viewport is every row but the last: 80 x 24,
// the size most terminals and ssh sessions open with, holds them.
inline constexpr screen_size smallest_window{80, 24};
// The largest size a terminal may report before it counts as reporting none.
inline constexpr int largest_reported_size = 1000;

// A writer over the given descriptors (not owned) for a terminal of type
// `codes`; the size from the terminal behind output_fd, 80 x 25 when it
// reports none or one larger than any screen.
terminal make_terminal(int output_fd, int input_fd, terminal_description codes);

// Decides, at the first call, where the screens are drawn: on standard output
// when it is a terminal, else on the controlling terminal (/dev/tty), and only
// when this process is in that terminal's foreground, terminal_type (TERM's
// value, "" when unset) names a terminfo type that can place the cursor, and
// the window is at least smallest_window (80 x 24). Then the terminal's modes
// are saved and echo goes off (canonical input stays, so typed keys wait for
// their reader).
// Later calls keep the first call's choice. Returns, once, why a terminal
// that is there is not drawn on ("TERM is not set: the screens are not
// drawn", without the program's prefix or a line end); else none.
std::optional<refusal> take_screen_terminal(const std::string& terminal_type);

// The display the console draws on: the terminal take_screen_terminal chose,
// else one that shows nothing (80 x 25). Its descriptors stay open to the end.
terminal& screen_terminal();

// Hands the terminal's modes as they were found to an external program, and
// takes the run's modes (echo off) back afterwards. Each does nothing unless
// the screens are drawn and the other ran before it.
void give_terminal_to_program();
void take_terminal_from_program();

// Asks the terminal where its cursor is and waits at most about 200 ms for
// the answer. Pending bytes go out first. The terminal modes are changed for
// the wait only and always given back; keys typed meanwhile go back into the
// terminal's input where the kernel allows it (TIOCSTI).
std::optional<screen_position> read_cursor_position(terminal& display);

// The last complete cursor position report "ESC [ row ; column R" in what
// the terminal sent; other bytes (keys typed meanwhile) are passed over.
std::optional<screen_position> parse_position_report(std::string_view answer);
// What the terminal sent without its complete position reports: the keys.
std::string remove_position_reports(std::string_view answer);

// The frame's terminal services.
bool standard_input_is_console();
// Whether standard output is the terminal the screens are drawn on.
bool standard_output_is_console();
// Whether standard output is a terminal, drawn on or not, in whose
// foreground this process runs (a terminal that is not the controlling one
// has no foreground to be out of).
bool standard_output_is_foreground_terminal();
bool standard_error_is_terminal();
// Whether standard output and standard error are one file (as after 2>&1).
bool standard_streams_share_a_file();
// Whether standard output or standard error is the file that identity names
// as "DEVICE:INODE" in decimal (fstat's st_dev and st_ino), the form in which
// systemd names the journal's stream (JOURNAL_STREAM); false for a text of
// any other form.
bool standard_stream_is(std::string_view identity);
// All of bytes: a reader that went away (once catch_pipe_signal has been
// made), or a full disk, is an error, for the caller to count or to ignore.
result<void> write_standard_output(std::string_view bytes);
result<void> write_standard_error(std::string_view bytes);
// Discards keys typed but not yet read on standard input.
void discard_typed_keys();
// Waits for one key on standard input and throws it away: no echo, Ctrl-C
// (and Ctrl-Z) just a key. The terminal modes are given back afterwards.
// A stop meanwhile (SIGTSTP from kill) gives the terminal its modes back,
// with screens or without, and the continue takes the wait's again; the
// screen client's display is then drawn again (flush_screen) within a tenth
// of a second.
void read_key_unechoed();
// Waits for one key on the terminal behind fd (the work of read_key_unechoed).
void read_key_unechoed_from(int fd);
// About 300 ms.
void pause_briefly();

// What the console gives the stop and continue path, once each time it
// starts on a display: the display it draws on (which stays where it is
// until the next attach_screen_client) and the entry that puts every cell
// of it into the display's pending bytes again.
struct screen_client {
  terminal* display = nullptr;
  void (*draw_again)() = nullptr;
};

// Makes `client` the one the terminal's give-back and redraw serve (an
// empty one: none). The bytes that give back the cursor and colours are
// made here, from the display's codes, for restore_terminal_modes; a redraw
// requested before is dropped: the new display has nothing drawn yet.
void attach_screen_client(screen_client client);

// Writes the client's display (flush_terminal), drawn again whole first when
// the run has been continued after a stop since the last flush_screen: the
// one place where a continue leads to a redraw. Then notes whether the
// cursor is left hidden or reshaped or a colour set, for
// restore_terminal_modes. Does nothing without a client.
void flush_screen();

// Gives back the terminal modes as found, and the cursor and the terminal's
// own colours when the last flush_screen left either taken. A terminal whose
// foreground is another process group (a stopped run ended behind the
// shell) is left as that job has it: nothing is set or written there, which
// would stop the run by SIGTTOU. Async-signal-safe.
void restore_terminal_modes();

// For a stop (Ctrl-Z) and the continue after it; both async-signal-safe, and
// both do nothing while the screens are not drawn or an external program
// has the terminal (it is the program's to give back, as in any job).
// give_back_terminal_for_stop, called with SIGTTOU held: notes the modes in
// force, then gives the terminal back as restore_terminal_modes does, but
// also when another job has its foreground already: a script that started
// the run stops at once, and the shell takes the terminal back before the
// run's own stop is handled. There the cursor and colours go back, the
// modes only while they are the ones the run set (a shell may have set its
// own), and the continue takes the run's modes again. The bytes wait for a
// full terminal about two seconds at a time, here and in
// restore_terminal_modes. take_terminal_after_stop:
// false, doing nothing, when this process is not in the terminal's
// foreground; else the modes noted at the stop again (when there was one)
// and a redraw requested for the next flush_screen: the terminal shows what
// others drew while the run was stopped.
void give_back_terminal_for_stop();
bool take_terminal_after_stop();

}  // namespace host
