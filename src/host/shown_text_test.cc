/*
 * Checks the locale test and both ways of showing text against tables of input and exact output.
 * The showing tests run each case under its own setting of the process-wide UTF-8 flag, so the
 * same bytes can be tried with the flag on and off.
 */
#include "host/shown_text.h"

#include <gtest/gtest.h>

#include <string>

namespace host {
namespace {

// Sets the flag for one case and puts back false, the value a run starts with, not the value
// found; nested scopes would therefore not restore the outer one.
struct locale_scope {
  explicit locale_scope(bool utf8) { set_shown_text_utf8(utf8); }
  ~locale_scope() { set_shown_text_utf8(false); }
};

TEST(shown_text, locale_names_are_judged_by_their_codeset) {
  struct case_t {
    const char* locale;
    bool utf8;
  };
  // A codeset counts only after a dot, so a bare UTF-8 is refused, while x.UTF-16 is refused
  // because it reduces to utf16.
  const case_t cases[] = {{"en_US.UTF-8", true},      {"C.utf8", true},
                          {"de_DE.utf-8@euro", true}, {"C", false},
                          {"POSIX", false},           {"", false},
                          {"en_US", false},           {"de_DE.ISO-8859-1", false},
                          {"UTF-8", false},           {"x.UTF-16", false}};
  for (const case_t& c : cases)
    EXPECT_EQ(names_utf8_codeset(c.locale), c.utf8) << c.locale;
}

TEST(shown_text, dos_text_shows_no_control_byte_and_its_high_bytes_as_the_screens_do) {
  struct case_t {
    std::string text;
    bool utf8;
    line_ends ends;
    std::string shown;
  };
  // Some literals are split because a hex escape takes every hex digit that follows: unsplit, the
  // 2 of 2J would join \x9b. The text with a NUL inside gives its length, 4, or the string would
  // end after the A.
  const case_t cases[] = {
      {"MAIL", true, line_ends::escaped, "MAIL"},
      {"C:\\BBS\\AREA", false, line_ends::escaped, "C:\\BBS\\AREA"},
      // 9Bh is CSI to a terminal reading 8-bit controls; in CP437 it is a cent sign.
      {"\x9b"
       "2J",
       true, line_ends::escaped, "\u00a22J"},
      {"\x9b"
       "2J",
       false, line_ends::escaped, "\\x9b2J"},
      {"\x1b[2J\x07", true, line_ends::escaped, "\\x1b[2J\\x07"},
      {std::string("A\0B\x7f", 4), true, line_ends::escaped, "A\\x00B\\x7f"},
      {"line\r\n\tend", true, line_ends::escaped, "line\\x0d\\x0a\\x09end"},
      {"line\r\n\tend\x1b", true, line_ends::kept, "line\r\n\tend\\x1b"},
      {"\x80\xb0\xff", true, line_ends::kept, "\u00c7\u2591\u00a0"},
  };
  for (const case_t& c : cases) {
    const locale_scope locale(c.utf8);
    EXPECT_EQ(show_dos_text(c.text, c.ends), c.shown) << c.text;
  }
}

TEST(shown_text, host_text_passes_well_formed_utf8_but_for_c1_controls) {
  struct case_t {
    std::string text;
    bool utf8;
    std::string shown;
  };
  // A refused sequence is escaped byte by byte. ED allows a second byte up to 9F, so ED A0 80
  // fails at A0, and then A0 and 80 fail as leads, which gives three escapes.
  const case_t cases[] = {
      {"/srv/bbs/caf\xc3\xa9", true, "/srv/bbs/caf\xc3\xa9"},
      {"/srv/bbs/caf\xc3\xa9", false, "/srv/bbs/caf\\xc3\\xa9"},
      {"/srv/\x9b"
       "2J",
       true, "/srv/\\x9b2J"},
      // U+009B written as UTF-8: still a C1 control.
      {"/srv/\xc2\x9b"
       "2J",
       true, "/srv/\\xc2\\x9b2J"},
      {"/srv/\xc2\xa0", true, "/srv/\xc2\xa0"},
      {"a\nb\x1b", true, "a\\x0ab\\x1b"},
      // Overlong, surrogate, beyond U+10FFFF, cut short.
      {"\xc0\xaf", true, "\\xc0\\xaf"},
      {"\xed\xa0\x80", true, "\\xed\\xa0\\x80"},
      {"\xf4\x90\x80\x80", true, "\\xf4\\x90\\x80\\x80"},
      {"x\xe2\x82", true, "x\\xe2\\x82"},
      {"\xe2\x82\xac\xf0\x9f\x98\x80", true, "\xe2\x82\xac\xf0\x9f\x98\x80"},
  };
  for (const case_t& c : cases) {
    const locale_scope locale(c.utf8);
    EXPECT_EQ(show_host_text(c.text), c.shown) << c.text;
  }
}

}  // namespace
}  // namespace host
