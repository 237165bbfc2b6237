// DOS names and aliases over any folder: every DOS name keeps to 8.3's
// bounds in capitals without blanks, a name that is unique is what the
// lookup finds, a name goes through a listing's name field and back, and a
// name a command may create is a valid short name.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <string>
#include <string_view>
#include <vector>

#include "dos/dir_listing.h"
#include "dos/dos_names.h"
#include "fuzz/fuzz_support.h"

namespace {

using quendar_fuzz::check;

// The host names of a folder: the input's texts between "/", without NUL
// bytes, which no host name can hold; "." and ".." once, first, as the host
// lists them.
std::vector<std::string> read_host_names(std::string_view input) {
  std::vector<std::string> names = {".", ".."};
  quendar_fuzz::input_reader reader{input};
  while (!reader.empty()) {
    std::string name(reader.take_until('/'));
    std::erase(name, '\0');
    if (!name.empty() && name != "." && name != "..") names.push_back(name);
  }
  return names;
}

void check_bounds(std::string_view dos_name) {
  const std::size_t dot = dos_name.find('.');
  const std::size_t stem = std::min(dot, dos_name.size());
  check(stem <= 8, "a DOS name's part before the first dot is longer than eight");
  check(dos_name.size() - stem <= 4, "a DOS name's part from the first dot is longer than four");
  check(dos::upper_case(dos_name) == dos_name, "a DOS name in small letters");
  check(dos_name.find(' ') == std::string_view::npos, "a DOS name with a blank");
}

// The name field of a listed entry's line, as the area pass reads it back.
void check_listing_form(const std::string& dos_name) {
  const std::string line = dos::format_entry_line({"host", dos_name, true, 0, 0});
  const std::string field =
      dos::from_listing_form(dos::trim_trailing_blanks(std::string_view(line).substr(0, 12)));
  check(dos::normalize_dos_name(field) == dos_name,
        "a name does not come back from its listing form");
}

// The folder's names in the order DOSBox's lookup searches them: by bytes,
// equal names in the host's order.
std::vector<std::size_t> sort_as_listed(const std::vector<std::string>& names) {
  std::vector<std::size_t> order(names.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return names[a] < names[b]; });
  return order;
}

void check_lookups(const std::vector<std::string>& names) {
  const std::vector<std::size_t> order = sort_as_listed(names);
  const auto name_at = [&](std::size_t i) -> std::string_view { return names[order[i]]; };
  for (std::size_t i = 0; i < order.size(); ++i) {
    const std::string& name = names[order[i]];
    if (name == "." || name == ".." || dos::normalize_dos_name(name) != name) continue;
    const auto found = dos::find_as_dosbox_does(order.size(), name_at, name);
    const bool unique = std::count(names.begin(), names.end(), name) == 1;
    if (unique) check(found == i, "a unique name is not found where it is");
    if (found) check(name_at(*found) == name, "the lookup lands on another name");
  }
}

void check_creatable(std::string_view host_name) {
  const auto created = dos::make_creatable_name(host_name);
  if (!created) return;
  check(dos::is_valid_short_name(*created), "a created name is not a short name");
  check(dos::make_creatable_name(*created) == created, "a created name changes when made again");
}

}  // namespace

// NOLINTNEXTLINE(readability-identifier-naming): the name libFuzzer calls
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> host_names = read_host_names(quendar_fuzz::as_text(data, size));
  const std::vector<std::string> dos_names = dos::make_dos_names(host_names);
  check(dos_names.size() == host_names.size(), "not one DOS name per host name");
  check(dos_names[0].empty() && dos_names[1].empty(), ". and .. have a DOS name");
  check(dos::make_dos_names(host_names) == dos_names, "the names differ on a second call");

  std::vector<std::string> listed = {".", ".."};
  for (std::size_t i = 2; i < dos_names.size(); ++i) {
    check(!dos_names[i].empty(), "a host name without a DOS name");
    check_bounds(dos_names[i]);
    // A name that ends in a dot ("-X.." gives "-X.") is no name a lookup
    // can ask for, whatever the listing shows.
    if (!dos::is_unlisted_entry(host_names[i], dos_names[i]) &&
        dos::normalize_dos_name(dos_names[i]) == dos_names[i]) {
      check_listing_form(dos_names[i]);
    }
    check_creatable(host_names[i]);
    listed.push_back(dos_names[i]);
  }
  check_lookups(listed);
  return 0;
}
