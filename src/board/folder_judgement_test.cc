#include "board/folder_judgement.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace board {
namespace {

TEST(name_judgements, say_which_byte_keeps_cd_or_dosbox_from_the_very_name) {
  struct judgement_case {
    std::string_view name;
    std::string folder;     // judge_folder_name
    std::string_view part;  // find_dosbox_refused_part
  };
  const std::string dosbox = ", which DOSBox refuses in a name";
  const judgement_case cases[] = {
      {"A+B", "", ""},
      {"A*B?", "", ""},
      {"NEWS     OLD", "", ""},
      {"\xE5X.\xFF", "", ""},
      {"SEMI;C", "holds \";\"" + dosbox, "\";\""},
      {"A+B=C", "holds \"=\"" + dosbox, "\"=\""},
      {"Q\"T", "holds '\"'" + dosbox, "'\"'"},
      {"CAF\xC3\xA9", "holds the byte C3h" + dosbox, "the byte C3h"},
      {"X.Y.Z", "", "a second dot"},
      // The command's own syntax comes first: it is what the run would do.
      {"A;B|C", "holds \"|\", which CD would take as a pipe", "\";\""},
      {"A>B", "holds \">\", which CD would take as a redirection", "\">\""},
      {"A\\B", "holds \"\\\", which CD would take as a path", "\"\\\""},
      {"A\tB", "holds the control code 09h", "the control code 09h"},
  };
  for (const judgement_case& c : cases) {
    EXPECT_EQ(judge_folder_name(c.name), c.folder) << c.name;
    EXPECT_EQ(find_dosbox_refused_part(c.name), c.part) << c.name;
  }
}

}  // namespace
}  // namespace board
