#include "dos/process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "dos/drive.h"
#include "dos/drive_links.h"
#include "host/posix.h"
#include "support/host_files.h"
#include "support/non_regular_files.h"
#include "support/ordinary_user.h"
#include "support/refusal_text.h"
#include "support/temporary_drive.h"

namespace dos {
namespace {

namespace fs = std::filesystem;

using quendar_test::read_host_file;

void write_script(const fs::path& path, std::string_view body) {
  std::ofstream(path, std::ios::binary) << "#!/bin/sh\n" << body << "\n";
  fs::permissions(path, fs::perms(0755));
}

// A script that prints the name it was started by and the path it is told.
void write_name_script(const fs::path& path) {
  write_script(path, "printf '%s %s\\n' \"$0\" \"$QUENDAR_PROGRAM_PATH\"");
}

// Whether path, links followed, is the file fd refers to.
bool names_open_file(const std::string& path, int fd) {
  namespace posix = host::posix;
  const host::result<posix::owned_fd> named_fd =
      posix::open_at(posix::at_working_directory, path, posix::open_path);
  if (!named_fd) return false;
  const host::result<posix::file_status> named = posix::status_of(named_fd->get());
  const host::result<posix::file_status> open = posix::status_of(fd);
  return named && open && named->device == open->device && named->inode == open->inode;
}

// A throwaway drive with \BBS current and \SCRIPTS beside it; PATH is a host
// folder of the test's own, then the system's.
class process_test : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root / "BBS");
    fs::create_directories(root / "SCRIPTS");
    fs::create_directories(tools);
    drive = fs::canonical(root).string();
    set_search_path(tools.string() + ":/usr/bin:/bin");
  }
  void TearDown() override { set_search_path(""); }

  void mount(const std::string& start) {
    ASSERT_EQ(quendar_test::mount_as_drive(root, root / start), "");
  }

  // Runs program in the current directory with input as its standard input;
  // gives back what it wrote on its standard output.
  std::string run(const program_file& program, std::string_view input = "") {
    const fs::path in = base / "in", out = base / "out";
    namespace posix = host::posix;
    std::ofstream(in, std::ios::binary) << input;
    fs::remove(out);  // for this run's output alone
    const host::result<posix::owned_fd> in_fd =
        posix::open_at(posix::at_working_directory, in, posix::open_read);
    const host::result<posix::owned_fd> out_fd =
        posix::open_at(posix::at_working_directory, out, posix::open_write | posix::open_create);
    EXPECT_TRUE(in_fd) << in << ": " << in_fd.error();
    EXPECT_TRUE(out_fd) << out << ": " << out_fd.error();
    const host::result<void> ran =
        run_program_file(program, {}, {in_fd ? in_fd->get() : -1, out_fd ? out_fd->get() : -1}, {});
    EXPECT_TRUE(ran) << program.host_path << ": " << ran.error();
    return read_host_file(out);
  }

  quendar_test::temporary_folder folder{"quendar-process-"};
  const fs::path base = folder.path(), root = base / "drive", tools = base / "tools";
  std::string drive;  // the drive folder as mounted: its real path
};

// A script runs from its descriptor: $0 is /dev/fd/N, and the path it was
// found by, as found (a link on the way not resolved), is told in the
// environment, so that a wrapper can still find its own folder.
TEST_F(process_test, script_is_told_the_host_path_it_was_found_by) {
  write_name_script(root / "BBS" / "DS.COM");
  write_name_script(root / "BBS" / "lower.bat");
  write_name_script(root / "SCRIPTS" / "real.sh");
  fs::create_symlink("../SCRIPTS/real.sh", root / "BBS" / "LINKED.COM");
  fs::create_symlink(fs::canonical(root) / "BBS", root / "AREA");
  write_name_script(tools / "Tool.Exe");
  mount("BBS");
  struct name_case {
    const char* directory;
    const char* word;
    std::string host_path;  // what find_program gives, and the script is told
  };
  const name_case cases[] = {
      {"\\BBS", "DS", drive + "/BBS/DS.COM"},          {"\\BBS", "LOWER", drive + "/BBS/lower.bat"},
      {"\\BBS", "LINKED", drive + "/BBS/LINKED.COM"},  {"\\AREA", "DS", drive + "/AREA/DS.COM"},
      {"\\BBS", "TOOL", tools.string() + "/Tool.Exe"},
  };
  for (const name_case& c : cases) {
    SCOPED_TRACE(std::string(c.directory) + " " + c.word);
    ASSERT_TRUE(change_directory(c.directory));
    std::optional<program_file> found = find_program(c.word);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->host_path, c.host_path);
    EXPECT_EQ(run(*found),
              "/dev/fd/" + std::to_string(found->file.get()) + " " + c.host_path + "\n");
  }
}

