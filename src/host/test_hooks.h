// Hooks of the host layer for tests only; the program never calls them.
#pragma once

namespace host {

// Makes every later confined open walk component by component instead of
// using openat2(2), as on kernels that lack it.
void force_component_walk(bool on);

}  // namespace host
