// How text leaves the program outside the screens: the plain lines on
// standard output and the messages on standard error. A terminal that reads
// them never meets a control byte it would act on (C0, DEL, C1), and bytes
// from 80h read as the screens draw them.
#pragma once

#include <string>
#include <string_view>

namespace host {

// Whether a locale name (as LC_ALL, LC_CTYPE or LANG hold it: "en_US.UTF-8",
// "C.utf8") names the UTF-8 codeset.
bool names_utf8_codeset(std::string_view locale);

// Chosen once at the start of a run, from the locale in force; until then,
// text is shown as for a locale that is not UTF-8.
void set_shown_text_utf8(bool utf8);

// What happens to line ends in DOS text: escaped like every control byte
// (a field inside a one-line message), or kept (a stream of lines).
enum class line_ends { escaped, kept };

// DOS text (names, commands, what the interpreter and DOS programs write):
// a byte from 80h as its code page 437 glyph in UTF-8 where the locale is
// UTF-8, else as \xNN; a control byte (00h-1Fh, 7Fh) as \xNN, except CR, LF
// and TAB when line ends are kept. Every other byte as it is.
std::string show_dos_text(std::string_view text, line_ends ends = line_ends::escaped);

// Host text (paths, the system's reasons), which is the host's own bytes:
// where the locale is UTF-8, well-formed UTF-8 as it is, except the C1
// controls (U+0080 to U+009F); elsewhere printable ASCII only. Every other
// byte, the control bytes among them, as \xNN.
std::string show_host_text(std::string_view text);

// A file's permission bits (set-id and sticky bits among them) as chmod
// takes them: "0755", "1777".
std::string show_permissions(unsigned permissions);

}  // namespace host
