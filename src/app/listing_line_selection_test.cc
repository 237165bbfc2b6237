/*
 * Pins down how one line of a DOS directory listing is judged: whether it names an area, which
 * rule passes it over otherwise, and how its name is cut. A table of sample lines runs through
 * select_area, one test per row, and a smaller table checks the verdict and the mark or word
 * behind it. The string helpers under both are tested directly on edge cases such as empty text
 * and embedded zero bytes. Sample lines must go through with_blanks first, since the code under
 * test looks at real columns of single bytes.
 */
#include "app/listing_line_selection.h"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace {

// Lines are written with "·" for each blank so that the columns can be counted.
std::string with_blanks(std::string_view shown) {
  std::string text;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    // The dot is two bytes in UTF-8, so two are compared at a time. At the last byte substr yields
    // just one, which can't match and is copied as it is.
    if (shown.substr(i, 2) == "\xC2\xB7") {
      text += ' ';
      // Skips the dot's second byte; the loop's own step then passes the first, so one dot gives
      // exactly one blank.
      ++i;
    } else {
      text += shown[i];
    }
  }
  return text;
}

struct selection_case {
  std::string_view line;
  // Written with dots like the line, trailing blanks included; nullopt means the line must be
  // passed over.
  std::optional<std::string_view> area_name;
};

// Shows a case by its line in test names' descriptions and in failures.
std::ostream& operator<<(std::ostream& out, const selection_case& c) {
  return out << '"' << c.line << '"';
}

// A test name from the line's letters, after its number in the table.
std::string name_case(const testing::TestParamInfo<selection_case>& info) {
  // GoogleTest needs unique names within a suite. The index provides that where letters repeat, as
  // in the MAIL rows, or are missing, as for the empty line, which becomes "3_".
  std::string name = std::to_string(info.index) + "_";
  // Counts bytes of the dotted form, two to a dot, so the first row gives "0_Volumein".
  for (char c : info.param.line.substr(0, 12)) {
    // The cast matters because isalnum is undefined for negative values, which the dot's bytes are
    // where char is signed.
    if (std::isalnum(static_cast<unsigned char>(c))) name += c;
  }
  return name;
}

class select_area_cases : public testing::TestWithParam<selection_case> {};

TEST_P(select_area_cases, yields_the_area_name_or_passes_the_line_over) {
  const std::optional<std::string> result = app::select_area(with_blanks(GetParam().line));
  if (GetParam().area_name) {
    // Must be an ASSERT: it leaves the test before the next line dereferences an empty optional.
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, with_blanks(*GetParam().area_name));
  } else {
    EXPECT_EQ(result, std::nullopt) << "area name \"" << result.value_or("") << "\"";
  }
}

constexpr std::nullopt_t no_area = std::nullopt;

INSTANTIATE_TEST_SUITE_P(
    listing_lines, select_area_cases,
    testing::Values(
        // Header lines hold "Vol" or "of".
        selection_case{"·Volume·in·drive·C·is·WORK", no_area},
        selection_case{"·Volume·Serial·Number·is·1A2B-3C4D", no_area},
        selection_case{"·Directory·of··C:\\BBS", no_area}, selection_case{"", no_area},
        // The entries for the directory itself and its parent hold ".".
        selection_case{".············<DIR>·········01-15-94···9:12a", no_area},
        selection_case{"..···········<DIR>·········01-15-94···9:12a", no_area},
        selection_case{"MAIL·········<DIR>·········01-15-94···9:12a", "MAIL········"},
        selection_case{"NEWS·····OLD·<DIR>·········01-15-94···9:12a", "NEWS·····OLD"},
        // Excluded words anywhere in the 12-character field, extension included.
        selection_case{"CATALOG······<DIR>·········01-15-94···9:12a", no_area},
        selection_case{"USERLOGS·····<DIR>·········01-15-94···9:12a", no_area},
        selection_case{"MSGS·····LOG·<DIR>·········01-15-94···9:12a", no_area},
        selection_case{"HOMEWORK·····<DIR>·········01-15-94···9:12a", no_area},
        selection_case{"NAMES········<DIR>·········01-15-94···9:12a", no_area},
        selection_case{"DATABASE·····<DIR>·········01-15-94···9:12a", no_area},
        selection_case{"XPATH········<DIR>·········01-15-94···9:12a", no_area},
        selection_case{"MFWD·········<DIR>·········01-15-94···9:12a", no_area},
        selection_case{"A········MFW·<DIR>·········01-15-94···9:12a", "A········MFW"},
        // Marks compare case-sensitively: VOL is not "Vol", OF is not "of".
        selection_case{"VOLUMES······<DIR>·········01-15-94···9:12a", "VOLUMES·····"},
        selection_case{"OFFICE·······<DIR>·········01-15-94···9:12a", "OFFICE······"},
        selection_case{"of···········<DIR>·········01-15-94···9:12a", no_area},
        selection_case{"name·········<DIR>·········01-15-94···9:12a", "name········"},
        selection_case{"ARCHIVE······<DIR>·········15.01.94···9.12", no_area},
        // Files and summaries carry no "<".
        selection_case{"USERS····DAT·······512·01-15-94···9:12a", no_area},
        selection_case{"········4·file(s)·······512·bytes", no_area},
        selection_case{"·················640·bytes·free", no_area},
        // Only the first 12 characters are searched for excluded words.
        selection_case{"MAIL·········<DIR>·········01-15-94···9:12a··NAME", "MAIL········"},
        selection_case{"MAIL·······NA<DIR>ME", "MAIL·······N"},
        // A line shorter than 12 characters is taken whole.
        selection_case{"A<B", "A<B"}, selection_case{"<", "<"}),
    name_case);

