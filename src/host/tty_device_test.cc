#include "host/tty_device.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/signals.h"

namespace host {
namespace {

constexpr text_colour grey{7, 0, false};

// Names the type outright instead of following TERM, so the escape bytes expected below do not
// depend on where the tests run.
terminal_description xterm_codes() {
  return load_terminal_description("xterm").value();
}

TEST(display_without_terminal, shows_nothing_and_answers_nothing) {
  terminal display = make_terminal(-1, -1, xterm_codes());
  EXPECT_EQ(display.size, (screen_size{80, 25}));
  erase_screen(display, grey);
  put_text(display, {1, 1}, "x", grey);
  flush_terminal(display);
  // The flush has to empty the queue even with no descriptor to write to.
  EXPECT_TRUE(display.pending.empty());
  EXPECT_EQ(read_cursor_position(display), std::nullopt);
}

TEST(standard_output, write_to_a_reader_that_went_away_fails_without_sigpipe) {
  catch_pipe_signal();  // as the run's start makes it
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  // Descriptor 1 belongs to the whole process, so it is kept here and put back after the write.
  // Both original pipe ends are closed first: with no reader left, the write must fail with EPIPE.
  const int saved = ::dup(STDOUT_FILENO);
  ::dup2(pipe_ends[1], STDOUT_FILENO);
  ::close(pipe_ends[1]);
  ::close(pipe_ends[0]);
  const result<void> written = write_standard_output("nobody reads this\r\n");
  ::dup2(saved, STDOUT_FILENO);
  // Checked only once standard output is back, because a failure message is printed there.
  EXPECT_EQ(written.error(), EPIPE);
  ::close(saved);
  // A SIGPIPE that was merely blocked would still be pending here, so this tells blocking the
  // signal from not getting it.
  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

// A stream is named by its device and inode in decimal; standard output
// and standard error are each looked at, and a text of another form names
// none, even one whose numbers would match.
TEST(standard_stream_identity, names_standard_output_or_error_by_device_and_inode) {
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  const int saved_error = ::dup(STDERR_FILENO);
  ::dup2(pipe_ends[1], STDERR_FILENO);
  struct stat error_status {};
  struct stat read_end_status {};
  struct stat output_status {};
  ASSERT_EQ(::fstat(STDERR_FILENO, &error_status), 0);
  ASSERT_EQ(::fstat(pipe_ends[0], &read_end_status), 0);
  const bool output_open = ::fstat(STDOUT_FILENO, &output_status) == 0;
  auto identity = [](const struct stat& status) {
    return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
  };
  const std::string error_id = identity(error_status);
  const std::string device = std::to_string(error_status.st_dev);
  const std::string inode = std::to_string(error_status.st_ino);
  struct identity_case {
    std::string text;
    bool named;
  };
  std::vector<identity_case> cases = {
      {error_id, true},
      {device + ":" + std::to_string(error_status.st_ino + 1), false},
      {std::to_string(error_status.st_dev + 1) + ":" + inode, false},
      {"", false},
      {":", false},
      {device, false},
      {device + ":", false},
      {":" + inode, false},
      {error_id + ":0", false},
      {" " + error_id, false},
      {error_id + " ", false},
      {"+" + error_id, false},
      {device + ":-" + inode, false},
      {device + "x:" + inode, false},
  };
  // Both ends of a pipe are one file: the read end names the stream too.
  cases.push_back({identity(read_end_status), true});
  if (output_open) cases.push_back({identity(output_status), true});
  std::vector<bool> found;
  found.reserve(cases.size());
  for (const identity_case& c : cases)
    found.push_back(standard_stream_is(c.text));
  ::dup2(saved_error, STDERR_FILENO);
  ::close(saved_error);
  ::close(pipe_ends[0]);
  ::close(pipe_ends[1]);
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(found[i], cases[i].named) << "\"" << cases[i].text << "\"";
  // Once standard error is given back, the pipe is no stream of the run.
  EXPECT_FALSE(standard_stream_is(error_id));
}

TEST(position_report, the_last_complete_report_is_taken) {
  struct case_t {
    const char* answer;
    std::optional<screen_position> position;
  };
  // A report needs both numbers: a single number, an empty row or an empty column gives no
  // position rather than a zero or a default.
  const case_t cases[] = {
      {"\x1b[7;12R", screen_position{7, 12}},
      {"x\x1b[7;12R", screen_position{7, 12}},            // a key typed meanwhile comes first
      {"\x1b[A\x1b[3;4R", screen_position{3, 4}},         // so does a cursor key's sequence
      {"\x1b[1;1R\x1b[25;80R", screen_position{25, 80}},  // the later report counts
      {"\x1b[5;5R\x1b[2;", screen_position{5, 5}},        // one not yet complete does not
      {"\x1b[7;12", std::nullopt},
      {"\x1b[12R", std::nullopt},
      {"\x1b[;5R", std::nullopt},
      {"\x1b[5;R", std::nullopt},
      {"\x1b[123456;1R", std::nullopt},  // no terminal has such a row
      {"7;12R", std::nullopt},
      {"", std::nullopt},
  };
  for (const case_t& c : cases)
    EXPECT_EQ(parse_position_report(c.answer), c.position) << c.answer;
}

TEST(position_report, keys_typed_around_reports_are_kept_in_order) {
  struct case_t {
    const char* answer;
    const char* keys;
  };
  // In "ESC [ ESC [ 2;3R" the second ESC starts the report, so the two bytes before it stay as
  // keys.
  const case_t cases[] = {
      {"\x1b[7;12R", ""},
      {"ab\x1b[7;12Rc", "abc"},
      {"\x1b[A\x1b[3;4R", "\x1b[A"},    // a cursor key is a key
      {"\x1b[1;1Rx\x1b[25;80R", "x"},   // every report goes
      {"\x1b[5;5R\x1b[2;", "\x1b[2;"},  // one not complete is not a report
      {"\x1b[\x1b[2;3R", "\x1b["},
      {"", ""},
  };
  for (const case_t& c : cases)
    EXPECT_EQ(remove_position_reports(c.answer), c.keys) << c.answer;
}

TEST(screen_give_back,
     only_when_the_last_flush_left_the_cursor_hidden_or_reshaped_or_a_colour_set) {
  int sockets[2];
  // A sequenced-packet read returns at most one packet and drops what does not fit the buffer, so
  // the lambda below reads until nothing is left.
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sockets), 0);
  auto received = [&sockets] {
    std::string bytes;
    pollfd ready{sockets[1], POLLIN, 0};
    char buffer[256];
    // No waiting is needed: the calls that write have returned before this runs, so their bytes
    // are already in the socket.
    while (::poll(&ready, 1, 0) == 1) {
      const ssize_t count = ::read(sockets[1], buffer, sizeof buffer);
      if (count <= 0) break;
      bytes.append(buffer, static_cast<std::size_t>(count));
    }
    return bytes;
  };
  struct case_t {
    bool shown;
    cursor_shape shape;
    bool coloured;
    const char* given_back;
  };
  // xterm's shape reset, normal cursor and sgr0.
  const char* give_back = "\x1b[2 q\x1b[?12l\x1b[?25h\x1b(B\x1b[m";
  // The first case leaves nothing taken; each of the others changes one thing only, so each cause
  // is shown to be enough by itself.
  const case_t cases[] = {
      {true, cursor_shape::terminal_default, false, ""},
      {false, cursor_shape::terminal_default, false, give_back},
      {true, cursor_shape::underline, false, give_back},
      {true, cursor_shape::terminal_default, true, give_back},
  };
  terminal display = make_terminal(sockets[0], -1, xterm_codes());
  attach_screen_client({&display, nullptr});
  for (const case_t& c : cases) {
    if (c.coloured) set_terminal_colour(display, grey);
    want_cursor(display, {1, 1}, c.shown, c.shape);
    flush_screen();
    // Throws away the flush's own bytes, so that the next read holds the give-back alone.
    received();
    restore_terminal_modes();
    EXPECT_EQ(received(), c.given_back) << c.shown;
    restore_terminal_modes();
    EXPECT_EQ(received(), "") << "given back once";
    // Ends this round's colour so it cannot count in a later one; the cursor needs no such step,
    // as want_cursor sets it anew each round.
    reset_attributes(display);
  }
  attach_screen_client({});  // the sockets go: no give-back to them
  ::close(sockets[0]);
  ::close(sockets[1]);
}

// A terminal written without waiting (O_NONBLOCK) and full when the run
// ends, read again only after a while, as a busy terminal is: the last
// flush cannot go out, and the give-back waits for room instead.
TEST(screen_give_back, waits_for_a_full_terminal_that_is_read_again_later) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_NONBLOCK | O_CLOEXEC), 0);
  terminal display = make_terminal(ends[1], -1, xterm_codes());
  attach_screen_client({&display, nullptr});
  want_cursor(display, {1, 1}, false, cursor_shape::terminal_default);
  flush_screen();
  const std::string filler(4096, 'x');
  while (::write(ends[1], filler.data(), filler.size()) > 0) {
  }
  const std::string give_back = "\x1b[2 q\x1b[?12l\x1b[?25h\x1b(B\x1b[m";
  std::string received;
  std::thread reader([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    char buffer[4096];
    while (received.find(give_back) == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      pollfd ready{ends[0], POLLIN, 0};
      if (::poll(&ready, 1, 100) != 1) continue;
      const ssize_t count = ::read(ends[0], buffer, sizeof buffer);
      if (count > 0) received.append(buffer, static_cast<std::size_t>(count));
    }
  });
  // The run's end, as the console makes it.
  want_cursor(display, {1, 1}, true, cursor_shape::terminal_default);
  reset_attributes(display);
  flush_screen();
  restore_terminal_modes();
  reader.join();
  attach_screen_client({});
  ::close(ends[0]);
  ::close(ends[1]);
  ASSERT_GE(received.size(), give_back.size());
  EXPECT_EQ(received.substr(received.size() - give_back.size()), give_back);
}

