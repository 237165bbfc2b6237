/*
 * Checks the terminal layer from outside, by the exact bytes it sends and the modes it leaves
 * behind. The writer tests queue operations on one display over a packet socket, flush, and
 * compare the packet. What was sent before is remembered between flushes, so the order of steps
 * within a test decides what each one expects. The pseudo-terminal tests play the far side of a
 * terminal, with a helper thread to answer or type while the code under test blocks. The rest
 * cover a display with no descriptor and a standard output that nobody reads.
 */
#include "dos/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace dos {
namespace {

// A writer whose every write(2) arrives as one packet, so a test sees both the
// bytes and how many writes carried them.
class writer_test : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sockets_), 0);
    display_ = make_terminal(sockets_[0], -1);
  }
  void TearDown() override {
    ::close(sockets_[0]);
    ::close(sockets_[1]);
  }

  // The writes made since the last call, one string each.
  std::vector<std::string> writes() {
    std::vector<std::string> packets;
    pollfd ready{sockets_[1], POLLIN, 0};
    // A zero timeout is enough: a write to a local socket is already queued at this end when it
    // returns, so the loop drains what is there and stops.
    while (::poll(&ready, 1, 0) == 1) {
      char buffer[8192];
      const ssize_t count = ::read(sockets_[1], buffer, sizeof buffer);
      if (count <= 0) break;
      packets.emplace_back(buffer, static_cast<std::size_t>(count));
    }
    return packets;
  }
  // The one write the last operation made ("" when it made none).
  std::string flushed() {
    flush_terminal(display_);
    const auto packets = writes();
    EXPECT_LE(packets.size(), 1u);
    return packets.empty() ? "" : packets.front();
  }

  int sockets_[2] = {-1, -1};
  terminal display_;
};

constexpr text_colour grey{7, 0, false};

TEST_F(writer_test, ColourIsSentOnlyWhenItChanges) {
  // The first text needs everything: the place, then a reset with both colours, 30 + 7 and 40 + 0.
  // It leaves the cursor at column 3, so the next text, at that place and in that colour, goes out
  // bare.
  put_text(display_, {1, 1}, "ab", grey);
  EXPECT_EQ(flushed(), "\x1b[1;1H\x1b[0;37;40mab");
  put_text(display_, {1, 3}, "cd", grey);
  EXPECT_EQ(flushed(), "cd");
  put_text(display_, {1, 5}, "e", {9, 0, false});
  EXPECT_EQ(flushed(), "\x1b[94me");
  put_text(display_, {1, 6}, "f", {9, 0, true});
  EXPECT_EQ(flushed(), "\x1b[5mf");
  // The foreground stays 9 and is not repeated; 25 ends the blink and DOS background 4 becomes 40
  // + 1.
  put_text(display_, {1, 7}, "g", {9, 4, false});
  EXPECT_EQ(flushed(), "\x1b[25;41mg");
  put_text(display_, {2, 1}, "h", {9, 4, false});
  EXPECT_EQ(flushed(), "\x1b[2;1Hh");
}

TEST_F(writer_test, DosPaletteMapsToAnsiColours) {
  // Indexed by DOS colour: 12 expects foreground 91 and, as 12 & 7 is 4, background 41.
  const int foregrounds[16] = {30, 34, 32, 36, 31, 35, 33, 37, 90, 94, 92, 96, 91, 95, 93, 97};
  const int backgrounds[8] = {40, 44, 42, 46, 41, 45, 43, 47};
  for (int colour = 0; colour < 16; ++colour) {
    display_ = make_terminal(sockets_[0], -1);  // nothing sent yet: the whole SGR
    erase_screen(display_, {colour, colour & 7, false});
    EXPECT_EQ(flushed(), "\x1b[0;" + std::to_string(foregrounds[colour]) + ";" +
                             std::to_string(backgrounds[colour & 7]) + "m\x1b[2J")
        << colour;
  }
}

TEST_F(writer_test, EachFlushIsOneWriteAndAnEmptyOneNone) {
  erase_screen(display_, grey);
  put_text(display_, {3, 4}, "text", {12, 0, false});
  scroll_rows_up(display_, 1, 24, grey);
  sound_beep(display_);
  flush_terminal(display_);
  EXPECT_EQ(writes().size(), 1u);
  flush_terminal(display_);
  EXPECT_TRUE(writes().empty());
}