// What runs is the file found, whatever its path leads to by the start: a
// folder moved or swapped for a link out of the drive, the file removed, or
// another renamed over it, runs no other program.
TEST_F(process_test, the_file_found_runs_whatever_its_path_leads_to_by_the_start) {
  const fs::path program = root / "BBS" / "DS.COM";
  const fs::path outside = base / "outside";
  fs::create_directories(outside);
  write_script(outside / "DS.COM", "echo outside");
  struct change_case {
    const char* what;
    std::function<void()> after_finding;
  };
  const change_case cases[] = {
      {"its folder moved", [&] { fs::rename(root / "BBS", root / "MOVED"); }},
      {"its folder swapped for a link out of the drive",
       [&] {
         fs::rename(root / "BBS", root / "MOVED");
         fs::create_directory_symlink(outside, root / "BBS");
       }},
      {"removed", [&] { fs::remove(program); }},
      {"another file renamed over it",
       [&] {
         write_script(root / "BBS" / "OTHER", "echo other");
         fs::rename(root / "BBS" / "OTHER", program);
       }},
  };
  for (const change_case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root / "MOVED");
    fs::remove_all(root / "BBS");
    fs::create_directories(root / "BBS");
    write_script(program, "echo found");
    mount("BBS");
    std::optional<program_file> found = find_program("DS");
    ASSERT_TRUE(found);
    c.after_finding();
    EXPECT_EQ(run(*found), "found\n");
  }
}

// An ELF program reads its argv[0] as given: the shell, reading commands
// from its input, shows argv[0] as $0. The descriptor it was started from
// does not stay open in it: only a script needs that.
TEST_F(process_test, elf_program_gets_its_host_path_as_argv0) {
  const fs::path shell = fs::canonical("/bin/sh");
  fs::copy_file(shell, root / "BBS" / "DASH.COM");
  fs::copy_file(shell, tools / "Copy.Exe");
  fs::create_symlink("/bin/sh", tools / "SH.EXE");
  struct argv0_case {
    const char* word;
    std::string host_path;
    bool removed_after_finding;
  };
  const argv0_case cases[] = {
      {"DASH", drive + "/BBS/DASH.COM", false},
      {"COPY", tools.string() + "/Copy.Exe", false},
      {"SH", tools.string() + "/SH.EXE", false},
      {"DASH", drive + "/BBS/DASH.COM", true},
  };
  mount("BBS");
  for (const argv0_case& c : cases) {
    SCOPED_TRACE(c.host_path);
    std::optional<program_file> found = find_program(c.word);
    ASSERT_TRUE(found);
    ASSERT_EQ(found->host_path, c.host_path);
    ASSERT_TRUE(fs::path(found->host_path).is_absolute());
    // A link on PATH is judged by the file it leads to.
    EXPECT_EQ(found->kind, program_kind::host);
    EXPECT_TRUE(names_open_file(found->host_path, found->file.get())) << "names the file found";
    if (c.removed_after_finding) fs::remove(found->host_path);
    const std::string fd = std::to_string(found->file.get());
    const std::string output =
        run(*found, "echo \"$0\"; if [ -e /proc/$$/fd/" + fd + " ]; then echo open; fi\n");
    EXPECT_EQ(output, c.host_path + "\n");
  }
}

