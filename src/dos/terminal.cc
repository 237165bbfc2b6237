/*
 * Turns drawing requests into escape sequences and runs the terminal's input modes. Drawing
 * functions append to a display's pending bytes and skip colour or cursor sequences that its
 * record of the terminal's state shows to be needless. A flush adds the wanted cursor state and
 * writes everything out. Reading a key or the cursor position changes the terminal modes for a
 * moment; the modes found are first copied to a static table, which, with the noted cursor state,
 * lets restore_terminal_modes work from a signal handler.
 */
#include "dos/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>

#include "dos/cp437.h"
#include "dos/signals.h"

namespace dos {
namespace {

// ANSI colour index of each DOS colour 0-7 (DOS counts blue as 1, ANSI red).
constexpr std::array<int, 8> ansi_of_dos = {0, 4, 2, 6, 1, 5, 3, 7};

// Colours 8-15 are the bright forms and use codes 90-97. DOS 12 has low bits 4, which map to ANSI
// 1, giving 91.
int foreground_code(int dos_colour) {
  const int base = dos_colour >= 8 ? 90 : 30;
  return base + ansi_of_dos[static_cast<std::size_t>(dos_colour & 7)];
}

int background_code(int dos_colour) {
  // Only the low three bits count: DOS 1 and 9 both give 44.
  return 40 + ansi_of_dos[static_cast<std::size_t>(dos_colour & 7)];
}

// --- System calls, each wrapped once. ---

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
    } else if (written < 0 && errno == EINTR) {
      continue;
    } else if (written < 0 && errno == EAGAIN) {
      pollfd waiting{fd, POLLOUT, 0};
      // A full non-blocking descriptor gets up to 100 ms to drain; after that the remaining bytes
      // are dropped rather than hanging the run.
      if (::poll(&waiting, 1, 100) <= 0) return;
    } else {
      return;  // the terminal or file is gone: nothing more can be shown
    }
  }
}

// Waits until fd has input or timeout_ms passed; false on timeout.
bool wait_for_input(int fd, int timeout_ms) {
  pollfd waiting{fd, POLLIN, 0};
  const int ready = ::poll(&waiting, 1, timeout_ms);
  return ready > 0;
}

// The monotonic clock does not jump when the system time is set, so deadlines built on it hold.
long long monotonic_ms() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

ssize_t read_some(int fd, char* buffer, std::size_t size) {
  ssize_t count;
  do {
    count = ::read(fd, buffer, size);
  } while (count < 0 && errno == EINTR);
  return count;
}

screen_size query_size(int fd) {
  winsize window{};
  // A failed query or a size too small to use gives the default screen_size instead.
  if (fd < 0 || ::ioctl(fd, TIOCGWINSZ, &window) != 0) return {};
  if (window.ws_col < 1 || window.ws_row < 2) return {};
  return {window.ws_col, window.ws_row};
}

bool is_terminal(int fd) {
  return ::isatty(fd) == 1;
}

int open_controlling_terminal() {
  return ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
}

// Terminal modes as found, saved before this program's first change of each
// descriptor, for restore_terminal_modes (which may run in a signal handler).
struct saved_mode {
  int fd = -1;
  termios mode{};
};
std::array<saved_mode, 2> saved_modes;
volatile std::sig_atomic_t saved_mode_count = 0;

// Keeps the first modes seen for each descriptor; later calls find the fd in the table and leave
// its entry alone.
void save_mode_once(int fd, const termios& mode) {
  for (int i = 0; i < saved_mode_count; ++i) {
    if (saved_modes[static_cast<std::size_t>(i)].fd == fd) return;
  }
  if (saved_mode_count >= static_cast<int>(saved_modes.size())) return;
  saved_modes[static_cast<std::size_t>(saved_mode_count)] = {fd, mode};
  // Raised only after the entry is filled, so a signal handler that reads the count does not meet
  // a half-written entry.
  saved_mode_count = saved_mode_count + 1;
}

// Sets fd to `changed` for the duration of `work`, then gives back the modes
// it had. Returns false, doing nothing, when fd is no terminal.
template <typename Work>
bool with_terminal_modes(int fd, tcflag_t local_off, tcflag_t input_off, cc_t minimum, Work work) {
  termios before{};
  if (::tcgetattr(fd, &before) != 0) return false;
  // Must come before tcsetattr: a signal arriving during the work then finds the original modes in
  // the table.
  save_mode_once(fd, before);
  termios changed = before;
  changed.c_lflag &= ~local_off;
  changed.c_iflag &= ~input_off;
  // With VTIME 0, a minimum of 0 makes read return at once even without input, and 1 makes it wait
  // for a byte.
  changed.c_cc[VMIN] = minimum;
  changed.c_cc[VTIME] = 0;
  ::tcsetattr(fd, TCSANOW, &changed);
  work();
  ::tcsetattr(fd, TCSANOW, &before);
  return true;
}

