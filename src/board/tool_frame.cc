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
#include "runtime/run_frame.h"
#include "runtime/text_console.h"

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

// How the run's normal end closes its report: under the journal with one
// closing line always, with the time since started
// (host::posix::monotonic_ms).
struct closing {
  bool journal = false;
  long long started_ms = 0;
};

// " in 0.7 s": tenths of a second, rounded.
std::string describe_time_since(long long started_ms) {
  const long long tenths = (host::posix::monotonic_ms() - started_ms + 50) / 100;
  return " in " + std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s";
}

std::string count_listings(int count) {
  return std::to_string(count) + (count == 1 ? " listing" : " listings");
}

// The closing line: "3 listings could not be written" (under the journal
// "; 38 written in 0.7 s" after it), or under the journal alone "41
// listings written in 0.7 s"; "" for none.
std::string describe_closing(const unwritten_listings& tallied, const closing& how) {
  if (tallied.count > 0) {
    std::string line = count_listings(tallied.count) + " could not be written";
    if (how.journal) {
      line +=
          "; " + std::to_string(tallied.written) + " written" + describe_time_since(how.started_ms);
    }
    return line;
  }
  if (!how.journal) return "";
  return count_listings(tallied.written) + " written" + describe_time_since(how.started_ms);
}

// The end of the report, after every problem told in its place: why the run
// stopped, when it did (stopped_because), then the closing line, last of all.
int summarize_run(std::string_view stopped_because, const closing& how) {
  if (!stopped_because.empty()) runtime::tell_user(stopped_because);
  const unwritten_listings& tallied = read_unwritten_listings();
  if (const std::string line = describe_closing(tallied, how); !line.empty())
    runtime::tell_user(line);
  // A program not started, or its output cut short, is a step not done the
  // caller must learn of, as a listing not written is.
  const bool all_done = stopped_because.empty() && tallied.problems.empty();
  return all_done ? count_lost_messages(EXIT_SUCCESS) : unwritten_listing_status;
}

}  // namespace

int run_program(std::span<const char* const> arguments, const std::function<void()>& steps,
                const board_check& check) {
  // Before the first write: a reader that went away is an error to count.
  host::catch_pipe_signal();
  const long long started_ms = host::posix::monotonic_ms();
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
  // The journal keeps what a sysop reads: the problems and the closing line.
  const closing how{host::standard_stream_is(given.journal_stream), started_ms};
  runtime::set_printed_output_dropped(how.journal);
  forget_unwritten_listings();
  return runtime::run_in_frame(
      given.terminal_type, steps,
      {[&how](std::string_view stopped_because) { return summarize_run(stopped_because, how); },
       explain_host_failure, let_out_held_complaints});
}

void stop_if_board_replaced() {
  if (std::optional<host::refusal> problem = judge_locked_board())
    runtime::stop_run(std::move(problem->text));
}

}  // namespace board
