// The terminal's answer to the cursor question: the last complete report is
// the position, and taking the reports out leaves the keys typed meanwhile.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "host/tty_device.h"

using quendar_fuzz::check;

// NOLINTNEXTLINE(readability-identifier-naming): the name libFuzzer calls
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quendar_fuzz::input_reader input{quendar_fuzz::as_text(data, size)};
  const int row = (input.take_byte() << 8 | input.take_byte()) % 10000;
  const int column = (input.take_byte() << 8 | input.take_byte()) % 10000;
  const std::string answer(input.rest);

  const auto position = host::parse_position_report(answer);
  const std::string keys = host::remove_position_reports(answer);
  check(keys.size() <= answer.size(), "the keys are longer than the answer");
  check(position.has_value() == (keys != answer),
        "a report was found but nothing taken out, or the other way round");
  if (position) check(answer.size() - keys.size() >= 6, "less taken out than one report's bytes");

  // A report that arrives after whatever came first is the position, and
  // it alone goes; what came first is read as before.
  const std::string report = "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "R";
  const auto last = host::parse_position_report(answer + report);
  check(last && last->row == row && last->column == column, "the last report is not the answer");
  check(host::remove_position_reports(answer + report) == keys,
        "a report at the end changed the keys before it");
  return 0;
}