// What restore_terminal_modes, perhaps in a signal handler, needs of the
// console's display: where it is, and whether the cursor must be given back.
volatile std::sig_atomic_t screen_fd = -1;
volatile std::sig_atomic_t screen_cursor_taken = 0;  // hidden or reshaped by us

// --- The writer. ---

void append_number(std::string& text, int number) {
  text += std::to_string(number);
}

void append_colour(terminal& display, text_colour colour) {
  if (display.colour_sent == colour) return;
  std::string parts;
  auto add = [&parts](int code) {
    if (!parts.empty()) parts += ';';
    append_number(parts, code);
  };
  const std::optional<text_colour> before = display.colour_sent;
  // From an unknown state a reset comes first and both colours follow. Foreground 14 on background
  // 1 without blink gives "0;93;44"; if only the foreground had changed to 14, it would be "93".
  if (!before) add(0);
  if (before ? before->blink != colour.blink : colour.blink) add(colour.blink ? 5 : 25);
  if (!before || before->foreground != colour.foreground) add(foreground_code(colour.foreground));
  if (!before || before->background != colour.background) add(background_code(colour.background));
  display.pending += "\x1b[" + parts + "m";
  display.colour_sent = colour;
}

void move_cursor(terminal& display, screen_position at) {
  // An unknown position is an empty optional, which equals no position, so the move is then sent.
  if (display.cursor_sent == at) return;
  display.pending += "\x1b[";
  append_number(display.pending, at.row);
  display.pending += ';';
  append_number(display.pending, at.column);
  display.pending += 'H';
  display.cursor_sent = at;
}

// DECSTBM; every terminal homes its cursor on it.
void set_scrolling_region(terminal& display, int first, int last) {
  display.pending += "\x1b[";
  append_number(display.pending, first);
  display.pending += ';';
  append_number(display.pending, last);
  display.pending += 'r';
  display.cursor_sent = screen_position{1, 1};
}

void write_pending(terminal& display) {
  // Without an output descriptor the bytes are simply dropped, so pending does not grow on a
  // display that shows nothing.
  if (display.output_fd >= 0 && !display.pending.empty()) {
    write_all(display.output_fd, display.pending);
  }
  display.pending.clear();
}

// Finds the last complete cursor position report "ESC [ row ; column R".
std::optional<screen_position> parse_position_report(std::string_view answer) {
  // Typed keys may be mixed in with the answer, so each "ESC [" is tried as a start. In "x ESC
  // [12;40R" the result is row 12, column 40.
  std::optional<screen_position> found;
  for (std::size_t start = answer.find("\x1b["); start != std::string_view::npos;
       start = answer.find("\x1b[", start + 1)) {
    int numbers[2] = {0, 0};
    int index = 0;
    std::size_t i = start + 2;
    bool digits = false;
    for (; i < answer.size(); ++i) {
      const char c = answer[i];
      // The limit stops a long run of digits before the int can overflow: a number of 10000 or
      // more takes no further digit and the report is rejected.
      if (c >= '0' && c <= '9' && numbers[index] < 10000) {
        numbers[index] = numbers[index] * 10 + (c - '0');
        digits = true;
      } else if (c == ';' && index == 0 && digits) {
        index = 1;
        digits = false;
      } else {
        break;
      }
    }
    if (i < answer.size() && answer[i] == 'R' && index == 1 && digits) {
      found = screen_position{numbers[0], numbers[1]};
    }
  }
  return found;
}

std::optional<screen_position> await_position_report(int fd, int timeout_ms) {
  const long long deadline = monotonic_ms() + timeout_ms;
  std::string answer;
  for (;;) {
    // Recomputed on each pass, so input that trickles in cannot stretch the wait beyond the
    // timeout.
    const long long left = deadline - monotonic_ms();
    if (left <= 0 || !wait_for_input(fd, static_cast<int>(left))) return std::nullopt;
    char buffer[64];
    const ssize_t count = read_some(fd, buffer, sizeof buffer);
    if (count <= 0) return std::nullopt;
    answer.append(buffer, static_cast<std::size_t>(count));
    if (const auto position = parse_position_report(answer)) return position;
    // A report may be split between reads, so the tail is kept when the buffer is cut down.
    if (answer.size() > 256) answer.erase(0, answer.size() - 32);
  }
}