// A program that may be run but not read is the host's to judge: found (as
// its O_PATH descriptor), taken for a host program and started, on the drive
// and on PATH. As root, which reads everything, the check runs as nobody.
TEST_F(process_test, a_program_that_may_be_run_but_not_read_runs_as_a_host_program) {
  const fs::path shell = fs::canonical("/bin/sh");
  fs::copy_file(shell, root / "BBS" / "DS.COM");
  fs::copy_file(shell, tools / "TOOL.COM");
  for (const fs::path& program : {root / "BBS" / "DS.COM", tools / "TOOL.COM"})
    fs::permissions(program, fs::perms(0111));
  quendar_test::give_to_ordinary_user(base);
  for (const fs::path& program : {root / "BBS" / "DS.COM", tools / "TOOL.COM"}) {
    ASSERT_EQ(lchown(program.c_str(), quendar_test::this_user_id(), quendar_test::this_group_id()),
              0);
  }
  const auto check = [&] {
    mount("BBS");
    for (const char* word : {"DS", "TOOL"}) {
      SCOPED_TRACE(word);
      std::optional<program_file> found = find_program(word);
      ASSERT_TRUE(found);
      EXPECT_EQ(found->kind, program_kind::host);
      EXPECT_EQ(run(*found, "echo ran\n"), "ran\n");
    }
  };
  EXPECT_EQ(quendar_test::run_as_ordinary_user(check), "");
}

TEST(program_kind, host_header_decides_then_the_extension) {
  struct kind_case {
    const char* name;
    std::string_view first_bytes;
    program_kind kind;
  };
  const kind_case cases[] = {
      {"DS.COM",
       "\x7f"
       "ELF",
       program_kind::host},
      {"DS.COM", "#!/b", program_kind::host},
      {"DS.BAT", "#!/b", program_kind::host},
      {"DS.EXE", "#!/b", program_kind::host},
      {"DS.COM", "\xB4\x09\xBA\x09", program_kind::dos},
      {"ds.com", "\xB4\x09", program_kind::dos},
      {"DS.COM", "", program_kind::dos},  // empty: DOSBox decides
      {"DS.COM", "#", program_kind::dos},
      {"DS.BAT", "echo", program_kind::dos},
      {"DS.EXE", "MZ\x90\x00", program_kind::dos},
      {"Ds.Exe", "ZM\x90\x00", program_kind::dos},
      {"DS.EXE", "JUNK", program_kind::not_a_program},
      {"DS.EXE", "M", program_kind::not_a_program},
      {"DS.EXE", "", program_kind::not_a_program},
      {"DS.TXT", "echo", program_kind::not_a_program},
  };
  for (const kind_case& c : cases) {
    EXPECT_EQ(classify_program(c.name, c.first_bytes), c.kind)
        << c.name << " " << testing::PrintToString(std::string(c.first_bytes));
  }
}

TEST_F(process_test, found_programs_know_their_kind_and_where_they_were_found) {
  std::ofstream(root / "BBS" / "ds.com", std::ios::binary) << "\xB4\x09\xBA\x09\x01\xCD\x21";
  std::ofstream(tools / "Tool.Exe", std::ios::binary) << "MZ\x90";
  write_script(tools / "SCRIPT.BAT", "echo host");
  std::ofstream(tools / "JUNK.EXE", std::ios::binary) << "JUNK";
  mount("BBS");
  struct found_case {
    const char* word;
    const char* host_name;
    bool on_drive;
    program_kind kind;
  };
  const found_case cases[] = {
      {"DS", "ds.com", true, program_kind::dos},
      {"TOOL", "Tool.Exe", false, program_kind::dos},
      {"SCRIPT", "SCRIPT.BAT", false, program_kind::host},
      {"JUNK", "JUNK.EXE", false, program_kind::not_a_program},
  };
  for (const found_case& c : cases) {
    std::optional<program_file> found = find_program(c.word);
    ASSERT_TRUE(found) << c.word;
    EXPECT_EQ(found->host_name, c.host_name);
    EXPECT_EQ(found->on_drive, c.on_drive) << c.word;
    EXPECT_EQ(found->kind, c.kind) << c.word;
  }
}

