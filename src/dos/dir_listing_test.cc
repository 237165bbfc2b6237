/*
 * Compares the text of the DIR formatter with literal lines, so a shift of one column fails. Small
 * builders make the entries, a formatter turns them into a line or a whole listing, and whole
 * listings are cut into lines before they are compared. Fixed cases cover the columns, the limits
 * on size, date and total, the time zone and the order; a seeded random run then checks properties
 * of the layout. The time zone is shared by the tests, so one that changes it sets UTC again
 * before it ends.
 */
#include "dos/dir_listing.h"

#include <gtest/gtest.h>

#include <cctype>
#include <limits>
#include <random>
#include <regex>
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

// The values are given by position, so they depend on the order of the fields in dos_entry. One
// text serves for both names.
dos_entry make_file(const std::string& name, long long size, long long mtime = at_0912) {
  return {name, name, false, size, mtime};
}
dos_entry make_folder(const std::string& name, long long mtime = at_0912) {
  return {name, name, true, 0, mtime};
}

// Cuts text at each CR LF and drops the line ends; an empty line stays as an empty string, which
// the header checks need.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find("\r\n", start);
    EXPECT_NE(end, std::string::npos) << "every line ends in CR LF";
    // EXPECT_NE does not leave the function, so the loop has to stop here: npos + 2 wraps around
    // to 1, and the search would start over without end.
    if (end == std::string::npos) break;
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// Expected times are written in UTC, so the zone is set before the first test runs and again after
// the last, whatever the host's own zone is.
class dir_listing_test : public testing::Test {
 protected:
  static void SetUpTestSuite() { use_time_zone("UTC0"); }
  static void TearDownTestSuite() { use_time_zone("UTC0"); }
};

// An entry and the line it must give, without a line end, as format_entry_line adds none.
struct entry_case {
  dos_entry entry;
  const char* line;
};

TEST_F(dir_listing_test, entry_lines_keep_their_columns) {
  // The times take in both ends of the 12-hour clock: hour 0 shows as 12 with "a" and hour 12 as
  // 12 with "p". Sizes 999 and 1000 lie on either side of the first comma. In the last case the
  // name part "ABCDEFGH.Y" has ten characters, so all that follows stands two columns further
  // right.
  const entry_case cases[] = {
      {make_folder("MAIL"), "MAIL         <DIR>         01-15-94   9:12a"},
      {make_file("USERS.DAT", 512), "USERS    DAT           512 01-15-94   9:12a"},
      {make_file("EMPTY", 0, at_midnight), "EMPTY                    0 01-15-94  12:00a"},
      {make_file("A.B", 999, at_1205), "A        B             999 01-15-94  12:05p"},
      {make_file("LONGNA~1.TXT", 1000, at_2359), "LONGNA~1 TXT         1,000 12-31-23  11:59p"},
      {make_folder("NEWS.OLD", at_2359), "NEWS     OLD <DIR>         12-31-23  11:59p"},
      {make_file("BIG.ZIP", 1234567), "BIG      ZIP     1,234,567 01-15-94   9:12a"},
      {make_file("FULL.BIN", 4294967295), "FULL     BIN 4,294,967,295 01-15-94   9:12a"},
      // Names DOSBox shows with two dots: split at the last; a name part
      // longer than eight pushes the rest right.
      {make_file("X.Y.Z", 5), "X.Y      Z               5 01-15-94   9:12a"},
      {make_file("ABCDEFGH.Y.Z", 5), "ABCDEFGH.Y Z               5 01-15-94   9:12a"},
  };
  for (const entry_case& c : cases) {
    EXPECT_EQ(dos::format_entry_line(c.entry), c.line) << c.entry.dos_name;
  }
}

// Times of the edges DOS holds, in UTC, and a day of each century past them.
constexpr long long at_1979_2359 = 315532740;  // 12-31-79 23:59:00
constexpr long long at_1980 = 315532800;       // 01-01-80 00:00:00
constexpr long long at_1980_0001 = 315532860;
constexpr long long at_1960 = -302450400;         // 06-01-60 10:00
constexpr long long at_2107_2358 = 4354819080;    // 12-31-2107 23:58:00
constexpr long long at_2107_2359 = 4354819140;    // 12-31-2107 23:59:00
constexpr long long at_2107_235959 = 4354819199;  // 12-31-2107 23:59:59
constexpr long long at_2108 = 4354819200;         // 01-01-2108 00:00:00
constexpr long long at_3000 = 32503680000;

