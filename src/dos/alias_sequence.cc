#include "dos/alias_sequence.h"

#include <algorithm>

#include "dos/text.h"

namespace dos {
namespace {

int stem_length(std::string_view name) {
  return static_cast<int>(std::min<std::size_t>(std::min(name.find('.'), name.size()), 8));
}

constexpr std::uint32_t not_found = UINT32_MAX;

// How many leading bytes DOSBox compares a name of stem length `stem`
// against an alias over: the alias's part before its first "~", or the
// name's stem less the room the alias's "~N" takes, whichever is longer.
int compared_length(int stem, int tilde, int number_size) {
  return std::max(tilde, stem - number_size);
}

}  // namespace

std::uint32_t alias_sequence::size_of(int at) const {
  return at == none ? 0 : nodes_[static_cast<std::size_t>(at)].size;
}

int alias_sequence::compare_to_alias(std::string_view name, int stem, const node& alias) const {
  const auto count =
      static_cast<std::size_t>(compared_length(stem, alias.tilde, alias.number_size));
  return compare_dos_bytes(name.substr(0, count), std::string_view(alias.name).substr(0, count));
}

bool alias_sequence::matches(std::string_view name, int stem, const node& alias) const {
  return compare_to_alias(name, stem, alias) == 0;
}

bool alias_sequence::same_comparison(const node& one, const node& other, int stem) const {
  const int count = compared_length(stem, one.tilde, one.number_size);
  if (count != compared_length(stem, other.tilde, other.number_size)) return false;
  const auto length = static_cast<std::size_t>(count);
  return std::string_view(one.name).substr(0, length) ==
         std::string_view(other.name).substr(0, length);
}

void alias_sequence::update(int at) {
  node& x = nodes_[static_cast<std::size_t>(at)];
  x.size = 1 + size_of(x.left) + size_of(x.right);
  x.greatest = at;
  x.alike = static_cast<std::uint16_t>((1u << stem_lengths) - 1);
  for (const int child : {x.left, x.right}) {
    if (child == none) continue;
    const node& c = nodes_[static_cast<std::size_t>(child)];
    if (compare_dos_bytes(nodes_[static_cast<std::size_t>(c.greatest)].name,
                          nodes_[static_cast<std::size_t>(x.greatest)].name) > 0) {
      x.greatest = c.greatest;
    }
    for (int stem = 0; stem < stem_lengths; ++stem) {
      if ((c.alike >> stem & 1u) == 0 || !same_comparison(c, x, stem)) {
        x.alike = static_cast<std::uint16_t>(x.alike & ~(1u << stem));
      }
    }
  }
}

int alias_sequence::merge(int left, int right) {
  if (left == none) return right;
  if (right == none) return left;
  if (nodes_[static_cast<std::size_t>(left)].priority >
      nodes_[static_cast<std::size_t>(right)].priority) {
    nodes_[static_cast<std::size_t>(left)].right =
        merge(nodes_[static_cast<std::size_t>(left)].right, right);
    update(left);
    return left;
  }
  nodes_[static_cast<std::size_t>(right)].left =
      merge(left, nodes_[static_cast<std::size_t>(right)].left);
  update(right);
  return right;
}

// Splits the subtree at into its first count aliases and the rest.
void alias_sequence::split(int at, std::uint32_t count, int& left, int& right) {
  if (at == none) {
    left = right = none;
    return;
  }
  node& x = nodes_[static_cast<std::size_t>(at)];
  if (size_of(x.left) >= count) {
    int inner_right = none;
    split(x.left, count, left, inner_right);
    nodes_[static_cast<std::size_t>(at)].left = inner_right;
    update(at);
    right = at;
  } else {
    int inner_left = none;
    split(x.right, count - size_of(x.left) - 1, inner_left, right);
    nodes_[static_cast<std::size_t>(at)].right = inner_left;
    update(at);
    left = at;
  }
}

const alias_sequence::node& alias_sequence::select(std::uint32_t index) const {
  int at = root_;
  for (;;) {
    const node& x = nodes_[static_cast<std::size_t>(at)];
    const std::uint32_t before = size_of(x.left);
    if (index < before) {
      at = x.left;
    } else if (index == before) {
      return x;
    } else {
      index -= before + 1;
      at = x.right;
    }
  }
}

// The index of the first alias at or after `from` in the subtree at (whose
// first alias has index first) that does not match name; not_found if all do.
// A subtree whose aliases all compare alike is answered by one comparison.
// Aliases that match one name compare alike but for how many bytes they
// compare, which their "~" and "~N" widths decide, so a run of matches
// costs a few dozen such answers at most, however long it is.
std::uint32_t alias_sequence::find_mismatch(int at, std::uint32_t first, std::uint32_t from,
                                            std::string_view name, int stem) const {
  if (at == none) return not_found;
  const node& x = nodes_[static_cast<std::size_t>(at)];
  if (first + x.size <= from) return not_found;
  if (first >= from && (x.alike >> stem & 1u) != 0) {
    return matches(name, stem, x) ? not_found : first;
  }
  if (const auto found = find_mismatch(x.left, first, from, name, stem); found != not_found) {
    return found;
  }
  const std::uint32_t here = first + size_of(x.left);
  if (here >= from && !matches(name, stem, x)) return here;
  return find_mismatch(x.right, here + 1, from, name, stem);
}

// The index of the first alias in the subtree at that sorts after placed;
// not_found if none does.
std::uint32_t alias_sequence::find_first_after(int at, std::uint32_t first,
                                               std::string_view placed) const {
  if (at == none) return not_found;
  const node& x = nodes_[static_cast<std::size_t>(at)];
  if (compare_dos_bytes(placed, nodes_[static_cast<std::size_t>(x.greatest)].name) >= 0) {
    return not_found;
  }
  if (const auto found = find_first_after(x.left, first, placed); found != not_found) {
    return found;
  }
  const std::uint32_t here = first + size_of(x.left);
  if (compare_dos_bytes(placed, x.name) < 0) return here;
  return find_first_after(x.right, here + 1, placed);
}

unsigned alias_sequence::next_number(std::string_view working_name) const {
  const int stem = stem_length(working_name);
  long low = 0;
  long high = static_cast<long>(size_of(root_)) - 1;
  while (low <= high) {
    const long middle = (low + high) / 2;
    const int order =
        compare_to_alias(working_name, stem, select(static_cast<std::uint32_t>(middle)));
    if (order > 0) {
      low = middle + 1;
    } else if (order < 0) {
      high = middle - 1;
    } else {
      // DOSBox goes on through the matches that follow and takes the last
      // one's number. Matching is no order, so this is not the greatest
      // number among the matches: it is DOSBox's count, kept as it is.
      std::uint32_t end =
          find_mismatch(root_, 0, static_cast<std::uint32_t>(middle) + 1, working_name, stem);
      if (end == not_found) end = size_of(root_);
      return select(end - 1).number + 1;
    }
  }
  return 1;
}

void alias_sequence::add(std::string_view placed, std::string_view kept, unsigned number) {
  node added;
  added.name = std::string(kept);
  added.number = number;
  const auto tilde = std::min(added.name.find('~'), added.name.size());
  const auto dot = std::min(added.name.find('.'), added.name.size());
  added.tilde = static_cast<int>(tilde);
  added.number_size = static_cast<int>(dot) - added.tilde;
  // xorshift32: the tree's shape only, so any fixed sequence does.
  seed_ ^= seed_ << 13;
  seed_ ^= seed_ >> 17;
  seed_ ^= seed_ << 5;
  added.priority = seed_;
  nodes_.push_back(std::move(added));
  const int at = static_cast<int>(nodes_.size() - 1);
  update(at);
  std::uint32_t position = find_first_after(root_, 0, placed);
  if (position == not_found) position = size_of(root_);
  int left = none;
  int right = none;
  split(root_, position, left, right);
  root_ = merge(merge(left, at), right);
}

void alias_sequence::collect(int at, std::vector<std::string>& names) const {
  if (at == none) return;
  const node& x = nodes_[static_cast<std::size_t>(at)];
  collect(x.left, names);
  names.push_back(x.name);
  collect(x.right, names);
}

std::vector<std::string> alias_sequence::list() const {
  std::vector<std::string> names;
  names.reserve(nodes_.size());
  collect(root_, names);
  return names;
}

}  // namespace dos
