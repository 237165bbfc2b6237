// The bytes DOS names are judged by, each set defined once: the name rules,
// the interpreter's redirections, program search and the area pass above the
// layer all ask here.
#pragma once

namespace dos {

// A control code: bytes 0x00 to 0x1F and 0x7F.
bool is_control_code(char c);

// True for a byte DOS forbids in any name: a control code or one of
// " * + , / : ; < = > ? [ \ ] |. A name holding one names no file.
bool is_forbidden_in_dos_name(char c);

// True for the forbidden bytes that make a word more than one name in the
// current directory: the separators \ and /, the drive's colon and the
// wildcards * and ?.
bool is_path_or_wildcard_character(char c);

// True for a character DOS allows in a name or extension: letters, digits
// and ! # $ % & ' ( ) - @ ^ _ ` { } ~, that is every printable ASCII byte
// but the blank, the dot and the forbidden ones. Bytes from 0x80 are not.
bool is_dos_name_character(char c);

}  // namespace dos
