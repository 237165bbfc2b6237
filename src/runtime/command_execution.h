// Command execution: hands one command to the command interpreter and takes
// the screen back afterwards; and the string operations that build commands.
#pragma once

#include <cstddef>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "host/result.h"

namespace runtime {

// Longest command the interpreter's tail can carry.
inline constexpr std::size_t max_command_length = 124;
// Longest string the program's strings can hold.
inline constexpr std::size_t max_string_length = 32767;

// Runs `command` through the command interpreter and returns when it has
// ended, whatever its outcome: the console is handed to the command and
// taken back afterwards. A command over 124 characters raises error 5 and
// starts nothing; no memory to run it raises error 7 after the take-back.
void run_command(std::string_view command,
                 std::source_location where = std::source_location::current());

// The listings a run's commands could not write, kept across the run for its
// end (run_frame). Which commands are listings the interpreter tells
// (dos::command_kind::listing_to_file); here each one counts as not written
// when it failed itself or when the last change of directory before it
// failed (it then lists another folder, or none). A failed change that no
// listing follows, and every failure of a program (DS.COM missing or
// failing), count for nothing; a program refused (a run of root's in a
// folder others may write, a link on its search not followed) is kept.

// Why a listing was not written: the command that failed (the listing, or
// the change of directory before it), the directory it ran in, the
// interpreter's message and, where a host file was behind it, that file's
// host path and the host's errno value (dos::interpreter_outcome).
// An area the pass did not enter (pass_over_area) has only its name and the
// reason, as complaint; a link of \BBS not followed
// (pass_over_unfollowed_links) also its host path.
struct listing_failure {
  std::string command;    // blanks at both ends dropped
  std::string directory;  // with its drive letter: "C:\BBS"
  std::string complaint;
  std::optional<host::host_error> host_side;
  std::string passed_over_area;       // blanks at its end dropped
  std::string passed_over_host_path;  // a link's
};

// The one text of a listing_failure, each piece shown safely
// (host::show_dos_text, host::show_host_text): "DIR>DIR in C:\BBS failed:
// File creation error (/srv/bbs/BBS/DIR: Permission denied)"; without the
// parenthesis where no host side is known. An area passed over: "the area
// SEMI;C was passed over: it holds ..."; a link passed over:
// "/srv/bbs/BBS/FILES: area passed over: link not followed: ...".
std::string format_listing_failure(const listing_failure& failure);

// A listing file that a listing which failed itself left unwritten (its old
// file, or none, stays): its host path and why.
struct unwritten_target {
  std::string host_path;
  listing_failure failure;
};

struct unwritten_listings {
  int count = 0;
  listing_failure first;  // the first one's reason, when count > 0
  // Every area passed over, in the pass's order; the first one may be `first`.
  std::vector<listing_failure> passed_over;
  // The most recent listing that failed itself, until a later listing
  // writes that same file: so that a failure on that file later in the run
  // can say what it follows from.
  std::optional<unwritten_target> latest_target;
  // Every step besides a listing that a command left undone, one line each
  // as the summary tells it, in the run's order: a program found but not
  // started, DOSBox too, or whose search a link ended
  // (dos::interpreter_outcome::program_refusal), and a DOS program's output
  // that may be cut short ("DS.COM's output was not wholly kept: " and the
  // capture file's host path with the host's reason). The run's status
  // tells them as it tells a listing not written.
  std::vector<std::string> steps_not_done;
};
const unwritten_listings& read_unwritten_listings();

// Starts the count afresh: the frame's start of a run.
void forget_unwritten_listings();

// Why "CD\BBS\" + name would not make the folder of that very name
// current, for our interpreter (dos::find_command_syntax_byte) or for the
// board's DOSBox (dos::is_refused_by_dosbox), so that no area is entered by
// it: "holds \"|\", which CD would take as a pipe", "holds \"=\", which DOSBox
// refuses in a name"; "" when it would. Bytes are shown as \"c\" when
// printable ASCII, else as "the byte 82h".
std::string judge_folder_name(std::string_view name);

// What keeps a program under the board's DOSBox from opening a file by the
// DOS name a listing shows (dos::find_dosbox_refusal), the part of the name
// DOSBox refuses: "\";\"", "the byte C3h", "a second dot"; "" when it can.
std::string find_dosbox_refused_part(std::string_view dos_name);

// Counts an area the pass does not enter as a listing not written, with why
// (judge_folder_name's text); its name as the listing shows it.
void pass_over_area(std::string_view name, std::string reason);

// Counts each link of the folder dos_path names that the drive does not
// follow and that may be meant as an area (dos::unfollowed_link) as an area
// passed over, with its host path and why. A link that leads nowhere, which
// DOSBox leaves out as well, is passed over in silence.
void pass_over_unfollowed_links(std::string_view dos_path);

// How many threads the area pass uses (choose_pass_threads), set by the
// run frame from the settings; 1 until then.
void set_pass_threads(unsigned count);

// Reads the areas of the folder dos_path names ahead of the pass, on the
// threads set_pass_threads gave beyond the run's own (dos::read_subfolders_ahead):
// listings, screens and failures stay as without. Stopped by
// stop_reading_areas_ahead, and at every end of the run.
void read_areas_ahead(std::string_view dos_path);
void stop_reading_areas_ahead();

// left followed by right; over 32,767 characters raises error 5, no memory
// for it error 14.
std::string concatenate(std::string_view left, std::string_view right,
                        std::source_location where = std::source_location::current());

// target takes the text of source and its previous text is released. A
// temporary source is handed over whole; any other is copied, so the two
// never share text, and no memory for the copy raises error 14. A source
// over 32,767 characters raises error 5.
void assign_string(std::string&& source, std::string& target,
                   std::source_location where = std::source_location::current());
void assign_string(const std::string& source, std::string& target,
                   std::source_location where = std::source_location::current());

}  // namespace runtime
