// The main run: the program's whole run, from the start screen to the exit.
#pragma once

namespace app {

// Runs the program inside the run frame and returns its exit status.
// Command-line arguments are not looked at.
int main_run();

}  // namespace app
