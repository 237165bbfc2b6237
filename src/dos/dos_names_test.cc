#include "dos/dos_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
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

INSTANTIATE_TEST_SUITE_P(
    rules, dos_names_table,
    testing::Values(
        // 8.3 names in any case are themselves in capitals.
        naming_case{{"mail", "Users.Dat", "A", "12345678.123", "x~1"},
                    {"MAIL", "USERS.DAT", "A", "12345678.123", "X~1"}},
        naming_case{{"!#$%&'()", "-@^_`{}~.~~~"}, {"!#$%&'()", "-@^_`{}~.~~~"}},
        // Too long, several dots, blanks, a bare trailing dot.
        naming_case{{"longfilename.txt", "archive.tar.gz", "my file.doc", "news.", "e.html"},
                    {"LONGFI~1.TXT", "ARCHIV~1.GZ", "MYFILE~1.DOC", "NEWS~1", "E~1.HTM"}},
        // Every forbidden character becomes "_", so none can reach a listing.
        naming_case{{"a<b", "c>d", "e|f", "g\\h", "i\"j", "k*l", "m+n", "o,p", "q:r", "s;t", "u=v",
                     "w?x", "y[z", "a]b"},
                    {"A_B~1", "C_D~1", "E_F~1", "G_H~1", "I_J~1", "K_L~1", "M_N~1", "O_P~1",
                     "Q_R~1", "S_T~1", "U_V~1", "W_X~1", "Y_Z~1", "A_B~2"}},
        // Control codes become "_"; a run of high bytes is one "_" (one UTF-8 character).
        naming_case{{"tab\tx", "del\x7f", std::string("\xc3\x9c") + "ber.txt", "\xff\xfe",
                     "caf\xc3\xa9.\xe2\x82\xac"},
                    {"TAB_X~1", "DEL_~1", "_BER~1.TXT", "_~1", "CAF_~1._"}},
        // Names that differ in case: the first in byte order keeps the name.
        naming_case{{"readme.txt", "README.TXT", "ReadMe.txt"},
                    {"README~2.TXT", "README.TXT", "README~1.TXT"}},
        // An alias skips names that real entries hold, and the stem shrinks at 10.
        naming_case{{"longname1.txt", "LONGNA~1.TXT", "longname2.txt"},
                    {"LONGNA~2.TXT", "LONGNA~1.TXT", "LONGNA~3.TXT"}},
        naming_case{{"aaaaaaa01", "aaaaaaa02", "aaaaaaa03", "aaaaaaa04", "aaaaaaa05", "aaaaaaa06",
                     "aaaaaaa07", "aaaaaaa08", "aaaaaaa09", "aaaaaaa10", "aaaaaaa11"},
                    {"AAAAAA~1", "AAAAAA~2", "AAAAAA~3", "AAAAAA~4", "AAAAAA~5", "AAAAAA~6",
                     "AAAAAA~7", "AAAAAA~8", "AAAAAA~9", "AAAAA~10", "AAAAA~11"}},
        // Hidden names have none; an empty stem is "_".
        naming_case{{".", "..", ".profile", " .txt", "..x"}, {"", "", "", "_~1.TXT", ""}}));

TEST(dos_names, are_the_same_whatever_order_the_host_gives) {
  std::vector<std::string> host_names = {
      "zeta long name", "Alpha long name", "alpha long name", "MAIL", "mail", "x.y.z", "x.y.w"};
  std::vector<std::string> first = make_dos_names(host_names);
  std::vector<std::string> reversed_names(host_names.rbegin(), host_names.rend());
  std::vector<std::string> second = make_dos_names(reversed_names);
  std::reverse(second.begin(), second.end());
  EXPECT_EQ(first, second);
}

// Whatever bytes a host name holds, its DOS name is unique in the folder and
// holds no "<", ">", "|", "\" and at most one dot, between name and extension.
TEST(dos_names, are_unique_and_listing_safe_for_names_of_any_bytes) {
  std::vector<std::string> host_names;
  for (int c = 1; c < 256; ++c) {
    if (c == '/' || c == '.') continue;
    std::string one(1, static_cast<char>(c));
    host_names.push_back(one);
    host_names.push_back("x" + one + "y.a" + one + "b");
    host_names.push_back(one + one + one + one + one + one + one + one + one);
  }
  std::vector<std::string> dos_names = make_dos_names(host_names);
  std::set<std::string> seen;
  for (std::size_t i = 0; i < dos_names.size(); ++i) {
    const std::string& name = dos_names[i];
    SCOPED_TRACE(host_names[i]);
    ASSERT_FALSE(name.empty());
    EXPECT_TRUE(seen.insert(name).second) << name;
    EXPECT_EQ(name.find_first_of("<>|\\ "), std::string::npos) << name;
    EXPECT_LE(std::count(name.begin(), name.end(), '.'), 1) << name;
    EXPECT_TRUE(is_valid_short_name(name)) << name;
    EXPECT_EQ(name, upper_case(name));
  }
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
           {"NEWS.    OLD", "NEWS.    OLD"},
           {"NEWS.OLD", "NEWS.OLD"},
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
