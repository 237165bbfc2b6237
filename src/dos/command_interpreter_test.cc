/*
 * Drives run_interpreter from the outside: a test feeds it one command as a command tail, then
 * compares the text it wrote, the outcome it returned, the current directory and the files left on
 * the host. The fixture builds a small folder tree, mounts it as the drive and gathers console
 * text in one string. Programs are stood in for by shell scripts with DOS names, which the host
 * runs directly. The drive, search path, time zone and DOS settings are set through free functions
 * and outlast a single command, so tests mount again wherever a case must start from a known
 * directory.
 */
#include "dos/command_interpreter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "dos/command_tail.h"
#include "dos/dir_listing.h"
#include "dos/dos_emulator.h"
#include "dos/dos_path_resolution.h"
#include "dos/drive.h"
#include "dos/process.h"
#include "host/posix.h"
#include "host/signals.h"
#include "support/break_signals.h"
#include "support/environment_variable.h"
#include "support/file_size_limit.h"
#include "support/host_files.h"
#include "support/non_regular_files.h"
#include "support/ordinary_user.h"
#include "support/temporary_drive.h"

namespace {

namespace fs = std::filesystem;

// It falls on a full minute, so adding 60, 120 or 180 seconds moves the listed time to 9:13a,
// 9:14a and 9:15a.
constexpr long long at_0912 = 758625120;  // 01-15-94 9:12a UTC

using quendar_test::read_host_file;
using quendar_test::write_host_file;

// The "#!" line and the execute permission let the host start the file as a program whatever its
// extension, so a .COM or .BAT name matters to the interpreter's lookup and not to the host.
void write_script(const fs::path& path, std::string_view body) {
  write_host_file(path, "#!/bin/sh\n" + std::string(body) + "\n", fs::perms(0755));
}

// Splits at CR LF and drops the pair. An empty line in the middle is kept, a line end at the very
// end adds no empty line, and a last piece without a line end still counts: "a\r\n\r\nb" gives
// "a", "" and "b". An empty text gives no lines.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// Whole seconds, rounded down as listing times are given in seconds too. Taken before and after a
// command, two readings bracket the second in which a file was made.
long long now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A throwaway drive: \BBS with MAIL, NEWS.OLD and USERS.DAT, mounted with
// \BBS current; PATH starts with an empty host folder of the test's own.
class interpreter_test : public testing::Test {
 protected:
  // The folders must exist before the mount at the end, which is told to start in \BBS. The time
  // zone comes first, since the expected listing lines spell out UTC clock times.
  void SetUp() override {
    quendar_test::use_time_zone("UTC0");
    fs::create_directories(root / "BBS" / "MAIL");
    fs::create_directories(root / "BBS" / "NEWS.OLD");
    fs::create_directories(tools);
    write_host_file(root / "BBS" / "USERS.DAT", std::string(512, 'u'));
    dos::set_search_path(tools.string() + ":/usr/bin:/bin");
    // DOS programs must not reach a real DOSBox here; dos_emulator_test runs them.
    dos::dos_program_settings no_dosbox;
    // This path comes back word for word in the messages that reports_what_cannot_run expects, so
    // the two must change together.
    no_dosbox.dosbox = "/nonexistent/dosbox";
    dos::set_dos_program_settings(no_dosbox);
    mount("BBS");
  }
  // The search path and the DOS settings belong to the process and not to the fixture, so they are
  // put back for whatever test runs next.
  void TearDown() override {
    dos::set_search_path("");
    dos::set_dos_program_settings({});
  }

  // start is a host path below the drive folder, with "" for the root. Calling it again sets the
  // current directory anew, which loops use to undo the last case's CD. A failed ASSERT_EQ leaves
  // only this helper: the calling test is marked as failed but goes on.
  void mount(const std::string& start) {
    ASSERT_EQ(quendar_test::mount_as_drive(root, root / start), "");
  }

  // The console the interpreter writes to, and no screen to prepare.
  // Here messages and printed text land in the same place, as on a screen.
  dos::console_services console_only() {
    // Captures the fixture by pointer, so the returned services must not outlive the test. Text is
    // added to what is already there, and a test that checks one command alone clears console
    // first.
    auto append = [this](std::string_view bytes) { console += bytes; };
    return {append, append, {}};
  }

  // Goes through build_command_tail, so that the interpreter gets the count byte, "/C" and CR form
  // it expects and a case can be written as it would be typed.
  dos::interpreter_outcome run(std::string_view command) {
    return dos::run_interpreter(dos::build_command_tail(command), console_only());
  }

