// DOS names for host names: the names a folder's entries have under DOSBox
// (make_dos_names), the names a command may create, and the forms in which
// names are typed and listed. Pure functions over text, so the rules are
// testable without a file system.
#pragma once

#include <functional>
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

// True when host_name, in any case, is already a DOS name: 1 to 8 legal
// characters, optionally a dot and 1 to 3 legal characters.
bool is_valid_short_name(std::string_view host_name);

// True for names DOS hides: those beginning with a dot ("." and ".." too).
bool is_hidden_host_name(std::string_view host_name);

// The DOS names of one folder's host names, as DOSBox 0.74 (the emulator the
// board runs under) shows them, so that a name in a listing is the name a
// caller asks the board for. host_names are all the folder's names in the
// order the host lists them ("." and ".." and hidden names too: they take
// names and numbers as any other); result[i] belongs to host_names[i], "" for
// "." and "..". The rules, found by experiment with Debian's dosbox:
// - The working name is the host name with ASCII letters in capitals and
//   every blank removed; other bytes (punctuation, bytes from 0x80) are kept.
// - When the part from the first dot on is longer than four (a dot and three),
//   leading dots are dropped and the name gets an alias.
// - It also gets an alias when blanks were removed, when the part before the
//   first dot is longer than eight, or when the working name (less one
//   trailing dot) is a name an earlier entry took, "." and ".." included. So
//   "x.y.z" is X.Y.Z, "a+b.txt" A+B.TXT, and of case twins the first listed
//   keeps the name.
// - An alias is the part before the first dot cut so that "~N" fits in eight,
//   then "~N", then up to three characters after the last dot:
//   "file.tar.gz" is FILE~1.GZ, the tenth "aaaaaaaaaN" AAAAA~10.
// - N is one more than the number of an earlier alias that matches the
//   working name, found by DOSBox's search over the earlier aliases
//   (alias_sequence), 1 when none matches. It counts in the host's order,
//   not in name order, and an alias is not checked against the plain names:
//   "ABCDEF~1.TXT" listed before "abcdefghij.txt" gives both the same name,
//   as DOSBox shows them. The aliases stand in byte order, except that one
//   of a name ending in a dot is placed as "X~1." before its dot goes: "..."
//   (alias ~1) listed after "~1-b .txt" (~1-B~1.TXT) stands after it, and
//   so "ab b" after both is ABB~2.
// - One trailing dot is dropped at the end: "abc." is ABC.
std::vector<std::string> make_dos_names(const std::vector<std::string>& host_names);

// Where DOSBox's lookup finds wanted (a DOS name as normalize_dos_name gives
// it) among a folder's names: name_at(i) for i < count gives them in byte
// order, equal names in the host's order, and "." and ".." count among them
// at their places, in the drive's root too. DOSBox halves the range until it
// meets a name equal to wanted, so of equal names it finds the one its
// halving meets first, which depends on every name around them. also_present,
// unless empty, is one more name counted among them that name_at does not
// give (a file about to be created). Returns that i; std::nullopt when it
// meets none, or meets ".", ".." or also_present.
std::optional<std::size_t> find_as_dosbox_does(
    std::size_t count, const std::function<std::string_view(std::size_t)>& name_at,
    std::string_view wanted, std::string_view also_present = {});

// True for an entry no listing shows and no lookup finds: a hidden host name
// (see is_hidden_host_name), or a DOS name holding a control character, which
// would break a listing's lines.
bool is_unlisted_entry(std::string_view host_name, std::string_view dos_name);

// Why a DOS program under DOSBox finds no entry by the DOS name a listing
// shows it under (DOSBox's own DIR shows it all the same): the first byte of
// the name DOSBox refuses (is_refused_by_dosbox), else a second dot, as in
// X.Y.Z. std::nullopt when DOSBox finds it. "." and ".." are found.
struct dosbox_refusal {
  bool second_dot = false;  // else `byte` is the refused byte
  char byte = 0;
};
std::optional<dosbox_refusal> find_dosbox_refusal(std::string_view dos_name);

// The hidden name this process gives the n-th file it writes beside its
// target; is_own_temporary_name tells such names apart, so that folder names
// are worked out as if they were not there (the board never sees them).
std::string make_own_temporary_name(unsigned long long process_id, unsigned n);
bool is_own_temporary_name(std::string_view host_name);
// The process id in a name exactly as make_own_temporary_name makes them
// (".quendar.1234.5.tmp"), or std::nullopt for any other name.
std::optional<unsigned long long> read_own_temporary_process(std::string_view host_name);

// A name as a lookup sees it: capitals, trailing blanks and a trailing dot
// dropped ("dir." is DIR); "." and ".." unchanged.
std::string normalize_dos_name(std::string_view name);

// A path component in the 12-column form of a listing's name field, name in
// columns 1-8 and extension in 10-12 ("NEWS     OLD", "X.Y      Z" for the
// name X.Y.Z, "ABCDEFGH.Y Z" for a name part longer than eight), as a dotted
// name ("NEWS.OLD"); any other text comes back unchanged.
std::string from_listing_form(std::string_view component);

// The name a new file gets on the host when a command creates it: the
// normalized name cut to 8.3 as DOS does ("LONGFILENAME.TEXT" is
// LONGFILE.TEX). std::nullopt when it cannot be a DOS name (empty, a
// forbidden character, more than one dot).
std::optional<std::string> make_creatable_name(std::string_view name);

}  // namespace dos
