#include "dos/dos_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace dos {
namespace {

struct naming_case {
  std::vector<std::string> host_names;
  std::vector<std::string> expected;  // same order as host_names
};

class dos_names_table : public testing::TestWithParam<naming_case> {};

TEST_P(dos_names_table, gives_each_host_name_its_dos_name) {
  const naming_case& c = GetParam();
  EXPECT_EQ(make_dos_names(c.host_names), c.expected);
}

// Every case is a folder as the host lists it, with the names Debian's
// DOSBox 0.74 showed for it.
INSTANTIATE_TEST_SUITE_P(
    rules, dos_names_table,
    testing::Values(
        // 8.3 names in any case are themselves in capitals, any punctuation kept.
        naming_case{{"mail", "Users.Dat", "A", "12345678.123", "x~1", "a+b.txt", "semi;c.t"},
                    {"MAIL", "USERS.DAT", "A", "12345678.123", "X~1", "A+B.TXT", "SEMI;C.T"}},
        naming_case{{"a?b.txt", "a*b", "a<b>", "a|b", "a\"b", "a:b", "a\\b", "a,b", "a=b", "[b]"},
                    {"A?B.TXT", "A*B", "A<B>", "A|B", "A\"B", "A:B", "A\\B", "A,B", "A=B", "[B]"}},
        // The part from the first dot may be four long, so a second dot can stay.
        naming_case{{"x.y.z", "a..b", "abcdefgh.y.z", "x.y.zz", "abcdefgh.yy.z", "abcdefgh.a.b.c"},
                    {"X.Y.Z", "A..B", "ABCDEFGH.Y.Z", "X~1.ZZ", "ABCDEF~1.Z", "ABCDEF~2.C"}},
        // The extension comes from the last dot; the stem from before the first.
        naming_case{{"file.tar.gz", "v1.2.3.zip", "a.html", "a.verylongext", "ab.cde.f"},
                    {"FILE~1.GZ", "V1~1.ZIP", "A~1.HTM", "A~2.VER", "AB~3.F"}},
        // Blanks are removed and always give an alias, even an empty stem.
        naming_case{{"my file.txt", "a b", "ab cdefghi.txt", " lead.txt", "trail .txt"},
                    {"MYFILE~1.TXT", "AB~1", "ABCDEF~1.TXT", "LEAD~1.TXT", "TRAIL~1.TXT"}},
        naming_case{{" .txt", "  ", " . "}, {"~1.TXT", "~2", "~3"}},
        // One trailing dot goes; a name it makes taken gets an alias.
        naming_case{{"abc.", "abc", "x.", "a.b.", "abc.de.", "x.abcd.", "q.r.s.", "abcdefghij."},
                    {"ABC", "ABC~1", "X", "A.B", "ABC.DE", "X~1", "Q~1", "ABCDEF~1"}},
        naming_case{{"abc", "abc."}, {"ABC", "ABC~1"}},
        // Case twins: the first the host lists keeps the name.
        naming_case{{"Readme.txt", "README.TXT", "readme.TXT"},
                    {"README.TXT", "README~1.TXT", "README~2.TXT"}},
        // Numbers count per stem, whatever the extension, in the host's order.
        naming_case{{"abcdefghij.txt", "abcdefghij.doc", "abcdefghijk"},
                    {"ABCDEF~1.TXT", "ABCDEF~2.DOC", "ABCDEF~3"}},
        naming_case{{"abcdefghil.txt", "abcdefghik.txt", "ABCDEF~1.TXT", "abcdefghij.txt"},
                    {"ABCDEF~1.TXT", "ABCDEF~2.TXT", "ABCDEF~3.TXT", "ABCDEF~4.TXT"}},
        // An 8.3 name listed first is not seen by the numbering: both get it.
        naming_case{{"ABCDEF~1.TXT", "abcdefghij.txt"}, {"ABCDEF~1.TXT", "ABCDEF~1.TXT"}},
        naming_case{{"ABCDEF~5.TXT", "abcdefghij.txt"}, {"ABCDEF~5.TXT", "ABCDEF~1.TXT"}},
        // The stem shrinks at ten; the search then matches on five characters.
        naming_case{
            {"aaaaaaaaa1", "aaaaaaaaa2", "aaaaaaaaa3", "aaaaaaaaa4", "aaaaaaaaa5", "aaaaaaaaa6",
             "aaaaaaaaa7", "aaaaaaaaa8", "aaaaaaaaa9", "aaaaaaaaa10", "aaaaabbbbb"},
            {"AAAAAA~1", "AAAAAA~2", "AAAAAA~3", "AAAAAA~4", "AAAAAA~5", "AAAAAA~6", "AAAAAA~7",
             "AAAAAA~8", "AAAAAA~9", "AAAAA~10", "AAAAA~11"}},
        // Short stems match shorter aliases: the search is not an order.
        naming_case{{"ab.html", "a.html", "abc.html"}, {"AB~1.HTM", "A~1.HTM", "ABC~2.HTM"}},
        naming_case{{" .txt", "  ", " . ", "a .b", "a. b"},
                    {"~1.TXT", "~2", "~3", "A~4.B", "A~4.B"}},
        // A "~" inside the stem ends what the search compares.
        naming_case{{"abc~defghij", "abc~de~1", "ABC~DE~1.txt"},
                    {"ABC~DE~1", "ABC~DE~2", "ABC~DE~1.TXT"}},
        // Bytes from 0x80 are kept as they are, not put in capitals.
        naming_case{{"caf\xc3\xa9.txt", "\xc3\xa9t\xc3\xa9", "na\xc3\xafve-long-name.txt",
                     "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9.txt"},
                    {"CAF\xc3\xa9.TXT", "\xc3\xa9T\xc3\xa9", "NA\xc3\xafVE~1.TXT",
                     "\xc3\xa9\xc3\xa9\xc3\xa9~1.TXT"}},
        // Hidden names take names and numbers too; "." and ".." have none.
        naming_case{{".", "..", ".abcdefghij", "abcdefghij.txt", ".hidden.txt", ".x"},
                    {"", "", "ABCDEF~1", "ABCDEF~2.TXT", "HIDDEN~1.TXT", ".X"}},
        naming_case{{"..abcdefg", "...", "..x.y"}, {"ABCDEF~1", "~1", "X~2.Y"}}));

// A hundred names of one stem, in the host's order: the stem shrinks again.
TEST(dos_names, count_past_ninety_nine) {
  std::vector<std::string> host_names;
  host_names.reserve(101);
  for (int i = 0; i < 101; ++i)
    host_names.push_back("longname" + std::to_string(i) + ".txt");
  const std::vector<std::string> dos_names = make_dos_names(host_names);
  EXPECT_EQ(dos_names[8], "LONGNA~9.TXT");
  EXPECT_EQ(dos_names[9], "LONGN~10.TXT");
  EXPECT_EQ(dos_names[98], "LONGN~99.TXT");
  EXPECT_EQ(dos_names[99], "LONG~100.TXT");
  EXPECT_EQ(dos_names[100], "LONG~101.TXT");
}

// Whatever bytes a host name holds, its DOS name is at most twelve bytes, has
// no blank and no lower-case ASCII letter.
TEST(dos_names, are_short_for_names_of_any_bytes) {
  std::vector<std::string> host_names;
  for (int c = 1; c < 256; ++c) {
    if (c == '/') continue;
    std::string one(1, static_cast<char>(c));
    host_names.push_back("x" + one);
    host_names.push_back("x" + one + "y.a" + one + "b");
    host_names.push_back(one + one + one + one + one + one + one + one + one);
  }
  std::vector<std::string> dos_names = make_dos_names(host_names);
  for (std::size_t i = 0; i < dos_names.size(); ++i) {
    const std::string& name = dos_names[i];
    SCOPED_TRACE(host_names[i]);
    EXPECT_LE(name.size(), 12u) << name;
    EXPECT_EQ(name.find(' '), std::string::npos) << name;
    EXPECT_EQ(name, upper_case(name));
  }
}

// Where DOSBox's lookup lands among sorted names, "." and ".." counted at
// their places.
std::optional<std::size_t> find_in(const std::vector<std::string>& sorted, std::string_view wanted,
                                   std::string_view also_present = {}) {
  return find_as_dosbox_does(
      sorted.size(), [&](std::size_t i) -> std::string_view { return sorted[i]; }, wanted,
      also_present);
}

// Two files named ABCDEF~1.TXT (the host's first at 0) beside k others: which
// one DOSBox showed for both, as its DIR listed them with k others after
// (Z000...) or before (0000...) them.
TEST(dos_names, are_found_where_dosbox_finds_them) {
  const std::size_t found_with_others_after[] = {0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 1};
  for (std::size_t k = 0; k < std::size(found_with_others_after); ++k) {
    SCOPED_TRACE(k);
    std::vector<std::string> after = {"ABCDEF~1.TXT", "ABCDEF~1.TXT"};
    std::vector<std::string> before;
    for (std::size_t i = 0; i < k; ++i) {
      char other[24];
      std::snprintf(other, sizeof other, "%03zu", i);
      after.push_back(std::string("Z") + other);
      before.push_back(std::string("0") + other);
    }
    before.insert(before.end(), {"ABCDEF~1.TXT", "ABCDEF~1.TXT"});
    EXPECT_EQ(find_in(after, "ABCDEF~1.TXT"), found_with_others_after[k]);
    EXPECT_EQ(find_in(before, "ABCDEF~1.TXT"), k);
  }
}

TEST(dos_names, are_found_with_a_file_about_to_be_made_counted) {
  const std::vector<std::string> sorted = {"ABCDEF~1.TXT", "ABCDEF~1.TXT", "Z000", "Z001"};
  EXPECT_EQ(find_in(sorted, "ABCDEF~1.TXT"), 0u);
  EXPECT_EQ(find_in(sorted, "ABCDEF~1.TXT", "DIR"), 1u) << "as with three others after";
  EXPECT_EQ(find_in(sorted, "DIR", "DIR"), std::nullopt);
  EXPECT_EQ(find_in(sorted, "Z001", "DIR"), 3u);
}

TEST(dos_names, are_not_found_as_dots_or_without_their_trailing_dot) {
  const std::vector<std::string> sorted = {"!D", "Q.", "R"};
  EXPECT_EQ(find_in(sorted, "."), std::nullopt);
  EXPECT_EQ(find_in(sorted, ".."), std::nullopt);
  EXPECT_EQ(find_in(sorted, "!D"), 0u);
  EXPECT_EQ(find_in(sorted, "Q"), std::nullopt) << "Q. is looked up as Q";
  EXPECT_EQ(find_in(sorted, "R"), 2u);
  EXPECT_EQ(find_in({}, "R"), std::nullopt);
}

TEST(dos_names, leave_out_hidden_names_and_control_characters) {
  EXPECT_TRUE(is_unlisted_entry(".profile", "PROFIL~1"));
  EXPECT_TRUE(is_unlisted_entry("a\nb", "A\nB"));
  EXPECT_TRUE(is_unlisted_entry("a\x7f", "A\x7f"));
  EXPECT_FALSE(is_unlisted_entry("a+b", "A+B"));
  EXPECT_FALSE(is_unlisted_entry("caf\xc3\xa9", "CAF\xc3\xa9"));
}

TEST(dos_names, that_dosbox_cannot_find_say_why) {
  struct refusal_case {
    std::string_view dos_name;
    std::optional<char> byte;  // the refused byte; none with second_dot for a second dot
    bool second_dot;
  };
  const refusal_case cases[] = {
      {"A+B.TXT", std::nullopt, false},
      {"A*B?", std::nullopt, false},
      {"\xE5X.\xFF", std::nullopt, false},
      {".", std::nullopt, false},
      {"..", std::nullopt, false},
      {"SEMI;C", ';', false},
      {"CAF\xC3\xA9.TXT", '\xC3', false},
      {"X.Y.Z", std::nullopt, true},
      {"A=B.C.D", '=', false},  // the byte is told before the dots
  };
  for (const refusal_case& c : cases) {
    const std::optional<dosbox_refusal> refusal = find_dosbox_refusal(c.dos_name);
    if (!c.byte && !c.second_dot) {
      EXPECT_EQ(refusal.has_value(), false) << c.dos_name;
      continue;
    }
    ASSERT_TRUE(refusal.has_value()) << c.dos_name;
    EXPECT_EQ(refusal->second_dot, c.second_dot) << c.dos_name;
    if (c.byte) {
      EXPECT_EQ(refusal->byte, *c.byte) << c.dos_name;
    }
  }
}

TEST(dos_names, tell_this_process_temporaries_apart) {
  const std::string name = make_own_temporary_name(1234, 7);
  EXPECT_TRUE(is_hidden_host_name(name));
  EXPECT_TRUE(is_own_temporary_name(name));
  EXPECT_FALSE(is_own_temporary_name(".quendar"));
  EXPECT_FALSE(is_own_temporary_name(".profile.tmp"));
}

TEST(dos_names, normalize_for_lookup) {
  EXPECT_EQ(normalize_dos_name("dir."), "DIR");
  EXPECT_EQ(normalize_dos_name("Mail   "), "MAIL");
  EXPECT_EQ(normalize_dos_name("news.old"), "NEWS.OLD");
  EXPECT_EQ(normalize_dos_name(".."), "..");
  EXPECT_EQ(normalize_dos_name("."), ".");
}

TEST(dos_names, read_the_twelve_column_form) {
  struct form_case {
    std::string text, expected;
  };
  for (const form_case& c : std::vector<form_case>{
           {"NEWS     OLD", "NEWS.OLD"},
           {"ABCDEFGH XYZ", "ABCDEFGH.XYZ"},
           {"A        B  ", "A.B"},
           {"MAIL        ", "MAIL        "},  // no extension: trailing blanks are the caller's
           {"NEWS OLD", "NEWS OLD"},          // too short for the form
           {"NEWS     O D", "NEWS     O D"},  // blank inside the extension
           {"NE S     OLD", "NE S     OLD"},  // blank inside the name
           {"NEWS.OLD", "NEWS.OLD"},
           // Names DOSBox shows with a second dot.
           {"X.Y      Z", "X.Y.Z"},
           {"A.       B", "A..B"},
           {"ABCDEFGH.Y Z", "ABCDEFGH.Y.Z"},
           {"ABCDEFGH.Y  Z", "ABCDEFGH.Y  Z"},  // a longer name has one blank after it
           {"X.Y     Z", "X.Y     Z"},          // extension not in column 10
       }) {
    EXPECT_EQ(from_listing_form(c.text), c.expected) << '"' << c.text << '"';
  }
}

TEST(dos_names, cut_new_names_to_eight_three) {
  EXPECT_EQ(make_creatable_name("dir"), "DIR");
  EXPECT_EQ(make_creatable_name("DIR."), "DIR");
  EXPECT_EQ(make_creatable_name("longfilename.text"), "LONGFILE.TEX");
  EXPECT_EQ(make_creatable_name("a~1.b"), "A~1.B");
  for (const char* bad : {"", ".", "..", "a.b.c", "a b", "a<b", "a|b", "a\\b", ".x", "\xc3\xa9"}) {
    EXPECT_EQ(make_creatable_name(bad), std::nullopt) << '"' << bad << '"';
  }
}

}  // namespace
}  // namespace dos