  // Under /tmp, which every user may pass through: one test runs as an
  // ordinary user.
  quendar_test::temporary_folder folder{"quendar-interp-", "/tmp"};
  // Members are initialized in the order of declaration: folder has to come before base, and base
  // before root and tools, because each is made from the one before it.
  const fs::path base = folder.path(), root = base / "drive", tools = base / "tools";
  std::string console;
};

TEST_F(interpreter_test, bare_tail_and_blank_command_do_nothing) {
  // A copy: compared with a reference, the check below could not fail.
  // NOLINTNEXTLINE(performance-unnecessary-copy-initialization)
  const std::string before = dos::current_dos_path();
  // The string is built in two parts because a literal "\0\r" taken as a C string would end at its
  // first byte and give an empty tail.
  EXPECT_FALSE(
      dos::run_interpreter(std::string(1, '\0') + "\r", console_only()).external_program_ran);
  run("   ");
  EXPECT_EQ(console, "");
  EXPECT_EQ(dos::current_dos_path(), before);
}

TEST_F(interpreter_test, changes_directory_in_every_form) {
  // The drive is mounted afresh for each case, so a row needs no thought for the one above it.
  // Where a message is expected, directory equals the starting place: a CD that failed must not
  // move.
  struct cd_case {
    const char* start;  // host folder below the drive folder, "" for the root
    const char* command;
    const char* directory;
    const char* console;
  };
  // "NEWS     OLD" is the 12-column form of a listing: the name filled to 8 columns, a blank, then
  // the extension, so the five blanks after NEWS stand for the dot. CD.. in the root stays there
  // without a message, and CDX shows that CD ends only at a character that cannot go on with the
  // word.
  const cd_case cases[] = {
      {"", "CD\\BBS", "\\BBS", ""},
      {"", "cd \\bbs", "\\BBS", ""},
      {"", "CHDIR\\BBS\\MAIL", "\\BBS\\MAIL", ""},
      {"", "CD\\BBS\\MAIL        ", "\\BBS\\MAIL", ""},
      {"", "CD\\BBS\\NEWS     OLD", "\\BBS\\NEWS.OLD", ""},
      {"", "CD C:\\BBS", "\\BBS", ""},
      {"BBS", "CD MAIL", "\\BBS\\MAIL", ""},
      {"BBS/MAIL", "CD..", "\\BBS", ""},
      {"BBS/MAIL", "CD\\", "\\", ""},
      {"", "CD..", "\\", ""},
      {"BBS", "CD\\NOSUCH", "\\BBS", "Invalid directory\r\n"},
      {"BBS", "CD USERS.DAT", "\\BBS", "Invalid directory\r\n"},
      {"BBS", "CD D:\\BBS", "\\BBS", "Invalid drive\r\n"},
      {"BBS", "CD", "\\BBS", "C:\\BBS\r\n"},
      {"BBS/MAIL", "CHDIR ", "\\BBS\\MAIL", "C:\\BBS\\MAIL\r\n"},
      {"", "CD", "\\", "C:\\\r\n"},
      {"BBS", "CDX", "\\BBS", "Bad command or file name\r\n"},
  };
  for (const cd_case& c : cases) {
    mount(c.start);
    console.clear();
    EXPECT_FALSE(run(c.command).external_program_ran);
    EXPECT_EQ(dos::current_dos_path(), c.directory) << c.command;
    EXPECT_EQ(console, c.console) << c.command;
  }
}

// A listing shows names as DOSBox gives them; every command takes them back.
TEST_F(interpreter_test, names_as_listings_show_them_are_taken_by_every_command) {
  fs::create_directories(root / "BBS" / "x.y.z");
  fs::create_directories(root / "BBS" / "a+b");
  fs::create_directories(root / "BBS" / "long folder");
  write_host_file(root / "BBS" / "a+b.txt", "");
  write_host_file(root / "BBS" / "semi;c.txt", "");
  write_script(root / "BBS" / "x+y.bat", "echo ran > ran.txt");
  // Mounted again because the folders and files above were made on the host after SetUp had
  // mounted the drive.
  mount("BBS");
  struct cd_case {
    const char* command;
    const char* directory;
  };
  // In the second row X.Y fills 3 of the 8 name columns, so 5 blanks and the separating one come
  // before Z. The last row reaches "long folder" by its short name, and the current path then
  // shows that short name too.
  for (const cd_case& c : std::vector<cd_case>{{"CD X.Y.Z", "\\BBS\\X.Y.Z"},
                                               {"CD\\BBS\\X.Y      Z", "\\BBS\\X.Y.Z"},
                                               {"CD a+b", "\\BBS\\A+B"},
                                               {"CD LONGFO~1", "\\BBS\\LONGFO~1"}}) {
    // The names in the rows are mostly relative, so each starts from \BBS again after the CD
    // before it.
    run("CD\\BBS");
    run(c.command);
    EXPECT_EQ(dos::current_dos_path(), c.directory) << c.command;
  }
  run("CD\\BBS");
  EXPECT_EQ(console, "");
  // A redirection to a name that exists goes to the host file the listing shows under that name,
  // whatever its case. Reading the lower-case host names below proves that no second file was made
  // beside them.
  run("CD>A+B.TXT");
  run("CD>semi;c.txt");
  EXPECT_EQ(read_host_file(root / "BBS" / "a+b.txt"), "C:\\BBS\r\n");
  EXPECT_EQ(read_host_file(root / "BBS" / "semi;c.txt"), "C:\\BBS\r\n");
  EXPECT_EQ(console, "");
  run("CD>NEW+.TXT");
  EXPECT_EQ(console, "File creation error\r\n") << "a new file still needs a DOS name";
  EXPECT_FALSE(fs::exists(root / "BBS" / "NEW+.TXT"));
  run("X+Y");
  EXPECT_TRUE(fs::exists(root / "BBS" / "ran.txt"));
}

// A name the command line takes literally lands CD in the folder of that
// very name, whatever DOS itself forbids in names; the rest is syntax.
TEST_F(interpreter_test, command_syntax_bytes_are_all_cd_does_not_take_literally) {
  // host_name is made on the host and typed is what follows "CD\BBS\". Letters outside ASCII keep
  // their bytes: only the "caf" before them is turned to capitals.
  struct literal_case {
    const char* host_name;
    const char* typed;  // as the listing's name field shows it
  };
  const literal_case literal[] = {
      {"a+b", "A+B"},
      {"a*b", "A*B"},
      {"a?b", "A?B"},
      {"semi;c", "SEMI;C"},
      {"a=b,c", "A=B,C"},
      {"x[1]", "X[1]"},
      {"caf\xc3\xa9", "CAF\xC3\xA9"},
      {"news.old", "NEWS     OLD"},
      {"q\"t", "Q\"T"},
  };
  for (const literal_case& c : literal) {
    fs::create_directories(root / "BBS" / c.host_name);
    mount("");
    EXPECT_EQ(dos::find_command_syntax_byte(c.typed), std::nullopt) << c.typed;
    // The three blanks at the end stand for the filling of a name field and must not become part
    // of the name. The check below compares host folders, which also catches a CD that landed in
    // another folder with a similar DOS name.
    run(std::string("CD\\BBS\\") + c.typed + "   ");
    EXPECT_EQ(dos::current_host_folder(), (root / "BBS" / c.host_name).string()) << c.typed;
  }
  EXPECT_EQ(console, "");
  // In each of these names the byte that counts as syntax stands at index 1, which is why name[1]
  // is the expected answer.
  for (const char* syntax : {"A<B", "A>B", "A|B", "A\\B", "A/B", "A\tB", "A\rB", "A\x7f"}) {
    const std::string name(syntax);
    EXPECT_EQ(dos::find_command_syntax_byte(name), name[1]) << name;
  }
}

TEST_F(interpreter_test, dir_to_file_lists_the_file_it_creates) {
  quendar_test::set_modification_time(root / "BBS" / "MAIL", at_0912);
  quendar_test::set_modification_time(root / "BBS" / "NEWS.OLD", at_0912 + 60);
  quendar_test::set_modification_time(root / "BBS" / "USERS.DAT", at_0912 + 120);
  write_host_file(root / "BBS" / "dir", "an old listing\r\n");
  quendar_test::set_modification_time(root / "BBS" / "dir", at_0912);
  // Set last, because making the file "dir" in the folder changes the folder's own time. Both "."
  // and ".." are expected with this time, 9:15a.
  quendar_test::set_modification_time(root / "BBS", at_0912 + 180);

  const long long before = now_seconds();
  EXPECT_FALSE(run("DIR>DIR").external_program_ran);
  const long long after = now_seconds();
  EXPECT_EQ(console, "") << "nothing of the listing is shown";

  const std::vector<std::string> lines = split_lines(read_host_file(root / "BBS" / "dir"));
  // 13 lines are 7 of heading with "." and "..", 4 entries and 2 of totals. Among the entries the
  // two folders come before the two files, each pair by name, so the new DIR stands third.
  ASSERT_EQ(lines.size(), 13u) << read_host_file(root / "BBS" / "dir");
  char serial[16];
  std::snprintf(serial, sizeof serial, "%04X-%04X", dos::volume_serial() >> 16,
                dos::volume_serial() & 0xFFFFu);
  const std::vector<std::string> head(lines.begin(), lines.begin() + 7);
  EXPECT_EQ(head, (std::vector<std::string>{"", " Volume in drive C has no label",
                                            std::string(" Volume Serial Number is ") + serial,
                                            " Directory of C:\\BBS", "",
                                            ".            <DIR>         01-15-94   9:15a",
                                            "..           <DIR>         01-15-94   9:15a"}));
  EXPECT_EQ(lines[7], "MAIL         <DIR>         01-15-94   9:12a");
  EXPECT_EQ(lines[8], "NEWS     OLD <DIR>         01-15-94   9:13a");
  // DOS creates the file before it lists: 0 bytes, the time of the command.
  EXPECT_EQ(lines[9].substr(0, 26), "DIR                      0");
  long long listed = 0;
  // A listing shows minutes only, and the command may run across the change of a minute. So a line
  // is made for each second between the two readings, and one of them has to match in full.
  for (long long t = before; t <= after; ++t) {
    const dos::dos_entry made{"DIR", "DIR", false, 0, t};
    if (dos::format_entry_line(made) == lines[9]) listed = t;
  }
  EXPECT_NE(listed, 0) << lines[9];
  EXPECT_EQ(lines[10], "USERS    DAT           512 01-15-94   9:14a");
  // The 6 entries counted include ".", ".." and the new DIR. The 512 bytes are USERS.DAT alone,
  // since DIR is counted as empty although its old content had bytes.
  EXPECT_EQ(lines[11], "        6 file(s)            512 bytes");
  EXPECT_TRUE(lines[12].ends_with(" bytes free")) << lines[12];
  // The number of free bytes varies with the host, but its column does not: it ends at character
  // 32, like the byte total above, and " bytes free" adds 11 to make 43.
  EXPECT_EQ(lines[12].size(), 43u);
  EXPECT_FALSE(fs::exists(root / "BBS" / "DIR")) << "the old file's host name is kept";
}

TEST_F(interpreter_test, redirection_forms) {
  struct redirect_case {
    const char* command;
    const char* file;  // host name expected to hold the output
  };
  // In "> WHERE CD" the file name ends at the blank and the rest is the command. The dot at the
  // end of "where." is dropped, and a new file gets its name in capitals.
  const redirect_case cases[] = {
      {"CD>WHERE", "WHERE"},  {"CD > WHERE", "WHERE"},   {"> WHERE CD", "WHERE"},
      {"cd>where.", "WHERE"}, {"CD>OUT.TXT", "OUT.TXT"},
  };
  for (const redirect_case& c : cases) {
    run(c.command);
    EXPECT_EQ(read_host_file(root / "BBS" / c.file), "C:\\BBS\r\n") << c.command;
    EXPECT_EQ(console, "") << c.command;
    fs::remove(root / "BBS" / c.file);
  }
  // LOG gets a line from the first and the last command here. The three between are refused with
  // one message each and write nothing, so the file ends up with exactly two lines, both made in
  // \BBS.
  run("CD>>LOG");
  run("CD MAIL");
  run("CD>>..\\LOG");
  run("CD>..\\..\\ESCAPE");
  run("CD>A/B");
  EXPECT_EQ(console, "File creation error\r\nFile creation error\r\nFile creation error\r\n")
      << "paths are not redirection targets";
  EXPECT_FALSE(fs::exists(base / "ESCAPE"));
  run("CD..");
  run("CD>>LOG");
  EXPECT_EQ(read_host_file(root / "BBS" / "LOG"), "C:\\BBS\r\nC:\\BBS\r\n");
}

TEST_F(interpreter_test, dir_shows_on_the_console_and_names_other_folders) {
  run("DIR");
  EXPECT_NE(console.find(" Directory of C:\\BBS\r\n"), std::string::npos);
  EXPECT_NE(console.find("\r\nUSERS    DAT           512 "), std::string::npos);

  console.clear();
  run("DIR MAIL");
  EXPECT_NE(console.find(" Directory of C:\\BBS\\MAIL\r\n"), std::string::npos);
  // An empty folder still counts 2, for its "." and ".." entries.
  EXPECT_NE(console.find("        2 file(s)              0 bytes\r\n"), std::string::npos);
  EXPECT_EQ(dos::current_dos_path(), "\\BBS");

  console.clear();
  run("DIR NOSUCH");
  // The heading names the folder that was searched, not the missing name, and "File not found" is
  // the listing's own last line.
  EXPECT_TRUE(console.ends_with(" Directory of C:\\BBS\r\n\r\nFile not found\r\n")) << console;

  console.clear();
  run("DIR/W");
  EXPECT_EQ(console, "Invalid switch - /W\r\n");
}

// The root has no "." and ".." entries, so with \BBS gone a plain DIR finds nothing at all. With
// its output redirected it finds one entry, the file made for it.
TEST_F(interpreter_test, empty_root_finds_nothing) {
  fs::remove_all(root / "BBS");
  mount("");
  run("DIR");
  EXPECT_TRUE(console.ends_with(" Directory of C:\\\r\n\r\nFile not found\r\n")) << console;
  console.clear();
  run("DIR>DIR");
  EXPECT_NE(read_host_file(root / "DIR").find("\r\nDIR                      0 "),
            std::string::npos);
}

TEST_F(interpreter_test, failed_redirection_runs_nothing) {
  // The output target is a folder here and is refused before the command is carried out; otherwise
  // the CD would already have moved the current directory.
  run("CD MAIL>NEWS.OLD");
  EXPECT_EQ(console, "File creation error\r\n");
  EXPECT_EQ(dos::current_dos_path(), "\\BBS") << "the command did not run";
  EXPECT_TRUE(fs::is_directory(root / "BBS" / "NEWS.OLD"));

  console.clear();
  run("DIR>MAIL");
  EXPECT_EQ(console, "File creation error\r\n");
  EXPECT_TRUE(fs::is_directory(root / "BBS" / "MAIL"));

  console.clear();
  write_script(root / "BBS" / "SHOW.BAT", "echo ran > ran.txt");
  dos::forget_drive_folder_names();  // made behind the drive, as by a program
  // SHOW exists and could run, so the message is about the missing input file, and the absence of
  // ran.txt shows that the program was not started.
  run("SHOW<NOSUCH");
  EXPECT_EQ(console, "File not found\r\n");
  EXPECT_FALSE(fs::exists(root / "BBS" / "ran.txt"));

  console.clear();
  run("DIR|MORE");
  EXPECT_EQ(console, "Pipes are not supported: run each command by itself\r\n");
}

// What a command prints and what the interpreter says of a failure go to
// separate writers, so that a caller can send the messages elsewhere.
TEST_F(interpreter_test, messages_of_failures_go_apart_from_printed_text) {
  struct split_case {
    std::string_view command;
    std::string_view printed;  // text at the start of what was printed ("" for none)
    std::string_view message;  // the message, "" for none
  };
  const split_case cases[] = {
      {"CD", "C:\\BBS\r\n", ""},
      {"DIR", "\r\n Volume in drive C", ""},
      {"CD NOSUCH", "", "Invalid directory\r\n"},
      {"NOSUCH", "", "Bad command or file name\r\n"},
      {"DIR>A:B", "", "File creation error\r\n"},
      {"DIR<NOSUCH", "", "File not found\r\n"},
      {"D:", "", "Invalid drive\r\n"},
      {"DIR /W", "", "Invalid switch - /W\r\n"},
      {"DIR|MORE", "", "Pipes are not supported: run each command by itself\r\n"},
  };
  for (const split_case& c : cases) {
    mount("BBS");
    std::string printed, messages;
    dos::run_interpreter(dos::build_command_tail(c.command),
                         {[&](std::string_view bytes) { printed += bytes; },
                          [&](std::string_view bytes) { messages += bytes; },
                          {}});
    // Every text starts with "", so starts_with alone would pass any output where none is
    // expected. Comparing the two empty() results closes that gap.
    EXPECT_TRUE(printed.starts_with(c.printed) && printed.empty() == c.printed.empty())
        << c.command << ": " << printed;
    EXPECT_EQ(messages, c.message) << c.command;
  }
}

// The outcome tells what the command was, the first message written about
// it and, where a host file was behind that failure, its host path and the
// host's reason, so that a caller can count failed listings and say why.
TEST_F(interpreter_test, outcome_tells_the_kind_and_the_first_message) {
  using dos::command_kind;
  ASSERT_TRUE(
      quendar_test::make_special_file(root / "BBS" / "PIPE", quendar_test::special_kind::fifo));
  struct outcome_case {
    std::string_view command;
    command_kind kind;
    std::optional<std::string> complaint;
    // The three defaults let a row leave out what it has no use for. An empty host_path means that
    // outcome.host_side must be absent, and the empty call means that host_side->call must be
    // null.
    std::string_view host_path = {};  // below the drive folder; "" for no host side
    int host_error = 0;
    std::string_view call = {};  // the host call that failed; "" where a rule of ours refused
  };
  const std::nullopt_t none = std::nullopt;
  // The kind follows the command's own word even if a redirection fails before it runs, as in "CD
  // MAIL>NEWS.OLD". A pipe is refused earlier, so "DIR>DIR|MORE" stays other. "DIR NOSUCH" has no
  // complaint because its "File not found" is printed as part of the listing, while a missing
  // input file is a failure of the command.
  const outcome_case cases[] = {
      {"CD MAIL", command_kind::change_directory, none},
      {"CD", command_kind::change_directory, none},
      {"CHDIR NOSUCH", command_kind::change_directory, "Invalid directory", "BBS/NOSUCH", ENOENT},
      {"CD USERS.DAT", command_kind::change_directory, "Invalid directory", "BBS/USERS.DAT",
       ENOTDIR},
      {"CD \\NOPE\\MAIL", command_kind::change_directory, "Invalid directory", "NOPE/MAIL", ENOENT},
      {"CD D:\\BBS", command_kind::change_directory, "Invalid drive"},
      {"CD MAIL>NEWS.OLD", command_kind::change_directory, "File creation error", "BBS/NEWS.OLD",
       EISDIR},
      {"DIR>DIR", command_kind::listing_to_file, none},
      {"dir >> OUT.TXT", command_kind::listing_to_file, none},
      {"DIR>A:B", command_kind::listing_to_file, "File creation error"},
      {"DIR>pipe", command_kind::listing_to_file, "File creation error", "BBS/PIPE",
       host::posix::special_file_error},
      {"DIR<NOSUCH>DIR", command_kind::listing_to_file, "File not found", "BBS/NOSUCH", ENOENT},
      {"DIR<>DIR", command_kind::listing_to_file, "File not found"},
      {"DIR /W>DIR", command_kind::listing_to_file, "Invalid switch - /W"},
      {"DIR", command_kind::other, none},
      {"DIR NOSUCH", command_kind::other, none},
      {"NOSUCH>DIR", command_kind::other, "Bad command or file name"},
      {"D:", command_kind::other, "Invalid drive"},
      {"DIR>DIR|MORE", command_kind::other, "Pipes are not supported: run each command by itself"},
  };
  // Host paths in an outcome are expected in their real form, so links in the way to the test's
  // folder are resolved before comparing.
  const std::string drive = fs::canonical(root).string();
  for (const outcome_case& c : cases) {
    mount("BBS");
    console.clear();
    const dos::interpreter_outcome outcome = run(c.command);
    EXPECT_EQ(outcome.kind, c.kind) << c.command;
    EXPECT_EQ(outcome.complaint, c.complaint) << c.command;
    EXPECT_EQ(outcome.host_side.has_value(), !c.host_path.empty()) << c.command;
    if (outcome.host_side && !c.host_path.empty()) {
      EXPECT_EQ(outcome.host_side->path, drive + "/" + std::string(c.host_path)) << c.command;
      EXPECT_EQ(outcome.host_side->number, c.host_error) << c.command;
      // call may be null, and a string_view must not be made from a null pointer, so null is
      // turned into "" first.
      const char* call = outcome.host_side->call;
      EXPECT_EQ(call != nullptr ? std::string_view(call) : "", c.call) << c.command;
    }
    // The message still reaches the console, with its line end.
    if (c.complaint) {
      EXPECT_NE(console.find(*c.complaint + "\r\n"), std::string::npos) << c.command;
    }
  }
}

TEST_F(interpreter_test, screen_is_prepared_just_before_a_program_starts_and_only_then) {
  write_script(root / "BBS" / "MARK.COM", "echo ran > marked");
  struct prepare_case {
    const char* command;
    int preparations;
  };
  // Only the two rows in which MARK really starts expect a preparation. A missing input file or a
  // pipe stops the command before that point, although MARK could be found.
  const prepare_case cases[] = {
      {"MARK", 1},   {"MARK>OUT", 1},    {"CD MAIL", 0},   {"DIR", 0},
      {"NOSUCH", 0}, {"MARK<NOSUCH", 0}, {"MARK|MORE", 0},
  };
  for (const prepare_case& c : cases) {
    mount("BBS");
    fs::remove(root / "BBS" / "marked");
    int preparations = 0;
    bool ran_before_preparing = false;
    dos::run_interpreter(dos::build_command_tail(c.command),
                         {[this](std::string_view bytes) { console += bytes; },
                          [this](std::string_view bytes) { console += bytes; },
                          [&] {
                            ++preparations;
                            // The script leaves the file "marked" behind, which was removed just
                            // before the command. Finding it during the call would mean that the
                            // program had started before the screen was ready.
                            ran_before_preparing = fs::exists(root / "BBS" / "marked");
                          }});
    EXPECT_EQ(preparations, c.preparations) << c.command;
    EXPECT_FALSE(ran_before_preparing) << c.command;
    EXPECT_EQ(fs::exists(root / "BBS" / "marked"), c.preparations == 1) << c.command;
  }
}

TEST_F(interpreter_test, write_failure_keeps_the_old_listing) {
  // These 17 bytes fit under the limit of 100 set below, while a listing, with its heading alone
  // longer than that, does not.
  write_host_file(root / "BBS" / "DIR", "the old listing\r\n");
  // A file size limit makes the host refuse the write as a full disk would.
  dos::interpreter_outcome outcome;
  quendar_test::run_with_file_size_limit(100, [&] { outcome = run("DIR>DIR"); });

  EXPECT_TRUE(console.starts_with("Cannot write DIR: ")) << console;
  EXPECT_EQ(outcome.kind, dos::command_kind::listing_to_file);
  ASSERT_TRUE(outcome.complaint);
  // Equality, not a search, shows that this one message is all that was written.
  EXPECT_EQ(*outcome.complaint + "\r\n", console);
  ASSERT_TRUE(outcome.host_side);
  EXPECT_EQ(outcome.host_side->path, (fs::canonical(root) / "BBS" / "DIR").string());
  EXPECT_EQ(outcome.host_side->number, EFBIG);
  ASSERT_NE(outcome.host_side->call, nullptr);
  EXPECT_STREQ(outcome.host_side->call, "write");
  EXPECT_EQ(read_host_file(root / "BBS" / "DIR"), "the old listing\r\n");
  // A name that starts with a dot would be a half-written listing left beside the real one after
  // the failed write.
  for (const auto& entry : fs::directory_iterator(root / "BBS")) {
    EXPECT_FALSE(entry.path().filename().string().starts_with('.')) << "no temporary left";
  }
}

// Root reads every folder, so the commands run as an ordinary user.
TEST_F(interpreter_test, unreadable_folder_keeps_its_old_listing) {
  write_host_file(root / "BBS" / "MAIL" / "DIR", "the old listing\r\n");
  // 0300 gives the owner write and search permission but no read: CD can enter the folder and a
  // file could be made there, yet its names cannot be listed.
  fs::permissions(root / "BBS" / "MAIL", fs::perms(0300));
  quendar_test::give_to_ordinary_user(root);
  const std::string mail = (fs::canonical(root) / "BBS" / "MAIL").string();
  const auto list_the_folder = [&] {
    mount("BBS");
    run("CD MAIL");
    const dos::interpreter_outcome listed = run("DIR");
    const dos::interpreter_outcome written = run("DIR>DIR");
    // The folder whose names could not be read, for the listing into a
    // file there too: no file was the trouble.
    EXPECT_EQ(console,
              "Cannot read directory C:\\BBS\\MAIL: Permission denied\r\n"
              "Cannot read directory C:\\BBS\\MAIL: Permission denied\r\n");
    for (const dos::interpreter_outcome* outcome : {&listed, &written}) {
      ASSERT_TRUE(outcome->host_side);
      EXPECT_EQ(outcome->host_side->path, mail);
      EXPECT_EQ(outcome->host_side->number, EACCES);
      ASSERT_NE(outcome->host_side->call, nullptr);
      EXPECT_STREQ(outcome->host_side->call, "open");
    }
  };
  EXPECT_EQ(quendar_test::run_as_ordinary_user(list_the_folder), "");
  // Read permission is given back because emptying the folder at the end of the test needs its
  // names.
  fs::permissions(root / "BBS" / "MAIL", fs::perms(0755));
  EXPECT_EQ(read_host_file(root / "BBS" / "MAIL" / "DIR"), "the old listing\r\n");
}

TEST_F(interpreter_test, runs_programs_from_the_current_directory_with_arguments) {
  // Prints the number of arguments, the first one and the real current directory. N/S must arrive
  // as one argument, as a "/" inside a word does not split it.
  write_script(root / "BBS" / "ds.com", "echo \"$#:$1\"; pwd -P");
  EXPECT_TRUE(run("DS N/S>OUT").external_program_ran);
  EXPECT_EQ(console, "");
  EXPECT_EQ(read_host_file(root / "BBS" / "OUT"),
            "1:N/S\n" + fs::canonical(root / "BBS").string() + "\n");

  struct word_case {
    const char* command;
    const char* output;
  };
  write_script(root / "BBS" / "TWO.EXE", "echo exe $*");
  write_script(root / "BBS" / "TWO.BAT", "echo bat $*");
  write_script(root / "BBS" / "THREE.BAT", "echo three $*");
  // A "/" right after the program's name does end that name, so three/q passes /q as an argument.
  // Without an extension TWO.EXE is taken before TWO.BAT, and naming TWO.BAT in full picks the
  // other. Several blanks between arguments count as one break.
  const word_case cases[] = {
      {"DS.COM A  B>OUT", "2:A\n"},      {"ds>OUT", "0:\n"},
      {"TWO x>OUT", "exe x\n"},          {"TWO.BAT x>OUT", "bat x\n"},
      {"three/q y>OUT", "three /q y\n"}, {"THREE > OUT", "three\n"},
  };
  for (const word_case& c : cases) {
    run(c.command);
    EXPECT_TRUE(read_host_file(root / "BBS" / "OUT").starts_with(c.output)) << c.command;
  }
  EXPECT_EQ(console, "");
}

// The drive's names of \BBS were read before the program ran; what it
// changed there shows to the commands after it.
TEST_F(interpreter_test, commands_after_a_program_see_what_it_changed) {
  write_script(root / "BBS" / "MAKER.COM", "mkdir NEWAREA; echo made > MADE.TXT; rmdir MAIL");
  run("DIR");
  // Makes sure that the names were read while MAIL was there; otherwise its absence after the
  // program would prove nothing. Unlike files a test makes itself, a program's changes must show
  // without a call to forget_drive_folder_names.
  ASSERT_NE(console.find("MAIL "), std::string::npos) << console;
  console.clear();
  EXPECT_TRUE(run("MAKER").external_program_ran);
  run("DIR");
  EXPECT_NE(console.find("NEWAREA "), std::string::npos) << console;
  EXPECT_NE(console.find("MADE     TXT "), std::string::npos) << console;
  EXPECT_EQ(console.find("MAIL "), std::string::npos) << console;
  run("CD NEWAREA");
  EXPECT_EQ(dos::current_dos_path(), "\\BBS\\NEWAREA");
}

TEST_F(interpreter_test, searches_path_after_the_current_directory) {
  write_script(tools / "Tool.Exe", "echo path tool; pwd -P");
  EXPECT_TRUE(run("TOOL>OUT").external_program_ran);
  EXPECT_EQ(read_host_file(root / "BBS" / "OUT"),
            "path tool\n" + fs::canonical(root / "BBS").string() + "\n")
      << "runs in the current directory";

  // The current directory is searched with its .BAT before PATH is looked at, so it wins over
  // Tool.Exe although .EXE goes before .BAT within one folder.
  write_script(root / "BBS" / "TOOL.BAT", "echo drive tool");
  run("TOOL>OUT");
  EXPECT_EQ(read_host_file(root / "BBS" / "OUT"), "drive tool\n");

  // A folder whose name looks like a program is passed over, so the search ends with nothing
  // found.
  fs::create_directories(tools / "FOLDER.COM");
  run("FOLDER");
  EXPECT_EQ(console, "Bad command or file name\r\n");
}

TEST_F(interpreter_test, reports_what_cannot_run) {
  struct failure_case {
    const char* command;
    const char* console;
  };
  // Real DOS programs, with no DOSBox to run them.
  write_host_file(root / "BBS" / "DS.COM", "\xB4\x09\xBA\x09\x01\xCD\x21\xCD\x20", fs::perms(0755));
  // Without execute permission and without a "#!" line the host could not start it, yet it is
  // still taken for a DOS program by its extension.
  write_host_file(root / "BBS" / "PLAIN.BAT", "echo hello\r\n", fs::perms(0644));
  // Neither a host program nor a DOS executable.
  write_host_file(root / "BBS" / "JUNK.EXE", "JUNK", fs::perms(0755));
  // The host could run this script, but .TXT is not an extension the command lookup accepts.
  write_host_file(root / "BBS" / "NOTES.TXT", "#!/bin/sh\necho no\n", fs::perms(0755));
  // The file itself exists. The host reports "No such file or directory" because the program named
  // in its "#!" line is missing.
  write_host_file(root / "BBS" / "LOST.EXE", "#!/nonexistent/sh\n", fs::perms(0755));
  const std::string no_dosbox =
      " is a DOS program: QUENDAR_DOSBOX names no program that can run: /nonexistent/dosbox\r\n";
  // Kept in named strings because the table below holds only pointers into them; a temporary would
  // be gone before the loop reads it.
  const std::string ds_message = "DS.COM" + no_dosbox;
  const std::string plain_message = "PLAIN.BAT" + no_dosbox;
  const failure_case cases[] = {
      {"DS N/S", ds_message.c_str()},
      {"PLAIN", plain_message.c_str()},
      {"JUNK", "Cannot run JUNK.EXE here: not a program for this system\r\n"},
      {"LOST", "Cannot run LOST.EXE: No such file or directory\r\n"},
      {"NOTES.TXT", "Bad command or file name\r\n"},
      {"NOSUCH", "Bad command or file name\r\n"},
      {"..\\DS", "Bad command or file name\r\n"},
  };
  for (const failure_case& c : cases) {
    console.clear();
    EXPECT_FALSE(run(c.command).external_program_ran) << c.command;
    EXPECT_EQ(console, c.console) << c.command;
  }

  write_host_file(root / "BBS" / "OUT", "kept\n");
  run("DS N/S>OUT");
  EXPECT_EQ(read_host_file(root / "BBS" / "OUT"), "kept\n") << "nothing ran, nothing replaced";
}

// Links lead as the host leads them, inside the drive only: one to a host
// program leads out and starts nothing, nor what it would name if it were
// read from the drive's root; one that names a program on the drive by the
// drive's real path starts it.
TEST_F(interpreter_test, links_on_the_drive_cannot_reach_host_programs) {
  fs::create_directories(root / "bin");
  fs::create_directories(root / "PROGS");
  // Bait: if a link's /bin/true were looked up from the drive's root, this script would run and
  // leave bait.txt in \BBS. The same holds for UP.COM if its climb stopped at the drive's root
  // instead of going on to the host's.
  write_script(root / "bin" / "true", "echo read from the drive root > bait.txt");
  write_script(root / "PROGS" / "OWN.BAT", "echo own > own.txt");
  fs::create_symlink("/bin/true", root / "BBS" / "TRUE.COM");
  fs::create_symlink("../../../../../../bin/true", root / "BBS" / "UP.COM");
  fs::create_symlink(fs::canonical(root) / "PROGS" / "OWN.BAT", root / "BBS" / "OWN.COM");
  run("TRUE");
  run("UP");
  EXPECT_EQ(console, "Bad command or file name\r\nBad command or file name\r\n");
  EXPECT_FALSE(fs::exists(root / "BBS" / "bait.txt"));
  EXPECT_TRUE(run("OWN").external_program_ran);
  // The program lies in PROGS, but its file appears in \BBS: it runs in the current directory and
  // not where the link leads.
  EXPECT_EQ(read_host_file(root / "BBS" / "own.txt"), "own\n");
}

// The program is waited for, and nothing it left running: a helper it
// starts in the background is its own, as after a shell's command.
TEST_F(interpreter_test, program_reads_redirected_input_and_is_waited_for_alone) {
  write_host_file(root / "BBS" / "IN", "line one\nline two\n");
  // cat ends with the redirected input, and the script then ends at once. The helper in
  // parentheses writes late.txt about 2 seconds later, so if that file is there when run returns,
  // the helper was waited for too.
  write_script(root / "BBS" / "CATIT.BAT", "cat; (sleep 2; echo late > late.txt) &");
  EXPECT_TRUE(run("CATIT<IN>OUT").external_program_ran);
  EXPECT_EQ(read_host_file(root / "BBS" / "OUT"), "line one\nline two\n");
  EXPECT_FALSE(fs::exists(root / "BBS" / "late.txt")) << "the background child was waited for";
  // Its file is written before the test's folder goes.
  for (int waited = 0; waited < 100 && !fs::exists(root / "BBS" / "late.txt"); ++waited)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

TEST_F(interpreter_test, programs_get_default_break_handling_while_the_program_ignores_it) {
  // A test runner may start us as a background job with Ctrl-C ignored: the
  // test begins from the default handling and gives the runner's back.
  using quendar_test::signal_action;
  const quendar_test::scoped_default_break_actions runner_actions_given_back;

  // An ignored signal stays ignored in a program started from here unless it is reset first, so
  // the program must run while this is in force for the test to mean anything.
  host::ignore_break_signals();
  const quendar_test::break_actions during = quendar_test::current_break_actions();
  // $$ is the script's own process, so the line shows what the script was started with and not
  // what grep has.
  write_script(root / "BBS" / "SIGS.COM", "grep SigIgn /proc/$$/status");
  run("SIGS>OUT");
  host::restore_break_signals();
  const quendar_test::break_actions after = quendar_test::current_break_actions();

  EXPECT_EQ(during.interrupt, signal_action::ignored);
  EXPECT_EQ(during.quit, signal_action::ignored);
  EXPECT_EQ(after.interrupt, signal_action::default_action) << "the found handling is given back";
  const std::string status = read_host_file(root / "BBS" / "OUT");
  ASSERT_TRUE(status.starts_with("SigIgn:")) << status;
  // "SigIgn:" is 7 characters long and a hexadecimal mask follows; stoull skips the blank space
  // before it. Signal n has bit n - 1, so an ignored interrupt (2) would show as 0x2 and quit (3)
  // as 0x4. Other ignored signals are left out of the comparison.
  const unsigned long long ignored = std::stoull(status.substr(7), nullptr, 16);
  EXPECT_EQ(ignored & quendar_test::break_signal_bits(), 0u) << status;
}

}  // namespace
