#include "dos/read_ahead_hooks.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <utility>
#include <vector>

#include "dos/dos_names.h"
#include "dos/dos_path_syntax.h"
#include "dos/drive_links.h"
#include "dos/drive_state.h"
#include "dos/folder_name_cache.h"
#include "dos/folder_read_ahead.h"
#include "dos/folder_walk.h"
#include "dos/text.h"
#include "host/confined_open.h"
#include "host/host_path.h"
#include "host/number_text.h"
#include "host/shown_text.h"

namespace dos {
namespace {

// The steps of the folder whose subfolders are read ahead.
std::vector<folder_step>& read_ahead_folder() {
  static std::vector<folder_step> folder;
  return folder;
}

// One folder below base (host names below the drive's root) read for the
// read-ahead, on one of its threads: names, DOS names and every listed
// entry's status, as list_folder would read them there and then.
host::result<read_folder> read_folder_ahead(const std::string& base, const upcoming_folder& next,
                                            const std::atomic<bool>& stop) {
  const std::string folder_host_path = host::join_host_path(base, next.host_name);
  const long long began_ns = host::posix::realtime_ns();
  auto opened = host::open_confined(confined_drive(), folder_host_path, readable_folder);
  if (!opened) return opened.failure();
  auto folder = host::posix::status_of(opened->get());
  if (!folder) return folder.failure();
  auto names = read_names_of_open_folder(opened->get(), &stop);
  if (!names) return names.failure();
  names->statuses.reserve(names->entries.size());
  for (const name_entry& entry : names->entries) {
    if (stop) return host::host_error{ECANCELED};
    if (!entry.listed) {
      names->statuses.emplace_back();
      continue;
    }
    if (auto status = stat_followed(opened->get(), folder_host_path, entry.host_name)) {
      names->statuses.emplace_back(std::move(*status));
    } else {
      names->statuses.emplace_back();
    }
  }
  return read_folder{began_ns, host::posix::stamp_resolution_ns(opened->get()), *folder,
                     std::move(*names)};
}

unsigned read_ahead_threads = 1;

}  // namespace

void note_entered_for_read_ahead() {
  if (!is_reading_ahead()) return;
  const std::vector<folder_step>& current = mount().current;
  const std::vector<folder_step>& parent = read_ahead_folder();
  const bool in_one = current.size() == parent.size() + 1 &&
                      std::equal(parent.begin(), parent.end(), current.begin());
  note_folder_entered(in_one ? std::optional<std::string_view>(current.back().dos_name)
                             : std::nullopt);
}

void read_subfolders_ahead(std::string_view dos_path, unsigned threads) {
  stop_reading_ahead();
  if (threads < 1) return;
  auto folder = resolve_folder(dos_path);
  if (!folder) return;
  auto names = get_folder_names(folder->held());
  if (!names) return;
  std::vector<upcoming_folder> order;
  order.reserve((*names)->entries.size());
  for (const name_entry& entry : (*names)->entries) {
    if (entry.listed) order.push_back({entry.host_name, entry.dos_name});
  }
  // The listing's order, in which the run takes its folders.
  std::sort(order.begin(), order.end(), [](const upcoming_folder& a, const upcoming_folder& b) {
    return compare_dos_bytes(a.dos_name, b.dos_name) < 0;
  });
  read_ahead_folder() = folder->steps;
  // A thread for every four entries at most: on a board of an area or two
  // nothing is there to read ahead, and starting threads would cost the run.
  threads = static_cast<unsigned>(std::min<std::size_t>(threads, order.size() / 4));
  const std::size_t window = std::min<std::size_t>(4 * std::size_t{threads}, 64);
  start_read_ahead(std::move(order), threads, window,
                   [base = join_host_path(folder->steps)](const upcoming_folder& next,
                                                          const std::atomic<bool>& stop) {
                     return read_folder_ahead(base, next, stop);
                   });
}

thread_choice choose_pass_threads(std::string_view typed, unsigned processors) {
  const unsigned automatic = std::clamp(processors, 1u, automatic_thread_cap);
  if (typed.empty()) return {automatic, std::nullopt};
  unsigned count = 0;
  if (host::read_number(typed, count) && count >= 1 && count <= most_threads)
    return {count, std::nullopt};
  return {automatic,
          host::refusal{"QUENDAR_THREADS=" + host::show_host_text(typed) +
                        " is not a number of threads from 1 to " + std::to_string(most_threads) +
                        ": " + std::to_string(automatic) + " used"}};
}

std::optional<host::refusal> set_read_ahead_threads(std::string_view typed) {
  thread_choice chosen = choose_pass_threads(typed, host::posix::count_usable_processors());
  read_ahead_threads = chosen.count;
  return std::move(chosen.problem);
}

void read_ahead_beside_file(std::string_view dos_name) {
  // The folder the file's lookup found it in.
  read_subfolders_ahead(split_last_component(dos_name).folder,
                        read_ahead_threads - std::min(read_ahead_threads, 1u));
}

void stop_reading_ahead() {
  stop_read_ahead();
  read_ahead_folder().clear();
}

}  // namespace dos
