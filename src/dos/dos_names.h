// DOS names for host names. Every visible host entry of a folder gets exactly
// one DOS name: an 8.3 name in capitals, or a NAME~N.EXT alias where the host
// name could not be one. Pure functions over text, so the rules are testable
// without a file system.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dos {

// ASCII letters to capitals; every other byte unchanged.
char upper_case(char c);
std::string upper_case(std::string_view text);

// text without the blanks at its end.
std::string_view trim_trailing_blanks(std::string_view text);

// text without the blanks and tabs at either end, as a command line's words
// and paths are typed.
std::string_view trim_blanks(std::string_view text);

// True for a character DOS allows in a name or extension: letters, digits
// and ! # $ % & ' ( ) - @ ^ _ ` { } ~. Blanks, dots, control codes, bytes
// from 0x80 and "*+,/:;<=>?[\]| are not.
bool is_dos_name_character(char c);

// True when host_name, in any case, is already a DOS name: 1 to 8 legal
// characters, optionally a dot and 1 to 3 legal characters.
bool is_valid_short_name(std::string_view host_name);

// True for names DOS hides: those beginning with a dot ("." and ".." too).
bool is_hidden_host_name(std::string_view host_name);

// The DOS names of one folder's host names: result[i] belongs to
// host_names[i], "" for a hidden one. A valid 8.3 name becomes itself in
// capitals unless an earlier name (in byte order) already took it; every other
// name gets NAME~N.EXT, N counting up per name stem in host-name byte order and
// skipping any name already taken, so one folder always gives the same names
// whatever order its entries come in. Host names must be distinct.
std::vector<std::string> make_dos_names(const std::vector<std::string>& host_names);

// The stem and extension an alias is made from: up to six characters of the
// part before the last dot and up to three after it, in capitals. Blanks and
// dots are dropped; a forbidden or control character becomes "_", and so does
// each run of bytes from 0x80 (one "_" per UTF-8 character). An empty stem is "_".
struct alias_basis {
  std::string stem;
  std::string extension;
};
alias_basis make_alias_basis(std::string_view host_name);

// A name as a lookup sees it: capitals, trailing blanks and a trailing dot
// dropped ("dir." is DIR); "." and ".." unchanged.
std::string normalize_dos_name(std::string_view name);

// A path component in the 12-column form of a listing's name field, name in
// columns 1-8 and extension in 10-12 ("NEWS     OLD"), as a dotted name
// ("NEWS.OLD"); any other text comes back unchanged.
std::string from_listing_form(std::string_view component);

// The name a new file gets on the host when a command creates it: the
// normalized name cut to 8.3 as DOS does ("LONGFILENAME.TEXT" is
// LONGFILE.TEX). std::nullopt when it cannot be a DOS name (empty, a
// forbidden character, more than one dot).
std::optional<std::string> make_creatable_name(std::string_view name);

}  // namespace dos
