// The id of a process that has ended, for what a killed run left behind.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quendar_test {

// Forks a child that ends at once and reaps it: its id is no process's until
// the host gives it out again, which takes a full turn of the id range.
inline long long an_ended_process_id() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  int status = 0;
  while (child > 0 && waitpid(child, &status, 0) < 0) {
  }
  return child;
}

}  // namespace quendar_test
