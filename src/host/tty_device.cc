#include "host/tty_device.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <iterator>
#include <span>
#include <string>
#include <utility>

#include "host/interrupted.h"
#include "host/number_text.h"
#include "host/posix.h"
#include "host/result.h"
#include "host/shown_text.h"

namespace host {
namespace {

// --- ioctl(2), termios and the terminal's process group, wrapped once. ---

// ioctl(2) TIOCGWINSZ: the window size the terminal reports.
result<winsize> read_window_size(int fd) {
  winsize window{};
  if (retry_interrupted([&] { return ::ioctl(fd, TIOCGWINSZ, &window); }) != 0)
    return last_host_error("ioctl");
  return window;
}

// ioctl(2) TIOCSTI: key into the terminal's input, as though typed.
result<void> push_typed_key(int fd, char key) {
  if (retry_interrupted([&] { return ::ioctl(fd, TIOCSTI, &key); }) != 0)
    return last_host_error("ioctl");
  return {};
}

// tcgetpgrp(3): the terminal's foreground process group. Async-signal-safe.
result<pid_t> read_foreground_group(int fd) {
  const pid_t group = ::tcgetpgrp(fd);
  if (group < 0) return last_host_error("tcgetpgrp");
  return group;
}

// getpgrp(2), which cannot fail. Async-signal-safe.
pid_t process_group_id() {
  return ::getpgrp();
}

// tcflush(3) TCIFLUSH: drops what was typed and not yet read.
result<void> discard_input(int fd) {
  if (retry_interrupted([&] { return ::tcflush(fd, TCIFLUSH); }) != 0)
    return last_host_error("tcflush");
  return {};
}

// The size the terminal reports, 80 x 25 when it reports none.
screen_size query_size(int fd) {
  if (fd < 0) return {};
  const result<winsize> window = read_window_size(fd);
  if (!window) return {};
  if (window->ws_col < 1 || window->ws_row < 2) return {};
  // A size beyond any screen is a terminal's mistake, not a grid to allocate.
  if (window->ws_col > largest_reported_size || window->ws_row > largest_reported_size) return {};
  return {window->ws_col, window->ws_row};
}

// Whether a program of this process group writing to or setting the
// terminal would be stopped (SIGTTOU): the terminal is ours but its
// foreground is another group. A terminal that is not ours stops nobody.
bool is_in_background(int fd) {
  const result<pid_t> foreground = read_foreground_group(fd);
  return foreground && *foreground > 0 && *foreground != process_group_id();
}

// tcgetattr(3) and tcsetattr(3), wrapped once. Async-signal-safe: the
// give-back and the take-again of the signal handlers use them.
result<termios> read_modes(int fd) {
  termios modes{};
  if (retry_interrupted([&] { return ::tcgetattr(fd, &modes); }) != 0)
    return last_host_error("tcgetattr");
  return modes;
}

result<void> set_modes(int fd, const termios& modes) {
  if (retry_interrupted([&] { return ::tcsetattr(fd, TCSANOW, &modes); }) != 0)
    return last_host_error("tcsetattr");
  return {};
}

// Keys read while waiting for an answer go back into the terminal's input,
// in order, as though typed again; a kernel that forbids it loses them.
void return_typed_keys(int fd, std::string_view keys) {
  for (const char key : keys) {
    if (!push_typed_key(fd, key)) return;
  }
}

// Terminal modes as found, for restore_terminal_modes (which may run in a
// signal handler): the screen's at the start, and a descriptor's before this
// program's first change of it. Given back newest first, so the modes found
// at the start are the last word on a terminal reached by two descriptors.
struct saved_mode {
  int fd = -1;
  termios mode{};
};
std::array<saved_mode, 2> saved_modes;
std::atomic<int> saved_mode_count = 0;

// The console, as attach_screen_client gave it; used on the main path only.
screen_client attached_client;

// What restore_terminal_modes needs of the client's display: where it is,
// whether the cursor and colours must be given back, and the bytes for it.
std::atomic<int> screen_fd = -1;
std::atomic<bool> screen_needs_give_back = false;
std::array<char, 256> give_back_bytes{};
std::atomic<std::size_t> give_back_length = 0;
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free &&
                  std::atomic<std::size_t>::is_always_lock_free,
              "a signal handler reads them");

// What the stop and continue handlers need: the terminal whose modes the run
// took (-1: none), whether a program has it now, the modes in force when the
// run was stopped, and whether the screen is to be drawn again.
std::atomic<int> taken_input_fd = -1;
std::atomic<bool> with_program = false;
termios modes_at_stop{};
std::atomic<bool> stopped_with_modes = false;
std::atomic<bool> redraw_wanted = false;

// The modes this run last set on the terminal it took, for a stop that
// finds another job in the terminal's foreground: what is in force there is
// given back only while it is still these. Written on the main path only;
// not to be read while noted_modes_valid is false (being written).
termios noted_modes{};
std::atomic<bool> noted_modes_valid = false;

// The longest wait, at a time, for a full terminal to take the give-back:
// long enough for a terminal slow to read under load, short enough that a
// run on a terminal nobody reads still ends.
constexpr int give_back_wait_ms = 2000;

bool is_same_modes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::equal(std::begin(a.c_cc), std::end(a.c_cc), b.c_cc);
}

