#include "dos/read_ahead_hooks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "dos/dir_listing.h"
#include "dos/dos_path_resolution.h"
#include "dos/drive.h"
#include "dos/file_services.h"
#include "dos/folder_read_ahead.h"
#include "dos/test_hooks.h"
#include "support/drive_fixture.h"
#include "support/host_files.h"
#include "support/refusal_text.h"

namespace dos {
namespace {

using quendar_test::drive_test;
namespace fs = std::filesystem;

// A listing's entries as comparable text, in the listing's order.
std::vector<std::string> describe_entries(std::vector<dos_entry> entries) {
  sort_as_listed(entries);
  std::vector<std::string> described;
  described.reserve(entries.size());
  for (const dos_entry& entry : entries) {
    described.push_back(entry.dos_name + " " + entry.host_name + " " +
                        (entry.is_directory ? "<DIR>" : std::to_string(entry.size)) + " " +
                        std::to_string(entry.mtime));
  }
  return described;
}

// Waits until the read-ahead has read `count` folders (false after 5 s).
bool wait_for_folders_read_ahead(unsigned long long count) {
  for (int i = 0; i < 5000 && count_folders_read_ahead() < count; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return count_folders_read_ahead() >= count;
}

// Listings from folders read ahead are the ones the drive's own reads give,
// and a folder that changed after it was read ahead is read again.
TEST_F(drive_test, folders_read_ahead_list_as_the_run_reads_them_unless_changed_since) {
  // Host names and the DOS names a CD takes.
  const std::map<std::string, std::string> areas = {
      {"ALPHA", "ALPHA"}, {"Beta long name", "BETALO~1"}, {"GAMMA", "GAMMA"}, {"delta", "DELTA"}};
  for (const auto& [area, dos_name] : areas) {
    make_folder("BBS/" + area);
    make_file("BBS/" + area + "/Long file name.txt", area);
    make_file("BBS/" + area + "/LONGFI~1.TXT", "two");
    make_folder("BBS/" + area + "/SUB");
  }
  make_link("BBS/GAMMA/ALPHA.LNK", "../ALPHA");
  make_file("BBS/NOTES.TXT");
  // Changed well before the reads, as a board's areas are between runs.
  const long long an_hour_ago = std::time(nullptr) - 3600;
  for (const auto& [area, dos_name] : areas)
    quendar_test::set_modification_time(host("BBS/" + area), an_hour_ago);
  // Nor changed within the stamps' resolution of a read ahead, as the
  // fixture was (its ctime is now).
  auto drive_folder = host::posix::open_at(host::posix::at_working_directory, root_,
                                           host::posix::open_path | host::posix::open_folder);
  ASSERT_TRUE(drive_folder);
  std::this_thread::sleep_for(
      std::chrono::nanoseconds(host::posix::stamp_resolution_ns(drive_folder->get()) + 10'000'000));
  mount();
  std::map<std::string, std::vector<std::string>> read_by_the_run;
  for (const auto& [area, dos_name] : areas) {
    ASSERT_TRUE(change_directory("\\BBS\\" + dos_name));
    read_by_the_run[area] = describe_entries(list_folder("").value());
  }
  ASSERT_TRUE(change_directory("\\"));
  forget_drive_folder_names();

  const unsigned long long read_before = count_folders_read_ahead();
  read_subfolders_ahead("\\BBS", 3);
  // Every area read ahead before the run comes to it (the window holds them all).
  ASSERT_TRUE(wait_for_folders_read_ahead(read_before + areas.size()));
  make_file("BBS/GAMMA/NEW.TXT", "new");
  fs::rename(host("BBS/delta"), host("delta.old"));
  make_folder("BBS/delta");
  make_file("BBS/delta/OTHER.TXT");
  for (const auto& [area, dos_name] : areas) {
    SCOPED_TRACE(area);
    ASSERT_TRUE(change_directory("\\BBS\\" + dos_name));
    const std::vector<std::string> listed = describe_entries(list_folder("").value());
    if (area == "GAMMA" || area == "delta") {
      EXPECT_NE(listed, read_by_the_run[area]);
      forget_drive_folder_names();
      read_subfolders_ahead("\\BBS", 0);
      EXPECT_EQ(listed, describe_entries(list_folder("").value())) << "as read now";
      read_subfolders_ahead("\\BBS", 3);
    } else {
      EXPECT_EQ(listed, read_by_the_run[area]);
    }
  }
  stop_reading_ahead();
}

// The program's input reads the folders beside it ahead, on the threads
// QUENDAR_THREADS chose, until it is closed; no other open does, nor one
// with no threads beyond the run's own or too few folders beside it.
TEST_F(drive_test, the_program_s_input_reads_the_folders_beside_it_ahead_until_closed) {
  for (int i = 0; i < 12; ++i)
    make_folder("BBS/AREA" + std::to_string(i));
  make_file("BBS/DIR", "listing");
  make_file("DIR", "root listing");
  mount();
  struct input_case {
    std::string_view threads;  // QUENDAR_THREADS
    std::string_view current;  // the current directory at the open
    std::string_view name;     // the file opened
    bool as_input;             // open_file_for_input, else open_file_for_reading
    bool reads_ahead;
  };
  const input_case cases[] = {
      {"4", "\\BBS", "DIR.", true, true},
      {"4", "\\", "\\BBS\\DIR", true, true},
      {"4", "\\BBS\\AREA1", "C:\\BBS\\DIR", true, true},
      {"4", "\\BBS", "..\\DIR", true, false},  // \ holds one folder
      {"4", "\\", "DIR.", true, false},
      {"4", "\\BBS", "DIR.", false, false},
      {"1", "\\BBS", "DIR.", true, false},
  };
  for (const input_case& c : cases) {
    SCOPED_TRACE(std::string(c.threads) + " " + std::string(c.current) + " " + std::string(c.name));
    EXPECT_EQ(quendar_test::refusal_text(set_read_ahead_threads(c.threads)), std::nullopt);
    ASSERT_TRUE(change_directory(c.current));
    const host::result<int> fd =
        c.as_input ? open_file_for_input(c.name) : open_file_for_reading(c.name);
    ASSERT_TRUE(fd);
    EXPECT_EQ(is_reading_ahead(), c.reads_ahead);
    close_file(*fd);
    EXPECT_FALSE(is_reading_ahead());
  }
  EXPECT_EQ(quendar_test::refusal_text(set_read_ahead_threads("many")),
            "QUENDAR_THREADS=many is not a number of threads from 1 to 64: " +
                std::to_string(
                    std::clamp(host::posix::count_usable_processors(), 1u, automatic_thread_cap)) +
                " used");
  EXPECT_EQ(quendar_test::refusal_text(set_read_ahead_threads("1")), std::nullopt);
}

// The pass's threads: a whole number from 1 to 64 as typed, else the usable
// processors up to the cap, with a word for a value not understood.
TEST(pass_threads, are_as_typed_or_chosen_from_the_processors) {
  struct case_t {
    std::string typed;
    unsigned processors;
    unsigned count;
    std::optional<std::string> problem;
  };
  const std::string from = " is not a number of threads from 1 to 64: ";
  const case_t cases[] = {
      {"", 15, automatic_thread_cap, std::nullopt},
      {"", 3, 3, std::nullopt},
      {"", 1, 1, std::nullopt},
      {"", 0, 1, std::nullopt},
      {"1", 15, 1, std::nullopt},
      {"64", 2, 64, std::nullopt},
      {"0", 4, 4, "QUENDAR_THREADS=0" + from + "4 used"},
      {"65", 15, 6, "QUENDAR_THREADS=65" + from + "6 used"},
      {" 4", 2, 2, "QUENDAR_THREADS= 4" + from + "2 used"},
      {"-1", 2, 2, "QUENDAR_THREADS=-1" + from + "2 used"},
      {"four\x1b", 2, 2, "QUENDAR_THREADS=four\\x1b" + from + "2 used"},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.typed);
    const thread_choice chosen = choose_pass_threads(c.typed, c.processors);
    EXPECT_EQ(chosen.count, c.count);
    EXPECT_EQ(quendar_test::refusal_text(chosen.problem), c.problem);
  }
}

}  // namespace
}  // namespace dos
