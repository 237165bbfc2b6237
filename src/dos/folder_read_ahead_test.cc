#include "dos/folder_read_ahead.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace dos {
namespace {

using namespace std::chrono_literals;

constexpr long long read_time_ns = 1'000'000'000'000'000'000;  // when the fake reads happen
constexpr long long stamp_resolution_ns = 20'000'000;

// A folder's status as the fake host gives it: changed well before the read.
host::posix::file_status status_of_folder(unsigned long long inode) {
  host::posix::file_status status;
  status.kind = host::posix::file_kind::folder;
  status.device = 7;
  status.inode = inode;
  status.size = 4096;
  status.mtime_ns = read_time_ns - 10'000'000'000;
  status.ctime_ns = status.mtime_ns;
  return status;
}

std::vector<upcoming_folder> make_order(std::size_t count) {
  std::vector<upcoming_folder> order;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string name = "A" + std::to_string(100 + i);
    order.push_back({name, name});
  }
  return order;
}

// A reader over no file system: folder i has inode 100 + i and one entry
// named after it. It notes which folders it began and can be held at a gate.
class fake_host {
 public:
  folder_reader reader() {
    return [this](const upcoming_folder& folder, const std::atomic<bool>& stop) {
      return read(folder, stop);
    };
  }
  void close_gate() {
    const std::scoped_lock held(lock_);
    gate_open_ = false;
  }
  void open_gate() {
    {
      const std::scoped_lock held(lock_);
      gate_open_ = true;
    }
    changed_.notify_all();
  }
  // Waits until `name` was begun (false after 5 s).
  bool wait_until_begun(const std::string& name) {
    std::unique_lock held(lock_);
    return changed_.wait_for(held, 5s, [&] { return begun_.contains(name); });
  }
  // Every folder read was changed half a clock tick before.
  void change_just_before_reads() { changed_just_before_ = true; }
  std::map<std::string, int> begun() {
    const std::scoped_lock held(lock_);
    return begun_;
  }

 private:
  host::result<read_folder> read(const upcoming_folder& folder, const std::atomic<bool>& stop) {
    std::unique_lock held(lock_);
    ++begun_[folder.host_name];
    changed_.notify_all();
    // A long read gives up once told to stop.
    while (!gate_open_) {
      if (stop) return host::host_error{ECANCELED};
      changed_.wait_for(held, 1ms);
    }
    read_folder table;
    table.began_ns = read_time_ns;
    table.stamp_resolution_ns = stamp_resolution_ns;
    table.folder = status_of_folder(std::stoull(folder.host_name.substr(1)));
    if (changed_just_before_) table.folder.ctime_ns = read_time_ns - stamp_resolution_ns / 2;
    table.names.entries.push_back({folder.host_name + ".TXT", folder.dos_name + ".TXT"});
    return table;
  }

  std::mutex lock_;
  std::condition_variable changed_;
  bool gate_open_ = true;
  bool changed_just_before_ = false;
  std::map<std::string, int> begun_;
};

class folder_read_ahead_test : public testing::Test {
 protected:
  void TearDown() override {
    stop_read_ahead();
    EXPECT_FALSE(is_reading_ahead());
  }
  fake_host host_;
};

// A table is used only for the very folder, unchanged since it was read, and
// changed long enough before the read that its stamps would show a change.
TEST_F(folder_read_ahead_test, a_table_is_taken_once_and_only_for_the_folder_as_it_was_read) {
  struct case_t {
    const char* what;
    void (*change)(host::posix::file_status& now);
    bool taken;
  };
  const case_t cases[] = {
      {"unchanged", [](host::posix::file_status&) {}, true},
      {"a name added", [](host::posix::file_status& now) { now.mtime_ns += 1; }, false},
      {"a name's rights", [](host::posix::file_status& now) { now.ctime_ns += 1; }, false},
      {"grown", [](host::posix::file_status& now) { now.size += 4096; }, false},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.what);
    fake_host host;
    start_read_ahead(make_order(3), 2, 3, host.reader());
    note_folder_entered("A100");
    ASSERT_TRUE(host.wait_until_begun("A100"));
    host::posix::file_status now = status_of_folder(100);
    c.change(now);
    const std::optional<folder_names> taken = take_read_ahead(now);
    ASSERT_EQ(taken.has_value(), c.taken);
    if (taken) {
      ASSERT_EQ(taken->entries.size(), 1u);
      EXPECT_EQ(taken->entries[0].host_name, "A100.TXT");
    }
    EXPECT_FALSE(take_read_ahead(status_of_folder(100))) << "handed over twice";
    stop_read_ahead();
  }
}

// A look at another folder while the run is in an area (the names of the
// folder above, say) takes nothing, and leaves the area's table to it.
TEST_F(folder_read_ahead_test, a_look_at_another_folder_leaves_the_areas_table) {
  start_read_ahead(make_order(2), 1, 2, host_.reader());
  note_folder_entered("A100");
  ASSERT_TRUE(host_.wait_until_begun("A100"));
  for (const unsigned long long other : {101ull, 7ull})
    EXPECT_FALSE(take_read_ahead(status_of_folder(other))) << other;
  host::posix::file_status other_device = status_of_folder(100);
  ++other_device.device;
  EXPECT_FALSE(take_read_ahead(other_device));
  EXPECT_TRUE(take_read_ahead(status_of_folder(100)));
}

// A folder changed within a tick of the host's clock before its read may
// change again with the same stamps: its table is not trusted.
TEST_F(folder_read_ahead_test, a_folder_changed_just_before_its_read_is_read_again) {
  host_.change_just_before_reads();
  start_read_ahead(make_order(1), 1, 1, host_.reader());
  note_folder_entered("A100");
  ASSERT_TRUE(host_.wait_until_begun("A100"));
  host::posix::file_status now = status_of_folder(100);
  now.ctime_ns = read_time_ns - stamp_resolution_ns / 2;
  EXPECT_FALSE(take_read_ahead(now));
}