// A pseudo-terminal whose far side the test plays.
class pty_test : public ::testing::Test {
 protected:
  void SetUp() override {
    winsize size{};
    // 40 x 43 differs from the 80 x 25 fallback in both directions, so a size that was really read
    // cannot be mistaken for it.
    size.ws_col = 40;
    size.ws_row = 43;
    ASSERT_EQ(::openpty(&master_, &slave_, nullptr, nullptr, &size), 0);
  }
  void TearDown() override {
    ::close(master_);
    ::close(slave_);
  }
  tcflag_t local_modes() const {
    termios modes{};
    ::tcgetattr(slave_, &modes);
    return modes.c_lflag;
  }
  // Bytes the program side wrote, waiting at most timeout_ms for the first.
  std::string read_master(int timeout_ms) {
    pollfd ready{master_, POLLIN, 0};
    // One read of at most 256 bytes: a longer or split output takes several calls. A timeout and a
    // failed read both give "".
    if (::poll(&ready, 1, timeout_ms) != 1) return "";
    char buffer[256];
    const ssize_t count = ::read(master_, buffer, sizeof buffer);
    return count > 0 ? std::string(buffer, static_cast<std::size_t>(count)) : "";
  }
  // Plays the terminal: once the cursor question has come, sends `answer`.
  std::thread answer_the_question(std::string answer) {
    return std::thread([this, answer = std::move(answer)] {
      std::string asked;
      // The question may come after other output or in pieces, so the bytes are gathered until it
      // is whole. Two seconds of silence end the thread, which keeps the caller's join from
      // hanging.
      while (asked.find("\x1b[6n") == std::string::npos) {
        const std::string more = read_master(2000);
        if (more.empty()) return;
        asked += more;
      }
      [[maybe_unused]] const ssize_t n = ::write(master_, answer.data(), answer.size());
    });
  }
  int master_ = -1;
  int slave_ = -1;
};

