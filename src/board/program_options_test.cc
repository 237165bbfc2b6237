#include "board/program_options.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "dos/dos_emulator.h"
#include "host/tty_device.h"
#include "support/captured_streams.h"
#include "support/host_files.h"
#include "support/refusal_text.h"

namespace board {
namespace {

struct reading_case {
  std::vector<const char*> arguments;
  program_action action;
  std::optional<std::string> drive;
  std::optional<std::string> problem;
};

// Every argument is judged before any is acted on: a wrong one stops even a
// --help, and nothing but the options named is taken.
TEST(program_options, the_command_line_is_read_as_getopt_long_reads_it) {
  using enum program_action;
  const reading_case cases[] = {
      {{}, run, std::nullopt, std::nullopt},
      {{"--help"}, show_usage, std::nullopt, std::nullopt},
      {{"-h"}, show_usage, std::nullopt, std::nullopt},
      {{"--version", "--help"}, show_version, std::nullopt, std::nullopt},
      {{"-h", "--version"}, show_usage, std::nullopt, std::nullopt},
      {{"--drive=/srv/bbs"}, run, "/srv/bbs", std::nullopt},
      {{"--drive", "D:/srv/bbs"}, run, "D:/srv/bbs", std::nullopt},
      {{"--drive=/a", "--drive=/b"}, run, "/b", std::nullopt},
      {{"--drive="}, run, "", std::nullopt},
      {{"--drive=/a", "--"}, run, "/a", std::nullopt},
      {{"--dry-run"}, run, std::nullopt, "unrecognized option '--dry-run'"},
      {{"--help", "--bogus"}, show_usage, std::nullopt, "unrecognized option '--bogus'"},
      {{"--dri=/a"}, run, std::nullopt, "unrecognized option '--dri=/a'"},
      {{"/other/board"}, run, std::nullopt, "unexpected argument '/other/board'"},
      // A word that names a folder was meant as the drive.
      {{"--check", "/"}, run, std::nullopt, "unexpected argument '/'; did you mean --drive=/?"},
      {{"N/S"}, run, std::nullopt, "unexpected argument 'N/S'"},
      {{"-"}, run, std::nullopt, "unexpected argument '-'"},
      {{"--", "--help"}, run, std::nullopt, "unexpected argument '--help'"},
      {{"-v"}, run, std::nullopt, "invalid option -- 'v'"},
      {{"-hv"}, show_usage, std::nullopt, "invalid option -- 'v'"},
      {{"--drive"}, run, std::nullopt, "option '--drive' requires an argument"},
      {{"--help=all"}, run, std::nullopt, "option '--help' doesn't allow an argument"},
      // A check is a run's mode; an answer wins over it wherever it stands.
      {{"--check"}, check, std::nullopt, std::nullopt},
      {{"--drive=/a", "--check", "--check"}, check, "/a", std::nullopt},
      {{"--check", "--help"}, show_usage, std::nullopt, std::nullopt},
      {{"--version", "--check"}, show_version, std::nullopt, std::nullopt},
      {{"--check=yes"}, run, std::nullopt, "option '--check' doesn't allow an argument"},
      // The argument is echoed, but no control byte of it reaches a terminal.
      {{"\x1b]2;x\x07"}, run, std::nullopt, "unexpected argument '\\x1b]2;x\\x07'"},
  };
  for (const reading_case& c : cases) {
    const options_reading got = read_options(c.arguments);
    const std::string named = c.arguments.empty() ? "(none)" : c.arguments.back();
    EXPECT_EQ(quendar_test::refusal_text(got.problem), c.problem) << named;
    if (c.problem) continue;
    EXPECT_EQ(got.options.action, c.action) << named;
    EXPECT_EQ(got.options.drive, c.drive) << named;
  }
}

TEST(program_options, usage_and_version_are_answered_on_standard_output) {
  struct case_t {
    program_action action;
    std::string text;
  };
  const case_t cases[] = {{program_action::show_usage, usage_text()},
                          {program_action::show_version, version_text() + "\n"}};
  for (const case_t& c : cases) {
    int status = -1;
    const quendar_test::captured_streams got =
        quendar_test::capture_standard_streams([&] { status = answer_option(c.action); });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(got.output, c.text);
    EXPECT_EQ(got.errors, "");
  }
}

// A full disk or a closed pipe: the text was not given, and the status says so.
TEST(program_options, an_answer_that_cannot_be_written_fails_with_a_message) {
  int status = -1;
  const quendar_test::captured_streams got = quendar_test::capture_standard_streams([&] {
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    ::dup2(full, STDOUT_FILENO);
    ::close(full);
    status = answer_option(program_action::show_version);
  });
  EXPECT_EQ(status, 1);
  EXPECT_EQ(got.errors, "quendar: write error: No space left on device\n");
}

TEST(program_options, version_is_the_program_and_three_numbers) {
  EXPECT_TRUE(std::regex_match(version_text(), std::regex("quendar [0-9]+\\.[0-9]+\\.[0-9]+")))
      << version_text();
}

// Every --follow is kept, in order, each as typed; none is judged here.
TEST(program_options, every_follow_given_is_kept_in_order) {
  const struct {
    std::vector<const char*> arguments;
    std::vector<std::string> folders;
    std::optional<std::string> problem;
  } cases[] = {
      {{}, {}, std::nullopt},
      {{"--follow=/mnt/cdrom"}, {"/mnt/cdrom"}, std::nullopt},
      {{"--follow", "/srv/big", "--follow=/mnt/cdrom"}, {"/srv/big", "/mnt/cdrom"}, std::nullopt},
      {{"--follow=/a", "--drive=/b", "--follow=/a"}, {"/a", "/a"}, std::nullopt},
      {{"--follow="}, {""}, std::nullopt},
      {{"--follow"}, {}, "option '--follow' requires an argument"},
      {{"--follo=/a"}, {}, "unrecognized option '--follo=/a'"},
  };
  for (const auto& c : cases) {
    const options_reading got = read_options(c.arguments);
    const std::string named = c.arguments.empty() ? "(none)" : c.arguments.back();
    EXPECT_EQ(quendar_test::refusal_text(got.problem), c.problem) << named;
    if (c.problem) continue;
    EXPECT_EQ(got.options.followed_folders, c.folders) << named;
  }
}

// The whole text: a setting or an exit status left out shows here.
TEST(program_options, usage_is_the_whole_text_with_every_setting_and_exit_status) {
  EXPECT_EQ(usage_text(),
            R"(Usage: quendar [--drive=[L:]FOLDER] [--follow=DIR]... [--check|--help|--version]
Runs DS N/S in \BBS of a ZORVALIN PBBS board, then writes the DOS listing DIR
into \BBS and every area directory it names, on a text screen. See quendar(1).

  --drive=[L:]FOLDER  drive L's root folder (C by default), over QUENDAR_DRIVE;
                      else the caller's nearest folder at or above with BBS.
  --follow=DIR        follow links into host folder DIR too (may be repeated).
  --check             tell what a run would do; write, run and lock nothing.
  --help, --version   this text; the version.

Environment:
  QUENDAR_DRIVE       as --drive; QUENDAR_FOLLOW=DIR:DIR... as --follow.
  PATH                where DS.COM, DS.EXE or DS.BAT is looked for after \BBS.
  QUENDAR_DOSBOX      DOSBox to run: a path or a name on PATH (unset: dosbox).
  QUENDAR_DOS_TIMEOUT seconds a DOS program may run (1 to 86400; unset: 600).
  QUENDAR_THREADS     threads the area pass uses (1 to 64; unset: up to 6).

Exit status:
  0    the run completed and wrote every listing
  1    nothing done: a wrong argument or drive, a busy board, or a lost message
  2    a listing or DOS output not written, a program refused, or \BBS replaced
  n    the run ended with the error report of error n (53: File not found)
  With --check: the status a run would end with (0, 2 or n); 1 as above.
)");
}

std::string read_source_file(const char* relative) {
  const std::string text =
      quendar_test::read_host_file(std::filesystem::path(QUENDAR_SOURCE_DIR) / relative);
  EXPECT_NE(text, "") << relative;
  return text;
}

// The tag lines (each the line after ".TP") of the manual page's section
// NAME, in order; none when the page has no such section.
std::vector<std::string> read_manual_tags(const std::string& manual, const std::string& name) {
  std::vector<std::string> tags;
  const std::size_t start = manual.find("\n.SH " + name + "\n");
  if (start == std::string::npos) return tags;
  const std::size_t end = manual.find("\n.SH ", start + 1);
  std::istringstream section(manual.substr(start, end - start));
  bool tag_next = false;
  for (std::string line; std::getline(section, line);) {
    if (tag_next) tags.push_back(line);
    tag_next = line == ".TP";
  }
  return tags;
}

// The statuses tagged in the manual page's EXIT STATUS section (".TP", then
// ".B 0" or ".I n"), in order.
std::vector<std::string> read_manual_exit_statuses(const std::string& manual) {
  std::vector<std::string> statuses;
  for (const std::string& tag : read_manual_tags(manual, "EXIT STATUS"))
    if (tag.starts_with(".B ") || tag.starts_with(".I ")) statuses.push_back(tag.substr(3));
  return statuses;
}

// Whether WORD stands in TEXT as a whole word of letters, digits, '_' and '-'.
bool holds_word(const std::string& text, const std::string& word) {
  const auto is_word_byte = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-';
  };
  for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    const std::size_t after = at + word.size();
    if ((at == 0 || !is_word_byte(text[at - 1])) &&
        (after == text.size() || !is_word_byte(text[after])))
      return true;
  }
  return false;
}

