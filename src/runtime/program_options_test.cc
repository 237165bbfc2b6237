#include "runtime/program_options.h"

#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "dos/dos_emulator.h"
#include "support/captured_streams.h"

namespace runtime {
namespace {

// What answer_option writes to standard output, with its result.
struct answer {
  std::optional<int> status;
  std::string output;
};

answer ask(const std::vector<const char*>& arguments) {
  answer result;
  result.output = quendar_test::capture_standard_streams([&] {
                    result.status = answer_option(arguments);
                  }).output;
  return result;
}

TEST(program_options, the_first_of_help_and_version_is_answered_and_the_rest_ignored) {
  struct option_case {
    std::vector<const char*> arguments;
    std::optional<int> status;
    bool usage;  // else the version, when answered
  };
  const option_case cases[] = {
      {{}, std::nullopt, false},      {{"N/S", "-x", "--helpful", "help"}, std::nullopt, false},
      {{"--help"}, 0, true},          {{"x", "-h"}, 0, true},
      {{"-h", "--version"}, 0, true}, {{"--version", "--help"}, 0, false},
  };
  for (const option_case& c : cases) {
    const answer got = ask(c.arguments);
    const std::string named = c.arguments.empty() ? "(none)" : c.arguments.front();
    EXPECT_EQ(got.status, c.status) << named;
    if (!c.status) {
      EXPECT_EQ(got.output, "") << named;
    } else if (c.usage) {
      EXPECT_EQ(got.output, usage_text()) << named;
    } else {
      EXPECT_EQ(got.output, version_text() + "\n") << named;
    }
  }
}

TEST(program_options, version_is_the_program_and_three_numbers) {
  EXPECT_TRUE(std::regex_match(version_text(), std::regex("quendar [0-9]+\\.[0-9]+\\.[0-9]+")))
      << version_text();
}

TEST(program_options, usage_names_every_setting_and_the_manual) {
  const std::string usage = usage_text();
  for (const char* word : {"Usage: quendar", "QUENDAR_DRIVE", "PATH", "QUENDAR_DOSBOX",
                           "QUENDAR_DOS_TIMEOUT", "Exit status", "quendar(1)"})
    EXPECT_NE(usage.find(word), std::string::npos) << word;
  EXPECT_EQ(usage.find('\r'), std::string::npos);
}

// The text is written out by hand: it must still tell the limit the DOS layer uses.
TEST(program_options, usage_gives_the_dos_layers_default_time_limit) {
  const std::string usage = usage_text();
  const std::string told = "unset: " + std::to_string(dos::default_dos_time_limit) + ")";
  EXPECT_NE(usage.find(told), std::string::npos) << told << " in\n" << usage;
}

TEST(program_options, usage_lines_fit_an_80_column_screen) {
  const std::string usage = usage_text();
  std::size_t start = 0;
  while (start < usage.size()) {
    const std::size_t end = usage.find('\n', start);
    const std::string line = usage.substr(start, end - start);
    EXPECT_LE(line.size(), 80u) << line;
    if (end == std::string::npos) break;
    start = end + 1;
  }
}

}  // namespace
}  // namespace runtime