TEST_F(pty_test, size_comes_from_the_terminal) {
  EXPECT_EQ(make_terminal(slave_, slave_, xterm_codes()).size, (screen_size{40, 43}));
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  EXPECT_EQ(make_terminal(pipe_ends[1], -1, xterm_codes()).size, (screen_size{80, 25}));
  ::close(pipe_ends[0]);
  ::close(pipe_ends[1]);
}

TEST_F(pty_test, a_size_larger_than_any_screen_counts_as_none) {
  struct case_t {
    unsigned short columns, rows;
    screen_size size;
  };
  // The limit itself still counts: 1000 is kept. One number above it discards both, so 80 x 1001
  // becomes 80 x 25.
  const case_t cases[] = {
      {1000, 1000, {1000, 1000}},
      {1001, 25, {80, 25}},
      {80, 1001, {80, 25}},
      {65535, 65535, {80, 25}},
  };
  for (const case_t& c : cases) {
    winsize size{};
    size.ws_col = c.columns;
    size.ws_row = c.rows;
    ASSERT_EQ(::ioctl(slave_, TIOCSWINSZ, &size), 0);
    EXPECT_EQ(make_terminal(slave_, slave_, xterm_codes()).size, c.size) << c.columns;
  }
}

TEST_F(pty_test, keys_typed_before_the_answer_go_back_into_the_terminals_input) {
  const char probe = 'p';
  // Tries whether the kernel lets a byte be pushed into the input; the flush then removes the
  // probe, which would otherwise stand before "typed".
  if (::ioctl(slave_, TIOCSTI, &probe) != 0) GTEST_SKIP() << "this kernel refuses TIOCSTI here";
  ::tcflush(slave_, TCIFLUSH);
  terminal display = make_terminal(slave_, slave_, xterm_codes());
  std::thread answering = answer_the_question("typed\r\x1b[7;12R");
  EXPECT_EQ(read_cursor_position(display), (screen_position{7, 12}));
  answering.join();
  // The line waits for its reader as typed, the report gone.
  pollfd ready{slave_, POLLIN, 0};
  // In canonical mode input becomes readable only when a line is complete, so this also needs the
  // carriage return to have ended up as a newline.
  ASSERT_EQ(::poll(&ready, 1, 1000), 1);
  char line[64];
  const ssize_t count = ::read(slave_, line, sizeof line);
  EXPECT_EQ(std::string(line, static_cast<std::size_t>(std::max<ssize_t>(count, 0))), "typed\n");
}

