// A write the host refuses as a full disk would: a limit on the size of the
// files the process writes.
#pragma once

#include <signal.h>
#include <sys/resource.h>

#include <cerrno>
#include <functional>
#include <system_error>

namespace quendar_test {

// Runs call with no file growing past `bytes` (RLIMIT_FSIZE) and SIGXFSZ
// ignored, so a write past it fails with EFBIG instead of ending the process;
// both are put back afterwards. A failure to set them throws.
inline void run_with_file_size_limit(unsigned long long bytes, const std::function<void()>& call) {
  const auto fail = [](const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
  };
  rlimit found_limit{};
  if (getrlimit(RLIMIT_FSIZE, &found_limit) != 0) fail("getrlimit");
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction found_action {};
  if (sigaction(SIGXFSZ, &ignore, &found_action) != 0) fail("sigaction SIGXFSZ");
  const auto put_back = [&] {
    setrlimit(RLIMIT_FSIZE, &found_limit);
    sigaction(SIGXFSZ, &found_action, nullptr);
  };
  rlimit limit = found_limit;
  limit.rlim_cur = bytes;
  try {
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) fail("setrlimit RLIMIT_FSIZE");
    call();
  } catch (...) {
    put_back();
    throw;
  }
  put_back();
}

}  // namespace quendar_test