TEST_F(writer_test, CursorIsSentLazilySoAnUnusedShowCostsNothing) {
  want_cursor(display_, {1, 1}, false, cursor_shape::terminal_default);
  EXPECT_EQ(flushed(), "\x1b[?25l");
  // A command that wrote nothing: shown, then hidden again before any flush.
  want_cursor(display_, {13, 1}, true, cursor_shape::underline);
  want_cursor(display_, {13, 1}, false, cursor_shape::terminal_default);
  EXPECT_EQ(flushed(), "");
  // A command that writes: the cursor goes out once, shape included.
  want_cursor(display_, {13, 1}, true, cursor_shape::underline);
  EXPECT_EQ(flushed(), "\x1b[13;1H\x1b[3 q\x1b[?25h");
  want_cursor(display_, {13, 1}, false, cursor_shape::terminal_default);
  EXPECT_EQ(flushed(), "\x1b[?25l");
  // Place and shape went out with the earlier show and hiding did not undo them, so only the
  // visibility is missing.
  want_cursor(display_, {13, 1}, true, cursor_shape::underline);
  EXPECT_EQ(flushed(), "\x1b[?25h");
  // The end: the terminal's own shape given back.
  want_cursor(display_, {13, 1}, true, cursor_shape::terminal_default);
  EXPECT_EQ(flushed(), "\x1b[0 q");
}

TEST_F(writer_test, ViewportScrollUsesARegionAndResetsItAtOnce) {
  scroll_rows_up(display_, 1, 24, {7, 1, false});
  // The literal is split after the escape because D is a hex digit and would be read as part of
  // it.
  EXPECT_EQ(flushed(),
            "\x1b[1;24r\x1b[0;37;44m\x1b[24;1H\x1b"
            "D\x1b[2K\x1b[1;25r");
  // Rows 1 to 25 are the whole screen, so no region is set. The colour is known by now, but
  // resetting the region above homed the cursor, so the move is needed.
  scroll_rows_up(display_, 1, 25, {7, 1, false});
  EXPECT_EQ(flushed(),
            "\x1b[25;1H\x1b"
            "D\x1b[2K");
}

TEST_F(writer_test, OnlyTheScreenEraseSendsTheEraseDisplaySequence) {
  erase_rows(display_, 1, 24, grey);
  const std::string rows = flushed();
  EXPECT_EQ(rows, "\x1b[0;37;40m\x1b[24;80H\x1b[1J");
  erase_rows(display_, 3, 4, grey);
  EXPECT_EQ(flushed(), "\x1b[3;1H\x1b[2K\x1b[4;1H\x1b[2K");
  // Only the foreground differs from grey: 14 gives 90 + 3, and the black background is not sent
  // again.
  erase_screen(display_, {14, 0, false});
  EXPECT_EQ(flushed(), "\x1b[93m\x1b[2J");
}

TEST_F(writer_test, CharactersAreDrawnAsTheirCodePage437Glyphs) {
  put_text(display_, {1, 1}, "\x01\xb0", grey);
  EXPECT_EQ(flushed(), "\x1b[1;1H\x1b[0;37;40m\u263A\u2591");
}

TEST_F(writer_test, TextIsClippedAtTheRowEndAndTheCursorPlacedAnewAfterIt) {
  // Columns 79 and 80 have room for two of the four characters.
  put_text(display_, {5, 79}, "abcd", grey);
  EXPECT_EQ(flushed(), "\x1b[5;79H\x1b[0;37;40mab");
  put_text(display_, {6, 1}, "c", grey);
  EXPECT_EQ(flushed(), "\x1b[6;1Hc");
}

TEST(display_without_terminal, ShowsNothingAndAnswersNothing) {
  terminal display = make_terminal(-1, -1);
  EXPECT_EQ(display.size, (screen_size{80, 25}));
  erase_screen(display, grey);
  put_text(display, {1, 1}, "x", grey);
  // Even with no descriptor a flush empties the queue, so a run without a terminal does not pile
  // up output.
  flush_terminal(display);
  EXPECT_TRUE(display.pending.empty());
  EXPECT_EQ(read_cursor_position(display), std::nullopt);
}

