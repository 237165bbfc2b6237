#include "dos/folder_name_cache.h"

#include <gtest/gtest.h>

#include <optional>

namespace dos {
namespace {

constexpr long long ms_ns = 1'000'000;
constexpr long long one_year_ns = 365LL * 24 * 60 * 60 * 1000 * ms_ns;

// The same-tick rule alone, with clocks no real file system lets a test set:
// the kernel here may give every change after a status a stamp of its own.
TEST(folder_name_cache, a_read_is_trusted_only_once_the_file_systems_clock_passed_the_ctime) {
  constexpr long long now_ns = 1'800'000'000LL * 1000 * ms_ns;
  constexpr long long now_ms = 5'000'000;
  struct stamp_case {
    const char* what;
    long long ctime_ns;
    std::optional<long long> seen_ms;
    bool trusted;
  };
  for (const stamp_case& c : {
           stamp_case{"ctime a second behind the file system's clock", now_ns - 1000 * ms_ns,
                      std::nullopt, true},
           stamp_case{"ctime in the last tick", now_ns - 5 * ms_ns, std::nullopt, false},
           stamp_case{"ctime just now, seen just now", now_ns, now_ms, false},
           stamp_case{"ctime a year ahead, first seen", now_ns + one_year_ns, std::nullopt, false},
           // A second read in the same tick finds the same names, and a change
           // made after it in that tick would still not show.
           stamp_case{"ctime a year ahead, seen 10 ms ago", now_ns + one_year_ns, now_ms - 10,
                      false},
           stamp_case{"ctime a year ahead, seen a tick ago", now_ns + one_year_ns, now_ms - 21,
                      true},
           stamp_case{"ctime in the last tick, seen a tick ago (a clock behind)",
                      now_ns - 5 * ms_ns, now_ms - 21, true},
       }) {
    EXPECT_EQ(is_read_past_stamp_tick(c.ctime_ns, c.seen_ms, now_ns, now_ms), c.trusted) << c.what;
  }
}

}  // namespace
}  // namespace dos
