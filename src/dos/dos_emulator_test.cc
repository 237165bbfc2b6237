#include "dos/dos_emulator.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "dos/command_interpreter.h"
#include "dos/command_tail.h"
#include "host/identity.h"
#include "host/posix.h"
#include "support/ended_process.h"
#include "support/environment_variable.h"
#include "support/host_files.h"
#include "support/ordinary_user.h"
#include "support/refusal_text.h"
#include "support/temporary_drive.h"

namespace dos {
namespace {

namespace fs = std::filesystem;

// A descriptor of folder that stays open for the test's process.
int open_folder(const fs::path& folder) {
  static std::vector<host::posix::owned_fd> kept;
  auto opened = host::posix::open_at(host::posix::at_working_directory, folder.string(),
                                     host::posix::open_path | host::posix::open_folder);
  EXPECT_TRUE(opened) << folder;
  if (!opened) return -1;
  kept.push_back(std::move(*opened));
  return kept.back().get();
}

// What a killed run left in TMPDIR goes at the next DOS program's run, and
// only that: our name with an ended run's id, a folder of this user's; its
// link to the drive is removed, never followed.
TEST(dos_private_folders, those_killed_runs_left_go_and_nothing_else) {
  const quendar_test::temporary_folder folder("quendar-leftovers-");
  const fs::path& base = folder.path();
  const std::string ended = std::to_string(quendar_test::an_ended_process_id());
  const std::string own = std::to_string(host::posix::process_id());
  fs::create_directories(base / "kept-target");
  std::ofstream(base / "kept-target" / "DS.COM") << "the drive's own";
  struct leftover_case {
    std::string name;
    bool removed;
  };
  const leftover_case cases[] = {
      {"quendar-dos." + ended + ".AbC123", true},
      {"quendar-dos." + own + ".AbC123", false},  // this run's own
      {"quendar-dos.1.AbC123", false},            // a process that is there
      {"quendar-dos." + ended + ".AbC12", false},
      {"quendar-dos." + ended + ".AbC1234", false},
      {"quendar-dos." + ended + ".AbC-23", false},
      {"quendar-dos.AbC123", false},
      {"quendar-dos.x" + ended + ".AbC123", false},
      {"other." + ended + ".AbC123", false},
  };
  for (const leftover_case& c : cases) {
    fs::create_directories(base / c.name / "home");
    fs::create_directory_symlink(base / "kept-target", base / c.name / "drive");
  }
  const std::string as_file = "quendar-dos." + ended + ".File12";
  const std::string as_link = "quendar-dos." + ended + ".Link12";
  std::ofstream(base / as_file) << "";
  fs::create_directory_symlink(base / "kept-target", base / as_link);
  remove_leftover_private_folders(open_folder(base));
  for (const leftover_case& c : cases)
    EXPECT_EQ(fs::exists(base / c.name), !c.removed) << c.name;
  EXPECT_TRUE(fs::exists(base / as_file));
  EXPECT_TRUE(fs::is_symlink(base / as_link));
  EXPECT_EQ(quendar_test::read_host_file(base / "kept-target" / "DS.COM"), "the drive's own");
  EXPECT_EQ(read_private_folder_process("quendar-dos.1234.AbC123"), 1234);
}

// As root the folders of another user stay, ended run or not: TMPDIR is
// everyone's. (An ordinary user cannot make another's folder to try it on.)
TEST(dos_private_folders, another_users_folder_stays) {
  const quendar_test::temporary_folder folder("quendar-leftovers-");
  const fs::path leftover =
      folder.path() /
      ("quendar-dos." + std::to_string(quendar_test::an_ended_process_id()) + ".AbC123");
  fs::create_directories(leftover);
  quendar_test::give_to_ordinary_user(leftover);
  remove_leftover_private_folders(open_folder(folder.path()));
  EXPECT_EQ(fs::exists(leftover), quendar_test::runs_as_root());
}

// Where another user could swap the private folder between its making and
// DOSBox's reading, it is not made: one others may write unless the sticky
// bit keeps them from renaming ours, or another user's (who may always).
TEST(dos_private_folders, only_a_folder_no_one_else_can_swap_one_in_holds_them) {
  struct folder_case {
    unsigned owner;
    unsigned permissions;
    unsigned user;  // the run's effective user
    std::optional<std::string> reason;
  };
  const std::nullopt_t fit = std::nullopt;
  const std::string by_nobody = "it belongs to " + host::describe_user(65534);
  const folder_case cases[] = {
      {0, 01777, 0, fit},  // /tmp
      {0, 01777, 1000, fit},
      {0, 0755, 0, fit},
      {0, 0700, 0, fit},
      {1000, 0700, 1000, fit},
      {1000, 01770, 1000, fit},  // a shared group's, sticky
      {0, 0777, 0, "others may write it (mode 0777) and it has no sticky bit"},
      {0, 0777, 1000, "others may write it (mode 0777) and it has no sticky bit"},
      {0, 0770, 0, "others may write it (mode 0770) and it has no sticky bit"},
      {0, 0757, 0, "others may write it (mode 0757) and it has no sticky bit"},
      {1000, 02775, 1000, "others may write it (mode 2775) and it has no sticky bit"},
      {65534, 0755, 0, by_nobody},
      {65534, 01777, 0, by_nobody},
      {1000, 0700, 0, "it belongs to " + host::describe_user(1000)},
      {0, 0700, 1000, fit},  // root's own is fine; entering it is the host's to refuse
  };
  for (const folder_case& c : cases) {
    host::posix::file_status status;
    status.kind = host::posix::file_kind::folder;
    status.owner_id = c.owner;
    status.permissions = c.permissions;
    EXPECT_EQ(quendar_test::refusal_text(judge_temporary_folder(status, c.user)), c.reason)
        << "owner " << c.owner << ", mode " << std::oct << c.permissions << ", user " << std::dec
        << c.user;
  }
  host::posix::file_status link;
  link.kind = host::posix::file_kind::link;
  EXPECT_EQ(quendar_test::refusal_text(judge_temporary_folder(link, 0)), "not a folder");
}

TEST(dos_time_limit, whole_seconds_in_range_else_the_default_with_a_message) {
  struct limit_case {
    const char* value;
    long long seconds;
    bool complains;
  };
  const limit_case cases[] = {
      {nullptr, 600, false}, {"", 600, false},        {"2", 2, false},
      {"0005", 5, false},    {"86400", 86400, false}, {"0", 600, true},
      {"86401", 600, true},  {"30s", 600, true},      {"-5", 600, true},
      {" 5", 600, true},     {"1.5", 600, true},      {"99999999999999999999", 600, true},
  };
  for (const limit_case& c : cases) {
    const time_limit limit = read_time_limit(c.value);
    const std::string shown = c.value == nullptr ? "(unset)" : c.value;
    EXPECT_EQ(limit.seconds, c.seconds) << shown;
    EXPECT_EQ(limit.problem.has_value(), c.complains) << shown;
  }
  EXPECT_EQ(read_time_limit("30s").problem.value_or(host::refusal{}).text,
            "QUENDAR_DOS_TIMEOUT=30s is not a number of seconds from 1 to 86400: 600 used");
}

TEST(dosbox_letters, never_the_drives_own_nor_z) {
  struct letters_case {
    char drive;
    char capture;
    char programs;
  };
  const letters_case cases[] = {{'C', 'Q', 'R'}, {'Q', 'R', 'S'}, {'r', 'Q', 'S'}, {'Y', 'Q', 'R'}};
  for (const letters_case& c : cases) {
    const dosbox_letters letters = choose_letters(c.drive);
    EXPECT_EQ(letters.capture, c.capture) << c.drive;
    EXPECT_EQ(letters.programs, c.programs) << c.drive;
  }
}

// Names the drive gives as DOSBox does; its shell still cannot change into
// or run every one of them.
TEST(dosbox_names, only_names_its_shell_can_take_are_used) {
  struct name_case {
    const char* dos_name;
    bool usable;
  };
  const name_case cases[] = {
      {"BBS", true},          {"DS.COM", true},        {"LONGFO~1", true}, {"A+B.TXT", true},
      {"NEWS.OLD", true},     {"!#$'", true},          {"X.Y.Z", false},   {"A..B", false},
      {"A,B", false},         {"A;B", false},          {"A=B", false},     {"[X]", false},
      {"CAF\xc3\xa9", false}, {"ABCDEFGH.Y.Z", false},
  };
  for (const name_case& c : cases) {
    EXPECT_EQ(dosbox_can_name(c.dos_name), c.usable) << c.dos_name;
  }
}

TEST(dosbox_arguments, mount_change_directory_run_redirected_and_leave) {
  dosbox_plan plan;
  plan.drive_letter = 'D';
  plan.drive_folder = "/tmp/p/drive";
  plan.current_path = "\\BBS";
  plan.command = "DS.COM N/S";
  plan.capture_folder = "/tmp/p/capture";
  plan.letters = choose_letters('D');
  EXPECT_EQ(build_dosbox_arguments(plan, "/tmp/p/dosbox.conf"),
            (std::vector<std::string>{"-conf", "/tmp/p/dosbox.conf", "-c", "mount d /tmp/p/drive",
                                      "-c", "mount q /tmp/p/capture", "-c", "D:", "-c", "cd \\BBS",
                                      "-c", "DS.COM N/S > Q:\\OUT.TXT", "-c", "exit"}));

  plan.program_folder = "/tmp/p/programs";
  plan.command = "R:\\TOOL.COM";
  plan.has_input = true;
  const std::vector<std::string> from_path = build_dosbox_arguments(plan, "/tmp/p/dosbox.conf");
  EXPECT_NE(std::find(from_path.begin(), from_path.end(), "mount r /tmp/p/programs -t cdrom"),
            from_path.end())
      << "read-only: DOSBox 0.74 has no other read-only mount";
  EXPECT_NE(
      std::find(from_path.begin(), from_path.end(), "R:\\TOOL.COM < Q:\\IN.TXT > Q:\\OUT.TXT"),
      from_path.end());
}

using quendar_test::read_host_file;
using quendar_test::write_host_file;

// Every name below folder, "/"-joined and sorted.
std::vector<std::string> list_tree(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    names.push_back(fs::relative(entry.path(), folder).string());
  std::sort(names.begin(), names.end());
  return names;
}

// A stand-in for DOSBox that does what FAKE_DOSBOX says with the arguments
// it is given: "run" writes the command, its HOME, what the drive and the
// programs letter lead to and any input into the capture file, as the
// program's output; "broken" fails as a damaged installation does,
// "garbled" so with an escape sequence and UTF-8 in its last line; "hang"
// never ends.
constexpr std::string_view fake_dosbox = R"sh(#!/bin/sh
PATH=/usr/bin:/bin
capture= drive= programs= command=
while [ $# -gt 0 ]; do
  if [ "$1" = -c ]; then
    shift
    case $1 in
      "mount c "*) drive=${1#mount c } ;;
      "mount q "*) capture=${1#mount q } ;;
      "mount r "*) programs=${1#mount r }; programs=${programs% -t cdrom} ;;
      mount*|exit|C:|"cd "*) ;;
      *) command=$1 ;;
    esac
  fi
  shift
done
case $FAKE_DOSBOX in
  broken) echo "DOSBox version 0.74-3"; echo "dosbox: cannot open display" >&2; exit 1 ;;
  garbled) printf 'bad\033[1m\303\251 end\r\n' >&2; exit 1 ;;
  hang) exec sleep 30 ;;
