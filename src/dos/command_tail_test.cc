/*
 * Checks the tail byte by byte as it is built, then reads built and hand-written tails back, where
 * the blank after "/C" stays in the text.
 */
#include "dos/command_tail.h"

#include <gtest/gtest.h>

#include <string>

namespace dos {
namespace {

TEST(command_tail, carries_the_count_the_text_and_a_carriage_return) {
  struct tail_case {
    std::string command;
    std::string tail;
  };
  // The count takes in "/C " but not the carriage return: "DIR>DIR" is 7 + 3 = 0x0A, and 124
  // characters give 0x7F.
  const tail_case cases[] = {
      {"DIR>DIR", std::string(1, '\x0A') + "/C DIR>DIR\r"},
      {"CD\\BBS\\MAIL        ", std::string(1, '\x16') + "/C CD\\BBS\\MAIL        \r"},
      {"X", std::string(1, '\x04') + "/C X\r"},
      {"", std::string("\0\r", 2)},
      {std::string(124, 'a'), std::string(1, '\x7F') + "/C " + std::string(124, 'a') + "\r"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(build_command_tail(c.command), c.tail) << c.command;
}

TEST(command_tail, command_text_is_what_follows_slash_c) {
  struct text_case {
    std::string tail;
    std::string text;
  };
  // The count 5 covers "/C CD" and cuts off the rest. "\x06" is a literal of its own because the D
  // after it would be read as a further hex digit.
  const text_case cases[] = {
      {build_command_tail("DIR>DIR"), " DIR>DIR"},
      {build_command_tail("CD\\BBS\\MAIL        "), " CD\\BBS\\MAIL        "},
      {build_command_tail(""), ""},  // the empty command
      {std::string("\x0A/c dir>dir\r", 12), " dir>dir"},
      {std::string("\x05/C CD\\BBS\r"), " CD"},  // the count ends the text
      {std::string("\x0A/C CD\rXYZ\r"), " CD"},  // so does the first CR
      {std::string("\x06"
                   "DIR>DIR\r"),
       ""},  // no /C: nothing to run
      {"", ""},
  };
  for (const text_case& c : cases)
    EXPECT_EQ(extract_command_text(c.tail), c.text) << c.tail;
}

}  // namespace
}  // namespace dos