// Sets the run's own modes on fd, noted first for the stop's give-back.
void set_run_modes(int fd, const termios& modes) {
  noted_modes_valid = false;
  // A handler that comes in between reads either the whole note or none.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  noted_modes = modes;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  noted_modes_valid = true;
  // A terminal that refuses keeps its modes; the run goes on in them.
  static_cast<void>(set_modes(fd, modes));
}

// Gives back the modes as found and, when the last flush left them taken,
// the cursor and colours. At the end (at_stop false) a terminal that another
// job has now (the run was stopped, and is ended or continued behind the
// shell) keeps that job's modes and look: ours went back at the stop, and
// setting them would stop the run by SIGTTOU. At a stop (SIGTTOU held by the
// caller) they go back even there, the modes only when modes_ours: the stop
// came to the whole job, another process of it (a script that started the
// run) stopped first, and the shell took the terminal back before this one's
// stop was handled.
void give_back(bool at_stop, bool modes_ours) {
  for (int i = saved_mode_count - 1; i >= 0; --i) {
    const saved_mode& saved = saved_modes[static_cast<std::size_t>(i)];
    if (at_stop ? !modes_ours : is_in_background(saved.fd)) continue;
    // One refused (the terminal is gone) leaves the others to give back.
    static_cast<void>(set_modes(saved.fd, saved.mode));
  }
  const int fd = screen_fd;
  if (screen_needs_give_back && fd >= 0 && (at_stop || !is_in_background(fd))) {
    static_cast<void>(posix::write_all(
        fd, std::string_view(give_back_bytes.data(), give_back_length), give_back_wait_ms));
    screen_needs_give_back = false;
  }
}

void save_mode_once(int fd, const termios& mode) {
  const int count = saved_mode_count;
  for (int i = 0; i < count; ++i) {
    if (saved_modes[static_cast<std::size_t>(i)].fd == fd) return;
  }
  if (count >= static_cast<int>(saved_modes.size())) return;
  saved_modes[static_cast<std::size_t>(count)] = {fd, mode};
  saved_mode_count = count + 1;
}

// Sets fd to `changed` for the duration of `work`, then gives back the modes
// it had. Returns false, doing nothing, when fd is no terminal.
template <typename Work>
bool with_terminal_modes(int fd, tcflag_t local_off, tcflag_t input_off, cc_t minimum, Work work) {
  const result<termios> before = read_modes(fd);
  if (!before) return false;
  save_mode_once(fd, *before);
  termios changed = *before;
  changed.c_lflag &= ~local_off;
  changed.c_iflag &= ~input_off;
  changed.c_cc[VMIN] = minimum;
  changed.c_cc[VTIME] = 0;
  // A terminal that refuses the change still gets the work, in the modes it
  // keeps: a wait for a key, say, then ends at a line instead of a key.
  set_run_modes(fd, changed);
  work();
  set_run_modes(fd, *before);
  return true;
}