TEST_F(pty_test, cursor_position_is_read_from_the_terminals_answer) {
  terminal display = make_terminal(slave_, slave_, xterm_codes());
  const tcflag_t before = local_modes();
  // A key typed meanwhile comes first.
  std::thread answering = answer_the_question("x\x1b[7;12R");
  put_text(display, {1, 1}, "pending", grey);  // goes out before the question
  EXPECT_EQ(read_cursor_position(display), (screen_position{7, 12}));
  answering.join();
  EXPECT_EQ(local_modes(), before);
}

TEST_F(pty_test, cursor_read_gives_up_soon_when_nobody_answers) {
  terminal display = make_terminal(slave_, slave_, xterm_codes());
  const tcflag_t before = local_modes();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(read_cursor_position(display), std::nullopt);
  const auto waited = std::chrono::steady_clock::now() - start;
  // The wait is meant to be about 200 ms; the upper bound is wide so that a busy machine does not
  // fail the test.
  EXPECT_GE(waited, std::chrono::milliseconds(150));
  EXPECT_LT(waited, std::chrono::milliseconds(1000));
  EXPECT_EQ(local_modes(), before);
  EXPECT_EQ(read_master(100), "\x1b[6n");
}

// Types `key` on the terminal once its modes have none of `modes_off` (the
// terminal acts on a key when it arrives), or after two seconds regardless;
// then, if the key did not end the read, a plain key so the test goes on.
struct typist {
  typist(int master, int slave, tcflag_t modes_off, char key)
      : thread([=, this] {
          termios modes{};
          for (int i = 0; i < 200; ++i) {
            ::tcgetattr(slave, &modes);
            if ((modes.c_lflag & modes_off) == 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
          [[maybe_unused]] ssize_t n = ::write(master, &key, 1);
          // Allows the read one second (100 x 10 ms) to end on the first key before the plain one
          // is sent.
          for (int i = 0; i < 100 && !done; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
          if (!done) {
            needed_another_key = true;
            n = ::write(master, "z", 1);
          }
        }) {}
  // Has to be called before the object goes: destroying a std::thread that was not joined ends the
  // process.
  void finish() {
    done = true;
    thread.join();
  }
  // Members are initialised in this order, and the thread uses both flags as soon as it starts, so
  // it must stay declared last.
  std::atomic<bool> done = false;
  std::atomic<bool> needed_another_key = false;
  std::thread thread;
};

TEST_F(pty_test, key_is_read_without_echo_and_the_modes_given_back) {
  const tcflag_t before = local_modes();
  // If echo were already off, finding nothing echoed would prove nothing.
  ASSERT_NE(before & ECHO, 0u);
  typist typing(master_, slave_, ECHO | ICANON, 'k');
  read_key_unechoed_from(slave_);
  typing.finish();
  EXPECT_FALSE(typing.needed_another_key);
  EXPECT_EQ(read_master(100), "");  // nothing echoed
  EXPECT_EQ(local_modes(), before);
}

TEST_F(pty_test, ctrl_c_is_just_a_key) {
  // While ISIG is on, the terminal takes byte 3 as an interrupt instead of input; the read would
  // then end only on the typist's second key, which sets needed_another_key.
  typist typing(master_, slave_, ISIG, '\x03');
  read_key_unechoed_from(slave_);
  typing.finish();
  EXPECT_FALSE(typing.needed_another_key);
}

}  // namespace
}  // namespace host
