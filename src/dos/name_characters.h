// The bytes DOS names are judged by, each set defined once: the name rules,
// the interpreter's redirections, program search and the area pass above the
// layer all ask here.
#pragma once

namespace dos {

// A control code: bytes 0x00 to 0x1F and 0x7F.
bool is_control_code(char c);

// True for the forbidden bytes that make a word more than one name in the
// current directory: the separators \ and /, the drive's colon and the
// wildcards * and ?.
bool is_path_or_wildcard_character(char c);

// True for a byte that DOSBox 0.74 refuses in a name a DOS program asks for
// (to open a file or make a folder current): a control code, one of
// " , : ; < = > [ \ ] |, or a byte from 0x80 other than A0h, BDh, E5h, F6h
// and FFh. Its own DIR lists such names, but no program finds them, under
// that name or any other. Measured through INT 21h with Debian's dosbox
// (tests/e2e/test_dosbox_reach.py holds it there).
bool is_refused_by_dosbox(char c);

// True for a character DOS allows in a name or extension: letters, digits
// and ! # $ % & ' ( ) - @ ^ _ ` { } ~, that is every printable ASCII byte
// but the blank, the dot and the forbidden ones. Bytes from 0x80 are not.
bool is_dos_name_character(char c);

}  // namespace dos