// A plain open of a FIFO named DS.COM waited for a writer for ever. A FIFO,
// socket or device named like a program, on the drive or on PATH, is no
// program, found at once; the search does not go on past it.
TEST_F(process_test, special_file_named_like_a_program_is_no_program) {
  // Later on PATH, programs of the same word that must not be reached.
  const fs::path later = base / "later";
  fs::create_directories(later);
  for (const char* name : {"DS.COM", "DS.EXE", "DS.BAT"})
    write_script(later / name, "echo should not run");
  set_search_path(tools.string() + ":" + later.string());
  for (const quendar_test::special_file_case& special : quendar_test::special_file_cases()) {
    for (const char* name : {"DS.COM", "DS.EXE", "DS.BAT", "ds.com"}) {
      for (const fs::path& where : {root / "BBS", tools}) {
        SCOPED_TRACE(std::string(special.what) + " " + (where / name).string());
        const fs::path path = where / name;
        if (!quendar_test::make_special_file(path, special.kind)) {
          ASSERT_EQ(special.kind, quendar_test::special_kind::device);
          ASSERT_FALSE(quendar_test::runs_as_root()) << "root may make a device";
          continue;
        }
        mount("BBS");
        const std::string word = fs::path(name).stem().string();
        std::optional<program_file> found = find_program(word);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->kind, program_kind::not_a_program);
        EXPECT_EQ(found->host_name, name);
        EXPECT_EQ(found->host_path,
                  (where == tools ? tools.string() : drive + "/BBS") + "/" + name);
        EXPECT_EQ(found->on_drive, where != tools);
        EXPECT_FALSE(found->file.is_open());
        fs::remove(path);
      }
    }
  }
}

// A PATH folder whose real path lies inside the drive folder is searched
// through the drive: a link there that leads out of the drive ends the
// search with why (in the current directory it matches nothing). The
// drive's own programs and links inside it run. A folder beside the drive
// whose name only begins with the drive folder's is a plain host folder.
TEST_F(process_test, path_folder_inside_the_drive_is_searched_through_the_drive) {
  const fs::path outside = base / "outside";
  fs::create_directories(outside);
  write_script(outside / "escape.sh", "echo escaped");
  fs::create_directories(root / "TOOLS");
  fs::create_symlink(outside / "escape.sh", root / "TOOLS" / "OUT.COM");
  fs::create_symlink("../../outside/escape.sh", root / "TOOLS" / "UP.COM");
  write_script(root / "TOOLS" / "OWN.COM", "echo own");
  write_script(root / "SCRIPTS" / "real.sh", "echo linked inside");
  fs::create_symlink(fs::canonical(root) / "SCRIPTS" / "real.sh", root / "TOOLS" / "IN.COM");
  // Later on PATH: what UP finds once the drive's folder gave nothing.
  write_script(tools / "UP.COM", "echo later on PATH");
  const fs::path beside = base / "drive2";
  fs::create_directories(beside);
  fs::create_symlink(outside / "escape.sh", beside / "BESIDE.COM");
  fs::create_symlink(root, base / "drive-link");
  struct path_case {
    std::string path_folder;
    const char* word;
    std::optional<std::string> output;  // std::nullopt: nothing run
    std::string refused_link;           // the link that ended the search, if one did
  };
  const std::string inside = (root / "TOOLS").string();
  const std::string via_link = (base / "drive-link" / "TOOLS").string() + "/";
  const std::string real_tools = drive + "/TOOLS";
  const path_case cases[] = {
      {inside, "OUT", std::nullopt, real_tools + "/OUT.COM"},
      {inside, "UP", std::nullopt, real_tools + "/UP.COM"},
      {inside, "OWN", "own\n", ""},
      {inside, "IN", "linked inside\n", ""},
      {via_link, "OUT", std::nullopt, real_tools + "/OUT.COM"},
      {via_link, "OWN", "own\n", ""},
      {beside.string(), "BESIDE", "escaped\n", ""},
  };
  for (const path_case& c : cases) {
    SCOPED_TRACE(c.path_folder + " " + c.word);
    set_search_path(c.path_folder + ":" + tools.string());
    mount("BBS");
    std::optional<program_file> found = find_program(c.word);
    ASSERT_TRUE(found.has_value());
    if (!c.refused_link.empty()) {
      // The search ends at the link: nothing held, nothing later on PATH.
      EXPECT_EQ(found->host_path, c.refused_link);
      EXPECT_EQ(quendar_test::refusal_text(found->refusal),
                "the search for programs stops here: link not followed: it leads out of the "
                "drive");
      EXPECT_FALSE(found->file.is_open());
      continue;
    }
    EXPECT_EQ(quendar_test::refusal_text(found->refusal), std::nullopt);
    EXPECT_EQ(found->kind, program_kind::host);
    EXPECT_EQ(run(*found), *c.output);
  }
}