esac
mkdir -p "$HOME/.dosbox" && : > "$HOME/.dosbox/dosbox-0.74-3.conf"
{
  printf 'command: %s\r\n' "$command"
  printf 'drive: %s\r\n' "$(cd "$drive" && pwd -P)"
  [ -z "$programs" ] || printf 'programs: %s\r\n' "$(cd "$programs" && pwd -P)"
  [ ! -f "$capture/IN.TXT" ] || cat "$capture/IN.TXT"
} > "$capture/OUT.TXT"
)sh";

// The interpreter running DOS programs on a throwaway drive with \BBS
// current, DOSBox being the stand-in above; HOME and the folder TMPDIR's
// setting names are folders of the test's own, to see that nothing is left
// in either.
class dos_program_test : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root / "BBS");
    for (const fs::path& made : {tools, home, temporary})
      fs::create_directories(made);
    write_host_file(tools / "fakebox", fake_dosbox, fs::perms(0755));
    write_host_file(root / "BBS" / "DS.COM", "\xB4\x09\xBA\x09\x01\xCD\x21\xCD\x20",
                    fs::perms(0644));
    set_search_path(tools.string());
    settings.dosbox = (tools / "fakebox").string();
    settings.temporary_folder = temporary.string();
    set_dos_program_settings(settings);
    ASSERT_EQ(quendar_test::mount_as_drive(root, root / "BBS"), "");
  }
  void TearDown() override {
    set_search_path("");
    set_dos_program_settings({});
  }

  // Gives the runs `settings` as the test changed them.
  void give_settings() { set_dos_program_settings(settings); }

  // Runs a command; gives back what reached the console, messages included.
  std::string run(std::string_view command) {
    std::string console;
    auto append = [&console](std::string_view bytes) { console += bytes; };
    const interpreter_outcome outcome =
        run_interpreter(build_command_tail(command), {append, append, {}});
    EXPECT_FALSE(outcome.external_program_ran) << "DOSBox never has the terminal";
    EXPECT_EQ(list_tree(temporary), std::vector<std::string>{}) << "the private folder is gone";
    EXPECT_EQ(list_tree(home), std::vector<std::string>{}) << "HOME gains nothing";
    return console;
  }

  quendar_test::temporary_folder folder{"quendar-dosbox-"};
  const fs::path base = folder.path(), root = base / "drive", tools = base / "tools",
                 home = base / "home", temporary = base / "tmp";
  // DOSBox must not write into the HOME it inherits.
  const quendar_test::scoped_environment_variable home_variable{"HOME", home.string()};
  // The stand-in does the plain thing unless a test says otherwise.
  const quendar_test::scoped_environment_variable no_fake_mode{"FAKE_DOSBOX", std::nullopt};
  dos_program_settings settings;  // what the runs are given
};