// --- The screen and its answers. ---

// The terminal the screens are drawn on, its modes as found and the run's.
struct screen_choice {
  terminal display;  // output_fd -1 when nothing is drawn
  std::optional<refusal> notice;
  bool taken = false;  // modes saved and echo off
  termios found{};
  termios run_modes{};
  bool given_to_program = false;
};

// The descriptor stays open to the end of the process: the give-back of a
// signal handler may still write to it.
int open_controlling_terminal() {
  auto opened = posix::open_at(posix::at_working_directory, "/dev/tty", posix::open_terminal);
  return opened ? opened->release() : -1;
}

refusal not_drawn(std::string_view why) {
  return {std::string(why) + ": the screens are not drawn"};
}

// Why the terminal behind fd, of type `type` (TERM), is not drawn on, or none
// when it is; the description of its type goes into `codes`.
std::optional<refusal> judge_terminal(int fd, const std::string& type,
                                      terminal_description& codes) {
  if (is_in_background(fd)) return not_drawn("running in the background");
  if (type.empty()) return not_drawn("TERM is not set");
  const auto description = load_terminal_description(type);
  if (!description) {
    return not_drawn("terminal type \"" + show_host_text(type) + "\" is not known to terminfo");
  }
  if (description->cursor_address.empty()) {
    return not_drawn("terminal type \"" + show_host_text(type) + "\" cannot place the cursor");
  }
  const screen_size size = query_size(fd);
  if (size.width < smallest_window.width || size.height < smallest_window.height) {
    return not_drawn("window " + std::to_string(size.width) + "x" + std::to_string(size.height) +
                     " is smaller than " + std::to_string(smallest_window.width) + "x" +
                     std::to_string(smallest_window.height));
  }
  codes = *description;
  return std::nullopt;
}

screen_choice choose_screen(const std::string& terminal_type) {
  int output = -1;
  int input = -1;
  if (posix::is_terminal(posix::standard_output)) {
    output = posix::standard_output;
    input = open_controlling_terminal();
    if (input < 0) input = output;
  } else {
    output = input = open_controlling_terminal();
  }
  screen_choice choice;
  if (output < 0) return choice;  // no terminal at all: nothing is shown
  terminal_description codes;
  choice.notice = judge_terminal(output, terminal_type, codes);
  if (!choice.notice) choice.display = make_terminal(output, input, std::move(codes));
  return choice;
}

// Nothing is drawn until take_screen_terminal has chosen.
screen_choice& chosen_screen() {
  static screen_choice choice;
  return choice;
}

// Saves the screen's modes before any program of the run can change them,
// and turns echo off: keys typed during the run are not drawn over the
// screens and wait, unread, for whoever reads next.
void take_modes(screen_choice& choice) {
  const int fd = choice.display.input_fd;
  const result<termios> found = read_modes(fd);
  if (!found) return;
  choice.found = *found;
  save_mode_once(fd, choice.found);
  choice.run_modes = choice.found;
  choice.run_modes.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
  // Echo left on by a terminal that refuses only shows the keys typed; the
  // modes found are given back at the end all the same.
  set_run_modes(fd, choice.run_modes);
  choice.taken = true;
  taken_input_fd = fd;
}

struct position_answer {
  std::optional<screen_position> position;
  std::string bytes;  // everything read
};

position_answer await_position_report(int fd, int timeout_ms) {
  const long long deadline = posix::monotonic_ms() + timeout_ms;
  position_answer answer;
  for (;;) {
    const long long left = deadline - posix::monotonic_ms();
    if (left <= 0 || !posix::wait_for_input(fd, static_cast<int>(left)).value_or(false)) {
      return answer;
    }
    std::array<char, 64> buffer{};
    const auto count = posix::read_some(fd, buffer);
    if (!count || *count == 0) return answer;
    answer.bytes.append(buffer.data(), *count);
    answer.position = parse_position_report(answer.bytes);
    if (answer.position) return answer;
  }
}

