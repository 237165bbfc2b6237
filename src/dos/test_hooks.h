// Hooks of the DOS layer for its own tests only; the program never calls them.
#pragma once

#include <cstddef>

namespace dos {

// Makes every later confined open walk component by component instead of
// using openat2(2), as on kernels that lack it.
void force_component_walk(bool on);

// How many folders this process has read for their names.
unsigned long long count_folder_reads();

// How many folders' names are kept now (a small bound, whatever the number
// of folders visited).
std::size_t count_cached_folders();

}  // namespace dos
