/*
 * Turns host file names into the short DOS names DOSBox would show for them, and checks, cleans
 * and looks up names in that form. Naming a folder is stateful: one pass over its entries keeps
 * the names already given out and the aliases already numbered, so the order of entries decides
 * which one keeps the plain name. The lookup repeats a binary search step by step, because with
 * equal names the path of the search decides which entry is found. The remaining functions keep no
 * state and work on one name at a time; they also build and recognize the names of temporary files
 * that carry a process id.
 */
#include "dos/dos_names.h"

#include <algorithm>
#include <array>
#include <ranges>
#include <unordered_set>

#include "dos/alias_sequence.h"
#include "dos/name_characters.h"
#include "dos/text.h"
#include "host/number_text.h"

namespace dos {
namespace {

// Hidden (a leading dot) so that no listing shows it while it is written;
// short, since the target's own host name may already be as long as a name can be.
constexpr std::string_view own_temporary_prefix = ".quendar.";

// True for empty text, so callers that need at least one character test for that themselves.
bool all_dos_name_characters(std::string_view text) {
  return std::all_of(text.begin(), text.end(), is_dos_name_character);
}

// The name DOSBox works from: ASCII letters in capitals, blanks removed.
struct working_name {
  std::string text;
  bool had_blanks = false;
};

// The blank is dropped but remembered, because its loss alone forces an alias: "MY DOC" becomes
// "MYDOC", which would otherwise pass as a plain name.
working_name make_working_name(std::string_view host_name) {
  working_name name;
  name.text.reserve(host_name.size());
  for (char c : host_name) {
    if (c == ' ') {
      name.had_blanks = true;
    } else {
      name.text += upper_case(c);
    }
  }
  return name;
}

// STEM~N.EXT from a working name whose part before the first dot is
// stem_size long: the stem cut so that the name part stays within eight, and
// up to three characters after the last dot.
std::string format_alias(std::string_view name, std::size_t stem_size, unsigned number) {
  const std::string digits = std::to_string(number);
  // Room is what remains of eight after the tilde and the digits. With number 1 it is 6, so
  // "LONGFOLDER.TEXT" gives "LONGFO~1.TEX"; with number 12 it is 5, giving "LONGF~12.TEX".
  const std::size_t room = digits.size() < 8 ? 8 - 1 - digits.size() : 0;
  std::string alias(name.substr(0, std::min(stem_size, room)));
  alias += '~';
  alias += digits;
  if (const auto last_dot = name.rfind('.'); last_dot != std::string_view::npos)
    alias += name.substr(last_dot, 4);
  return alias;
}

std::string_view drop_trailing_dot(std::string_view name) {
  if (name.ends_with('.')) name.remove_suffix(1);
  return name;
}

// Gives names in a folder's order; see make_dos_names.
class folder_naming {
 public:
  // Reserving these two keeps a real entry from being given either name. A host file called "..."
  // loses one dot, collides with ".." here and so gets an alias.
  folder_naming() {
    taken_.insert(".");
    taken_.insert("..");
  }

  // Every view taken here points into working.text, so working must outlive them; the result is a
  // copy. Calls must come in the folder's order, since each one changes what later entries may be
  // called.
  std::string name_entry(std::string_view host_name) {
    working_name working = make_working_name(host_name);
    std::string_view name = working.text;
    bool needs_alias = working.had_blanks;
    auto dot = name.find('.');
    // More than three characters after the first dot cannot stay as they are. Leading dots go
    // first, so ".bashrc" is numbered from "BASHRC" with a stem of six, while "archive.tar.gz"
    // keeps its stem "ARCHIVE" and takes ".GZ" from its last dot. "X.Y.Z" has exactly three
    // characters after the first dot and passes unchanged.
    if (dot != std::string_view::npos && name.size() - dot > 4) {
      name.remove_prefix(std::min(name.find_first_not_of('.'), name.size()));
      needs_alias = true;
      dot = name.find('.');
    }
    // Without a dot the position is npos, and the minimum turns that into the whole length.
    const std::size_t stem_size = std::min(dot, name.size());
    needs_alias =
        needs_alias || stem_size > 8 || taken_.contains(std::string(drop_trailing_dot(name)));
    std::string given;
    if (needs_alias) {
      // The number is asked for before the alias is recorded, as the alias is built from it. The
      // sequence is told both forms because they can differ: "LONGFOLDER." with number 1 is placed
      // as "LONGFO~1." but given as "LONGFO~1".
      const unsigned number = aliases_.next_number(name);
      const std::string placed = format_alias(name, stem_size, number);
      given = drop_trailing_dot(placed);
      aliases_.add(placed, given, number);
    } else {
      given = drop_trailing_dot(name);
    }
    // Aliases are recorded as well as plain names, so a later host file literally called
    // "LONGFO~1" is given an alias in its turn.
    taken_.insert(given);
    return given;
  }