// DOS keeps a size in 32 bits and a date from 1980 to 2107 (in 2-second
// steps, so 23:59:58 last): a value past either shows as the nearest DOS
// holds, and the date stays in its columns. DOSBox itself shows the size
// modulo 2^32 and the year modulo 128 from 1980.
TEST_F(dir_listing_test, values_past_what_dos_holds_show_the_nearest_it_holds) {
  // The size is cut off from 4294967296 on, one past the largest. The times straddle both edges:
  // 60 seconds before 1980 shows the same text as 1980 itself, and 23:59:59 on the last day shows
  // its minute like the first moment of 2108. The time -1 is a valid moment in 1969, so it is held
  // by its year; the two FAR times are held by their sign.
  const entry_case cases[] = {
      {make_file("MAX", 4294967295), "MAX          4,294,967,295 01-15-94   9:12a"},
      {make_file("OVER", 4294967296), "OVER         4,294,967,295 01-15-94   9:12a"},
      {make_file("FIVE.GIB", 5LL << 30), "FIVE     GIB 4,294,967,295 01-15-94   9:12a"},
      {make_file("ONE.TIB", 1LL << 40), "ONE      TIB 4,294,967,295 01-15-94   9:12a"},
      {make_file("WIDEST", std::numeric_limits<long long>::max()),
       "WIDEST       4,294,967,295 01-15-94   9:12a"},
      {make_file("D1979", 0, at_1979_2359), "D1979                    0 01-01-80  12:00a"},
      {make_file("D1980", 0, at_1980), "D1980                    0 01-01-80  12:00a"},
      {make_file("D1980", 0, at_1980_0001), "D1980                    0 01-01-80  12:01a"},
      {make_file("D1960", 0, at_1960), "D1960                    0 01-01-80  12:00a"},
      {make_folder("D1960", at_1960), "D1960        <DIR>         01-01-80  12:00a"},
      {make_file("D2107", 0, at_2107_2358), "D2107                    0 12-31-07  11:58p"},
      {make_file("D2107", 0, at_2107_2359), "D2107                    0 12-31-07  11:59p"},
      {make_file("D2107", 0, at_2107_235959), "D2107                    0 12-31-07  11:59p"},
      {make_file("D2108", 0, at_2108), "D2108                    0 12-31-07  11:59p"},
      {make_file("D3000", 0, at_3000), "D3000                    0 12-31-07  11:59p"},
      {make_file("NEGATIVE", 0, -1), "NEGATIVE                 0 01-01-80  12:00a"},
      // Past what the host converts at all.
      {make_file("FAR", 0, std::numeric_limits<long long>::max()),
       "FAR                      0 12-31-07  11:59p"},
      {make_file("FAR", 0, std::numeric_limits<long long>::min()),
       "FAR                      0 01-01-80  12:00a"},
  };
  for (const entry_case& c : cases) {
    EXPECT_EQ(dos::format_entry_line(c.entry), c.line) << c.entry.dos_name << " " << c.entry.mtime;
  }
}

// DOS keeps its times in local time, so the edges are the host's local ones.
TEST_F(dir_listing_test, dates_are_held_to_what_dos_holds_in_local_time) {
  // In this zone local time is five hours behind UTC.
  use_time_zone("EST5");
  constexpr long long five_hours = 5 * 3600LL;
  // The limits apply after the conversion. The UTC start of 1980 is still 7 p.m. on 12-31-79 here
  // and is raised to the first moment, while the UTC start of 2108 is 7 p.m. on 12-31-2107 and
  // shows unchanged. Five hours later the local year is 2108, and the last moment shows instead.
  const entry_case cases[] = {
      {make_file("UTC1980", 0, at_1980), "UTC1980                  0 01-01-80  12:00a"},
      {make_file("EST1980", 0, at_1980 + five_hours + 60),
       "EST1980                  0 01-01-80  12:01a"},
      {make_file("UTC2108", 0, at_2108), "UTC2108                  0 12-31-07   7:00p"},
      {make_file("EST2108", 0, at_2108 + five_hours),
       "EST2108                  0 12-31-07  11:59p"},
  };
  for (const entry_case& c : cases) {
    EXPECT_EQ(dos::format_entry_line(c.entry), c.line) << c.entry.dos_name;
  }
  // The EXPECT checks above go on after a failure, so this line is still reached; an ASSERT in
  // their place could return early and leave the next tests in the wrong zone.
  use_time_zone("UTC0");
}

