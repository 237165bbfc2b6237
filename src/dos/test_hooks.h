// Hooks of the DOS layer for its own tests only; the program never calls them.
#pragma once

#include <cstddef>

namespace dos {

// How many folders this process has read for their names.
unsigned long long count_folder_reads();

// How many folders' names are kept now (a small bound, whatever the number
// of folders visited).
std::size_t count_cached_folders();

// How many folders the read-ahead's threads have read, in this process.
unsigned long long count_folders_read_ahead();

}  // namespace dos
