/*
 * Runs one command with the console given away for its duration, and joins or assigns strings
 * under a length cap. Sizes are checked before the console or a target is touched, and a
 * std::bad_alloc caught here becomes a numbered error: 7 for a command, 14 for a string.
 */
#include "runtime/command_execution.h"

#include <new>
#include <utility>

#include "dos/command_tail.h"
#include "runtime/error_catalogue.h"
#include "runtime/text_console.h"

namespace runtime {

command_run run_command(std::string_view command, std::source_location where) {
  if (command.size() > max_command_length) raise_error(illegal_function_call, where);
  auto tail = dos::build_command_tail(command);
  hand_over_console();
  dos::interpreter_outcome outcome;
  std::string held;
  // The route is chosen per message, so held gathers only those that were not drawn.
  auto complain = [&held](std::string_view bytes) {
    if (draws_failure_messages()) {
      write_failure_message(bytes);
    } else {
      held += bytes;
    }
  };
  try {
    outcome =
        dos::run_interpreter(tail, {write_console_output, complain, prepare_console_for_program});
  } catch (const std::bad_alloc&) {
    // The screen is taken back whether or not the interpreter ran.
    take_back_console(true);
    // raise_error throws, so no command_run would carry the held messages out.
    write_failure_message(held);
    raise_error(out_of_memory, where);
  }
  take_back_console(outcome.external_program_ran);
  return {std::move(outcome), std::move(tail), std::move(held)};
}

std::string concatenate(std::string_view left, std::string_view right, std::source_location where) {
  // 16384 + 16383 characters pass; 16384 + 16384 make 32768 and raise error 5.
  if (left.size() + right.size() > max_string_length) raise_error(illegal_function_call, where);
  try {
    std::string joined;
    // Any allocation happens here; the appends then fit.
    joined.reserve(left.size() + right.size());
    joined += left;
    joined += right;
    return joined;
  } catch (const std::bad_alloc&) {
    raise_error(out_of_string_space, where);
  }
}

void assign_string(std::string&& source, std::string& target, std::source_location where) {
  if (source.size() > max_string_length) raise_error(illegal_function_call, where);
  // Moving takes over the buffer without allocating, so error 14 cannot arise.
  target = std::move(source);
}

void assign_string(const std::string& source, std::string& target, std::source_location where) {
  if (source.size() > max_string_length) raise_error(illegal_function_call, where);
  try {
    // Copying aside first leaves target unchanged if memory runs out.
    std::string copy = source;
    target = std::move(copy);
  } catch (const std::bad_alloc&) {
    raise_error(out_of_string_space, where);
  }
}

}  // namespace runtime
