#include "runtime/run_frame.h"

#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dos/file_services.h"
#include "dos/text.h"
#include "host/posix.h"
#include "host/shown_text.h"
#include "host/signals.h"
#include "host/tty_device.h"
#include "runtime/error_catalogue.h"
#include "runtime/listing_input.h"
#include "runtime/text_console.h"

namespace runtime {

namespace {

constexpr std::string_view key_prompt = "Hit any key to return to system";

// Thrown by end_run so that the program's steps unwind and none runs after it.
struct normal_end {};

// Thrown by stop_run: the steps unwind as at end_run.
struct stopped_end {
  std::string problem;
};

// The flags are fixed once, before the program's first step.
struct console_flags {
  bool input_is_console = false;
  bool output_is_console = false;  // the terminal the screens are drawn on
  // A terminal, drawn on or not, with the run in its foreground: someone
  // sits there to answer the key prompt. A job in the background would stop
  // at the prompt (SIGTTOU) and hold the board's lock until brought back.
  bool output_is_foreground_terminal = false;
};

bool message_lost = false;

// Problems met while the screens are drawn where standard error shows, in
// the order met.
std::vector<std::string>& kept_problems() {
  static std::vector<std::string> kept;
  return kept;
}

// Once the terminal is given back, at either end: what waited for it, the
// problems kept and what the tool held, before the end's own lines.
void tell_kept_problems(const frame_ends& ends) {
  for (const std::string& problem : kept_problems())
    tell_user(problem);
  kept_problems().clear();
  if (ends.let_out_held) ends.let_out_held();
}

// The report goes out one character at a time through the console output
// service, as direct console output does.
void write_by_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i)
    write_console_output(text.substr(i, 1));
}

void prompt_for_key() {
  write_by_character(dos::line_end);
  write_by_character(key_prompt);
  host::pause_briefly();
  host::discard_typed_keys();
  host::read_key_unechoed();
  write_by_character(dos::line_end);
}

// The last steps of every end; the console's own end gives the terminal's
// modes back.
void give_back_console_and_signals() {
  end_console_run();
  host::restore_break_signals();
  host::release_stop_signals();
  host::release_termination_signals();
}

// A signal that ends the run: no hidden temporary left, the terminal as found.
// Async-signal-safe.
void give_back_before_dying() {
  dos::remove_unfinished_replacement();
  host::restore_terminal_modes();
}

// A failure on a host file is told on standard error with that file and
// why, wherever the report went: the report's DOS text names neither. Any
// other report that went into a redirected standard output is told there
// too, so that a caller who keeps only that (cron mail) learns why. Not on a
// terminal, where nothing of a redirected report may show, and not when
// both streams are one file, which already holds it.
void tell_standard_error(int number, const failure_location& location, console_flags flags,
                         const std::optional<host::host_error>& host_side, const frame_ends& ends) {
  const std::string line = build_error_line(number, location);
  if (host_side) {
    // Beside the report its terminal shows, only what the report does not:
    // the listing that failed was told on the line before.
    if (host::standard_error_is_terminal() && host::standard_streams_share_a_file()) {
      tell_user(format_host_side(*host_side));
      return;
    }
    const std::string known =
        ends.explain_host_failure ? ends.explain_host_failure(*host_side) : std::string();
    tell_user(host::show_dos_text(line) + ": " + format_host_side(*host_side) + known);
    return;
  }
  // Dropped printed output took the report with it: the line is all there is.
  if (!printed_output_dropped() && (flags.output_is_console || host::standard_error_is_terminal() ||
                                    host::standard_streams_share_a_file())) {
    return;
  }
  tell_user(host::show_dos_text(line));
}

int end_with_failure(int number, const std::source_location& where, console_flags flags,
                     const frame_ends& ends,
                     const std::optional<host::host_error>& host_side = std::nullopt) {
  // Closed first: nothing reads on (the drive's reading ahead beside an open
  // file, too) while the report, the prompt and the end run.
  close_all_files();
  const failure_location location = locate_failure(where);
  write_by_character(build_error_report(number, location));
  // Without screens too (TERM=dumb, a window too small) the report stays
  // readable until a key is hit; as plain text then, as the report is.
  if (flags.input_is_console && flags.output_is_foreground_terminal) prompt_for_key();
  give_back_console_and_signals();
  tell_kept_problems(ends);
  tell_standard_error(number, location, flags, host_side, ends);
  return number;
}

// What the tool tells comes after the terminal is given back, so no clear
// wipes it.
int end_normally(const frame_ends& ends, std::string_view stopped_because = {}) {
  close_all_files();
  give_back_console_and_signals();
  tell_kept_problems(ends);
  return ends.end_normally ? ends.end_normally(stopped_because) : 0;
}

}  // namespace

void tell_user(std::string_view text) {
  if (!host::write_standard_error(build_host_message(text))) message_lost = true;
}

void tell_problem(std::string text) {
  if (standard_error_shows_screen()) {
    kept_problems().push_back(std::move(text));
  } else {
    tell_user(text);
  }
}

bool lost_a_message() {
  return message_lost;
}

int run_in_frame(std::string_view terminal_type, const std::function<void()>& steps,
                 const frame_ends& ends) {
  host::ignore_break_signals();
  host::catch_termination_signals(give_back_before_dying);
  host::catch_stop_signals(host::give_back_terminal_for_stop, host::take_terminal_after_stop);
  // Decided before the first step and before any program can change the
  // terminal's modes; a terminal that is there but not drawn on says why.
  if (const auto notice = host::take_screen_terminal(std::string(terminal_type)))
    tell_user(notice->text);
  const console_flags flags{host::standard_input_is_console(), host::standard_output_is_console(),
                            host::standard_output_is_foreground_terminal()};
  try {
    steps();
    end_run();  // steps that return end as though they had called it
  } catch (const normal_end&) {
    return end_normally(ends);
  } catch (const stopped_end& stopped) {
    return end_normally(ends, stopped.problem);
  } catch (const run_failure& failure) {
    return end_with_failure(failure.number, failure.where, flags, ends, failure.host_side);
  } catch (const std::bad_alloc&) {
    // Memory ran out outside every service that names its own error.
    return end_with_failure(out_of_memory, std::source_location::current(), flags, ends);
  } catch (const std::exception&) {
    return end_with_failure(internal_error, std::source_location::current(), flags, ends);
  }
}

void start_run() {
  close_all_files();
}

void end_run() {
  throw normal_end{};
}

void stop_run(std::string problem) {
  throw stopped_end{std::move(problem)};
}

}  // namespace runtime
