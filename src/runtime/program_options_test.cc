#include "runtime/program_options.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "dos/dos_emulator.h"
#include "support/captured_streams.h"
#include "support/host_files.h"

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

// The whole text: a setting or an exit status left out shows here.
TEST(program_options, usage_is_the_whole_text_with_every_setting_and_exit_status) {
  EXPECT_EQ(usage_text(), R"(Usage: quendar [--help | --version]

Runs DS N/S in \BBS of a ZORVALIN PBBS board, writes the DOS listing of \BBS
into \BBS\DIR, and a fresh listing DIR into every area directory that listing
names, while an 80x25 text screen shows the area being worked on.
Other arguments are ignored. See quendar(1).

Settings (environment):
  QUENDAR_DRIVE  [L:]folder: the host folder that is the root of drive L
                 (C when no letter is given). Unset: the nearest folder at or
                 above the working directory that holds a folder BBS.
  PATH           where DS.COM, DS.EXE or DS.BAT is looked for after \BBS.
  QUENDAR_DOSBOX the DOSBox that runs a DOS program (a path, or a name looked
                 up on PATH). Unset: dosbox on PATH.
  QUENDAR_DOS_TIMEOUT
                 seconds a DOS program may run before DOSBox is stopped
                 (1 to 86400; unset: 600).

Exit status:
  0    the run completed and wrote every listing
  1    no drive: QUENDAR_DRIVE is unusable, or no board was found
  2    the run completed, but one listing or more could not be written
  n    the run ended with the error report of error n (53: File not found)
)");
}

std::string read_source_file(const char* relative) {
  const std::string text =
      quendar_test::read_host_file(std::filesystem::path(QUENDAR_SOURCE_DIR) / relative);
  EXPECT_NE(text, "") << relative;
  return text;
}

// The statuses tagged in the manual page's EXIT STATUS section (".TP", then
// ".B 0" or ".I n"), in order.
std::vector<std::string> read_manual_exit_statuses(const std::string& manual) {
  std::vector<std::string> statuses;
  const std::size_t start = manual.find("\n.SH EXIT STATUS\n");
  if (start == std::string::npos) return statuses;
  const std::size_t end = manual.find("\n.SH ", start + 1);
  std::istringstream section(manual.substr(start, end - start));
  bool tag_next = false;
  for (std::string line; std::getline(section, line);) {
    if (tag_next && (line.starts_with(".B ") || line.starts_with(".I ")))
      statuses.push_back(line.substr(3));
    tag_next = line == ".TP";
  }
  return statuses;
}

// The manual page and the README are written by hand: they must list the
// statuses --help lists and tell the limits the DOS layer uses.
TEST(program_options, manual_and_readme_tell_the_same_exit_statuses_and_time_limits) {
  const std::string manual = read_source_file("docs/quendar.1");
  const std::string readme = read_source_file("README.md");
  std::vector<std::string> table;
  for (const exit_status_entry& entry : exit_statuses) {
    const std::string shown = show_exit_status(entry.status);
    table.push_back(shown);
    // The README shows --help's lines as they are, as a block of code.
    const std::string line =
        "    " + shown + std::string(5 - shown.size(), ' ') + std::string(entry.meaning) + "\n";
    EXPECT_NE(readme.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(read_manual_exit_statuses(manual), table);

  const std::string low = std::to_string(dos::min_dos_time_limit);
  const std::string high = std::to_string(dos::max_dos_time_limit);
  const std::string usual = std::to_string(dos::default_dos_time_limit);
  // The manual names the setting's value "value" in its message.
  const std::string problem = dos::read_time_limit("value").problem;
  const std::string told_problem = problem.substr(problem.find(" is not"));
  const std::pair<const std::string*, std::string> told[] = {
      {&manual, "number from " + low + " to " + high + " (a day); " + usual + " when unset"},
      {&manual, "seconds, " + usual + " by default."},
      {&manual, "\"QUENDAR_DOS_TIMEOUT=\" value \"" + told_problem + "\"\n"},
      {&readme, low + " to " + high + ", default " + usual + ";"},
  };
  for (const auto& [text, phrase] : told)
    EXPECT_NE(text->find(phrase), std::string::npos) << phrase;
}

// The usage tells the limit the DOS layer uses, whatever that becomes.
TEST(program_options, usage_gives_the_dos_layers_default_time_limit) {
  const std::string usage = usage_text();
  const std::string told = "unset: " + std::to_string(dos::default_dos_time_limit) + ")";
  EXPECT_NE(usage.find(told), std::string::npos) << told << " in\n" << usage;
}

// On an 80x25 terminal the whole text shows, its first line not scrolled
// away: 24 lines at most, the cursor on the 25th.
TEST(program_options, usage_fits_an_80_by_25_screen) {
  const std::string usage = usage_text();
  std::size_t start = 0;
  int lines = 0;
  while (start < usage.size()) {
    const std::size_t end = usage.find('\n', start);
    const std::string line = usage.substr(start, end - start);
    EXPECT_LE(line.size(), 80u) << line;
    ++lines;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  EXPECT_LE(lines, 24);
}

}  // namespace
}  // namespace runtime