bool any_holds_word(const std::vector<std::string>& texts, const std::string& word) {
  return std::ranges::any_of(texts,
                             [&](const std::string& text) { return holds_word(text, word); });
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
  const std::string problem = dos::read_time_limit("value").problem.value_or(host::refusal{}).text;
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

// Every option the usage lists and every variable the settings read (the one
// file that reads the environment) has its own entry in the manual page and
// is told in the guide, so that a new one cannot go undocumented.
TEST(program_options, manual_and_guide_tell_every_option_and_setting) {
  const std::string manual = read_source_file("docs/quendar.1");
  const std::string guide = read_source_file("docs/guide.md");
  const std::string usage = usage_text();
  const std::regex option_pattern("(^|[ ,\\[])(--?[a-z]+)");
  std::vector<std::string> options;
  std::istringstream usage_lines(usage);
  for (std::string line; std::getline(usage_lines, line);) {
    if (!line.starts_with("  -")) continue;
    const std::string words = line.substr(0, line.find("  ", 2));
    for (std::sregex_iterator at(words.begin(), words.end(), option_pattern), end; at != end; ++at)
      options.push_back((*at)[2].str());
  }
  EXPECT_GE(options.size(), 4U) << usage;
  const std::vector<std::string> option_tags = read_manual_tags(manual, "OPTIONS");
  for (const std::string& option : options) {
    std::string escaped;
    for (char c : option)
      escaped += c == '-' ? std::string("\\-") : std::string(1, c);
    EXPECT_TRUE(std::ranges::any_of(
        option_tags,
        [&](const std::string& tag) { return tag.find(escaped) != std::string::npos; }))
        << option << " has no entry under OPTIONS";
    EXPECT_TRUE(holds_word(guide, option)) << option << " is not in the guide";
  }

  const std::string settings = read_source_file("src/board/settings.cc");
  const std::regex variable_pattern("\"([A-Z][A-Z0-9_]*)\"");
  std::vector<std::string> variables;
  for (std::sregex_iterator at(settings.begin(), settings.end(), variable_pattern), end; at != end;
       ++at)
    variables.push_back((*at)[1].str());
  EXPECT_GE(variables.size(), 10U) << "fewer variables found in settings.cc than it reads";
  const std::vector<std::string> environment_tags = read_manual_tags(manual, "ENVIRONMENT");
  for (const std::string& variable : variables) {
    EXPECT_TRUE(any_holds_word(environment_tags, variable))
        << variable << " has no entry under ENVIRONMENT";
    EXPECT_TRUE(holds_word(guide, variable)) << variable << " is not in the guide";
  }
}

// The usage tells the limit the DOS layer uses, whatever that becomes.
TEST(program_options, usage_gives_the_dos_layers_default_time_limit) {
  const std::string usage = usage_text();
  const std::string told = "unset: " + std::to_string(dos::default_dos_time_limit) + ")";
  EXPECT_NE(usage.find(told), std::string::npos) << told << " in\n" << usage;
}

// On the smallest window the screens are drawn in (80x24) the whole text
// shows, its first line not scrolled away: a line fewer than the window has,
// the cursor on the last.
TEST(program_options, usage_fits_an_80_by_24_screen) {
  const std::string usage = usage_text();
  std::size_t start = 0;
  int lines = 0;
  while (start < usage.size()) {
    const std::size_t end = usage.find('\n', start);
    const std::string line = usage.substr(start, end - start);
    EXPECT_LE(line.size(), static_cast<std::size_t>(host::smallest_window.width)) << line;
    ++lines;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  EXPECT_LE(lines, host::smallest_window.height - 1);
}

}  // namespace
}  // namespace board