// A PATH folder on the drive may lie beneath a followed folder through a
// link; a link there that the drive does not follow is named where it is,
// beneath that folder as the user named it, not below the drive folder.
TEST_F(process_test, a_link_refused_beneath_a_followed_folder_is_named_where_it_is) {
  const fs::path outside = base / "outside", cdrom = base / "cdrom";
  fs::create_directories(outside);
  fs::create_directories(cdrom / "bin");
  write_script(outside / "escape.sh", "echo escaped");
  write_script(cdrom / "bin" / "OWN.COM", "echo own");
  fs::create_symlink(outside / "escape.sh", cdrom / "bin" / "OUT.COM");
  fs::create_symlink(cdrom, root / "CDROM");
  struct unfollow_at_end {
    ~unfollow_at_end() { set_followed_folders({}); }
  } unfollow;
  ASSERT_EQ(quendar_test::refusal_text(set_followed_folders({{"--follow", cdrom.string()}})),
            std::nullopt);
  set_search_path(drive + "/CDROM/bin:" + tools.string());
  mount("BBS");
  std::optional<program_file> own = find_program("OWN");
  ASSERT_TRUE(own.has_value());
  EXPECT_EQ(quendar_test::refusal_text(own->refusal), std::nullopt);
  EXPECT_EQ(run(*own), "own\n");
  std::optional<program_file> out = find_program("OUT");
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->host_path, cdrom.string() + "/bin/OUT.COM");
  EXPECT_EQ(quendar_test::refusal_text(out->refusal),
            "the search for programs stops here: link not followed: it leads out of the drive");
  EXPECT_FALSE(out->file.is_open());
}

// DOSBox is looked for as any program on PATH is: by its exact name, a
// regular file with an execute bit, and through the drive in a PATH folder
// inside it, so that a link there out of the drive leads nowhere.
TEST_F(process_test, host_programs_are_found_by_name_and_confined_on_the_drive) {
  write_script(tools / "dosbox", "exit 0");
  std::ofstream(tools / "plain") << "not executable";
  fs::create_directories(tools / "folder");
  fs::permissions(tools / "folder", fs::perms(0755));
  fs::create_symlink(tools / "dosbox", base / "link");
  fs::create_directories(root / "BIN");
  write_script(base / "evil", "exit 0");
  fs::create_symlink(base / "evil", root / "BIN" / "evil");
  write_script(root / "SCRIPTS" / "inside", "exit 0");
  fs::create_symlink("../SCRIPTS/inside", root / "BIN" / "inside");
  mount("BBS");
  set_search_path(drive + "/BIN:" + tools.string() + ":/usr/bin:/bin");
  struct lookup_case {
    std::string name;
    std::optional<std::string> host_path;
    bool refused = false;  // the search ended at the link host_path names
  };
  const lookup_case cases[] = {
      {"dosbox", tools.string() + "/dosbox"},
      {(base / "link").string(), (base / "link").string()},  // a path outside: the setting's own
      {"sh", "/usr/bin/sh"},
      {"inside", drive + "/BIN/inside"},  // a link that stays on the drive
      // A link out of the drive on a PATH folder inside it.
      {"evil", drive + "/BIN/evil", true},
      {drive + "/BIN/evil", drive + "/BIN/evil", true},
      {"DOSBOX", std::nullopt},
      {"plain", std::nullopt},
      {"folder", std::nullopt},
      {"nosuch", std::nullopt},
      {(tools / "plain").string(), std::nullopt},
      {"./dosbox", std::nullopt},
      {"", std::nullopt},
  };
  for (const lookup_case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<program_file> found = find_host_program(c.name);
    ASSERT_EQ(found.has_value(), c.host_path.has_value());
    if (!found) continue;
    EXPECT_EQ(found->host_path, *c.host_path);
    EXPECT_EQ(found->refusal.has_value(), c.refused)
        << quendar_test::refusal_text(found->refusal).value_or("");
    if (c.refused) continue;
    EXPECT_TRUE(names_open_file(found->host_path, found->file.get()));
  }
}