// One complete report at `start` ("ESC [" there): its end and position.
struct report_found {
  std::size_t end = 0;
  screen_position position;
};

std::optional<report_found> read_report_at(std::string_view answer, std::size_t start) {
  int numbers[2] = {0, 0};
  int index = 0;
  std::size_t i = start + 2;
  bool digits = false;
  for (; i < answer.size(); ++i) {
    const char c = answer[i];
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
    return report_found{i + 1, {numbers[0], numbers[1]}};
  }
  return std::nullopt;
}

}  // namespace

terminal make_terminal(int output_fd, int input_fd, terminal_description codes) {
  terminal display;
  display.output_fd = output_fd;
  display.input_fd = input_fd;
  display.size = query_size(output_fd);
  display.codes = std::move(codes);
  return display;
}

std::optional<refusal> take_screen_terminal(const std::string& terminal_type) {
  static bool chosen = false;
  screen_choice& choice = chosen_screen();
  if (!std::exchange(chosen, true)) choice = choose_screen(terminal_type);
  if (choice.display.output_fd >= 0 && !choice.taken) take_modes(choice);
  return std::exchange(choice.notice, std::nullopt);
}

terminal& screen_terminal() {
  return chosen_screen().display;
}

void give_terminal_to_program() {
  screen_choice& choice = chosen_screen();
  if (!choice.taken || choice.given_to_program) return;
  with_program = true;
  // A terminal that refuses keeps its modes; the program runs in them.
  static_cast<void>(set_modes(choice.display.input_fd, choice.found));
  choice.given_to_program = true;
}

void take_terminal_from_program() {
  screen_choice& choice = chosen_screen();
  if (!choice.given_to_program) return;
  // A stop from here on gives back and takes again whatever is in force.
  with_program = false;
  // The run's modes as made at the start, whatever the program left.
  set_run_modes(choice.display.input_fd, choice.run_modes);
  choice.given_to_program = false;
}

std::optional<screen_position> read_cursor_position(terminal& display) {
  if (display.output_fd < 0 || display.input_fd < 0) {
    send_pending(display);
    return std::nullopt;
  }
  position_answer answer;
  const int fd = display.input_fd;
  const bool changed = with_terminal_modes(fd, ICANON | ECHO, 0, 0, [&] {
    if (ask_cursor_position(display)) answer = await_position_report(fd, 200);
  });
  if (!changed) send_pending(display);
  return_typed_keys(fd, remove_position_reports(answer.bytes));
  return answer.position;
}

std::optional<screen_position> parse_position_report(std::string_view answer) {
  std::optional<screen_position> found;
  for (std::size_t start = answer.find("\x1b["); start != std::string_view::npos;
       start = answer.find("\x1b[", start + 1)) {
    if (const auto report = read_report_at(answer, start)) found = report->position;
  }
  return found;
}

std::string remove_position_reports(std::string_view answer) {
  std::string keys;
  std::size_t kept_from = 0;
  for (std::size_t start = answer.find("\x1b["); start != std::string_view::npos;
       start = answer.find("\x1b[", start + 1)) {
    if (const auto report = read_report_at(answer, start)) {
      keys.append(answer.substr(kept_from, start - kept_from));
      kept_from = report->end;
      start = report->end - 1;
    }
  }
  keys.append(answer.substr(kept_from));
  return keys;
}

bool standard_input_is_console() {
  return posix::is_terminal(posix::standard_input);
}

bool standard_output_is_console() {
  return screen_terminal().output_fd == posix::standard_output;
}

bool standard_output_is_foreground_terminal() {
  return posix::is_terminal(posix::standard_output) && !is_in_background(posix::standard_output);
}

bool standard_error_is_terminal() {
  return posix::is_terminal(posix::standard_error);
}

bool standard_streams_share_a_file() {
  const auto output = posix::status_of(posix::standard_output);
  const auto error = posix::status_of(posix::standard_error);
  return output && error && posix::is_same_file(*output, *error);
}

