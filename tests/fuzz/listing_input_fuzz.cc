// The listing reader over any file: the lines it delivers through its
// 512-byte buffer are those the text-file rules give for the whole file at
// once, and reading ends where the data end.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "dos/drive.h"
#include "fuzz/fuzz_support.h"
#include "runtime/listing_input.h"

namespace {

using quendar_fuzz::check;

// The lines of `bytes` by the rules of read_line's contract, over the whole
// text at once: the data end at the first 1Ah; CR or CR LF ends a line; an
// LF not taken with a CR stays, and so does a CR right after it; NUL bytes
// are dropped and do not part an LF from its CR.
std::vector<std::string> expected_lines(std::string_view bytes) {
  const std::string_view data = bytes.substr(0, bytes.find('\x1A'));
  std::vector<std::string> lines;
  std::size_t i = 0;
  while (i < data.size()) {
    std::string line;
    bool after_line_feed = false;
    for (; i < data.size(); ++i) {
      const char byte = data[i];
      if (byte == '\0') continue;
      if (byte == '\r' && !after_line_feed) {
        i += i + 1 < data.size() && data[i + 1] == '\n' ? 2 : 1;
        break;
      }
      line += byte;
      after_line_feed = byte == '\n';
    }
    lines.push_back(line);
  }
  return lines;
}

// A drive of the process's own in the temporary folder ($TMPDIR), removed at
// a normal exit; libFuzzer's own ends skip that, so scripts/fuzz.sh gives each
// run a temporary folder of its own.
const std::filesystem::path& drive_folder() {
  static const std::filesystem::path folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "quendar_fuzz_XXXXXX").string();
    check(mkdtemp(pattern.data()) != nullptr, "no temporary folder");
    check(!dos::mount_drive({'C', pattern}, ""), "the drive does not mount");
    std::atexit([] { std::filesystem::remove_all(drive_folder()); });
    return std::filesystem::path(pattern);
  }();
  return folder;
}

}  // namespace

// NOLINTNEXTLINE(readability-identifier-naming): the name libFuzzer calls
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = quendar_fuzz::as_text(data, size);
  std::ofstream(drive_folder() / "DIR", std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));

  std::vector<std::string> lines;
  runtime::open_input("DIR.", 1);
  std::string line;
  while (!runtime::end_of_file(1)) {
    runtime::read_line(1, line);
    lines.push_back(line);
    check(lines.size() <= bytes.size(), "more lines than bytes");
  }
  check(runtime::end_of_file(1), "the end of the data did not stay");
  runtime::close_all_files();
  check(lines == expected_lines(bytes), "the lines differ from the text-file rules");
  return 0;
}
