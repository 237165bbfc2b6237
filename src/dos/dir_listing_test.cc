#include "dos/dir_listing.h"

#include <gtest/gtest.h>

#include <cctype>
#include <random>
#include <sstream>

#include "support/environment_variable.h"

namespace {

using dos::dos_entry;
using quendar_test::use_time_zone;

// 01-15-94 9:12 UTC and neighbours, as seconds since the epoch.
constexpr long long at_0912 = 758625120;
constexpr long long at_midnight = 758592000;
constexpr long long at_1205 = 758635500;
constexpr long long at_2359 = 1704067199;  // 12-31-23 23:59:59

dos_entry make_file(const std::string& name, long long size, long long mtime = at_0912) {
  return {name, name, false, size, mtime};
}
dos_entry make_folder(const std::string& name, long long mtime = at_0912) {
  return {name, name, true, 0, mtime};
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find("\r\n", start);
    EXPECT_NE(end, std::string::npos) << "every line ends in CR LF";
    if (end == std::string::npos) break;
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

class dir_listing_test : public testing::Test {
 protected:
  static void SetUpTestSuite() { use_time_zone("UTC0"); }
  static void TearDownTestSuite() { use_time_zone("UTC0"); }
};

struct entry_case {
  dos_entry entry;
  const char* line;
};

TEST_F(dir_listing_test, entry_lines_keep_their_columns) {
  const entry_case cases[] = {
      {make_folder("MAIL"), "MAIL         <DIR>         01-15-94   9:12a"},
      {make_file("USERS.DAT", 512), "USERS    DAT           512 01-15-94   9:12a"},
      {make_file("EMPTY", 0, at_midnight), "EMPTY                    0 01-15-94  12:00a"},
      {make_file("A.B", 999, at_1205), "A        B             999 01-15-94  12:05p"},
      {make_file("LONGNA~1.TXT", 1000, at_2359), "LONGNA~1 TXT         1,000 12-31-23  11:59p"},
      {make_folder("NEWS.OLD", at_2359), "NEWS     OLD <DIR>         12-31-23  11:59p"},
      {make_file("BIG.ZIP", 1234567), "BIG      ZIP     1,234,567 01-15-94   9:12a"},
      {make_file("FULL.BIN", 9999999999), "FULL     BIN 9,999,999,999 01-15-94   9:12a"},
      // Names DOSBox shows with two dots: split at the last; a name part
      // longer than eight pushes the rest right.
      {make_file("X.Y.Z", 5), "X.Y      Z               5 01-15-94   9:12a"},
      {make_file("ABCDEFGH.Y.Z", 5), "ABCDEFGH.Y Z               5 01-15-94   9:12a"},
      // Too wide for its field: pushes the rest right, column 13 stays blank.
      {make_file("HUGE.BIN", 10000000000000), "HUGE     BIN 10,000,000,000,000 01-15-94   9:12a"},
  };
  for (const entry_case& c : cases) {
    EXPECT_EQ(dos::format_entry_line(c.entry), c.line) << c.entry.dos_name;
  }
}

TEST_F(dir_listing_test, time_is_the_hosts_local_time) {
  use_time_zone("EST5");
  EXPECT_EQ(dos::format_entry_line(make_folder("MAIL")),
            "MAIL         <DIR>         01-15-94   4:12a");
  EXPECT_EQ(dos::format_entry_line(make_folder("MAIL", at_midnight)),
            "MAIL         <DIR>         01-14-94   7:00p");
  use_time_zone("UTC0");
}

// Folders first, "." and ".." among them by their bytes ("!" sorts before
// "."), then files, as DOSBox lists a folder.
TEST_F(dir_listing_test, folder_listing_has_dots_sorted_entries_and_summary) {
  const dos::listing_volume volume{'C', "\\BBS", std::nullopt, 0x1A2B3C4D};
  const std::vector<dos_entry> entries = {make_file("USERS.DAT", 512), make_folder("MAIL", at_1205),
                                          make_file("A-", 1024), make_file("A.B", 0, at_midnight),
                                          make_folder("!D", at_midnight)};
  const std::string listing = dos::format_dir_listing(volume, entries, at_2359, 1234567890);
  const std::vector<std::string> expected = {
      "",
      " Volume in drive C has no label",
      " Volume Serial Number is 1A2B-3C4D",
      " Directory of C:\\BBS",
      "",
      "!D           <DIR>         01-15-94  12:00a",
      ".            <DIR>         12-31-23  11:59p",
      "..           <DIR>         12-31-23  11:59p",
      "MAIL         <DIR>         01-15-94  12:05p",
      "A-                   1,024 01-15-94   9:12a",
      "A        B               0 01-15-94  12:00a",
      "USERS    DAT           512 01-15-94   9:12a",
      "        7 file(s)          1,536 bytes",
      "                   1,234,567,890 bytes free",
  };
  EXPECT_EQ(split_lines(listing), expected);
}

TEST_F(dir_listing_test, root_has_no_dots_and_an_empty_root_finds_nothing) {
  const dos::listing_volume volume{'D', "\\", std::string("BOARD"), 0x0000ABCD};
  const std::vector<std::string> header = {"", " Volume in drive D is BOARD",
                                           " Volume Serial Number is 0000-ABCD",
                                           " Directory of D:\\", ""};
  std::vector<std::string> expected = header;
  expected.push_back("File not found");
  EXPECT_EQ(split_lines(dos::format_dir_listing(volume, {}, at_0912, 0)), expected);

  expected = header;
  expected.push_back("BBS          <DIR>         01-15-94   9:12a");
  expected.push_back("        1 file(s)              0 bytes");
  expected.push_back("                               0 bytes free");
  EXPECT_EQ(split_lines(dos::format_dir_listing(volume, {make_folder("BBS")}, at_0912, 0)),
            expected);
}

TEST_F(dir_listing_test, counts_that_fill_their_fields_stay_apart) {
  const dos::listing_volume volume{'C', "\\", std::nullopt, 0};
  const std::string listing = dos::format_dir_listing(volume, {make_file("A", 999999999999999)}, 0,
                                                      18446744073709551615ull);
  const std::vector<std::string> lines = split_lines(listing);
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[6], "        1 file(s) 999,999,999,999,999 bytes");
  EXPECT_EQ(lines[7], "      18,446,744,073,709,551,615 bytes free");
}

// A random DOS name as the drive gives them: up to 8.3, capitals, digits and
// the legal punctuation, aliases with "~".
std::string make_random_dos_name(std::mt19937& random) {
  static const std::string legal = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_~!#$%&'()-@^`{}";
  auto pick = [&](int count) {
    std::string text;
    for (int i = 0; i < count; ++i)
      text += legal[random() % legal.size()];
    return text;
  };
  std::string name = pick(1 + static_cast<int>(random() % 8));
  const int extension_length = static_cast<int>(random() % 4);
  if (extension_length > 0) name += '.' + pick(extension_length);
  return name;
}

// The properties the area pass relies on, over many random folders: only
// folder lines hold "<"; header lines hold "Vol" or "of"; nothing right of
// the name field holds "."; the name field is in capitals.
TEST_F(dir_listing_test, listing_properties_hold_for_random_folders) {
  std::mt19937 random(20240115);
  for (int round = 0; round < 200; ++round) {
    std::vector<dos_entry> entries;
    const int count = static_cast<int>(random() % 30);
    for (int i = 0; i < count; ++i) {
      const long long mtime = static_cast<long long>(random() % 4000000000ull);
      const std::string name = make_random_dos_name(random);
      if (random() % 3 == 0) {
        entries.push_back(make_folder(name, mtime));
      } else {
        const long long size =
            static_cast<long long>((static_cast<unsigned long long>(random()) << 31) ^ random());
        entries.push_back(make_file(name, size, mtime));
      }
    }
    const std::string path = round % 2 == 0 ? "\\" : "\\BBS\\" + make_random_dos_name(random);
    const dos::listing_volume volume{'C', path, std::nullopt, static_cast<unsigned>(random())};
    const std::vector<std::string> lines = split_lines(
        dos::format_dir_listing(volume, entries, 0, static_cast<unsigned long long>(random())));

    ASSERT_GE(lines.size(), 6u);
    for (std::size_t i = 1; i <= 3; ++i) {
      EXPECT_TRUE(lines[i].find("Vol") != std::string::npos ||
                  lines[i].find("of") != std::string::npos)
          << lines[i];
    }
    std::size_t folder_lines = 0;
    for (std::size_t i = 5; i < lines.size(); ++i) {
      const std::string& line = lines[i];
      if (line.find('<') != std::string::npos) {
        EXPECT_EQ(line.substr(13, 5), "<DIR>") << line;
        ++folder_lines;
      }
      const bool is_dot_entry = line.starts_with(". ") || line.starts_with(".. ");
      EXPECT_EQ(line.find('.', is_dot_entry ? 12 : 0), std::string::npos) << line;
      const bool is_summary =
          line.find("file(s)") != std::string::npos || line.find("bytes free") != std::string::npos;
      if (is_summary || line == "File not found") continue;
      for (char c : line.substr(0, 12)) {
        EXPECT_FALSE(std::islower(static_cast<unsigned char>(c))) << line;
      }
    }
    std::size_t folders = path == "\\" ? 0 : 2;
    for (const dos_entry& entry : entries)
      folders += entry.is_directory ? 1 : 0;
    EXPECT_EQ(folder_lines, folders);
  }
}

}  // namespace