TEST(standard_output, WriteToAReaderThatWentAwayIsIgnored) {
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  // Kept so that the test program gets its real standard output back afterwards.
  const int saved = ::dup(STDOUT_FILENO);
  ::dup2(pipe_ends[1], STDOUT_FILENO);
  ::close(pipe_ends[1]);
  ::close(pipe_ends[0]);
  write_standard_output("nobody reads this\r\n");  // would die of SIGPIPE
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  // Surviving the write is not enough: a SIGPIPE that was only blocked would still be pending and
  // could strike later, so none may be left.
  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

// A pseudo-terminal whose far side the test plays.
class pty_test : public ::testing::Test {
 protected:
  void SetUp() override {
    // Differs from the 80 x 25 default in both directions, so a size that was really asked for can
    // be told from the fallback.
    winsize size{};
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
    if (::poll(&ready, 1, timeout_ms) != 1) return "";
    char buffer[256];
    const ssize_t count = ::read(master_, buffer, sizeof buffer);
    return count > 0 ? std::string(buffer, static_cast<std::size_t>(count)) : "";
  }
  int master_ = -1;
  int slave_ = -1;
};

TEST_F(pty_test, SizeComesFromTheTerminal) {
  EXPECT_EQ(make_terminal(slave_, slave_).size, (screen_size{40, 43}));
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  // A pipe has no window size, so the query fails and the default stands.
  EXPECT_EQ(make_terminal(pipe_ends[1], -1).size, (screen_size{80, 25}));
  ::close(pipe_ends[0]);
  ::close(pipe_ends[1]);
}

TEST_F(pty_test, CursorPositionIsReadFromTheTerminalsAnswer) {
  terminal display = make_terminal(slave_, slave_);
  const tcflag_t before = local_modes();
  // The cursor read blocks until it is answered, so the answer must come from another thread. The
  // question may arrive in pieces behind the pending text, hence the gathering; an empty read
  // after two seconds ends the thread, so the join below cannot wait forever.
  std::thread answering([this] {
    std::string asked;
    while (asked.find("\x1b[6n") == std::string::npos) {
      const std::string more = read_master(2000);
      if (more.empty()) return;
      asked += more;
    }
    const std::string answer = "x\x1b[7;12R";  // a key typed meanwhile comes first
    [[maybe_unused]] const ssize_t n = ::write(master_, answer.data(), answer.size());
  });
  put_text(display, {1, 1}, "pending", grey);  // goes out before the question
  EXPECT_EQ(read_cursor_position(display), (screen_position{7, 12}));
  // Joined before the fixture closes master_, which the thread uses.
  answering.join();
  EXPECT_EQ(local_modes(), before);
}

TEST_F(pty_test, CursorReadGivesUpSoonWhenNobodyAnswers) {
  terminal display = make_terminal(slave_, slave_);
  const tcflag_t before = local_modes();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(read_cursor_position(display), std::nullopt);
  const auto waited = std::chrono::steady_clock::now() - start;
  // The read waits 200 ms for an answer; the bounds leave slack for timers below and for a slow
  // machine above.
  EXPECT_GE(waited, std::chrono::milliseconds(150));
  EXPECT_LT(waited, std::chrono::milliseconds(1000));
  EXPECT_EQ(local_modes(), before);
  EXPECT_EQ(read_master(100), "\x1b[6n");
}

// Types `key` on the terminal once its modes have none of `modes_off` (the
// terminal acts on a key when it arrives), or after two seconds regardless;
// then, if the key did not end the read, a plain key so the test goes on.
struct typist {
  // The parameters are captured by value because the thread outlives the constructor call.
  typist(int master, int slave, tcflag_t modes_off, char key)
      : thread([=, this] {
          termios modes{};
          for (int i = 0; i < 200; ++i) {
            ::tcgetattr(slave, &modes);
            if ((modes.c_lflag & modes_off) == 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
          [[maybe_unused]] ssize_t n = ::write(master, &key, 1);
          // Allows about a second for the read to return and finish() to be called before the
          // spare key is typed.
          for (int i = 0; i < 100 && !done; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
          if (!done) {
            needed_another_key = true;
            n = ::write(master, "z", 1);
          }
        }) {}
  // Call this after the read under test has returned. It cuts the wait for the spare key short and
  // joins the thread; only then is needed_another_key final.
  void finish() {
    done = true;
    thread.join();
  }
  // Both flags must stay declared before the thread: members are initialised in declaration order,
  // and the thread uses them as soon as it starts.
  std::atomic<bool> done = false;
  std::atomic<bool> needed_another_key = false;
  std::thread thread;
};

TEST_F(pty_test, KeyIsReadWithoutEchoAndTheModesGivenBack) {
  const tcflag_t before = local_modes();
  // If echo were off from the start, finding nothing echoed would prove nothing.
  ASSERT_NE(before & ECHO, 0u);
  typist typing(master_, slave_, ECHO | ICANON, 'k');
  read_key_unechoed_from(slave_);
  typing.finish();
  EXPECT_FALSE(typing.needed_another_key);
  EXPECT_EQ(read_master(100), "");  // nothing echoed
  EXPECT_EQ(local_modes(), before);
}

TEST_F(pty_test, CtrlCIsJustAKey) {
  // The key waits for ISIG to be off: with it on, the terminal would take byte 3 as the interrupt
  // character, the read would not see it, and the spare key would be needed.
  typist typing(master_, slave_, ISIG, '\x03');
  read_key_unechoed_from(slave_);
  typing.finish();
  EXPECT_FALSE(typing.needed_another_key);
}

}  // namespace
}  // namespace dos
