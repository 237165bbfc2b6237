/*
 * Pins down what a failed run prints: the report text for an error number, the segment:offset
 * location and the mapping of host errno values to error numbers. The checks call the catalogue's
 * pure functions directly, so nothing is thrown and no file is opened. Expected strings and
 * numbers are written out literally, so changing a text, a table entry or the bit layout of a
 * location fails here.
 */
#include "runtime/error_catalogue.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace runtime {
namespace {

struct report_case {
  int number;
  std::string text;
};

TEST(error_catalogue, report_carries_text_module_and_location) {
  // The catalogue runs from 2 to 76 with gaps, so 1 and 77 fall just outside it and 3 in a gap;
  // all take the fallback text.
  const report_case cases[] = {
      {53, "File not found"},
      {5, "Illegal function call"},
      {7, "Out of memory"},
      {14, "Out of string space"},
      {24, "Device timeout"},
      {25, "Device fault"},
      {27, "Out of paper"},
      {57, "Device I/O error"},
      {62, "Input past end of file"},
      {68, "Device unavailable"},
      {69, "Communication-buffer overflow"},
      {70, "Permission denied"},
      {71, "Disk not ready"},
      {72, "Disk-media error"},
      {74, "Rename across disks"},
      {75, "Path/File access error"},
      {76, "Path not found"},
      {2, "Syntax error"},
      {1, "Unprintable error"},
      {3, "Unprintable error"},
      {77, "Unprintable error"},
      {255, "Unprintable error"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(build_error_report(c.number, {0x1A2B, 0x00C4}),
              "\r\n" + c.text + " in module QUENDAR  at address 1A2B:00C4\r\n")
        << c.number;
  }
}

TEST(error_catalogue, host_messages_name_the_program_and_end_in_a_unix_line_end) {
  EXPECT_EQ(build_host_message("Drive folder missing"), "quendar: Drive folder missing\n");
  EXPECT_EQ(build_host_message(build_error_line(53, {0x1A2B, 0x00C4})),
            "quendar: File not found in module QUENDAR  at address 1A2B:00C4\n");
}

TEST(error_catalogue, location_is_four_upper_case_hex_digits_each) {
  EXPECT_EQ(format_location({0, 0}), "0000:0000");
  EXPECT_EQ(format_location({0xABCD, 0x0F1E}), "ABCD:0F1E");
  EXPECT_EQ(format_location({0xFFFF, 0x0001}), "FFFF:0001");
}

TEST(error_catalogue, location_comes_from_the_call_site) {
  // The default argument is evaluated where the lambda is called, so each call reports its own
  // line.
  auto here = [](std::source_location where = std::source_location::current()) {
    return locate_failure(where);
  };
  // Keep these two calls on adjacent lines, since the last check expects their line numbers to
  // differ by exactly one.
  auto first = here();
  auto second = here();
  EXPECT_EQ(first.segment, second.segment);  // same file
  EXPECT_NE(first.offset, second.offset);    // another line
  EXPECT_EQ(first.offset / 64, second.offset / 64 - 1);
}

// The segment depends on the file's base name only, so the location of one
// call is the same whatever folder the tree was built in.
TEST(error_catalogue, segment_comes_from_the_base_name_only) {
  auto built_here = locate_failure("/work/src/app/area_pass.cc", 40, 7);
  auto built_there = locate_failure("/tmp/other/area_pass.cc", 40, 7);
  auto other_file = locate_failure("/work/src/app/main_run.cc", 40, 7);
  EXPECT_EQ(built_here.segment, built_there.segment);
  EXPECT_EQ(built_here.offset, built_there.offset);
  // Folding to 16 bits lets names collide, so this holds for these two names, not for every pair.
  EXPECT_NE(built_here.segment, other_file.segment);
  // FNV-1a of "area_pass.cc" folded to 16 bits: fixed for every build.
  EXPECT_EQ(built_here.segment, 0xDDB5);
  EXPECT_EQ(built_here.offset, 40 * 64 + 7);
  EXPECT_EQ(locate_failure("x.cc", 12, 200).offset, 12 * 64 + 63);  // column capped
}

struct errno_case {
  int host_error;
  int on_open;
  int on_read;
};

// Opening searches its own table before the device table, so ENXIO gives 75 there but 68 on a
// read. EISDIR and 0 are in neither table and show the defaults, 53 and 75.
TEST(error_catalogue, host_reasons_become_error_numbers) {
  // ENXIO: opening, a FIFO, socket or device, which is never read; reading, a device gone.
  const errno_case cases[] = {
      {ENOENT, 53, 75},    {ENOTDIR, 76, 75},     {ENAMETOOLONG, 76, 75}, {EACCES, 75, 75},
      {EPERM, 75, 75},     {EAGAIN, 70, 70},      {EWOULDBLOCK, 70, 70},  {EBUSY, 70, 70},
      {EMFILE, 53, 75},    {ENFILE, 53, 75},      {EIO, 57, 57},          {EROFS, 70, 70},
      {ENOMEDIUM, 71, 71}, {EMEDIUMTYPE, 72, 72}, {ENODEV, 68, 68},       {EISDIR, 53, 75},
      {ELOOP, 53, 75},     {EINVAL, 53, 75},      {ENXIO, 75, 68},        {0, 53, 75},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(open_error_number(c.host_error), c.on_open) << c.host_error;
    EXPECT_EQ(read_error_number(c.host_error), c.on_read) << c.host_error;
  }
}

}  // namespace
}  // namespace runtime