// 9:12 UTC becomes 4:12 on the same day, while midnight UTC falls on the evening before, so the
// date has to move along with the hour.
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
  // Given out of order, so the listing has to sort them. "A-" and "A.B" tell a comparison of whole
  // names from one of name parts: "-" comes before "." in ASCII, but the bare name "A" would come
  // before "A-".
  const std::vector<dos_entry> entries = {make_file("USERS.DAT", 512), make_folder("MAIL", at_1205),
                                          make_file("A-", 1024), make_file("A.B", 0, at_midnight),
                                          make_folder("!D", at_midnight)};
  const std::string listing = dos::format_dir_listing(volume, entries, at_2359, 1234567890);
  // The 7 counts the five entries and the two dot entries, which carry the folder's own time. The
  // total adds the files alone: 512 + 1,024 + 0 = 1,536.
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

// With no entries in a root, "File not found" takes the place of the summary too, so no byte
// counts follow. One folder is enough to bring the summary back, with a total of 0. The serial
// number keeps its leading zeros in both halves.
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
  // The free count is the largest 64-bit value: 26 characters with its commas, which with the
  // blank before it still fit the field of 32. The total can be at most 13 characters wide, so
  // with its blank it fits the field of 15.
  const std::string listing = dos::format_dir_listing(volume, {make_file("A", 999999999999999)}, 0,
                                                      18446744073709551615ull);
  const std::vector<std::string> lines = split_lines(listing);
  // Five header lines, one entry and two summary lines. This has to be an ASSERT, because the
  // indexes below would run past the end of a shorter list.
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[6], "        1 file(s)  4,294,967,295 bytes");
  EXPECT_EQ(lines[7], "      18,446,744,073,709,551,615 bytes free");
}

// The total is the sum of the sizes as listed, held to what DOS holds as
// well: a sum past 4,294,967,295 shows that, where DOSBox's own wraps
// (5 GiB, 1 TiB and 100 bytes give DOSBox 1,073,741,923).
TEST_F(dir_listing_test, totals_past_what_dos_holds_show_the_most_it_holds) {
  constexpr long long most = std::numeric_limits<long long>::max();
  struct total_case {
    std::vector<long long> sizes;
    const char* line;
  };
  // The first sum reaches the limit exactly and the third passes it by one. With two of the
  // largest sizes and 2 the plain sum would be 2^64, which wraps to 0, so each size has to be cut
  // down before it is added. A negative size counts as 0: 3,000,000,000 + 0 + 1,000,000,000.
  const total_case cases[] = {
      {{4294967294, 1}, "        2 file(s)  4,294,967,295 bytes"},
      {{4294967295, 1}, "        2 file(s)  4,294,967,295 bytes"},
      {{2147483648, 2147483648}, "        2 file(s)  4,294,967,295 bytes"},
      {{5LL << 30, 1LL << 40, 100}, "        3 file(s)  4,294,967,295 bytes"},
      // Sizes whose sum wraps 64 bits.
      {{most, most, 2}, "        3 file(s)  4,294,967,295 bytes"},
      {{3000000000, -5, 1000000000}, "        3 file(s)  4,000,000,000 bytes"},
  };
  const dos::listing_volume volume{'C', "\\", std::nullopt, 0};
  for (const total_case& c : cases) {
    std::vector<dos_entry> entries;
    entries.reserve(c.sizes.size());
    // The number of entries so far goes into the name, giving F0, F1 and so on, so no two entries
    // share one.
    for (const long long size : c.sizes)
      entries.push_back(make_file("F" + std::to_string(entries.size()), size));
    const std::vector<std::string> lines =
        split_lines(dos::format_dir_listing(volume, entries, 0, 0));
    // The folder is a root, so no dot entries add to the count, and the total stands right after
    // the entries.
    ASSERT_EQ(lines.size(), 5 + c.sizes.size() + 2);
    EXPECT_EQ(lines[5 + c.sizes.size()], c.line) << testing::PrintToString(c.sizes);
  }
}

// A random DOS name as the drive gives them: up to 8.3, capitals, digits and
// the legal punctuation, aliases with "~".
std::string make_random_dos_name(std::mt19937& random) {
  // Holds no dot, blank, "<" or lower-case letter. The checks on random listings rest on this:
  // such a character found in a line must then come from the formatter or from the dot before an
  // extension.
  static const std::string legal = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_~!#$%&'()-@^`{}";
  auto pick = [&](int count) {
    std::string text;
    for (int i = 0; i < count; ++i)
      text += legal[random() % legal.size()];
    return text;
  };
  // One to eight characters, then an extension of none to three. The dot is added just when an
  // extension follows, so a name has at most one dot and does not end in it.
  std::string name = pick(1 + static_cast<int>(random() % 8));
  const int extension_length = static_cast<int>(random() % 4);
  if (extension_length > 0) name += '.' + pick(extension_length);
  return name;
}