 private:
  std::unordered_set<std::string> taken_;
  alias_sequence aliases_;
};

}  // namespace

// Only ASCII letters change, whatever the locale; the bytes of UTF-8 characters beyond ASCII pass
// through, so the length stays the same.
char upper_case(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string upper_case(std::string_view text) {
  std::string result(text);
  for (char& c : result)
    c = upper_case(c);
  return result;
}

// Only spaces are trimmed here, not tabs, unlike trim_blanks. The result is a view into the
// caller's text and lives no longer than it.
std::string_view trim_trailing_blanks(std::string_view text) {
  while (!text.empty() && text.back() == ' ')
    text.remove_suffix(1);
  return text;
}

std::string_view trim_blanks(std::string_view text) {
  constexpr std::string_view blanks = " \t";
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Splits at the first dot. The part before it must have one to eight characters and the part after
// it one to three, so "A." is refused although "A" passes.
bool is_valid_short_name(std::string_view host_name) {
  auto dot = host_name.find('.');
  std::string_view stem = host_name.substr(0, dot);
  if (stem.empty() || stem.size() > 8 || !all_dos_name_characters(stem)) return false;
  if (dot == std::string_view::npos) return true;
  std::string_view extension = host_name.substr(dot + 1);
  return !extension.empty() && extension.size() <= 3 && all_dos_name_characters(extension);
}

bool is_hidden_host_name(std::string_view host_name) {
  return !host_name.empty() && host_name.front() == '.';
}

// The result runs parallel to host_names: index i names entry i, and "." and ".." leave an empty
// string in their place. Reordering the input can change the result: of "README" and "readme",
// whichever comes first stays README and the other gets a numbered alias.
std::vector<std::string> make_dos_names(const std::vector<std::string>& host_names) {
  std::vector<std::string> dos_names(host_names.size());
  folder_naming naming;
  for (std::size_t i = 0; i < host_names.size(); ++i) {
    const std::string& host_name = host_names[i];
    if (host_name == "." || host_name == "..") continue;
    dos_names[i] = naming.name_entry(host_name);
  }
  return dos_names;
}

// Searches the names merged with the extras without building the merged list. The names must
// already be in compare_dos_bytes order. The extras shift the midpoints, which matters when names
// are equal. The index returned counts only the caller's names, and a match on an extra counts as
// not found.
std::optional<std::size_t> find_as_dosbox_does(
    std::size_t count, const std::function<std::string_view(std::size_t)>& name_at,
    std::string_view wanted, std::string_view also_present) {
  // Names counted among the others that no lookup here may find, sorted.
  std::array<std::string_view, 3> extra{".", ".."};
  std::size_t extras = 2;
  if (!also_present.empty()) {
    // Inserted into the sorted pair, not sorted in: GCC 12 warns falsely
    // (-Warray-bounds) of std::sort's branch for more than 16 names.
    auto* const place = std::upper_bound(extra.begin(), extra.begin() + 2, also_present);
    std::move_backward(place, extra.begin() + 2, extra.begin() + 3);
    *place = also_present;
    extras = 3;
  }
  // Where each extra name stands: after the names that sort before it and
  // the extra names before it.
  std::array<std::size_t, 3> extra_at{};
  for (std::size_t e = 0; e < extras; ++e) {
    const std::size_t before = *std::ranges::partition_point(
        std::views::iota(std::size_t{0}, count),
        [&](std::size_t i) { return compare_dos_bytes(name_at(i), extra[e]) < 0; });
    // With names A and C, and B also present, the merged order is ".", "..", A, B, C, and extra_at
    // becomes 0, 1, 3. An extra equal to a listed name stands before it.
    extra_at[e] = before + e;
  }
  // Subtracting this count turns a merged position into the caller's index: in the example above,
  // position 4 has three extras before it, so it is name 1, C.
  const auto extra_before = [&](std::size_t p) {
    return static_cast<std::size_t>(std::count_if(extra_at.begin(),
                                                  extra_at.begin() + static_cast<long>(extras),
                                                  [&](std::size_t at) { return at < p; }));
  };
  // Returns extras when the position holds a listed name. Both helpers stop at extras because the
  // unused third slot holds 0 and would otherwise be taken for an extra at position 0.
  const auto extra_index = [&](std::size_t p) {
    return static_cast<std::size_t>(
        std::find(extra_at.begin(), extra_at.begin() + static_cast<long>(extras), p) -
        extra_at.begin());
  };
  const auto name_at_position = [&](std::size_t p) -> std::string_view {
    const std::size_t e = extra_index(p);
    return e < extras ? extra[e] : name_at(p - extra_before(p));
  };
  long low = 0;
  // Signed, because high drops to -1 when wanted sorts before everything.
  long high = static_cast<long>(count + extras) - 1;
  while (low <= high) {
    const long middle = (low + high) / 2;
    const auto p = static_cast<std::size_t>(middle);
    const int order = compare_dos_bytes(wanted, name_at_position(p));
    if (order > 0) {
      low = middle + 1;
    } else if (order < 0) {
      high = middle - 1;
    } else {
      if (extra_index(p) < extras) return std::nullopt;
      return p - extra_before(p);
    }
  }
  return std::nullopt;
}

// The host name has to be examined too, since the alias made for ".bashrc" no longer starts with a
// dot.
bool is_unlisted_entry(std::string_view host_name, std::string_view dos_name) {
  return is_hidden_host_name(host_name) ||
         std::any_of(dos_name.begin(), dos_name.end(), is_control_code);
}

// A refused character is reported before surplus dots, so a name with both faults yields the
// character. "." and ".." are let through first, as the dot count would otherwise refuse "..".
std::optional<dosbox_refusal> find_dosbox_refusal(std::string_view dos_name) {
  if (dos_name == "." || dos_name == "..") return std::nullopt;
  const auto refused = std::find_if(dos_name.begin(), dos_name.end(), is_refused_by_dosbox);
  if (refused != dos_name.end()) return dosbox_refusal{false, *refused};
  if (std::count(dos_name.begin(), dos_name.end(), '.') > 1) return dosbox_refusal{true, 0};
  return std::nullopt;
}

std::string make_own_temporary_name(unsigned long long process_id, unsigned n) {
  return std::string(own_temporary_prefix) + std::to_string(process_id) + "." + std::to_string(n) +
         ".tmp";
}

bool is_own_temporary_name(std::string_view host_name) {
  return host_name.starts_with(own_temporary_prefix) && host_name.ends_with(".tmp");
}

std::optional<unsigned long long> read_own_temporary_process(std::string_view host_name) {
  if (!is_own_temporary_name(host_name)) return std::nullopt;
  std::string_view rest = host_name.substr(own_temporary_prefix.size());
  rest.remove_suffix(std::string_view(".tmp").size());
  const auto dot = rest.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  // Each part digits only, ten at most, as an unsigned counter prints them.
  auto read_number = [](std::string_view digits) -> std::optional<unsigned long long> {
    unsigned long long number = 0;
    if (digits.size() > 10 || !host::read_number(digits, number)) return std::nullopt;
    return number;
  };
  const std::optional<unsigned long long> process = read_number(rest.substr(0, dot));
  // The counter's value is not needed, but it must still read as a number for the name to count:
  // ".quendar.1234.7.tmp" gives 1234, while ".quendar.1234.x.tmp" gives nothing.
  if (!process || !read_number(rest.substr(dot + 1))) return std::nullopt;
  return process;
}

// Blanks go before the dot is looked for, so "ds. " becomes "DS". Only one dot is removed, and "."
// and ".." stay whole.
std::string normalize_dos_name(std::string_view name) {
  name = trim_trailing_blanks(name);
  if (name != "." && name != ".." && !name.empty() && name.back() == '.') name.remove_suffix(1);
  return upper_case(name);
}

// Turns a name copied from a directory listing back into a typed one: in "DS       COM" the last
// blank is at index 8, so it becomes "DS.COM". Whatever does not fit that layout comes back as
// given, trailing blanks included.
std::string from_listing_form(std::string_view component) {
  const std::string_view text = trim_trailing_blanks(component);
  const auto blanks_end = text.find_last_of(' ');
  if (blanks_end == std::string_view::npos) return std::string(component);
  const auto blanks_start = text.find_last_not_of(' ', blanks_end);
  if (blanks_start == std::string_view::npos) return std::string(component);
  const std::string_view stem = text.substr(0, blanks_start + 1);
  const std::string_view extension = text.substr(blanks_end + 1);
  // The name is padded to eight; a longer one (DOSBox shows "x.y.z" names
  // up to ten) is followed by a single blank.
  const bool padded = stem.size() <= 8 ? blanks_end == 8 : blanks_end == blanks_start + 1;
  if (!padded || extension.empty() || extension.size() > 3 ||
      stem.find(' ') != std::string_view::npos || extension.find('.') != std::string_view::npos) {
    return std::string(component);
  }
  return std::string(stem) + "." + std::string(extension);
}

// Overlong parts are cut, not refused: "longfilename.text" becomes "LONGFILE.TEX". The characters
// are checked before the cut, so a bad one beyond the eighth still refuses the name. "." and ".."
// have an empty stem and give nothing.
std::optional<std::string> make_creatable_name(std::string_view name) {
  std::string normalized = normalize_dos_name(name);
  auto dot = normalized.find('.');
  std::string stem = normalized.substr(0, dot);
  std::string extension = dot == std::string::npos ? "" : normalized.substr(dot + 1);
  if (stem.empty() || !all_dos_name_characters(stem) || !all_dos_name_characters(extension)) {
    return std::nullopt;
  }
  std::string created = stem.substr(0, 8);
  if (!extension.empty()) created += "." + extension.substr(0, 3);
  return created;
}

}  // namespace dos
