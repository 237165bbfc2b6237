#include "runtime/run_frame.h"

#include <cstdlib>
#include <exception>
#include <new>
#include <string>
#include <string_view>

#include "dos/drive.h"
#include "dos/posix.h"
#include "dos/signals.h"
#include "dos/text.h"
#include "dos/tty_device.h"
#include "runtime/error_catalogue.h"
#include "runtime/listing_input.h"
#include "runtime/text_console.h"

namespace runtime {

namespace {

constexpr std::string_view drive_variable = "QUENDAR_DRIVE";
constexpr std::string_view key_prompt = "Hit any key to return to system";
constexpr int start_up_failure_status = 1;

// Thrown by end_run so that the program's steps unwind and none runs after it.
struct normal_end {};

// Both flags are fixed once, before the program's first step.
struct console_flags {
  bool input_is_console = false;
  bool output_is_console = false;
};

// The report goes out one character at a time through the console output
// service, as direct console output does.
void write_by_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i)
    write_console_output(text.substr(i, 1));
}

void prompt_for_key() {
  write_by_character(dos::line_end);
  write_by_character(key_prompt);
  dos::pause_briefly();
  dos::discard_typed_keys();
  dos::read_key_unechoed();
  write_by_character(dos::line_end);
}

// The last steps of every end but a start-up failure; the console's own
// end gives the terminal's modes back.
void give_back_console_and_signals() {
  end_console_run();
  dos::restore_break_signals();
  dos::release_termination_signals();
}

int end_with_failure(int number, const std::source_location& where, console_flags flags) {
  write_by_character(build_error_report(number, locate_failure(where)));
  close_all_files();
  if (flags.input_is_console && flags.output_is_console) prompt_for_key();
  give_back_console_and_signals();
  return number;
}

void end_normally() {
  close_all_files();
  give_back_console_and_signals();
}

}  // namespace

int run_program(const std::function<void()>& steps) {
  const char* drive_value = std::getenv(std::string(drive_variable).c_str());
  auto problem =
      dos::mount_drive(dos::parse_drive_setting(drive_value), dos::posix::working_directory());
  if (!problem.empty()) {
    dos::write_standard_output(build_start_up_report(problem));
    return start_up_failure_status;
  }
  dos::ignore_break_signals();
  dos::catch_termination_signals(dos::restore_terminal_modes);
  const console_flags flags{dos::standard_input_is_console(), dos::standard_output_is_console()};
  try {
    steps();
    end_run();  // steps that return end as though they had called it
  } catch (const normal_end&) {
    end_normally();
    return EXIT_SUCCESS;
  } catch (const run_failure& failure) {
    return end_with_failure(failure.number, failure.where, flags);
  } catch (const std::bad_alloc&) {
    // Memory ran out outside every service that names its own error.
    return end_with_failure(out_of_memory, std::source_location::current(), flags);
  } catch (const std::exception&) {
    return end_with_failure(internal_error, std::source_location::current(), flags);
  }
}

void start_run() {
  close_all_files();
}

void end_run() {
  throw normal_end{};
}

}  // namespace runtime