TEST(substring_position, gives_the_first_one_based_position_or_zero) {
  EXPECT_EQ(app::substring_position("MAIL", "MAIL"), 1u);
  EXPECT_EQ(app::substring_position("A..B", "."), 2u);
  EXPECT_EQ(app::substring_position("xofof", "of"), 2u);
  EXPECT_EQ(app::substring_position("LOGLOG", "LOG"), 1u);
  EXPECT_EQ(app::substring_position("OFFICE", "of"), 0u);
  EXPECT_EQ(app::substring_position("LO", "LOG"), 0u);
  // The partial match "LO" at the start must not hide the full one that begins at 3.
  EXPECT_EQ(app::substring_position("LOLOG", "LOG"), 3u);
}

TEST(substring_position, treats_empty_texts_and_patterns_as_given) {
  EXPECT_EQ(app::substring_position("", "."), 0u);
  // The empty-text rule comes first; a plain find would report a match at the start, giving 1.
  EXPECT_EQ(app::substring_position("", ""), 0u);
  EXPECT_EQ(app::substring_position("A", ""), 1u);
}

TEST(substring_position, compares_bytes_above_127_exactly) {
  // The text is a plain literal, so its view ends at the zero byte and holds two bytes; the
  // pattern has an explicit length and keeps its zero.
  EXPECT_EQ(app::substring_position("A\x82\x00z", std::string_view("\x00z", 2)), 0u);
  // With length 4 given, the text keeps the zero byte and the same pattern is found at 3.
  EXPECT_EQ(
      app::substring_position(std::string_view("A\x82\x00z", 4), std::string_view("\x00z", 2)), 3u);
  EXPECT_EQ(app::substring_position("\xE9t\xC9", "\xC9"), 3u);
}

TEST(left_cut, keeps_at_most_count_characters) {
  EXPECT_EQ(app::left_cut("", 12), "");
  EXPECT_EQ(app::left_cut("A<B", 12), "A<B");
  EXPECT_EQ(app::left_cut("123456789012", 12), "123456789012");
  EXPECT_EQ(app::left_cut("1234567890123", 12), "123456789012");
  // Explicit lengths again, so the zero byte counts as a character and survives the cut.
  EXPECT_EQ(app::left_cut(std::string_view("A\0B", 3), 12), std::string("A\0B", 3));
}

// The check tells which rule passed a folder over, so each verdict names it.
TEST(judge_listing_line, names_the_rule_that_decides_and_what_it_found) {
  struct judgement_case {
    std::string_view line;
    app::line_verdict verdict;
    std::string_view pattern;
  };
  using enum app::line_verdict;
  // Rows that break two rules show which wins. "V1.2" has "<" too, but header marks are tried
  // first. HOMENAME holds HOME and NAME, and NAME is reported because it stands earlier in the
  // word list, not in the line.
  const judgement_case cases[] = {
      {"MAIL·········<DIR>·········01-15-94···9:12a", names_area, ""},
      {"V1.2·····3···<DIR>·········01-15-94···9:12a", header_mark, "."},
      {"·Directory·of··C:\\BBS", header_mark, "of"},
      {"·Volume·in·drive·C·is·WORK", header_mark, "Vol"},
      {"USERS····DAT·······512·01-15-94···9:12a", no_directory_mark, ""},
      {"USERLOGS·····<DIR>·········01-15-94···9:12a", excluded_name, "LOG"},
      {"MSGS·····LOG·<DIR>·········01-15-94···9:12a", excluded_name, "LOG"},
      {"HOMENAME·····<DIR>·········01-15-94···9:12a", excluded_name, "NAME"},
  };
  for (const judgement_case& c : cases) {
    // The blanked line is a temporary gone after this statement. Reading judged.pattern below is
    // still valid because it views the constant mark and word tables, not the line.
    const app::line_judgement judged = app::judge_listing_line(with_blanks(c.line));
    EXPECT_EQ(judged.verdict, c.verdict) << c.line;
    EXPECT_EQ(judged.pattern, c.pattern) << c.line;
  }
}

}  // namespace