// The properties the area pass relies on, over many random folders: only
// folder lines hold "<"; header lines hold "Vol" or "of"; nothing right of
// the name field holds "."; the name field is in capitals. And the ones the
// board's readers rely on, whatever the sizes and times: every entry line
// ends in column 43, the date in columns 28 to 35, and the total's "bytes"
// ends in column 38.
TEST_F(dir_listing_test, listing_properties_hold_for_random_folders) {
  // The fixed seed gives the same folders on the next run, so a failing round can be repeated.
  std::mt19937 random(20240115);
  // Checks the shape and not the calendar: month 19 or day 39 would match. The blanks at both ends
  // make sure that the date touches neither the size nor the time.
  const std::regex date_field(" [01][0-9]-[0-3][0-9]-[0-9][0-9] ");
  for (int round = 0; round < 200; ++round) {
    std::vector<dos_entry> entries;
    // From 0 to 29 entries; 0 in a root gives the "File not found" listing.
    const int count = static_cast<int>(random() % 30);
    for (int i = 0; i < count; ++i) {
      // From 1906 to 2179.
      const long long mtime = static_cast<long long>(random()) * 2 - 2000000000;
      const std::string name = make_random_dos_name(random);
      if (random() % 3 == 0) {
        entries.push_back(make_folder(name, mtime));
      } else {
        // The shift leaves at most 63 bits, so the size is not negative, yet it is often far above
        // what a listing can show.
        const long long size =
            static_cast<long long>((static_cast<unsigned long long>(random()) << 31) ^ random());
        entries.push_back(make_file(name, size, mtime));
      }
    }
    // Rounds take turns between the root and a folder below it, so listings with and without dot
    // entries both occur.
    const std::string path = round % 2 == 0 ? "\\" : "\\BBS\\" + make_random_dos_name(random);
    const dos::listing_volume volume{'C', path, std::nullopt, static_cast<unsigned>(random())};
    const std::vector<std::string> lines = split_lines(
        dos::format_dir_listing(volume, entries, 0, static_cast<unsigned long long>(random())));

    // The shortest listing is the five header lines and "File not found", which makes the header
    // indexes below valid.
    ASSERT_GE(lines.size(), 6u);
    for (std::size_t i = 1; i <= 3; ++i) {
      EXPECT_TRUE(lines[i].find("Vol") != std::string::npos ||
                  lines[i].find("of") != std::string::npos)
          << lines[i];
    }
    std::size_t folder_lines = 0;
    for (std::size_t i = 5; i < lines.size(); ++i) {
      const std::string& line = lines[i];
      // Names hold no "<", so one in a line marks a folder, and the text must stand in columns 14
      // to 18.
      if (line.find('<') != std::string::npos) {
        EXPECT_EQ(line.substr(13, 5), "<DIR>") << line;
        ++folder_lines;
      }
      const bool is_dot_entry = line.starts_with(". ") || line.starts_with(".. ");
      // A dot in a name is replaced by the gap between the name and extension columns, so an
      // ordinary line must hold none at all. For the two dot entries the search starts past the
      // name field.
      EXPECT_EQ(line.find('.', is_dot_entry ? 12 : 0), std::string::npos) << line;
      const bool is_summary =
          line.find("file(s)") != std::string::npos || line.find("bytes free") != std::string::npos;
      if (line.find("file(s)") != std::string::npos) {
        // The fields add up to this: 9 for the count, 8 for " file(s)", 15 for the total and 6 for
        // " bytes".
        EXPECT_EQ(line.size(), 38u) << line;
      }
      // The lines skipped here have no date, and their lower-case words would fail the check on
      // capitals.
      if (is_summary || line == "File not found") continue;
      // Holds because the random names stay within 8.3; a longer name part would push the line
      // past column 43.
      EXPECT_EQ(line.size(), 43u) << line;
      EXPECT_TRUE(std::regex_match(line.substr(26, 10), date_field)) << line;
      // Stops at column 12, since the "a" or "p" at the end of the time is lower-case. The cast is
      // needed because islower is undefined for a negative char other than EOF.
      for (char c : line.substr(0, 12)) {
        EXPECT_FALSE(std::islower(static_cast<unsigned char>(c))) << line;
      }
    }
    // Outside the root the two dot entries are listed as folders as well, though they are not in
    // entries.
    std::size_t folders = path == "\\" ? 0 : 2;
    for (const dos_entry& entry : entries)
      folders += entry.is_directory ? 1 : 0;
    EXPECT_EQ(folder_lines, folders);
  }
}

}  // namespace
