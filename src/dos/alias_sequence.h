// The aliases (NAME~N.EXT) one folder's naming has given so far, kept in the
// order DOSBox 0.74 keeps them, with its search for a new alias's number. DOSBox
// searches and inserts in a plain array; the same answers come here from a
// balanced tree in O(log n) each, so that a folder of 300,000 long names is
// named in n log n time instead of quadratic.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dos {

class alias_sequence {
 public:
  // The number DOSBox gives a new alias of working_name (the host name in
  // capitals, blanks removed): a halving search over the aliases in their
  // order for one that matches (see matches_alias in the source), then on
  // through the matches that follow it; one more than the last one's number,
  // 1 when the search meets no match.
  unsigned next_number(std::string_view working_name) const;

  // Adds an alias with its number. DOSBox places it before the first alias
  // that sorts after placed (the alias as formatted, with the trailing dot it
  // has when the name ends in a dot) and keeps it as kept (that dot dropped),
  // so such an alias can stand out of byte order, and every later search and
  // placing sees it there.
  void add(std::string_view placed, std::string_view kept, unsigned number);

  // The aliases in their order, as kept.
  std::vector<std::string> list() const;

 private:
  static constexpr int none = -1;
  // Name stems from 0 to 8 long, the lengths matching depends on.
  static constexpr int stem_lengths = 9;

  struct node {
    std::string name;
    unsigned number = 0;
    int tilde = 0;        // where the first "~" is
    int number_size = 0;  // from that "~" to the first dot or the end
    std::uint32_t priority = 0;
    int left = none;
    int right = none;
    std::uint32_t size = 1;
    int greatest = none;  // the node of the subtree whose name sorts last
    // Bit s: every alias of the subtree matches a name of stem length s
    // exactly when this one does (they share what matching compares).
    std::uint16_t alike = 0;
  };

  std::uint32_t size_of(int at) const;
  void update(int at);
  int merge(int left, int right);
  void split(int at, std::uint32_t count, int& left, int& right);
  const node& select(std::uint32_t index) const;
  bool matches(std::string_view name, int stem, const node& alias) const;
  int compare_to_alias(std::string_view name, int stem, const node& alias) const;
  bool same_comparison(const node& one, const node& other, int stem) const;
  std::uint32_t find_mismatch(int at, std::uint32_t first, std::uint32_t from,
                              std::string_view name, int stem) const;
  std::uint32_t find_first_after(int at, std::uint32_t first, std::string_view placed) const;
  void collect(int at, std::vector<std::string>& names) const;

  std::vector<node> nodes_;
  int root_ = none;
  std::uint32_t seed_ = 2463534242u;
};

}  // namespace dos
