/*
 * Runs a table of listing lines through judge_folder_line twice, with a foresight and without, and
 * compares fate, padded area name and exact reason. The foresight also records each name it is
 * asked about, so the test can prove which lines get that far.
 */
#include "app/folder_verdict.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using app::folder_fate;

// A folder's line as DIR writes it.
std::string folder_line(std::string_view field) {
  // Twelve columns of name field and one blank put "<DIR>" at column 14, so the area name cut from
  // "MAIL" is MAIL and eight blanks, with no "<" in it. A field longer than 13 characters would be
  // cut.
  std::string line(field);
  line.resize(13, ' ');
  return line + "<DIR>     01-02-27  12:00p";
}

struct verdict_case {
  std::string line;
  folder_fate fate;
  std::string_view area_name;
  std::string_view reason;
};

// Each rule in the order it is tried; the foresight answers for BROKEN alone.
TEST(folder_verdict, one_rule_decides_each_line_and_foresight_comes_last) {
  const verdict_case cases[] = {
      {folder_line("MAIL"), folder_fate::listed, "MAIL        ", ""},
      {folder_line("NEWS     OLD"), folder_fate::listed, "NEWS     OLD", ""},
      {folder_line("USERLOGS"), folder_fate::left_out, "", "holds \"LOG\", which names no area"},
      {folder_line("CATALOG"), folder_fate::left_out, "", "holds \"LOG\", which names no area"},
      {folder_line("V1.2     3"), folder_fate::left_out, "",
       "holds \".\", which no area's line may hold"},
      {"MAIL     TXT        12 01-02-27  12:00p", folder_fate::left_out, "",
       "its line holds no \"<\""},
      {folder_line("SEMI;C"), folder_fate::passed_over, "SEMI;C      ",
       "holds \";\", which DOSBox refuses in a name"},
      {folder_line("A|B"), folder_fate::passed_over, "A|B         ",
       "holds \"|\", which CD would take as a pipe"},
      // Passed over before any foresight: it would never be entered.
      {folder_line("BROKEN;"), folder_fate::passed_over, "BROKEN;     ",
       "holds \";\", which DOSBox refuses in a name"},
      {folder_line("BROKEN"), folder_fate::certain_to_fail, "BROKEN      ", "DIR: Is a directory"},
  };
  std::vector<std::string> foreseen;
  const app::listing_foresight foresee = [&](std::string_view name) -> std::optional<std::string> {
    foreseen.emplace_back(name);
    // A prefix test, since the name arrives padded to 12 characters and would not equal "BROKEN".
    // It would match "BROKEN;" too, were that name ever asked about.
    if (name.starts_with("BROKEN")) return "DIR: Is a directory";
    return std::nullopt;
  };
  for (const verdict_case& c : cases) {
    const app::folder_verdict judged = app::judge_folder_line(c.line, foresee);
    EXPECT_EQ(judged.fate, c.fate) << c.line;
    EXPECT_EQ(judged.area_name, c.area_name) << c.line;
    EXPECT_EQ(judged.reason, c.reason) << c.line;
    // Without foresight, as the run judges, only the foreseen fate differs.
    const app::folder_verdict unforeseen = app::judge_folder_line(c.line);
    EXPECT_EQ(unforeseen.fate,
              c.fate == folder_fate::certain_to_fail ? folder_fate::listed : c.fate)
        << c.line;
  }
  // Three of the ten lines reach the foresight, once each and in table order; the second call in
  // the loop passes none and so adds nothing. "BROKEN;" is absent because its name was refused
  // first.
  EXPECT_EQ(foreseen, (std::vector<std::string>{"MAIL        ", "NEWS     OLD", "BROKEN      "}));
}

}  // namespace
