// Running a call with standard output and standard error sent to files, as a
// caller that redirects them would, and reading back what each received.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "support/temporary_drive.h"

namespace quendar_test {

struct captured_streams {
  std::string output;
  std::string errors;  // "" with one_file: standard output holds it all
};

// Runs call with standard output in a file of its own and standard error in
// another one or, with one_file, in the same (as after 2>&1); both streams
// are given back afterwards.
inline captured_streams capture_standard_streams(const std::function<void()>& call,
                                                 bool one_file = false) {
  temporary_folder folder{"captured_streams_"};
  const std::filesystem::path output_file = folder.path() / "stdout";
  const std::filesystem::path error_file = folder.path() / "stderr";
  auto send_to = [](const std::filesystem::path& file, int stream) {
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    dup2(fd, stream);
    close(fd);
  };
  auto read_back = [](const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  fflush(stdout);
  fflush(stderr);
  const int kept_output = dup(STDOUT_FILENO);
  const int kept_error = dup(STDERR_FILENO);
  send_to(output_file, STDOUT_FILENO);
  if (one_file) {
    dup2(STDOUT_FILENO, STDERR_FILENO);
  } else {
    send_to(error_file, STDERR_FILENO);
  }
  call();
  dup2(kept_output, STDOUT_FILENO);
  dup2(kept_error, STDERR_FILENO);
  close(kept_output);
  close(kept_error);
  return {read_back(output_file), one_file ? "" : read_back(error_file)};
}

}  // namespace quendar_test
