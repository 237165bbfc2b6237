/*
 * Fills the survey structs by asking the dos layer about a board and turning its answers into text
 * fit to show: host names, paths and messages go through host::show_host_text, DOS names through
 * host::show_dos_text or as they stand. A failure does not end a survey with an error but is kept
 * in the result, as an unset kind, a problem text or a returned reason. survey_program makes its
 * folder current before it searches, while the folder functions work from the path they are given.
 */
#include "board/board_survey.h"

#include <optional>
#include <string>
#include <utility>

#include "dos/dir_listing.h"
#include "dos/dos_emulator.h"
#include "dos/dos_path_resolution.h"
#include "dos/dos_path_syntax.h"
#include "dos/drive.h"
#include "dos/drive_links.h"
#include "dos/file_services.h"
#include "dos/process.h"
#include "host/posix.h"
#include "host/result.h"
#include "host/shown_text.h"

namespace board {
namespace {

// The listing file a run makes in every folder it lists.
constexpr std::string_view listing_file = "DIR";

// A host path and the host's reason for error, as a check tells them.
std::string tell_host_failure(const std::string& host_path, int error) {
  return host::show_host_text(host_path) + ": " +
         host::show_host_text(host::posix::describe_error(error));
}

// The switch has no default, and not_a_program falls out to the last return, so the function gives
// a value for whatever it is handed. It never gives none, which therefore keeps its one meaning:
// no program was found.
program_survey_kind to_survey_kind(dos::program_kind kind) {
  switch (kind) {
    case dos::program_kind::host:
      return program_survey_kind::host;
    case dos::program_kind::dos:
      return program_survey_kind::dos;
    case dos::program_kind::not_a_program:
      break;
  }
  return program_survey_kind::not_a_program;
}

}  // namespace

// The change of directory must come before find_program, which is given only the word and no
// folder.
program_survey survey_program(std::string_view word, std::string_view typed_folder) {
  program_survey survey;
  const dos::dos_path_parts folder = dos::split_dos_path(typed_folder);
  // For a path on another drive the || stops before change_directory, so the current directory
  // stays as it was. The survey goes back with kind none.
  if (folder.other_drive || !dos::change_directory(folder.path)) return survey;
  const std::optional<dos::program_file> program = dos::find_program(word);
  if (!program) return survey;
  survey.kind = to_survey_kind(program->kind);
  // A program on the drive has a DOS name and one found elsewhere a host name, so each needs its
  // own way of being shown.
  survey.name =
      program->on_drive ? host::show_dos_text(program->name) : host::show_host_text(program->name);
  survey.host_path = host::show_host_text(program->host_path);
  survey.on_drive = program->on_drive;
  // The refusal is shown safely already.
  if (program->refusal) survey.refusal = program->refusal->text;
  survey.refused = program->refusal.has_value();
  // DOSBox is chosen only for a DOS program that is not itself refused; for the others the dosbox
  // fields stay unset.
  if (survey.kind == program_survey_kind::dos && !survey.refused) {
    const dos::dosbox_choice dosbox = dos::choose_dosbox(*program);
    if (dosbox.program) survey.dosbox = host::show_host_text(dosbox.program->host_path);
    if (dosbox.problem) survey.dosbox_problem = host::show_host_text(dosbox.problem->text);
    if (const std::optional<host::refusal>& notice = dos::read_temporary_folder_notice())
      survey.temporary_folder_notice = host::show_host_text(notice->text);
    // refused is still false here, so this overwrites nothing. A DOSBox refusal marks the whole
    // survey refused while survey.refusal stays unset; a DOSBox problem without a refusal leaves
    // refused false.
    survey.refused = dosbox.refusal.has_value();
  }
  return survey;
}

folder_survey survey_folder(std::string_view typed_path) {
  folder_survey survey;
  const dos::dos_path_parts folder = dos::split_dos_path(typed_path);
  // Another drive is given the same ENOENT result as a missing folder, without asking list_folder,
  // so one branch below handles both.
  host::result<std::vector<dos::dos_entry>> entries =
      folder.other_drive ? host::result<std::vector<dos::dos_entry>>(host::host_error{ENOENT})
                         : dos::list_folder(folder.path, listing_file);
  if (!entries) {
    survey.problem = tell_host_failure(dos::describe_host_path(folder.path), entries.error());
    return survey;
  }
  // Sorting comes before the copy, since survey.entries takes over this order as it is.
  dos::sort_as_listed(*entries);
  survey.entries.reserve(entries->size());
  for (const dos::dos_entry& entry : *entries) {
    surveyed_entry surveyed;
    if (entry.is_directory) surveyed.listing_line = dos::format_entry_line(entry);
    surveyed.dos_name = entry.dos_name;
    surveyed.host_name = host::show_host_text(entry.host_name);
    surveyed.is_folder = entry.is_directory;
    survey.entries.push_back(std::move(surveyed));
  }
  auto links = dos::find_unfollowed_links(folder.path);
  // When the links cannot be read the loop runs over an empty list and the entries are still
  // returned. The conditional makes a temporary vector, which the range-for keeps alive until the
  // loop ends.
  for (const dos::unfollowed_link& link : links ? *links : std::vector<dos::unfollowed_link>{}) {
    survey.links.push_back({link.dos_name, host::show_host_text(link.host_path),
                            host::show_host_text(link.reason), link.may_be_folder});
  }
  return survey;
}

std::optional<std::string> foresee_listing_failure(std::string_view typed_folder) {
  // "\BBS" becomes "\BBS\DIR". The checks below go from finding that place, to judging what stands
  // there, to the rights on its folder, and the first failure is the one told.
  const std::string target = std::string(typed_folder) + "\\" + std::string(listing_file);
  host::result<dos::dos_file_location> location = dos::locate_dos_file(target);
  if (!location) return tell_host_failure(dos::describe_host_path(target), location.error());
  // As the listing's replacement judges it.
  if (const host::result<std::string> named = dos::name_replacement_target(*location); !named)
    return tell_host_failure(dos::describe_host_path(*location), named.error());
  // The replacement is made beside DIR and renamed over it.
  const host::result<void> allowed = host::posix::check_effective_access(
      location->folder.get(), ".", host::posix::access_write | host::posix::access_enter);
  // Here the folder's own rights are at fault, so its path is told and not that of DIR.
  if (!allowed) return tell_host_failure(dos::describe_host_path(typed_folder), allowed.error());
  return std::nullopt;
}

std::string show_dos_name(std::string_view dos_text) {
  return host::show_dos_text(dos_text);
}

// The values are matched by position, so their order must stay that of drive_survey's fields.
drive_survey survey_drive(std::string trust) {
  return {dos::drive_letter(), host::show_host_text(dos::drive_host_folder()), std::move(trust)};
}

}  // namespace board