bool standard_stream_is(std::string_view identity) {
  const std::size_t colon = identity.find(':');
  if (colon == std::string_view::npos) return false;
  posix::file_status named;
  if (!read_number(identity.substr(0, colon), named.device) ||
      !read_number(identity.substr(colon + 1), named.inode)) {
    return false;
  }
  return std::ranges::any_of(std::array{posix::standard_output, posix::standard_error},
                             [&](int fd) {
                               const auto status = posix::status_of(fd);
                               return status && posix::is_same_file(*status, named);
                             });
}

result<void> write_standard_output(std::string_view bytes) {
  return posix::write_all(posix::standard_output, bytes);
}

result<void> write_standard_error(std::string_view bytes) {
  return posix::write_all(posix::standard_error, bytes);
}

void discard_typed_keys() {
  // Input that is no terminal has nothing typed to drop.
  static_cast<void>(discard_input(posix::standard_input));
}

void read_key_unechoed() {
  read_key_unechoed_from(posix::standard_input);
}

void read_key_unechoed_from(int fd) {
  // Without screens the run has taken no terminal's modes but this wait's:
  // for the wait, a stop gives them back and the continue takes them again,
  // as it does the screens' terminal's.
  const bool lent = taken_input_fd < 0;
  if (lent) taken_input_fd = fd;
  with_terminal_modes(fd, ICANON | ECHO | ISIG | IEXTEN, IXON, 1, [fd] {
    // The screen is drawn again soon after a continue, whether the continue
    // broke the wait or came just before it began: the wait is looked at
    // again every tenth of a second. A flush with nothing new sends nothing.
    constexpr int redraw_check_ms = 100;
    for (;;) {
      flush_screen();
      // A wait that fails is over too, as a read that fails is.
      if (posix::wait_for_input(fd, redraw_check_ms).value_or(true)) break;
    }
    std::array<char, 32> key{};
    // Any key will do, and so will an error or the end of input: the wait is over.
    static_cast<void>(posix::read_some(fd, key));
    // The rest of a key's sequence must not reach the shell after the run.
    static_cast<void>(discard_input(fd));
  });
  if (lent) taken_input_fd = -1;
}

void pause_briefly() {
  posix::sleep_ms(300);
}

void attach_screen_client(screen_client client) {
  // A signal meanwhile finds no display and writes nothing.
  screen_fd = -1;
  screen_needs_give_back = false;
  attached_client = client;
  redraw_wanted = false;
  if (client.display == nullptr) return;
  const std::string bytes = make_terminal_give_back(client.display->codes);
  const std::size_t length = std::min(bytes.size(), give_back_bytes.size());
  std::copy_n(bytes.begin(), length, give_back_bytes.begin());
  give_back_length = length;
  screen_fd = client.display->output_fd;
}

void flush_screen() {
  const screen_client client = attached_client;
  if (client.display == nullptr) return;
  if (redraw_wanted.exchange(false) && client.draw_again != nullptr) client.draw_again();
  terminal* const display = client.display;
  flush_terminal(*display);
  screen_needs_give_back = is_cursor_taken(*display) || display->colour_sent.has_value();
}

void restore_terminal_modes() {
  give_back(false, false);
}

void give_back_terminal_for_stop() {
  const int fd = taken_input_fd;
  if (fd < 0 || with_program) return;
  const result<termios> in_force = read_modes(fd);
  if (!is_in_background(fd)) {
    if (in_force) modes_at_stop = *in_force;
    stopped_with_modes = in_force.ok();
    give_back(true, true);
    return;
  }
  // The shell has the terminal back, its own modes perhaps set already:
  // those stay, and the continue takes the run's own again.
  const bool noted = noted_modes_valid;
  if (noted) modes_at_stop = noted_modes;
  stopped_with_modes = noted;
  give_back(true, noted && in_force && is_same_modes(*in_force, noted_modes));
}

bool take_terminal_after_stop() {
  const int fd = taken_input_fd;
  if (fd < 0 || with_program) return true;
  if (is_in_background(fd)) return false;
  if (stopped_with_modes.exchange(false)) static_cast<void>(set_modes(fd, modes_at_stop));
  redraw_wanted = true;
  return true;
}

}  // namespace host