terminal open_screen() {
  if (is_terminal(STDOUT_FILENO)) {
    terminal display = make_terminal(STDOUT_FILENO, STDOUT_FILENO);
    // Answers and keys are read from the controlling terminal, as standard input may be
    // redirected. If it does not open, standard output's descriptor serves for input too.
    const int tty = open_controlling_terminal();
    if (tty >= 0) {
      display.input_fd = tty;
      display.owns_fds = true;
    }
    return display;
  }
  const int tty = open_controlling_terminal();
  if (tty < 0) return terminal{};  // no terminal at all: nothing is shown
  terminal display = make_terminal(tty, tty);
  display.owns_fds = true;
  return display;
}

}  // namespace

terminal make_terminal(int output_fd, int input_fd) {
  terminal display;
  display.output_fd = output_fd;
  display.input_fd = input_fd;
  display.size = query_size(output_fd);
  return display;
}

terminal& screen_terminal() {
  // Static initialisation runs the lambda once; later calls return the same display.
  static terminal& opened = []() -> terminal& {
    static terminal display = open_screen();
    return display;
  }();
  return opened;
}

void erase_screen(terminal& display, text_colour colour) {
  // The colour goes first because the erase fills with the background then in force. The erase
  // itself leaves the cursor where it is, so cursor_sent stays true.
  append_colour(display, colour);
  display.pending += "\x1b[2J";
}

void erase_rows(terminal& display, int first, int last, text_colour colour) {
  append_colour(display, colour);
  if (first == 1) {
    // Erase from the screen's start to the cursor, which stands at the
    // last row's end: the rows first..last exactly.
    move_cursor(display, {last, display.size.width});
    display.pending += "\x1b[1J";
    return;
  }
  for (int row = first; row <= last; ++row) {
    move_cursor(display, {row, 1});
    display.pending += "\x1b[2K";
  }
}

void put_text(terminal& display, screen_position at, std::string_view bytes, text_colour colour) {
  // Each byte takes one column. At width 80, a text of 5 bytes at column 78 has room for 3 and is
  // cut to that; the column after it is 81, so the cursor position is then forgotten.
  const int room = display.size.width - at.column + 1;
  if (room <= 0 || at.row < 1 || at.row > display.size.height || bytes.empty()) return;
  if (static_cast<int>(bytes.size()) > room)
    bytes = bytes.substr(0, static_cast<std::size_t>(room));
  move_cursor(display, at);
  append_colour(display, colour);
  for (const char byte : bytes)
    display.pending += glyph_of(static_cast<unsigned char>(byte));
  const int column = at.column + static_cast<int>(bytes.size());
  // Past the last column terminals differ (pending wrap): place anew next time.
  if (column > display.size.width) {
    display.cursor_sent.reset();
  } else {
    display.cursor_sent = screen_position{at.row, column};
  }
}

void scroll_rows_up(terminal& display, int first, int last, text_colour blank) {
  // A region of one row has nothing to move up, and DECSTBM needs at least two rows.
  if (first >= last) {
    erase_rows(display, first, last, blank);
    return;
  }
  const bool whole_screen = first == 1 && last == display.size.height;
  if (!whole_screen) set_scrolling_region(display, first, last);
  append_colour(display, blank);
  // Index scrolls only when the cursor is on the region's bottom row. This must follow the region
  // change, which homes the cursor.
  move_cursor(display, {last, 1});
  // The literal is split because D is a hex digit and would otherwise be read as part of the \x1b
  // escape.
  display.pending +=
      "\x1b"
      "D";  // index: the region moves up at its bottom
  display.pending += "\x1b[2K";
  // Back to the full screen at once, so that other programs see a normal terminal.
  if (!whole_screen) set_scrolling_region(display, 1, display.size.height);
}

void sound_beep(terminal& display) {
  display.pending += '\a';
}

void set_terminal_colour(terminal& display, text_colour colour) {
  append_colour(display, colour);
}

void want_cursor(terminal& display, screen_position at, bool shown, cursor_shape shape) {
  // Only records the wish; flush_terminal compares it with what was last sent.
  display.cursor_placed = true;
  display.cursor_wanted = at;
  display.cursor_shown_wanted = shown;
  display.shape_wanted = shape;
}