// The choice of the folder for private folders tells nothing when TMPDIR
// is taken or unset, and names the TMPDIR passed over and why when it is not;
// the check reads the same notice back.
TEST_F(dos_program_test, the_temporary_folder_choice_tells_only_a_tmpdir_passed_over) {
  const fs::path loose = base / "loose", missing = base / "missing";
  fs::create_directories(loose);
  fs::permissions(loose, fs::perms(0777));
  struct notice_case {
    std::string tmpdir;
    std::optional<std::string> notice;
  };
  const std::string not_used = " is not used: ";
  const notice_case cases[] = {
      {temporary.string(), std::nullopt},
      {"", std::nullopt},
      {"relative/tmp", std::nullopt},  // taken as unset
      {loose.string(), "TMPDIR " + loose.string() + not_used +
                           "others may write it (mode 0777) and it has no sticky bit; /tmp used"},
      {missing.string(),
       "TMPDIR " + missing.string() + not_used + "No such file or directory; /tmp used"},
  };
  for (const notice_case& c : cases) {
    settings.temporary_folder = c.tmpdir;
    EXPECT_EQ(quendar_test::refusal_text(set_dos_program_settings(settings)), c.notice) << c.tmpdir;
    EXPECT_EQ(quendar_test::refusal_text(read_temporary_folder_notice()), c.notice) << c.tmpdir;
  }
}