// Only the change time tells when a folder changed: a modification time set
// into the future (a tree unpacked from elsewhere) does not void a table,
// and neither does a file system whose clock runs a year ahead of ours.
TEST_F(folder_read_ahead_test, a_folder_dated_ahead_or_on_a_clock_ahead_is_judged_by_its_stamps) {
  constexpr long long a_year_ns = 365LL * 24 * 3600 * 1'000'000'000;
  struct case_t {
    const char* what;
    long long mtime_offset_ns;
    long long ctime_offset_ns;
  };
  for (const case_t c : {case_t{"dated a year ahead", a_year_ns, 0},
                         case_t{"the server's clock a year ahead", a_year_ns, a_year_ns}}) {
    SCOPED_TRACE(c.what);
    std::atomic<bool> begun = false;
    start_read_ahead(
        make_order(1), 1, 1,
        [&](const upcoming_folder&, const std::atomic<bool>&) -> host::result<read_folder> {
          begun = true;
          read_folder table;
          table.began_ns = read_time_ns;
          table.stamp_resolution_ns = stamp_resolution_ns;
          table.folder = status_of_folder(100);
          table.folder.mtime_ns += c.mtime_offset_ns;
          table.folder.ctime_ns += c.ctime_offset_ns;
          return table;
        });
    note_folder_entered("A100");
    host::posix::file_status now = status_of_folder(100);
    now.mtime_ns += c.mtime_offset_ns;
    now.ctime_ns += c.ctime_offset_ns;
    // Waited for when begun; not begun, the run would read it itself.
    for (int i = 0; i < 5000 && !begun; ++i)
      std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(take_read_ahead(now));
    stop_read_ahead();
  }
}

// The run that comes to a folder no thread has begun reads it itself, and
// then no thread reads it too.
TEST_F(folder_read_ahead_test, a_folder_not_begun_is_left_to_the_run_alone) {
  host_.close_gate();
  start_read_ahead(make_order(4), 1, 2, host_.reader());
  ASSERT_TRUE(host_.wait_until_begun("A100"));  // the one thread is held there
  note_folder_entered("A101");
  EXPECT_FALSE(take_read_ahead(status_of_folder(101)));
  host_.open_gate();
  // The window is A101 and A102; the thread goes on with A102.
  ASSERT_TRUE(host_.wait_until_begun("A102"));
  EXPECT_FALSE(host_.begun().contains("A101"));
  note_folder_entered("A102");
  EXPECT_TRUE(take_read_ahead(status_of_folder(102)));
}

// No more folders are read than the window holds past the one entered, so
// memory stays flat however many areas there are.
TEST_F(folder_read_ahead_test, reads_no_further_than_the_window) {
  start_read_ahead(make_order(50), 4, 3, host_.reader());
  note_folder_entered("A110");
  ASSERT_TRUE(host_.wait_until_begun("A112"));
  std::this_thread::sleep_for(50ms);
  std::size_t past_the_note = 0;
  for (const auto& [name, times] : host_.begun()) {
    EXPECT_EQ(times, 1) << name;
    // Before the note, the window was the first three.
    EXPECT_TRUE(name <= "A102" || (name >= "A110" && name <= "A112")) << name;
    if (name >= "A110") ++past_the_note;
  }
  EXPECT_EQ(past_the_note, 3u);
  // Away from the folder the window stays; the next area moves it on by one.
  note_folder_entered(std::nullopt);
  EXPECT_FALSE(take_read_ahead(status_of_folder(110)));
  note_folder_entered("A111");
  ASSERT_TRUE(host_.wait_until_begun("A113"));
  EXPECT_TRUE(take_read_ahead(status_of_folder(111)));
}

// Folders that read in no time (a few entries in memory) cost the run less
// to read itself than to take over: after the first reads the threads stop,
// while folders that take their time are read on.
TEST_F(folder_read_ahead_test, reads_that_do_not_pay_stop_after_the_first_few) {
  struct case_t {
    std::chrono::microseconds read_time;
    bool reads_on;
  };
  for (const case_t c : {case_t{0us, false}, case_t{200us, true}}) {
    SCOPED_TRACE(c.read_time.count());
    std::atomic<int> reads = 0;
    start_read_ahead(
        make_order(100), 2, 100,
        [&](const upcoming_folder&, const std::atomic<bool>&) -> host::result<read_folder> {
          std::this_thread::sleep_for(c.read_time);
          ++reads;
          return host::host_error{ENOENT};
        });
    const int awaited = c.reads_on ? 100 : 32;
    for (int i = 0; i < 5000 && reads < awaited; ++i)
      std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(50ms);
    if (c.reads_on) {
      EXPECT_EQ(reads, 100);
    } else {
      EXPECT_LE(reads, 33) << "32 judged, and one the other thread had begun";
    }
    stop_read_ahead();
  }
}

// A stop ends a read under way at once and leaves no thread.
TEST_F(folder_read_ahead_test, a_stop_ends_a_read_under_way) {
  host_.close_gate();
  start_read_ahead(make_order(4), 2, 4, host_.reader());
  ASSERT_TRUE(host_.wait_until_begun("A100"));
  ASSERT_TRUE(host_.wait_until_begun("A101"));
  stop_read_ahead();
  EXPECT_FALSE(is_reading_ahead());
  note_folder_entered("A100");
  EXPECT_FALSE(take_read_ahead(status_of_folder(100)));
}

}  // namespace
}  // namespace dos
