#include "runtime/run_frame.h"

#include <cstdlib>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "dos/dos_emulator.h"
#include "dos/drive.h"
#include "dos/drive_setting.h"
#include "dos/file_services.h"
#include "dos/process.h"
#include "dos/text.h"
#include "host/posix.h"
#include "host/shown_text.h"
#include "host/signals.h"
#include "host/tty_device.h"
#include "runtime/board_opening.h"
#include "runtime/board_survey.h"
#include "runtime/command_execution.h"
#include "runtime/error_catalogue.h"
#include "runtime/listing_input.h"
#include "runtime/program_options.h"
#include "runtime/settings.h"
#include "runtime/text_console.h"

namespace runtime {

namespace {

constexpr std::string_view key_prompt = "Hit any key to return to system";

// Thrown by end_run so that the program's steps unwind and none runs after it.
struct normal_end {};

// Thrown by stop_if_board_replaced: the steps unwind as at end_run.
struct board_replaced_end {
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

// A message on standard error could not be written: the run must not end
// with a status that says all went well.
bool message_lost = false;

// One line on standard error, "quendar: " and text (shown safely by its maker).
void tell_user(std::string_view text) {
  if (!host::write_standard_error(build_host_message(text))) message_lost = true;
}

// A status that says all went well, unless a message was lost.
int count_lost_messages(int status) {
  return status == EXIT_SUCCESS && message_lost ? start_up_failure_status : status;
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

// The last steps of every end but a start-up failure; the console's own
// end gives the terminal's modes back.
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

// The report's line with the host file it failed on and the host's reason
// and, when that file is one a listing of the run could not write, why that
// listing failed: "...: /srv/bbs/BBS/DIR: No such file or directory; the
// listing was not written: DIR>DIR in C:\BBS failed: ...".
std::string describe_failure_on_host(std::string_view report_line,
                                     const host::host_error& host_side) {
  std::string text = host::show_dos_text(report_line) + ": " + format_host_side(host_side);
  const std::optional<unwritten_target>& unwritten = read_unwritten_listings().latest_target;
  if (unwritten && unwritten->host_path == host_side.path)
    text += "; the listing was not written: " + format_listing_failure(unwritten->failure);
  return text;
}

// A failure on a host file is told on standard error with that file and
// why, wherever the report went: the report's DOS text names neither. Any
// other report that went into a redirected standard output is told there
// too, so that a caller who keeps only that (cron mail) learns why. Not on a
// terminal, where nothing of a redirected report may show, and not when
// both streams are one file, which already holds it.
void tell_standard_error(int number, const failure_location& location, console_flags flags,
                         const std::optional<host::host_error>& host_side) {
  const std::string line = build_error_line(number, location);
  if (host_side) {
    tell_user(describe_failure_on_host(line, *host_side));
    return;
  }
  if (flags.output_is_console || host::standard_error_is_terminal() ||
      host::standard_streams_share_a_file()) {
    return;
  }
  tell_user(host::show_dos_text(line));
}

int end_with_failure(int number, const std::source_location& where, console_flags flags,
                     const std::optional<host::host_error>& host_side = std::nullopt) {
  // No thread reads on while the report, the prompt and the end run.
  stop_reading_areas_ahead();
  const failure_location location = locate_failure(where);
  write_by_character(build_error_report(number, location));
  close_all_files();
  // Without screens too (TERM=dumb, a window too small) the report stays
  // readable until a key is hit; as plain text then, as the report is.
  if (flags.input_is_console && flags.output_is_foreground_terminal) prompt_for_key();
  give_back_console_and_signals();
  tell_standard_error(number, location, flags, host_side);
  return number;
}

// Mounts and checks the board the options and settings name.
board_opening open_chosen_board(const settings& given, const program_options& options) {
  return open_board(
      {options.drive, given.drive, given.sudo_user_id, host::posix::working_directory()});
}

// Programs are looked for, and DOS programs judged, as the settings say;
// a run of root's starts them only from the board owner's or root's; what
// that tells of TMPDIR is a run's to tell (the check's report says it).
std::string hand_down_program_settings(const settings& given, const board_opening& opening) {
  dos::set_search_path(given.program_path);
  dos::set_trusted_program_owner(opening.board_owner);
  return dos::set_dos_program_settings(
      {given.dosbox, given.dos_time_limit, given.temporary_folder});
}

// A check reads the board and tells: no lock, no signals taken, no screen.
int run_check(const settings& given, const board_opening& opening, const board_check& check) {
  hand_down_program_settings(given, opening);
  const check_report report = check(survey_drive(opening.trust));
  if (auto written = host::write_standard_output(report.text); !written) {
    tell_user("write error: " + host::show_host_text(host::posix::describe_error(written.error())));
    return start_up_failure_status;
  }
  return count_lost_messages(report.status);
}

// "3 listings could not be written; the first: " and its reason.
std::string describe_unwritten_listings(const unwritten_listings& unwritten) {
  const std::string first = format_listing_failure(unwritten.first);
  if (unwritten.count == 1) return "1 listing could not be written: " + first;
  return std::to_string(unwritten.count) + " listings could not be written; the first: " + first;
}

// The summary comes after the terminal is given back, so no clear wipes it;
// so does why the run stopped, when it did (stopped_because).
int end_normally(std::string_view stopped_because = {}) {
  stop_reading_areas_ahead();
  close_all_files();
  give_back_console_and_signals();
  if (!stopped_because.empty()) tell_user(stopped_because);
  const unwritten_listings& unwritten = read_unwritten_listings();
  // A program not started, or its output cut short, is a step not done the
  // caller must learn of, as a listing not written is.
  for (const std::string& line : unwritten.steps_not_done)
    tell_user(line);
  if (unwritten.count == 0) {
    const bool all_done = stopped_because.empty() && unwritten.steps_not_done.empty();
    return all_done ? count_lost_messages(EXIT_SUCCESS) : unwritten_listing_status;
  }
  tell_user(describe_unwritten_listings(unwritten));
  // Every area passed over is told once: the first may be the one above.
  const bool first_told = !unwritten.first.passed_over_area.empty();
  for (std::size_t i = first_told ? 1 : 0; i < unwritten.passed_over.size(); ++i)
    tell_user(format_listing_failure(unwritten.passed_over[i]));
  return unwritten_listing_status;
}

}  // namespace

int run_program(std::span<const char* const> arguments, const std::function<void()>& steps,
                const board_check& check) {
  // Before the first write: a reader that went away is an error to count.
  host::catch_pipe_signal();
  const settings given = read_settings();
  host::set_shown_text_utf8(host::names_utf8_codeset(given.character_locale));
  const options_reading reading = read_options(arguments);
  if (!reading.problem.empty()) {
    tell_user(reading.problem);
    static_cast<void>(host::write_standard_error("Try 'quendar --help'.\n"));
    return start_up_failure_status;
  }
  const program_action action = reading.options.action;
  if (action != program_action::run && action != program_action::check)
    return answer_option(action);
  const board_opening opening = open_chosen_board(given, reading.options);
  const std::string problem =
      !opening.problem.empty() || action == program_action::check ? opening.problem : lock_board();
  if (!problem.empty()) {
    // Nothing has been drawn yet: the message is the host's, on standard error.
    tell_user(problem);
    return start_up_failure_status;
  }
  if (action == program_action::check) return run_check(given, opening, check);
  if (const std::string notice = hand_down_program_settings(given, opening); !notice.empty())
    tell_user(host::show_host_text(notice));
  const thread_choice threads =
      choose_pass_threads(given.read_ahead_threads, host::posix::count_usable_processors());
  if (!threads.problem.empty()) tell_user(threads.problem);
  set_pass_threads(threads.count);
  host::ignore_break_signals();
  host::catch_termination_signals(give_back_before_dying);
  host::catch_stop_signals(host::give_back_terminal_for_stop, host::take_terminal_after_stop);
  // Decided before the first step and before any program can change the
  // terminal's modes; a terminal that is there but not drawn on says why.
  if (const auto notice = host::take_screen_terminal(given.terminal_type)) tell_user(notice->text);
  const console_flags flags{host::standard_input_is_console(), host::standard_output_is_console(),
                            host::standard_output_is_foreground_terminal()};
  forget_unwritten_listings();
  try {
    steps();
    end_run();  // steps that return end as though they had called it
  } catch (const normal_end&) {
    return end_normally();
  } catch (const board_replaced_end& replaced) {
    return end_normally(replaced.problem);
  } catch (const run_failure& failure) {
    return end_with_failure(failure.number, failure.where, flags, failure.host_side);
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

void stop_if_board_replaced() {
  if (std::string problem = judge_locked_board(); !problem.empty())
    throw board_replaced_end{std::move(problem)};
}

}  // namespace runtime
