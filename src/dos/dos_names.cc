#include "dos/dos_names.h"

#include <algorithm>
#include <numeric>
#include <unordered_map>
#include <unordered_set>

namespace dos {
namespace {

constexpr std::string_view punctuation_allowed = "!#$%&'()-@^_`{}~";

bool is_high_byte(char c) {
  return static_cast<unsigned char>(c) >= 0x80;
}

bool all_dos_name_characters(std::string_view text) {
  return std::all_of(text.begin(), text.end(), is_dos_name_character);
}

// Up to limit alias characters made from text (see make_alias_basis).
std::string make_alias_part(std::string_view text, std::size_t limit) {
  std::string part;
  bool in_high_run = false;
  for (char c : text) {
    if (part.size() == limit) break;
    if (is_high_byte(c)) {
      if (!in_high_run) part += '_';
      in_high_run = true;
      continue;
    }
    in_high_run = false;
    if (c == ' ' || c == '.') continue;
    part += is_dos_name_character(c) ? upper_case(c) : '_';
  }
  return part;
}

std::size_t count_digits(unsigned number) {
  std::size_t digits = 1;
  while (number >= 10) {
    number /= 10;
    ++digits;
  }
  return digits;
}

// STEM~N.EXT, the stem shortened so that the name part stays within 8.
std::string format_alias(const alias_basis& basis, unsigned number) {
  std::size_t stem_room = 8 - 1 - count_digits(number);
  std::string alias = basis.stem.substr(0, stem_room) + "~" + std::to_string(number);
  if (!basis.extension.empty()) alias += "." + basis.extension;
  return alias;
}

}  // namespace

char upper_case(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string upper_case(std::string_view text) {
  std::string result(text);
  for (char& c : result)
    c = upper_case(c);
  return result;
}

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

bool is_dos_name_character(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return c != '\0' && punctuation_allowed.find(c) != std::string_view::npos;
}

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

alias_basis make_alias_basis(std::string_view host_name) {
  auto dot = host_name.rfind('.');
  std::string_view stem_text = host_name;
  std::string_view extension_text;
  if (dot != std::string_view::npos && dot > 0) {
    stem_text = host_name.substr(0, dot);
    extension_text = host_name.substr(dot + 1);
  }
  alias_basis basis{make_alias_part(stem_text, 6), make_alias_part(extension_text, 3)};
  if (basis.stem.empty()) basis.stem = "_";
  return basis;
}

std::vector<std::string> make_dos_names(const std::vector<std::string>& host_names) {
  // Byte order, not the host's listing order, so the numbering is stable.
  std::vector<std::size_t> order(host_names.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return host_names[a] < host_names[b]; });

  std::vector<std::string> dos_names(host_names.size());
  std::unordered_set<std::string> taken;
  // Names that are already 8.3 come first, so an alias never takes one of them.
  for (std::size_t index : order) {
    const std::string& host_name = host_names[index];
    if (is_hidden_host_name(host_name) || !is_valid_short_name(host_name)) continue;
    std::string name = upper_case(host_name);
    if (taken.insert(name).second) dos_names[index] = std::move(name);
  }
  std::unordered_map<std::string, unsigned> next_number;
  for (std::size_t index : order) {
    const std::string& host_name = host_names[index];
    if (is_hidden_host_name(host_name) || !dos_names[index].empty()) continue;
    alias_basis basis = make_alias_basis(host_name);
    unsigned& number =
        next_number.try_emplace(basis.stem + "." + basis.extension, 1u).first->second;
    std::string alias = format_alias(basis, number);
    while (!taken.insert(alias).second)
      alias = format_alias(basis, ++number);
    ++number;
    dos_names[index] = std::move(alias);
  }
  return dos_names;
}

std::string normalize_dos_name(std::string_view name) {
  name = trim_trailing_blanks(name);
  if (name != "." && name != ".." && !name.empty() && name.back() == '.') name.remove_suffix(1);
  return upper_case(name);
}

std::string from_listing_form(std::string_view component) {
  std::string_view text = trim_trailing_blanks(component);
  if (text.size() < 10 || text.size() > 12 || text[8] != ' ') return std::string(component);
  if (text.find('.') != std::string_view::npos) return std::string(component);
  std::string_view stem = trim_trailing_blanks(text.substr(0, 8));
  std::string_view extension = text.substr(9);
  if (stem.empty() || stem.find(' ') != std::string_view::npos ||
      extension.find(' ') != std::string_view::npos) {
    return std::string(component);
  }
  return std::string(stem) + "." + std::string(extension);
}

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
