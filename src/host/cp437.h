// Code page 437, the PC's own character set, as the terminal shows it.
#pragma once

#include <string_view>

namespace host {

// The UTF-8 text of the CP437 glyph of an 8-bit character. The control codes
// have glyphs of their own there, and 0 shows as a blank.
std::string_view glyph_of(unsigned char character);

}  // namespace host
