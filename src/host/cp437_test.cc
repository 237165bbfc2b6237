/*
 * Checks glyph_of against the expected UTF-8 text for sampled control codes, a letter, 127 and
 * codes from 0x80 up.
 */
#include "host/cp437.h"

#include <gtest/gtest.h>

namespace host {
namespace {

TEST(code_page_437, characters_are_drawn_as_their_glyphs) {
  struct case_t {
    unsigned char character;
    const char* glyph;
  };
  const case_t cases[] = {{0, " "},         {1, "\u263A"},    {7, "\u2022"},   {13, "\u266A"},
                          {27, "\u2190"},   {'A', "A"},       {127, "\u2302"}, {0x80, "\u00C7"},
                          {0xB0, "\u2591"}, {0xE1, "\u00DF"}, {0xFF, "\u00A0"}};
  // The cast makes a failure print the code as a number.
  for (const case_t& c : cases)
    EXPECT_EQ(glyph_of(c.character), c.glyph) << int{c.character};
}

}  // namespace
}  // namespace host
