#include "dos/alias_sequence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace dos {
namespace {

// The aliases as DOSBox keeps them, in a plain array searched and filled
// step by step: quadratic, and so the measure of the tree's answers.
struct plain_sequence {
  struct alias {
    std::string name;
    unsigned number;
  };
  std::vector<alias> aliases;

  static int compare_prefix(std::string_view name, const std::string& alias) {
    const auto tilde = static_cast<long>(alias.find('~'));
    const auto dot = static_cast<long>(std::min(alias.find('.'), alias.size()));
    const long stem = std::min<long>(static_cast<long>(std::min(name.find('.'), name.size())), 8);
    const auto count = static_cast<std::size_t>(std::max(tilde, stem - (dot - tilde)));
    return name.substr(0, count).compare(std::string_view(alias).substr(0, count));
  }

  unsigned next_number(std::string_view name) const {
    long low = 0;
    long high = static_cast<long>(aliases.size()) - 1;
    while (low <= high) {
      long middle = (low + high) / 2;
      const int order = compare_prefix(name, aliases[static_cast<std::size_t>(middle)].name);
      if (order > 0) {
        low = middle + 1;
      } else if (order < 0) {
        high = middle - 1;
      } else {
        unsigned found = 0;
        do {
          found = aliases[static_cast<std::size_t>(middle)].number;
          ++middle;
        } while (static_cast<std::size_t>(middle) < aliases.size() &&
                 compare_prefix(name, aliases[static_cast<std::size_t>(middle)].name) == 0);
        return found + 1;
      }
    }
    return 1;
  }

  void add(const std::string& placed, const std::string& kept, unsigned number) {
    auto at = aliases.begin();
    while (at != aliases.end() && !(placed < at->name))
      ++at;
    aliases.insert(at, alias{kept, number});
  }

  std::vector<std::string> list() const {
    std::vector<std::string> names;
    names.reserve(aliases.size());
    for (const alias& a : aliases)
      names.push_back(a.name);
    return names;
  }
};

// An alias of name as the folder naming makes one: the stem cut to leave
// room for "~N", up to three characters after the last dot.
std::string format(const std::string& name, unsigned number) {
  const std::string digits = std::to_string(number);
  const std::size_t stem = std::min(name.find('.'), name.size());
  std::string alias = name.substr(0, std::min(stem, 7 - digits.size()));
  alias += "~" + digits;
  if (const auto dot = name.rfind('.'); dot != std::string::npos) alias += name.substr(dot, 4);
  return alias;
}

// Working names over few characters, so that stems clash, "~" and "-" (which
// sort around the "~N" of aliases) among them, and some ending in a dot.
std::string random_name(std::mt19937& random, const std::string& alphabet) {
  std::uniform_int_distribution<std::size_t> length(1, 14);
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::string name;
  for (std::size_t n = length(random); n > 0; --n)
    name += alphabet[pick(random)];
  return name;
}

void expect_same_as_plain(const std::vector<std::string>& names) {
  alias_sequence tree;
  plain_sequence plain;
  for (const std::string& name : names) {
    const unsigned number = plain.next_number(name);
    ASSERT_EQ(tree.next_number(name), number) << "for " << name;
    const std::string placed = format(name, number);
    const std::string kept = placed.ends_with('.') ? placed.substr(0, placed.size() - 1) : placed;
    plain.add(placed, kept, number);
    tree.add(placed, kept, number);
  }
  EXPECT_EQ(tree.list(), plain.list());
}

TEST(alias_sequence, numbers_and_order_are_those_of_the_plain_array) {
  struct name_set {
    const char* alphabet;
    unsigned seeds;
    std::size_t names;
  };
  // Small alphabets make long runs of matching aliases and out-of-order
  // ones (a name ending in a dot is placed by "X~1.", kept as "X~1").
  for (const name_set& set : {name_set{"AB1~-.", 150, 200}, name_set{"AB~-_.", 150, 200},
                              name_set{"A1.", 10, 1000}, name_set{"ABCDEFGH12~-.!", 60, 300}}) {
    for (unsigned seed = 1; seed <= set.seeds; ++seed) {
      std::mt19937 random(seed);
      std::vector<std::string> names;
      names.reserve(set.names);
      for (std::size_t i = 0; i < set.names; ++i)
        names.push_back(random_name(random, set.alphabet));
      SCOPED_TRACE(std::string(set.alphabet) + " seed " + std::to_string(seed));
      expect_same_as_plain(names);
      if (HasFatalFailure()) return;
    }
  }
}

// Many names with one stem: every alias matches, and the search goes on to
// the last of them, so each name gets the next number, through the widths
// where the stem is cut shorter.
TEST(alias_sequence, one_long_stem_counts_through_the_digit_widths) {
  std::vector<std::string> names;
  names.reserve(12000);
  for (int i = 0; i < 12000; ++i)
    names.push_back("LONGFILENAME" + std::to_string(i) + ".TXT");
  expect_same_as_plain(std::vector<std::string>(names.begin(), names.begin() + 1200));
  alias_sequence tree;
  for (unsigned i = 0; i < names.size(); ++i) {
    ASSERT_EQ(tree.next_number(names[i]), i + 1);
    tree.add(format(names[i], i + 1), format(names[i], i + 1), i + 1);
  }
  const auto list = tree.list();
  for (const char* alias :
       {"LONGFI~9.TXT", "LONGF~10.TXT", "LONG~999.TXT", "LON~9999.TXT", "LO~12000.TXT"}) {
    EXPECT_NE(std::find(list.begin(), list.end(), alias), list.end()) << alias;
  }
}

}  // namespace
}  // namespace dos
