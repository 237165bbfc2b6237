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

namespace board {
namespace {

struct listing_tally {
  unwritten_listings unwritten;
  // The reason of a change of directory that failed since the last listing.
  std::optional<listing_failure> failed_change;
};

listing_tally& tally() {
  static listing_tally kept;
  return kept;
}

// One more listing not written; the first one's reason is kept.
void count_unwritten(listing_failure reason) {
  unwritten_listings& unwritten = tally().unwritten;
  if (unwritten.count++ == 0) unwritten.first = std::move(reason);
}

// One more area passed over: a listing not written, and told at the end.
void count_passed_over(listing_failure failure) {
  count_unwritten(failure);
  tally().unwritten.passed_over.push_back(std::move(failure));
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

void count_listing(const dos::interpreter_outcome& outcome, std::string_view command,
                   std::string_view command_tail) {
  listing_tally& kept = tally();
  if (outcome.kind == dos::command_kind::change_directory) {
    kept.failed_change.reset();
    if (outcome.complaint) kept.failed_change = describe_failure(command, outcome);
    return;
  }
  if (outcome.kind != dos::command_kind::listing_to_file) return;
  note_listing_target(outcome, command, command_tail);
  std::optional<listing_failure> reason = std::move(kept.failed_change);
  kept.failed_change.reset();
  if (!reason && outcome.complaint) reason = describe_failure(command, outcome);
  if (!reason) return;
  count_unwritten(std::move(*reason));
}

// Counts what a command that ran did (runtime::run_command's outcome).
void count_command(const runtime::command_run& ran, std::string_view command) {
  const dos::interpreter_outcome& outcome = ran.outcome;
  count_listing(outcome, command, ran.tail);
  std::vector<std::string>& not_done = tally().unwritten.steps_not_done;
  if (outcome.program_refusal) not_done.push_back(outcome.program_refusal->text);
  if (const auto& unkept = outcome.output_not_kept) {
    not_done.push_back(host::show_dos_text(unkept->message) + ": " +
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
  count_command(runtime::run_command(command, where), command);
}

void pass_over_area(std::string_view name, std::string reason) {
  listing_failure failure;
  failure.complaint = std::move(reason);
  failure.passed_over_area = dos::trim_trailing_blanks(name);
  count_passed_over(std::move(failure));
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
    count_passed_over(std::move(failure));
  }
}

}  // namespace board
