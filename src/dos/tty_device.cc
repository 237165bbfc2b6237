#include "dos/tty_device.h"

#include <sys/ioctl.h>
#include <termios.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <span>
#include <string>

#include "dos/posix.h"
#include "dos/signals.h"

namespace dos {
namespace {

// --- ioctl(2) and termios, wrapped once. ---

screen_size query_size(int fd) {
  winsize window{};
  if (fd < 0 || ::ioctl(fd, TIOCGWINSZ, &window) != 0) return {};
  if (window.ws_col < 1 || window.ws_row < 2) return {};
  return {window.ws_col, window.ws_row};
}

void discard_input(int fd) {
  ::tcflush(fd, TCIFLUSH);
}

// Terminal modes as found, saved before this program's first change of each
// descriptor, for restore_terminal_modes (which may run in a signal handler).
struct saved_mode {
  int fd = -1;
  termios mode{};
};
std::array<saved_mode, 2> saved_modes;
std::atomic<int> saved_mode_count = 0;

// What restore_terminal_modes needs of the console's display: where it is,
// and whether the cursor must be given back.
std::atomic<int> screen_fd = -1;
std::atomic<bool> screen_cursor_taken = false;
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "a signal handler reads them");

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
  termios before{};
  if (::tcgetattr(fd, &before) != 0) return false;
  save_mode_once(fd, before);
  termios changed = before;
  changed.c_lflag &= ~local_off;
  changed.c_iflag &= ~input_off;
  changed.c_cc[VMIN] = minimum;
  changed.c_cc[VTIME] = 0;
  ::tcsetattr(fd, TCSANOW, &changed);
  work();
  ::tcsetattr(fd, TCSANOW, &before);
  return true;
}

// --- The screen and its answers. ---

// The descriptor stays open to the end of the process: the give-back of a
// signal handler may still write to it.
int open_controlling_terminal() {
  auto opened = posix::open_at(posix::at_working_directory, "/dev/tty", posix::open_terminal);
  return opened ? opened->release() : -1;
}

terminal open_screen() {
  if (posix::is_terminal(posix::standard_output)) {
    terminal display = make_terminal(posix::standard_output, posix::standard_output);
    const int tty = open_controlling_terminal();
    if (tty >= 0) display.input_fd = tty;
    return display;
  }
  const int tty = open_controlling_terminal();
  if (tty < 0) return terminal{};  // no terminal at all: nothing is shown
  return make_terminal(tty, tty);
}

std::optional<screen_position> await_position_report(int fd, int timeout_ms) {
  const long long deadline = posix::monotonic_ms() + timeout_ms;
  std::string answer;
  for (;;) {
    const long long left = deadline - posix::monotonic_ms();
    if (left <= 0 || !posix::wait_for_input(fd, static_cast<int>(left))) return std::nullopt;
    std::array<char, 64> buffer{};
    const auto count = posix::read_some(fd, buffer);
    if (!count || *count == 0) return std::nullopt;
    answer.append(buffer.data(), *count);
    if (const auto position = parse_position_report(answer)) return position;
    if (answer.size() > 256) answer.erase(0, answer.size() - 32);
  }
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
  static terminal display = open_screen();
  return display;
}

std::optional<screen_position> read_cursor_position(terminal& display) {
  if (display.output_fd < 0 || display.input_fd < 0) {
    send_pending(display);
    return std::nullopt;
  }
  std::optional<screen_position> answer;
  const int fd = display.input_fd;
  const bool asked = with_terminal_modes(fd, ICANON | ECHO, 0, 0, [&] {
    ask_cursor_position(display);
    answer = await_position_report(fd, 200);
  });
  if (!asked) send_pending(display);
  return answer;
}

std::optional<screen_position> parse_position_report(std::string_view answer) {
  std::optional<screen_position> found;
  for (std::size_t start = answer.find("\x1b["); start != std::string_view::npos;
       start = answer.find("\x1b[", start + 1)) {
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
      found = screen_position{numbers[0], numbers[1]};
    }
  }
  return found;
}

bool standard_input_is_console() {
  return posix::is_terminal(posix::standard_input);
}

bool standard_output_is_console() {
  return posix::is_terminal(posix::standard_output);
}

bool standard_error_is_terminal() {
  return posix::is_terminal(posix::standard_error);
}

bool standard_streams_share_a_file() {
  const auto output = posix::status_of(posix::standard_output);
  const auto error = posix::status_of(posix::standard_error);
  return output && error && output->device == error->device && output->inode == error->inode;
}

void write_standard_output(std::string_view bytes) {
  run_with_pipe_signal_held([bytes] {
    // A reader that went away, or a full disk, has nobody to tell.
    static_cast<void>(posix::write_all(posix::standard_output, bytes));
  });
}

void write_standard_error(std::string_view bytes) {
  run_with_pipe_signal_held(
      [bytes] { static_cast<void>(posix::write_all(posix::standard_error, bytes)); });
}

void discard_typed_keys() {
  discard_input(posix::standard_input);
}

void read_key_unechoed() {
  read_key_unechoed_from(posix::standard_input);
}

void read_key_unechoed_from(int fd) {
  with_terminal_modes(fd, ICANON | ECHO | ISIG | IEXTEN, IXON, 1, [fd] {
    std::array<char, 32> key{};
    // Any key will do, and so will an error or the end of input: the wait is over.
    static_cast<void>(posix::read_some(fd, key));
    // The rest of a key's sequence must not reach the shell after the run.
    discard_input(fd);
  });
}

void pause_briefly() {
  posix::sleep_ms(300);
}

void note_screen_cursor(const terminal& display) {
  screen_cursor_taken = false;
  screen_fd = display.output_fd;
  screen_cursor_taken = is_cursor_taken(display);
}

void restore_terminal_modes() {
  const int count = saved_mode_count;
  for (int i = 0; i < count; ++i) {
    const saved_mode& saved = saved_modes[static_cast<std::size_t>(i)];
    ::tcsetattr(saved.fd, TCSANOW, &saved.mode);
  }
  const int fd = screen_fd;
  if (screen_cursor_taken && fd >= 0) {
    static_cast<void>(posix::write_all(fd, cursor_give_back));
    screen_cursor_taken = false;
  }
}

}  // namespace dos
