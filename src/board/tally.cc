#include "board/tally.h"

#include <optional>
#include <utility>

#include "dos/command_interpreter.h"
#include "dos/command_tail.h"
#include "dos/dos_names.h"
#include "dos/dos_path_resolution.h"
#include "dos/drive.h"
#include "dos/drive_links.h"
#include "host/shown_text.h"
#include "runtime/command_execution.h"
#include "runtime/error_catalogue.h"
#include "runtime/run_frame.h"
#include "runtime/text_console.h"

namespace board {
namespace {

struct listing_tally {
  unwritten_listings unwritten;
  // The reason of a change of directory that failed since the last listing,
  // and the interpreter's messages about it that were held back.
  std::optional<listing_failure> failed_change;
  std::string failed_change_complaints;
};

listing_tally& tally() {
  static listing_tally kept;
  return kept;
}

// A problem is told where it is met, and kept for the run's status.
void note_problem(std::string line) {
  tally().unwritten.problems.push_back(line);
  runtime::tell_problem(std::move(line));
}

void count_unwritten(const listing_failure& reason) {
  ++tally().unwritten.count;
  note_problem(format_listing_failure(reason));
}

void let_out(std::string& complaints) {
  if (!complaints.empty()) runtime::write_failure_message(complaints);
  complaints.clear();
}

listing_failure describe_failure(std::string_view command,
                                 const dos::interpreter_outcome& outcome) {
  return {std::string(dos::trim_blanks(command)),
          dos::format_current_directory(),
          outcome.complaint.value_or(std::string()),
          outcome.host_side,
          {},
          {}};
}

// The host path of the file a listing writes, read from its tail as the
// interpreter reads it.
std::string find_listing_target(std::string_view command_tail) {
  const dos::command_line line = dos::parse_command_line(dos::extract_command_text(command_tail));
  return dos::describe_host_path(line.output_file.value_or(""));
}

void note_listing_target(const dos::interpreter_outcome& outcome, std::string_view command,
                         std::string_view command_tail) {
  std::optional<unwritten_target>& latest = tally().unwritten.latest_target;
  // A listing that succeeds where none has failed changes nothing here: the
  // pass over thousands of areas looks no target up.
  if (!outcome.complaint && !latest) return;
  std::string target = find_listing_target(command_tail);
  if (outcome.complaint) {
    latest = unwritten_target{std::move(target), describe_failure(command, outcome)};
  } else if (latest && latest->host_path == target) {
    latest.reset();
  }
}

// A failed change is kept, with its messages, for the listing after it; the
// one before it had none.
void count_change(const dos::interpreter_outcome& outcome, std::string_view command,
                  std::string& complaints) {
  listing_tally& kept = tally();
  let_out(kept.failed_change_complaints);
  kept.failed_change.reset();
  if (!outcome.complaint) return;
  kept.failed_change = describe_failure(command, outcome);
  kept.failed_change_complaints = std::move(complaints);
  complaints.clear();
}

// The listing not written, if it was not: the one line that tells it takes
// the place of the messages about it, its own and its failed change's.
std::optional<listing_failure> count_listing(const dos::interpreter_outcome& outcome,
                                             std::string_view command,
                                             std::string_view command_tail,
                                             std::string& complaints) {
  listing_tally& kept = tally();
  note_listing_target(outcome, command, command_tail);
  std::optional<listing_failure> reason = std::move(kept.failed_change);
  kept.failed_change.reset();
  if (!reason && outcome.complaint) reason = describe_failure(command, outcome);
  if (!reason) {
    ++kept.unwritten.written;
    return std::nullopt;
  }
  kept.failed_change_complaints.clear();
  complaints.clear();
  return reason;
}

// Counts what a command that ran did (runtime::run_command's outcome). The
// messages it held back come first, as they came before what is told of it.
void count_command(runtime::command_run& ran, std::string_view command) {
  const dos::interpreter_outcome& outcome = ran.outcome;
  std::optional<listing_failure> not_written;
  if (outcome.kind == dos::command_kind::change_directory) {
    count_change(outcome, command, ran.held_complaints);
  } else if (outcome.kind == dos::command_kind::listing_to_file) {
    not_written = count_listing(outcome, command, ran.tail, ran.held_complaints);
  }
  let_out(ran.held_complaints);
  if (not_written) count_unwritten(*not_written);
  if (outcome.program_refusal) note_problem(outcome.program_refusal->text);
  if (const auto& unkept = outcome.output_not_kept) {
    note_problem(host::show_dos_text(unkept->message) + ": " +
                 runtime::format_host_side(unkept->host_side));
  }
}

}  // namespace

std::string format_listing_failure(const listing_failure& failure) {
  if (!failure.passed_over_host_path.empty()) {
    return host::show_host_text(failure.passed_over_host_path) +
           ": area passed over: " + host::show_host_text(failure.complaint);
  }
  if (!failure.passed_over_area.empty()) {
    return "the area " + host::show_dos_text(failure.passed_over_area) + " was passed over: it " +
           host::show_dos_text(failure.complaint);
  }
  std::string text = host::show_dos_text(failure.command);
  text += " in ";
  text += host::show_dos_text(failure.directory);
  text += " failed: ";
  text += host::show_dos_text(failure.complaint);
  if (failure.host_side) text += " (" + runtime::format_host_side(*failure.host_side) + ")";
  return text;
}

const unwritten_listings& read_unwritten_listings() {
  return tally().unwritten;
}

void forget_unwritten_listings() {
  tally() = {};
}

void run_command(std::string_view command, std::source_location where) {
  runtime::command_run ran = runtime::run_command(command, where);
  count_command(ran, command);
}

void let_out_held_complaints() {
  let_out(tally().failed_change_complaints);
}

void pass_over_area(std::string_view name, std::string reason) {
  listing_failure failure;
  failure.complaint = std::move(reason);
  failure.passed_over_area = dos::trim_trailing_blanks(name);
  count_unwritten(failure);
}

void pass_over_unfollowed_links(std::string_view dos_path) {
  auto links = dos::find_unfollowed_links(dos_path);
  if (!links) return;  // the listing of that folder tells what keeps it from being read
  for (dos::unfollowed_link& link : *links) {
    if (!link.may_be_folder) continue;
    listing_failure failure;
    failure.complaint = std::move(link.reason);
    failure.passed_over_area = std::move(link.dos_name);
    failure.passed_over_host_path = std::move(link.host_path);
    count_unwritten(failure);
  }
}

}  // namespace board
