#include "dos/folder_read_ahead.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "dos/test_hooks.h"
#include "dos/text.h"
#include "host/signals.h"

namespace dos {
namespace {

enum class slot_state { reading, read, taken_by_run };

struct slot {
  slot_state state = slot_state::reading;
  unsigned continues = 0;  // count_continues() when the read began
  std::optional<read_folder> table;
};

// Everything the threads and the run share, under `lock`.
struct read_ahead {
  std::mutex lock;
  std::condition_variable work_to_do;  // the threads wait for room in the window
  std::condition_variable slot_read;   // the run waits for the folder it is in
  std::atomic<bool> stop = false;
  std::vector<upcoming_folder> order;
  std::size_t window = 1;
  folder_reader reader;
  // The folder of order the run is in (order.size(): none); the window
  // starts there.
  std::size_t entered = 0;
  bool entered_known = true;  // before the first note, the window starts at 0
  std::size_t next = 0;       // the first folder no thread has begun
  // Who waits, so that a wake-up goes only where one is needed: each costs
  // the run a system call and a switch.
  unsigned idle_threads = 0;
  bool run_waits = false;
  // What the reads have cost so far, to tell whether reading ahead pays.
  std::chrono::steady_clock::duration read_time{};
  std::size_t reads = 0;
  std::map<std::size_t, slot> slots;
  std::vector<std::thread> threads;
};

std::atomic<unsigned long long> folders_read = 0;

read_ahead& state() {
  static read_ahead shared;
  return shared;
}

// The first reads tell whether reading ahead pays: a folder whose read takes
// less than read_that_pays (a few entries on a warm disk or in memory)
// costs the run less to read itself than to take over from a thread.
constexpr std::size_t reads_to_judge = 32;
constexpr std::chrono::microseconds read_that_pays{45};

bool has_room(const read_ahead& ahead) {
  return ahead.next < ahead.order.size() && ahead.next < ahead.entered + ahead.window;
}

void read_folders(read_ahead& ahead) {
  std::unique_lock held(ahead.lock);
  for (;;) {
    while (!ahead.stop && !has_room(ahead)) {
      ++ahead.idle_threads;
      ahead.work_to_do.wait(held);
      --ahead.idle_threads;
    }
    if (ahead.stop) return;
    const std::size_t index = ahead.next++;
    slot& begun = ahead.slots[index];
    begun.continues = host::count_continues();
    held.unlock();
    const auto began = std::chrono::steady_clock::now();
    auto table = ahead.reader(ahead.order[index], ahead.stop);
    const auto took = std::chrono::steady_clock::now() - began;
    ++folders_read;
    held.lock();
    ahead.read_time += took;
    ++ahead.reads;
    if (ahead.reads == reads_to_judge && ahead.read_time < reads_to_judge * read_that_pays) {
      // Folders read this fast cost the run less than handing them over:
      // it reads the rest itself.
      ahead.stop = true;
      ahead.work_to_do.notify_all();
    }
    // The run may have gone past it meanwhile and dropped its slot.
    if (auto found = ahead.slots.find(index); found != ahead.slots.end()) {
      found->second.state = slot_state::read;
      if (table) found->second.table = std::move(*table);
    }
    if (ahead.run_waits) ahead.slot_read.notify_one();
  }
}

// A change time this far past the read's own clock says that the file
// system's clock is not ours (a server's that runs ahead): the read cannot
// be judged racy by it, and the stamps alone decide.
constexpr long long clocks_apart_ns = 60'000'000'000;

bool is_still_as_read(const host::posix::file_status& now, const read_folder& table) {
  const host::posix::file_status& read = table.folder;
  // The change time, which only the host sets (a modification time may be
  // dated anywhere): every name added, removed or renamed moves it.
  const long long since_change = table.began_ns - read.ctime_ns;
  const bool racy = since_change <= table.stamp_resolution_ns && since_change > -clocks_apart_ns;
  return !racy && host::posix::is_same_file(now, read) && now.size == read.size &&
         now.mtime_ns == read.mtime_ns && now.ctime_ns == read.ctime_ns;
}

// What a read-ahead held, dropped once no thread of it is left.
void clear_read_ahead(read_ahead& ahead) {
  ahead.slots.clear();
  ahead.order.clear();
  ahead.reader = nullptr;
}

}  // namespace

void start_read_ahead(std::vector<upcoming_folder> order, unsigned threads, std::size_t window,
                      folder_reader reader) {
  stop_read_ahead();
  if (threads < 1 || order.empty()) return;
  read_ahead& ahead = state();
  ahead.stop = false;
  ahead.order = std::move(order);
  ahead.window = std::max<std::size_t>(window, 1);
  ahead.reader = std::move(reader);
  ahead.entered = 0;
  ahead.entered_known = true;
  ahead.next = 0;
  ahead.read_time = {};
  ahead.reads = 0;
  for (unsigned i = 0; i < threads; ++i) {
    auto started = host::start_thread_with_all_signals_blocked([&ahead] { read_folders(ahead); });
    // A thread the host will not start (a limit on threads or processes
    // reached) leaves the reads to those that run, and to the run itself
    // when none does: the listings are the same either way.
    if (!started) break;
    ahead.threads.push_back(std::move(*started));
  }
  if (ahead.threads.empty()) clear_read_ahead(ahead);
}

void stop_read_ahead() {
  read_ahead& ahead = state();
  if (ahead.threads.empty()) return;
  {
    const std::scoped_lock held(ahead.lock);
    ahead.stop = true;
  }
  ahead.work_to_do.notify_all();
  for (std::thread& thread : ahead.threads)
    thread.join();
  ahead.threads.clear();
  clear_read_ahead(ahead);
}

unsigned long long count_folders_read_ahead() {
  return folders_read;
}

bool is_reading_ahead() {
  return !state().threads.empty();
}

void note_folder_entered(std::optional<std::string_view> dos_name) {
  read_ahead& ahead = state();
  if (ahead.threads.empty()) return;
  std::size_t entered = ahead.order.size();
  if (dos_name) {
    const auto found = std::lower_bound(ahead.order.begin(), ahead.order.end(), *dos_name,
                                        [](const upcoming_folder& folder, std::string_view name) {
                                          return compare_dos_bytes(folder.dos_name, name) < 0;
                                        });
    if (found != ahead.order.end() && found->dos_name == *dos_name)
      entered = static_cast<std::size_t>(found - ahead.order.begin());
  }
  const std::scoped_lock held(ahead.lock);
  // Away from the folder: the window stays where it was.
  if (entered == ahead.order.size()) {
    ahead.entered_known = false;
    return;
  }
  const bool one_on = ahead.entered_known && entered == ahead.entered + 1;
  ahead.entered_known = true;
  ahead.entered = entered;
  ahead.slots.erase(ahead.slots.begin(), ahead.slots.lower_bound(entered));
  ahead.next = std::max(ahead.next, entered);
  // One idle thread is woken once a quarter of the window is free, not one
  // for every folder: a wake-up costs the run a system call and a switch.
  // The woken thread reads on while there is room, and another is woken a
  // quarter later when that one is still busy, so as many threads read as
  // the folders' cost asks for. A jump (the run went elsewhere) wakes all.
  if (ahead.idle_threads == 0) return;
  const std::size_t end = ahead.entered + ahead.window;
  const std::size_t room = end - std::min(ahead.next, end);
  if (!one_on) {
    ahead.work_to_do.notify_all();
  } else if (room >= std::max<std::size_t>(ahead.window / 4, 1)) {
    ahead.work_to_do.notify_one();
  }
}

std::optional<folder_names> take_read_ahead(const host::posix::file_status& folder) {
  read_ahead& ahead = state();
  if (ahead.threads.empty()) return std::nullopt;
  std::unique_lock held(ahead.lock);
  if (!ahead.entered_known || ahead.entered >= ahead.order.size()) return std::nullopt;
  const std::size_t index = ahead.entered;
  auto found = ahead.slots.find(index);
  if (found == ahead.slots.end()) {
    // Not begun: the run reads it itself, and no thread does it twice.
    if (ahead.next <= index) {
      ahead.slots[index].state = slot_state::taken_by_run;
      ahead.next = index + 1;
    }
    return std::nullopt;
  }
  ahead.run_waits = true;
  ahead.slot_read.wait(held, [&] { return found->second.state != slot_state::reading; });
  ahead.run_waits = false;
  slot& done = found->second;
  if (done.state != slot_state::read || !done.table.has_value()) return std::nullopt;
  read_folder& table = *done.table;
  // A look at another folder (the names of \BBS, dropped from the cache)
  // leaves the table to the area's own.
  if (!host::posix::is_same_file(table.folder, folder)) return std::nullopt;
  done.state = slot_state::taken_by_run;
  std::optional<folder_names> names;
  if (done.continues == host::count_continues() && is_still_as_read(folder, table))
    names = std::move(table.names);
  done.table.reset();
  return names;
}

}  // namespace dos
