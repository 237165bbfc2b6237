// Where the drive starts and stops the read-ahead of folders
// (folder_read_ahead.h): the subfolders of a folder, the folders beside the
// program's input, and how many threads read them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/result.h"

namespace dos {

// Reads the folders in the folder dos_path names ahead of the run, on
// `threads` threads, at most one for every four entries there (none for
// fewer than 1, or when dos_path names no folder that can be read): while
// the run works in one of them, the next ones in their listing's order are
// read (folder_read_ahead.h), and a listing made in a folder that is still
// as it was read uses what was read. Listings, lookups and failures stay
// those of the run's own reads. A read-ahead already running stops first.
void read_subfolders_ahead(std::string_view dos_path, unsigned threads);

// The most threads QUENDAR_THREADS may ask for, and the most an automatic
// choice takes: measured (bench/threads.sh), 4 to 6 read fastest on a disk,
// warm or cold, and more only compete.
inline constexpr unsigned most_threads = 64;
inline constexpr unsigned automatic_thread_cap = 6;

// How many threads read folders, the run's own included (1: the run
// alone, no folder read ahead), from QUENDAR_THREADS as typed: a whole
// number from 1 to most_threads; "" means automatic: the usable processors
// (`processors`), at most automatic_thread_cap. Any other value is
// automatic too, with problem saying so: "QUENDAR_THREADS=many is not a
// number of threads from 1 to 64: 8 used".
struct thread_choice {
  unsigned count = 1;
  std::optional<host::refusal> problem;
};
thread_choice choose_pass_threads(std::string_view typed, unsigned processors);

// How many threads read folders, the run's own included, from QUENDAR_THREADS
// as typed (choose_pass_threads over the usable processors); 1 until set.
// None, or the problem with the value, a line for standard error.
std::optional<host::refusal> set_read_ahead_threads(std::string_view typed);

// Reads the folders beside the file dos_name names (in the folder that holds
// it) ahead, on the threads set_read_ahead_threads chose beyond the run's
// own (read_subfolders_ahead).
void read_ahead_beside_file(std::string_view dos_name);

// Stops the read-ahead; once it returns, no thread of it is left. Also at
// forget_drive_folder_names, at a new mount, and when the file whose folder
// is read ahead is closed (file_services.h).
void stop_reading_ahead();

// For the drive's own files: tells the read-ahead which of its folders the
// current directory, just changed, is, if any.
void note_entered_for_read_ahead();

}  // namespace dos
