/*
 * Compares the bytes of flushes with expected sequences and counts the writes, through a socket
 * pair that keeps the writes apart: the writer draws into one end and writes() empties the other.
 * The expected bytes follow the terminfo entries of the named types, so they depend on the
 * installed database. Within a test display_ remembers what was sent earlier, so an expectation
 * shows only the change and the order of steps matters; assigning a new make_writer starts again
 * from nothing sent.
 */
#include "host/terminal_writer.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace host {
namespace {

// An 80 x 25 writer for a terminal of `type` with nothing sent yet, over fd.
terminal make_writer(int fd, const char* type = "xterm-256color") {
  terminal display;
  display.output_fd = fd;
  display.codes = load_terminal_description(type).value();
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
    // No waiting is needed: the writer runs in this thread, so its packets are queued before the
    // poll.
    while (::poll(&ready, 1, 0) == 1) {
      // A packet longer than the buffer would lose its tail; a blanked screen is little more than
      // 80 x 25 = 2000 bytes, well within it.
      static char buffer[65536];
      const ssize_t count = ::read(sockets_[1], buffer, sizeof buffer);
      // An end or error would keep poll ready, so the loop leaves here instead of spinning.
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
// xterm's sgr0: every attribute off, and the ASCII character set.
const std::string attributes_off = "\x1b(B\x1b[m";

TEST_F(writer_test, colour_is_sent_only_when_it_changes) {
  put_text(display_, {1, 1}, "ab", grey);
  // Position and colour are unknown, so both go out, the position first as put_text moves before
  // it colours.
  EXPECT_EQ(flushed(), "\x1b[1;1H" + attributes_off + "\x1b[37m\x1b[40mab");
  put_text(display_, {1, 3}, "cd", grey);
  // Two cells from column 1 end at column 3, where this text starts, so neither position nor
  // colour is repeated.
  EXPECT_EQ(flushed(), "cd");
  put_text(display_, {1, 5}, "e", {9, 0, false});
  EXPECT_EQ(flushed(), "\x1b[94me");
  put_text(display_, {1, 6}, "f", {9, 0, true});
  EXPECT_EQ(flushed(), "\x1b[5mf");
  // Blinking only goes off with every attribute.
  put_text(display_, {1, 7}, "g", {9, 4, false});
  // sgr0 drops the colours, so 94 is repeated beside the new background 4, ANSI 1, sent as 41.
  EXPECT_EQ(flushed(), attributes_off + "\x1b[94m\x1b[41mg");
  put_text(display_, {2, 1}, "h", {9, 4, false});
  EXPECT_EQ(flushed(), "\x1b[2;1Hh");
}

TEST_F(writer_test, dos_palette_maps_to_the_terminals_colours) {
  // Each DOS colour's foreground as sent on a terminal type of 256, of 8 and
  // of no colours: with 8, the bright half is bold over the dark colour.
  struct case_t {
    const char* type;
    std::string foregrounds[16];
  };
  // 14 is dark 6, ANSI 3: 93 with 256 colours, bold and 33 with 8, bold alone without colours.
  const case_t cases[] = {
      {"xterm-256color",
       {"\x1b[30m", "\x1b[34m", "\x1b[32m", "\x1b[36m", "\x1b[31m", "\x1b[35m", "\x1b[33m",
        "\x1b[37m", "\x1b[90m", "\x1b[94m", "\x1b[92m", "\x1b[96m", "\x1b[91m", "\x1b[95m",
        "\x1b[93m", "\x1b[97m"}},
      {"xterm",
       {"\x1b[30m", "\x1b[34m", "\x1b[32m", "\x1b[36m", "\x1b[31m", "\x1b[35m", "\x1b[33m",
        "\x1b[37m", "\x1b[1m\x1b[30m", "\x1b[1m\x1b[34m", "\x1b[1m\x1b[32m", "\x1b[1m\x1b[36m",
        "\x1b[1m\x1b[31m", "\x1b[1m\x1b[35m", "\x1b[1m\x1b[33m", "\x1b[1m\x1b[37m"}},
      {"xterm-mono",
       {"", "", "", "", "", "", "", "", "\x1b[1m", "\x1b[1m", "\x1b[1m", "\x1b[1m", "\x1b[1m",
        "\x1b[1m", "\x1b[1m", "\x1b[1m"}},
  };
  const std::string backgrounds[8] = {"\x1b[40m", "\x1b[44m", "\x1b[42m", "\x1b[46m",
                                      "\x1b[41m", "\x1b[45m", "\x1b[43m", "\x1b[47m"};
  for (const case_t& c : cases) {
    const terminal_description codes = load_terminal_description(c.type).value();
    for (int colour = 0; colour < 16; ++colour) {
      display_ = make_writer(sockets_[0], c.type);  // nothing sent yet: everything
      set_terminal_colour(display_, {colour, colour & 7, false});
      const std::string background = codes.colours ? backgrounds[colour & 7] : "";
      EXPECT_EQ(flushed(), codes.attributes_off + c.foregrounds[colour] + background)
          << c.type << " " << colour;
    }
  }
}

TEST_F(writer_test, bold_of_a_bright_colour_goes_off_with_every_attribute) {
  display_ = make_writer(sockets_[0], "xterm");
  set_terminal_colour(display_, {14, 0, false});
  flushed();
  set_terminal_colour(display_, {12, 0, false});
  // 14 and 12 are both bold on 8 colours, so only ANSI 3 changes to ANSI 1.
  EXPECT_EQ(flushed(), "\x1b[31m");
  set_terminal_colour(display_, {7, 0, false});
  // 7 is not bold, and the reset drops the black background, which is sent again though it did not
  // change.
  EXPECT_EQ(flushed(), attributes_off + "\x1b[37m\x1b[40m");
}

TEST_F(writer_test, each_flush_is_one_write_and_an_empty_one_none) {
  erase_screen(display_, grey);
  put_text(display_, {3, 4}, "text", {12, 0, false});
  scroll_rows_up(display_, 1, 24, grey);
  sound_beep(display_);
  flush_terminal(display_);
  EXPECT_EQ(writes().size(), 1u);
  // `pending` is empty and the cursor counts as shown from the start, so this flush writes
  // nothing.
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
  EXPECT_EQ(flushed(), "\x1b[13;1H\x1b[3 q\x1b[?12l\x1b[?25h");
  want_cursor(display_, {13, 1}, false, cursor_shape::terminal_default);
  // The default shape wished here is not sent while hidden; shape_sent stays underline.
  EXPECT_EQ(flushed(), "\x1b[?25l");
  want_cursor(display_, {13, 1}, true, cursor_shape::underline);
  // Position and shape still match what was sent, leaving only the cursor to be shown.
  EXPECT_EQ(flushed(), "\x1b[?12l\x1b[?25h");
  // The end: the terminal's own shape given back.
  want_cursor(display_, {13, 1}, true, cursor_shape::terminal_default);
  EXPECT_EQ(flushed(), "\x1b[2 q");
}

TEST_F(writer_test, a_terminal_type_without_cursor_shapes_gets_none) {
  display_ = make_writer(sockets_[0], "screen");
  want_cursor(display_, {13, 1}, true, cursor_shape::underline);
  // The shape formats to nothing but is recorded as sent; the cursor is already visible, so the
  // position goes alone.
  EXPECT_EQ(flushed(), "\x1b[13;1H");
  want_cursor(display_, {13, 1}, false, cursor_shape::terminal_default);
  EXPECT_EQ(flushed(), "\x1b[?25l");
  want_cursor(display_, {13, 1}, true, cursor_shape::terminal_default);
  EXPECT_EQ(flushed(), "\x1b[34h\x1b[?25h");
}

TEST_F(writer_test, viewport_scroll_uses_a_region_and_resets_it_at_once) {
  EXPECT_TRUE(scroll_rows_up(display_, 1, 24, {7, 1, false}));
  // The colour stands between region and move. After the line feed the cursor is still known to be
  // at {24, 1}, so the erase needs no second move.
  EXPECT_EQ(flushed(),
            "\x1b[1;24r" + attributes_off + "\x1b[37m\x1b[44m\x1b[24;1H\n\x1b[K\x1b[1;25r");
  EXPECT_TRUE(scroll_rows_up(display_, 1, 25, {7, 1, false}));
  // The whole screen needs no region, and the colour is still in force; the region reset homed the
  // cursor, so the move goes out.
  EXPECT_EQ(flushed(), "\x1b[25;1H\n\x1b[K");
}

TEST_F(writer_test, a_terminal_type_without_a_scrolling_region_leaves_the_viewport_to_its_caller) {
  display_ = make_writer(sockets_[0], "ansi");
  EXPECT_FALSE(scroll_rows_up(display_, 1, 24, grey));
  EXPECT_EQ(flushed(), "");
  EXPECT_TRUE(scroll_rows_up(display_, 1, 25, grey));  // the whole screen still scrolls
  EXPECT_NE(flushed().find("\x1b[25;1H\n"), std::string::npos);
}

TEST_F(writer_test, erases_are_in_the_colour_given) {
  erase_rows(display_, 3, 4, grey);
  // Each row needs its own move, since erasing to the line's end leaves the cursor in place; the
  // colour is sent once.
  EXPECT_EQ(flushed(), attributes_off + "\x1b[37m\x1b[40m\x1b[3;1H\x1b[K\x1b[4;1H\x1b[K");
  erase_screen(display_, {14, 0, false});
  EXPECT_EQ(flushed(), "\x1b[93m\x1b[H\x1b[2J");
  // Where erased cells take the terminal's own colours, blanks are written.
  const std::string blank_row(80, ' ');
  for (const char* type : {"screen", "ansi"}) {
    display_ = make_writer(sockets_[0], type);
    erase_rows(display_, 3, 3, grey);
    const std::string row = flushed();
    EXPECT_NE(row.find("\x1b[3;1H" + blank_row), std::string::npos) << type;
    EXPECT_EQ(row.find("\x1b[K"), std::string::npos) << type;
    erase_screen(display_, grey);
    const std::string screen = flushed();
    // Offset 0: erase_rows has already sent this colour, so nothing precedes the clear.
    EXPECT_EQ(screen.find("\x1b[H\x1b[J"), 0u) << type;
    EXPECT_EQ(std::count(screen.begin(), screen.end(), ' '), 80 * 25) << type;
  }
}

TEST_F(writer_test, padding_of_slow_terminals_is_not_sent) {
  display_ = make_writer(sockets_[0], "vt100");
  // terminfo marks padding with $<. The clear is a fixed sequence and the later move a formatted
  // one, so both ways of removing it are covered.
  erase_screen(display_, grey);
  put_text(display_, {2, 2}, "x", grey);
  const std::string bytes = flushed();
  EXPECT_NE(bytes.find("\x1b[2;2Hx"), std::string::npos);
  EXPECT_EQ(bytes.find("$<"), std::string::npos);
}

TEST_F(writer_test, characters_are_drawn_as_their_code_page_437_glyphs) {
  // A control code and a byte above 0x7f: both are drawn, each as one glyph of three UTF-8 bytes.
  put_text(display_, {1, 1}, "\x01\xb0", grey);
  EXPECT_EQ(flushed(), "\x1b[1;1H" + attributes_off + "\x1b[37m\x1b[40m\u263A\u2591");
}

TEST_F(writer_test, text_is_clipped_at_the_row_end_and_the_cursor_placed_anew_after_it) {
  put_text(display_, {5, 79}, "abcd", grey);
  EXPECT_EQ(flushed(), "\x1b[5;79H" + attributes_off + "\x1b[37m\x1b[40mab");
  put_text(display_, {6, 1}, "c", grey);
  EXPECT_EQ(flushed(), "\x1b[6;1Hc");
}

TEST_F(writer_test, program_colour_is_sent_only_when_the_terminal_is_not_in_it) {
  put_text(display_, {1, 1}, "a", grey);
  flushed();
  set_terminal_colour(display_, grey);
  EXPECT_EQ(flushed(), "");
  set_terminal_colour(display_, {14, 1, false});
  // Neither colour uses bold with 256 colours, so no reset is needed.
  EXPECT_EQ(flushed(), "\x1b[93m\x1b[44m");
  // Another program wrote: nothing is known, so everything goes out again.
  forget_terminal_state(display_);
  set_terminal_colour(display_, {14, 1, false});
  // The flush sends shape and visibility as well, now unknown; no position, because want_cursor
  // was never called.
  EXPECT_EQ(flushed(), attributes_off + "\x1b[93m\x1b[44m\x1b[2 q\x1b[?12l\x1b[?25h");
}

TEST_F(writer_test, attributes_reset_leaves_the_terminal_in_its_own_colours) {
  set_terminal_colour(display_, {14, 0, true});
  flushed();
  reset_attributes(display_);
  EXPECT_EQ(flushed(), attributes_off);
  // Nothing is assumed of the colours after it.
  set_terminal_colour(display_, {14, 0, true});
  EXPECT_EQ(flushed(), attributes_off + "\x1b[5m\x1b[93m\x1b[40m");
}

TEST(terminal_description, unknown_types_have_none_and_dumb_cannot_place_the_cursor) {
  EXPECT_EQ(load_terminal_description("no-such-terminal-type"), std::nullopt);
  EXPECT_EQ(load_terminal_description(""), std::nullopt);
  const auto dumb = load_terminal_description("dumb");
  // Fatal, since the following line dereferences it; the type is known and only lacks cup.
  ASSERT_TRUE(dumb.has_value());
  EXPECT_TRUE(dumb->cursor_address.empty());
  EXPECT_EQ(make_terminal_give_back(load_terminal_description("xterm").value()),
            "\x1b[2 q\x1b[?12l\x1b[?25h" + attributes_off);
}

}  // namespace
}  // namespace host
