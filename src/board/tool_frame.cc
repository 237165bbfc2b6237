#include "board/tool_frame.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board/board_opening.h"
#include "board/board_survey.h"
#include "board/exit_status.h"
#include "board/program_options.h"
#include "board/settings.h"
#include "board/tally.h"
#include "dos/dos_emulator.h"
#include "dos/drive_links.h"
#include "dos/process.h"
#include "dos/read_ahead_hooks.h"
#include "host/posix.h"
#include "host/result.h"
#include "host/shown_text.h"
#include "host/signals.h"
#include "host/tty_device.h"
#include "runtime/error_catalogue.h"
#include "runtime/run_frame.h"

namespace board {

namespace {

// A status that says all went well, unless a message was lost.
int count_lost_messages(int status) {
  return status == EXIT_SUCCESS && runtime::lost_a_message() ? start_up_failure_status : status;
}

// When the file a failure was on is one a listing of the run could not
// write, why that listing failed: "; the listing was not written: DIR>DIR in
// C:\BBS failed: ...".
std::string explain_host_failure(const host::host_error& host_side) {
  const std::optional<unwritten_target>& unwritten = read_unwritten_listings().latest_target;
  if (unwritten && unwritten->host_path == host_side.path)
    return "; the listing was not written: " + format_listing_failure(unwritten->failure);
  return "";
}

// The same in brief, beside a report the terminal shows: the command and
// the reason, its file left out where it is the one named already: " (DIR>DIR:
// Is a directory)".
std::string explain_host_failure_briefly(const host::host_error& host_side) {
  const std::optional<unwritten_target>& unwritten = read_unwritten_listings().latest_target;
  if (!unwritten || unwritten->host_path != host_side.path) return "";
  const listing_failure& failure = unwritten->failure;
  std::string why = host::show_dos_text(failure.complaint);
  if (failure.host_side) {
    why = failure.host_side->path == host_side.path
              ? host::show_host_text(host::posix::describe_error(failure.host_side->number))
              : runtime::format_host_side(*failure.host_side);
  }
  return " (" + host::show_dos_text(failure.command) + ": " + why + ")";
}

// Mounts and checks the board the options and settings name.
board_opening open_chosen_board(const settings& given, const program_options& options) {
  return open_board(
      {options.drive, given.drive, given.sudo_user_id, host::posix::working_directory()});
}

// The folders links may lead into: --follow's and QUENDAR_FOLLOW's, each
// judged under its own name.
std::optional<host::refusal> hand_down_followed_folders(const settings& given,
                                                        const program_options& options) {
  std::vector<dos::followed_setting> folders;
  folders.reserve(options.followed_folders.size() + given.followed_folders.size());
  for (const std::string& folder : options.followed_folders)
    folders.push_back({"--follow", folder});
  for (const std::string& folder : given.followed_folders)
    folders.push_back({"QUENDAR_FOLLOW", folder});
  return dos::set_followed_folders(folders);
}

// Programs are looked for, and DOS programs judged, as the settings say;
// a run of root's starts them only from the board owner's or root's; what
// that tells of TMPDIR is a run's to tell (the check's report says it).
std::optional<host::refusal> hand_down_program_settings(const settings& given,
                                                        const board_opening& opening) {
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
    runtime::tell_user("write error: " +
                       host::show_host_text(host::posix::describe_error(written.error())));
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

// The summary of the tally, and why the run stopped, when it did
// (stopped_because).
int summarize_run(std::string_view stopped_because) {
  if (!stopped_because.empty()) runtime::tell_user(stopped_because);
  const unwritten_listings& unwritten = read_unwritten_listings();
  // A program not started, or its output cut short, is a step not done the
  // caller must learn of, as a listing not written is.
  for (const std::string& line : unwritten.steps_not_done)
    runtime::tell_user(line);
  if (unwritten.count == 0) {
    const bool all_done = stopped_because.empty() && unwritten.steps_not_done.empty();
    return all_done ? count_lost_messages(EXIT_SUCCESS) : unwritten_listing_status;
  }
  runtime::tell_user(describe_unwritten_listings(unwritten));
  // Every area passed over is told once: the first may be the one above.
  const bool first_told = !unwritten.first.passed_over_area.empty();
  for (std::size_t i = first_told ? 1 : 0; i < unwritten.passed_over.size(); ++i)
    runtime::tell_user(format_listing_failure(unwritten.passed_over[i]));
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
  if (reading.problem) {
    runtime::tell_user(reading.problem->text);
    static_cast<void>(host::write_standard_error("Try 'quendar --help'.\n"));
    return start_up_failure_status;
  }
  const program_action action = reading.options.action;
  if (action != program_action::run && action != program_action::check)
    return answer_option(action);
  if (const std::optional<host::refusal> refused =
          hand_down_followed_folders(given, reading.options)) {
    runtime::tell_user(refused->text);
    return start_up_failure_status;
  }
  const board_opening opening = open_chosen_board(given, reading.options);
  const std::optional<host::refusal> problem =
      opening.problem || action == program_action::check ? opening.problem : lock_board();
  if (problem) {
    // Nothing has been drawn yet: the message is the host's, on standard error.
    runtime::tell_user(problem->text);
    return start_up_failure_status;
  }
  if (action == program_action::check) return run_check(given, opening, check);
  if (const std::optional<host::refusal> notice = hand_down_program_settings(given, opening))
    runtime::tell_user(host::show_host_text(notice->text));
  if (const std::optional<host::refusal> notice =
          dos::set_read_ahead_threads(given.read_ahead_threads))
    runtime::tell_user(notice->text);
  forget_unwritten_listings();
  return runtime::run_in_frame(given.terminal_type, steps,
                               {summarize_run, explain_host_failure, explain_host_failure_briefly});
}

void stop_if_board_replaced() {
  if (std::optional<host::refusal> problem = judge_locked_board())
    runtime::stop_run(std::move(problem->text));
}

}  // namespace board