TEST_F(dos_program_test, output_comes_back_to_the_console_or_the_redirected_file) {
  const std::string drive = fs::canonical(root).string();
  EXPECT_EQ(run("DS N/S"), "command: DS.COM N/S > Q:\\OUT.TXT\r\ndrive: " + drive + "\r\n");

  EXPECT_EQ(run("DS N/S>REPORT"), "");
  EXPECT_EQ(read_host_file(root / "BBS" / "REPORT"),
            "command: DS.COM N/S > Q:\\OUT.TXT\r\ndrive: " + drive + "\r\n");

  write_host_file(root / "BBS" / "KEYS", "Y\r\n", fs::perms(0644));
  EXPECT_EQ(run("DS <KEYS"),
            "command: DS.COM < Q:\\IN.TXT > Q:\\OUT.TXT\r\ndrive: " + drive + "\r\nY\r\n");

  write_host_file(root / "BBS" / "PLAIN.BAT", "echo hello\r\n", fs::perms(0644));
  EXPECT_EQ(run("PLAIN 1"),
            "command: COMMAND /C PLAIN.BAT 1 > Q:\\OUT.TXT\r\ndrive: " + drive + "\r\n");
}

TEST_F(dos_program_test, program_on_path_runs_from_its_own_letter) {
  fs::remove(root / "BBS" / "DS.COM");
  write_host_file(tools / "ds.com", "\xCD\x20", fs::perms(0644));
  settings.dosbox = "fakebox";  // a name is looked up along PATH
  give_settings();
  EXPECT_EQ(run("DS N/S"),
            "command: R:\\DS.COM N/S > Q:\\OUT.TXT\r\ndrive: " + fs::canonical(root).string() +
                "\r\nprograms: " + fs::canonical(tools).string() + "\r\n");
}

