// The main run: the program's whole run, from the start screen to the exit.
#pragma once

#include <span>

namespace app {

// Runs the program inside the run frame and returns its exit status; the
// frame reads the arguments (the program's name not included).
int main_run(std::span<const char* const> arguments);

}  // namespace app
