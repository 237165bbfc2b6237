/*
 * Runs one table of names through both judgements and compares the exact wording. Each row holds
 * the two expected answers side by side, since a name may pass one judgement and fail the other.
 */
#include "board/folder_judgement.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace board {
namespace {

// The judgement's text, none when the name is taken.
std::optional<std::string> judge_folder_text(std::string_view name) {
  // Reduces the refusal to its text, so that EXPECT_EQ can compare it with the table's optional
  // string.
  const std::optional<host::refusal> judged = judge_folder_name(name);
  if (!judged) return std::nullopt;
  return judged->text;
}

TEST(name_judgements, say_which_byte_keeps_cd_or_dosbox_from_the_very_name) {
  struct judgement_case {
    std::string_view name;
    std::optional<std::string> folder;  // judge_folder_name
    std::optional<std::string> part;    // find_dosbox_refused_part
  };
  // A nullopt_t converts to either optional field, which keeps the rows short.
  const std::nullopt_t none = std::nullopt;
  const std::string dosbox = ", which DOSBox refuses in a name";
  // "X.Y.Z" passes as a folder name but not as a file name, because only find_dosbox_refused_part
  // looks for a second dot. In "A;B|C" the folder judgement tells the later "|", the other one the
  // ";".
  const judgement_case cases[] = {
      {"A+B", none, none},
      {"A*B?", none, none},
      {"NEWS     OLD", none, none},
      {"\xE5X.\xFF", none, none},
      {"SEMI;C", "holds \";\"" + dosbox, "\";\""},
      {"A+B=C", "holds \"=\"" + dosbox, "\"=\""},
      {"Q\"T", "holds '\"'" + dosbox, "'\"'"},
      {"CAF\xC3\xA9", "holds the byte C3h" + dosbox, "the byte C3h"},
      {"X.Y.Z", none, "a second dot"},
      // The command's own syntax comes first: it is what the run would do.
      {"A;B|C", "holds \"|\", which CD would take as a pipe", "\";\""},
      {"A>B", "holds \">\", which CD would take as a redirection", "\">\""},
      {"A\\B", "holds \"\\\", which CD would take as a path", "\"\\\""},
      {"A\tB", "holds the control code 09h", "the control code 09h"},
  };
  for (const judgement_case& c : cases) {
    EXPECT_EQ(judge_folder_text(c.name), c.folder) << c.name;
    EXPECT_EQ(find_dosbox_refused_part(c.name), c.part) << c.name;
  }
}

}  // namespace
}  // namespace board