TEST_F(dos_program_test, what_keeps_a_program_from_running_is_said_and_the_run_goes_on) {
  struct failure_case {
    const char* fake_mode;   // FAKE_DOSBOX, or nullptr
    const char* dosbox;      // QUENDAR_DOSBOX, or nullptr to unset it
    const char* time_limit;  // QUENDAR_DOS_TIMEOUT, or nullptr
    std::string console;
  };
  const std::string fake = (tools / "fakebox").string();
  const failure_case cases[] = {
      {nullptr, nullptr, nullptr, "DS.COM is a DOS program: install dosbox to run it\r\n"},
      {nullptr, "/nonexistent/dosbox", nullptr,
       "DS.COM is a DOS program: QUENDAR_DOSBOX names no program that can run: "
       "/nonexistent/dosbox\r\n"},
      {"broken", fake.c_str(), nullptr,
       "Cannot run DS.COM: DOSBox ended without running it (exit status 1: dosbox: cannot open "
       "display)\r\n"},
      {"garbled", fake.c_str(), nullptr,
       "Cannot run DS.COM: DOSBox ended without running it (exit status 1: bad?[1m?? end)\r\n"},
      {"hang", fake.c_str(), "1", "DS.COM did not end within 1 second: DOSBox was stopped\r\n"},
  };
  write_host_file(root / "BBS" / "REPORT", "kept\r\n", fs::perms(0644));
  for (const failure_case& c : cases) {
    SCOPED_TRACE(c.console);
    const quendar_test::scoped_environment_variable fake_mode{
        "FAKE_DOSBOX",
        c.fake_mode == nullptr ? std::nullopt : std::optional<std::string>(c.fake_mode)};
    settings.dosbox = c.dosbox == nullptr ? "" : c.dosbox;
    if (c.time_limit != nullptr) settings.time_limit = c.time_limit;
    give_settings();
    EXPECT_EQ(run("DS N/S"), c.console);
    EXPECT_EQ(run("DS N/S>REPORT"), c.console);
    EXPECT_EQ(read_host_file(root / "BBS" / "REPORT"), "kept\r\n") << "nothing ran";
  }
}

TEST_F(dos_program_test, a_time_limit_not_understood_is_said_and_the_default_used) {
  settings.time_limit = "ten";
  give_settings();
  const std::string console = run("DS");
  EXPECT_TRUE(console.starts_with("command: DS.COM > Q:\\OUT.TXT\r\n")) << console;
  EXPECT_TRUE(console.ends_with(
      "QUENDAR_DOS_TIMEOUT=ten is not a number of seconds from 1 to 86400: 600 used\r\n"))
      << console;
}

// DOSBox's CD would fail and leave the program working on the wrong files.
TEST_F(dos_program_test, folders_dosbox_cannot_change_into_are_not_run_in) {
  fs::create_directories(root / "BBS" / "x.y.z");
  write_host_file(root / "BBS" / "x.y.z" / "DS.COM", "\xCD\x20", fs::perms(0644));
  ASSERT_EQ(quendar_test::mount_as_drive(root, root / "BBS" / "x.y.z"), "");
  EXPECT_EQ(run("DS"), "Cannot run DS.COM: DOSBox cannot name \\BBS\\X.Y.Z\r\n");
}

TEST_F(dos_program_test, folders_under_an_alias_are_run_in) {
  fs::create_directories(root / "BBS" / "longfoldername");
  write_host_file(root / "BBS" / "longfoldername" / "DS.COM", "\xCD\x20", fs::perms(0644));
  ASSERT_EQ(quendar_test::mount_as_drive(root, root / "BBS" / "longfoldername"), "");
  EXPECT_TRUE(run("DS").starts_with("command: DS.COM > Q:\\OUT.TXT\r\n"));
}

}  // namespace
}  // namespace dos
