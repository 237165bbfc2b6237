#include "dos/terminal_writer.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dos {
namespace {

// An 80 x 25 writer with nothing sent yet, over fd.
terminal make_writer(int fd) {
  terminal display;
  display.output_fd = fd;
  return display;
}

// A writer whose every write(2) arrives as one packet, so a test sees both the
// bytes and how many writes carried them.
class writer_test : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sockets_), 0);
    display_ = make_writer(sockets_[0]);
  }
  void TearDown() override {
    ::close(sockets_[0]);
    ::close(sockets_[1]);
  }

  // The writes made since the last call, one string each.
  std::vector<std::string> writes() {
    std::vector<std::string> packets;
    pollfd ready{sockets_[1], POLLIN, 0};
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

TEST_F(writer_test, colour_is_sent_only_when_it_changes) {
  put_text(display_, {1, 1}, "ab", grey);
  EXPECT_EQ(flushed(), "\x1b[1;1H\x1b[0;37;40mab");
  put_text(display_, {1, 3}, "cd", grey);
  EXPECT_EQ(flushed(), "cd");
  put_text(display_, {1, 5}, "e", {9, 0, false});
  EXPECT_EQ(flushed(), "\x1b[94me");
  put_text(display_, {1, 6}, "f", {9, 0, true});
  EXPECT_EQ(flushed(), "\x1b[5mf");
  put_text(display_, {1, 7}, "g", {9, 4, false});
  EXPECT_EQ(flushed(), "\x1b[25;41mg");
  put_text(display_, {2, 1}, "h", {9, 4, false});
  EXPECT_EQ(flushed(), "\x1b[2;1Hh");
}

TEST_F(writer_test, dos_palette_maps_to_ansi_colours) {
  const int foregrounds[16] = {30, 34, 32, 36, 31, 35, 33, 37, 90, 94, 92, 96, 91, 95, 93, 97};
  const int backgrounds[8] = {40, 44, 42, 46, 41, 45, 43, 47};
  for (int colour = 0; colour < 16; ++colour) {
    display_ = make_writer(sockets_[0]);  // nothing sent yet: the whole SGR
    erase_screen(display_, {colour, colour & 7, false});
    EXPECT_EQ(flushed(), "\x1b[0;" + std::to_string(foregrounds[colour]) + ";" +
                             std::to_string(backgrounds[colour & 7]) + "m\x1b[2J")
        << colour;
  }
}

TEST_F(writer_test, each_flush_is_one_write_and_an_empty_one_none) {
  erase_screen(display_, grey);
  put_text(display_, {3, 4}, "text", {12, 0, false});
  scroll_rows_up(display_, 1, 24, grey);
  sound_beep(display_);
  flush_terminal(display_);
  EXPECT_EQ(writes().size(), 1u);
  flush_terminal(display_);
  EXPECT_TRUE(writes().empty());
}

TEST_F(writer_test, cursor_is_sent_lazily_so_an_unused_show_costs_nothing) {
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
  want_cursor(display_, {13, 1}, true, cursor_shape::underline);
  EXPECT_EQ(flushed(), "\x1b[?25h");
  // The end: the terminal's own shape given back.
  want_cursor(display_, {13, 1}, true, cursor_shape::terminal_default);
  EXPECT_EQ(flushed(), "\x1b[0 q");
}

TEST_F(writer_test, viewport_scroll_uses_a_region_and_resets_it_at_once) {
  scroll_rows_up(display_, 1, 24, {7, 1, false});
  EXPECT_EQ(flushed(),
            "\x1b[1;24r\x1b[0;37;44m\x1b[24;1H\x1b"
            "D\x1b[2K\x1b[1;25r");
  scroll_rows_up(display_, 1, 25, {7, 1, false});
  EXPECT_EQ(flushed(),
            "\x1b[25;1H\x1b"
            "D\x1b[2K");
}

TEST_F(writer_test, only_the_screen_erase_sends_the_erase_display_sequence) {
  erase_rows(display_, 1, 24, grey);
  const std::string rows = flushed();
  EXPECT_EQ(rows, "\x1b[0;37;40m\x1b[24;80H\x1b[1J");
  erase_rows(display_, 3, 4, grey);
  EXPECT_EQ(flushed(), "\x1b[3;1H\x1b[2K\x1b[4;1H\x1b[2K");
  erase_screen(display_, {14, 0, false});
  EXPECT_EQ(flushed(), "\x1b[93m\x1b[2J");
}

TEST_F(writer_test, characters_are_drawn_as_their_code_page_437_glyphs) {
  put_text(display_, {1, 1}, "\x01\xb0", grey);
  EXPECT_EQ(flushed(), "\x1b[1;1H\x1b[0;37;40m\u263A\u2591");
}

TEST_F(writer_test, text_is_clipped_at_the_row_end_and_the_cursor_placed_anew_after_it) {
  put_text(display_, {5, 79}, "abcd", grey);
  EXPECT_EQ(flushed(), "\x1b[5;79H\x1b[0;37;40mab");
  put_text(display_, {6, 1}, "c", grey);
  EXPECT_EQ(flushed(), "\x1b[6;1Hc");
}

TEST_F(writer_test, program_colour_is_sent_only_when_the_terminal_is_not_in_it) {
  put_text(display_, {1, 1}, "a", grey);
  flushed();
  set_terminal_colour(display_, grey);
  EXPECT_EQ(flushed(), "");
  set_terminal_colour(display_, {14, 1, false});
  EXPECT_EQ(flushed(), "\x1b[93;44m");
  // Another program wrote: nothing is known, so everything goes out again.
  forget_terminal_state(display_);
  set_terminal_colour(display_, {14, 1, false});
  EXPECT_EQ(flushed(), "\x1b[0;93;44m\x1b[0 q\x1b[?25h");
}

}  // namespace
}  // namespace dos
