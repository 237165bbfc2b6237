/*
 * Makes text fit for a terminal by copying what may be shown and writing other bytes as \xNN. DOS
 * text is judged byte by byte, host text by whole UTF-8 sequences, and both follow one
 * process-wide flag that has to be set before the first text is shown.
 */
#include "host/shown_text.h"

#include <cstddef>

#include "host/cp437.h"

namespace host {
namespace {

bool shown_as_utf8 = false;

// Two lower-case hex digits, always: 1Bh gives \x1b and 07h gives \x07.
void append_escaped(std::string& shown, unsigned char byte) {
  constexpr std::string_view digits = "0123456789abcdef";
  shown += "\\x";
  shown += digits[byte >> 4];
  shown += digits[byte & 15];
}

bool is_control(unsigned char byte) {
  return byte < 0x20 || byte == 0x7f;
}

bool is_kept_line_end(unsigned char byte, line_ends ends) {
  return ends == line_ends::kept && (byte == '\r' || byte == '\n' || byte == '\t');
}

char lower_case(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The length of the well-formed UTF-8 sequence at the start of text that
// encodes no C1 control, or 0 (RFC 3629: no overlong form, no surrogate,
// nothing above U+10FFFF).
std::size_t shown_utf8_length(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  // Needs a non-empty text, which the loop in show_host_text ensures.
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  // These bounds hold for the second byte alone, where overlong forms and surrogates show: ED A0
  // 80 would be U+D800 and fails because A0 is above 9F.
  unsigned char low = 0x80;
  unsigned char high = 0xbf;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
    // C2 80 to C2 9F are the C1 controls.
    if (lead == 0xc2) low = 0xa0;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xbf) return 0;
  }
  return length;
}

}  // namespace

bool names_utf8_codeset(std::string_view locale) {
  const std::size_t dot = locale.find('.');
  if (dot == std::string_view::npos) return false;
  std::string codeset;
  // Takes what lies between the dot and any "@": "de_DE.UTF-8@euro" gives 11 - 5 - 1 = 5
  // characters, "UTF-8". Without an "@" the count is huge and substr cuts it at the end.
  for (const char c : locale.substr(dot + 1, locale.find('@', dot) - dot - 1)) {
    if (c != '-') codeset += lower_case(c);
  }
  return codeset == "utf8";
}

void set_shown_text_utf8(bool utf8) {
  shown_as_utf8 = utf8;
}

std::string show_dos_text(std::string_view text, line_ends ends) {
  std::string shown;
  shown.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (is_control(byte) && !is_kept_line_end(byte, ends)) {
      append_escaped(shown, byte);
    } else if (byte >= 0x80) {
      if (shown_as_utf8) {
        shown += glyph_of(byte);
      } else {
        append_escaped(shown, byte);
      }
    } else {
      shown += c;
    }
  }
  return shown;
}

std::string show_host_text(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  while (!text.empty()) {
    const auto byte = static_cast<unsigned char>(text.front());
    std::size_t taken = 1;
    if (byte >= 0x80 && shown_as_utf8) taken = shown_utf8_length(text);
    if (taken > 1) {
      shown += text.substr(0, taken);
    } else if (byte >= 0x80 || is_control(byte)) {
      append_escaped(shown, byte);
      // A malformed sequence left taken at 0, which would remove nothing and loop forever. One
      // byte is dropped and the next is judged afresh.
      taken = 1;
    } else {
      shown += text.front();
    }
    text.remove_prefix(taken);
  }
  return shown;
}

std::string show_permissions(unsigned permissions) {
  std::string digits;
  // Four octal digits from the top down: shifts 9, 6, 3 and 0 turn 0755 into 0, 7, 5, 5. Higher
  // bits, such as a file type, are left out.
  for (int shift = 9; shift >= 0; shift -= 3)
    digits += static_cast<char>('0' + ((permissions >> shift) & 7u));
  return digits;
}

}  // namespace host