void flush_terminal(terminal& display) {
  // Position and shape are sent only for a visible cursor; a hidden one needs neither until it is
  // shown again.
  if (display.cursor_shown_wanted) {
    if (display.cursor_placed) move_cursor(display, display.cursor_wanted);
    if (display.shape_sent != display.shape_wanted) {
      display.pending += display.shape_wanted == cursor_shape::underline ? "\x1b[3 q" : "\x1b[0 q";
      display.shape_sent = display.shape_wanted;
    }
    // An unknown state differs from true as well as from false, so after forget_terminal_state the
    // sequence is sent either way.
    if (display.cursor_shown_sent != true) display.pending += "\x1b[?25h";
    display.cursor_shown_sent = true;
  } else {
    if (display.cursor_shown_sent != false) display.pending += "\x1b[?25l";
    display.cursor_shown_sent = false;
  }
  write_pending(display);
}

void forget_terminal_state(terminal& display) {
  // Empty values match no wanted state, so the next drawing and flush send colour, position,
  // visibility and shape anew where they need them.
  display.colour_sent.reset();
  display.cursor_sent.reset();
  display.cursor_shown_sent.reset();
  display.shape_sent.reset();
}

std::optional<screen_position> read_cursor_position(terminal& display) {
  if (display.output_fd < 0 || display.input_fd < 0) {
    write_pending(display);
    return std::nullopt;
  }
  std::optional<screen_position> answer;
  const int fd = display.input_fd;
  // The answer has no newline, so line mode would hold it back, and echo would draw it on the
  // screen. Both are switched off before the question goes out.
  const bool asked = with_terminal_modes(fd, ICANON | ECHO, 0, 0, [&] {
    display.pending += "\x1b[6n";
    write_pending(display);
    answer = await_position_report(fd, 200);
  });
  // When the modes could not be read the work did not run, so the pending bytes still have to be
  // written here.
  if (!asked) write_pending(display);
  return answer;
}

bool standard_input_is_console() {
  return is_terminal(STDIN_FILENO);
}

bool standard_output_is_console() {
  return is_terminal(STDOUT_FILENO);
}

void write_standard_output(std::string_view bytes) {
  // A reader that went away must not end the run.
  run_with_pipe_signal_held([bytes] { write_all(STDOUT_FILENO, bytes); });
}

void discard_typed_keys() {
  ::tcflush(STDIN_FILENO, TCIFLUSH);
}

void read_key_unechoed() {
  read_key_unechoed_from(STDIN_FILENO);
}

void read_key_unechoed_from(int fd) {
  // Without ISIG and IXON, Ctrl-C, Ctrl-S and Ctrl-Q arrive as plain bytes instead of raising a
  // signal or stopping output. The minimum of 1 makes the read wait for a key.
  with_terminal_modes(fd, ICANON | ECHO | ISIG | IEXTEN, IXON, 1, [fd] {
    char key[32];
    read_some(fd, key, sizeof key);
    // The rest of a key's sequence must not reach the shell after the run.
    ::tcflush(fd, TCIFLUSH);
  });
}

void pause_briefly() {
  timespec left{0, 300L * 1000 * 1000};
  // An interrupted sleep stores the time left in the same variable, so the loop sleeps only the
  // rest.
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

void note_screen_cursor(const terminal& display) {
  // Cleared while the descriptor changes, so a handler running in between does not write to the
  // wrong one. An unknown cursor state counts as taken.
  screen_cursor_taken = 0;
  screen_fd = display.output_fd;
  screen_cursor_taken =
      display.cursor_shown_sent != true || display.shape_sent != cursor_shape::terminal_default;
}

void restore_terminal_modes() {
  // The saved entries are kept, so a repeated call sets the same modes again.
  const int count = saved_mode_count;
  for (int i = 0; i < count; ++i) {
    const saved_mode& saved = saved_modes[static_cast<std::size_t>(i)];
    ::tcsetattr(saved.fd, TCSANOW, &saved.mode);
  }
  if (screen_cursor_taken != 0 && screen_fd >= 0) {
    static constexpr char give_back[] = "\x1b[0 q\x1b[?25h";
    // Written directly, since building a std::string could allocate, which a signal handler must
    // not do. The size less 1 leaves out the closing NUL.
    [[maybe_unused]] const ssize_t ignored = ::write(screen_fd, give_back, sizeof give_back - 1);
    screen_cursor_taken = 0;
  }
}

}  // namespace dos