// A run of root's starts a program only from a folder, and a file, that
// root or the board's owner owns and that group and others may not write
// (a sticky folder no better); in \BBS, on PATH and as DOSBox alike.
TEST_F(process_test, a_run_of_root_s_starts_nothing_others_may_change) {
  if (!quendar_test::runs_as_root()) GTEST_SKIP() << "a run of root's needs root";
  constexpr unsigned nobody = quendar_test::nobody_id, board_owner = 4242;
  struct loose_case {
    unsigned folder_mode, folder_owner, file_mode, file_owner;
    std::string why;  // after the folder's or file's name; "" when it starts
  };
  const loose_case cases[] = {
      {0755, 0, 0755, 0, ""},
      {0700, 0, 0500, 0, ""},
      {0755, board_owner, 0755, board_owner, ""},
      {0755, 0, 0755, board_owner, ""},
      {0777, 0, 0755, 0, "folder: may be written by anyone (mode 0777)"},
      {01777, 0, 0755, 0, "folder: may be written by anyone (mode 1777)"},
      {0775, 0, 0755, 0, "folder: may be written by its group (mode 0775)"},
      {01770, board_owner, 0755, 0, "folder: may be written by its group (mode 1770)"},
      {0755, nobody, 0755, 0,
       "folder: is owned by nobody (uid 65534), not by root or uid 4242, the board's owner"},
      {0755, 0, 0757, 0, "file: may be written by anyone (mode 0757)"},
      {0755, 0, 0775, 0, "file: may be written by its group (mode 0775)"},
      {0755, 0, 0755, nobody,
       "file: is owned by nobody (uid 65534), not by root or uid 4242, the board's owner"},
  };
  set_trusted_program_owner(board_owner);
  const fs::path searched[] = {root / "BBS", tools};
  for (const loose_case& c : cases) {
    for (const fs::path& where : searched) {
      SCOPED_TRACE(where.string() + " " + std::to_string(c.folder_mode) + " " +
                   std::to_string(c.file_mode));
      const fs::path program = where / "DS.COM", dosbox = where / "dosbox";
      write_script(program, "echo ran");
      write_script(dosbox, "exit 0");
      for (const fs::path& file : {program, dosbox}) {
        fs::permissions(file, fs::perms(c.file_mode));
        quendar_test::set_host_owner(file, c.file_owner, c.file_owner);
      }
      fs::permissions(where, fs::perms(c.folder_mode));
      quendar_test::set_host_owner(where, c.folder_owner, c.folder_owner);
      mount("BBS");
      const std::string folder_path = where == tools ? tools.string() : drive + "/BBS";
      const std::string on_root = ", and the run is root's";
      const std::optional<std::string> why =
          c.why.empty() ? std::optional<std::string>()
          : c.why.starts_with("folder: ")
              ? "not started: its folder " + folder_path + " " + c.why.substr(8) + on_root
              : "not started: it " + c.why.substr(6) + on_root;
      std::optional<program_file> found = find_program("DS");
      ASSERT_TRUE(found.has_value());
      EXPECT_EQ(found->host_path, folder_path + "/DS.COM");
      EXPECT_EQ(quendar_test::refusal_text(found->refusal), why);
      std::optional<program_file> host = find_host_program(dosbox.string());
      ASSERT_TRUE(host.has_value());
      EXPECT_EQ(quendar_test::refusal_text(host->refusal), why);
      if (where == tools) {
        host = find_host_program("dosbox");
        ASSERT_TRUE(host.has_value());
        EXPECT_EQ(quendar_test::refusal_text(host->refusal), why);
      }
      fs::permissions(where, fs::perms(0755));
      fs::remove(program);
      fs::remove(dosbox);
    }
  }
  set_trusted_program_owner(0);
}

}  // namespace
}  // namespace dos
