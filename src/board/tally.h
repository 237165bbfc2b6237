// The tally of a run: the listings its commands wrote and could not write,
// the steps they left undone, and the areas the pass did not enter, each
// problem told as it is met and counted for the run's end (tool_frame).
#pragma once

#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "host/result.h"

namespace board {

// The listings a run's commands could not write, kept across the run for its
// end (tool_frame). Which commands are listings the interpreter tells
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
  int count = 0;    // listings not written
  int written = 0;  // listings that wrote their file
  // Every problem of the run, one line each as it is told
  // (runtime::tell_problem, when it is met), in the run's order: each
  // listing not written and each area passed over (format_listing_failure),
  // and each step besides a listing that a command left undone: a program
  // found but not started, DOSBox too, or whose search a link ended
  // (dos::interpreter_outcome::program_refusal), and a DOS program's output
  // that may be cut short ("DS.COM's output was not wholly kept: " and the
  // capture file's host path with the host's reason). The run's status
  // tells a step not done as it tells a listing not written.
  std::vector<std::string> problems;
  // The most recent listing that failed itself, until a later listing
  // writes that same file: so that a failure on that file later in the run
  // can say what it follows from.
  std::optional<unwritten_target> latest_target;
};
const unwritten_listings& read_unwritten_listings();

// Starts the count afresh: the frame's start of a run.
void forget_unwritten_listings();

// Runs command (runtime::run_command) and counts what it did, as above: its
// outcome, with the current directory as it left it. The interpreter's
// messages the command held back are let out at once, but those of a
// listing not written, which its line tells instead, and those of a failed
// change of directory, kept until a listing tells them or none will (the
// next change, let_out_held_complaints).
void run_command(std::string_view command,
                 std::source_location where = std::source_location::current());

// Lets out the messages of a failed change of directory that no listing
// followed: at either end of the run (runtime::frame_ends::let_out_held).
void let_out_held_complaints();

// Counts an area the pass does not enter as a listing not written, with why
// (judge_folder_name's text); its name as the listing shows it.
void pass_over_area(std::string_view name, std::string reason);

// Counts each link of the folder dos_path names that the drive does not
// follow and that may be meant as an area (dos::unfollowed_link) as an area
// passed over, with its host path and why. A link that leads nowhere, which
// DOSBox leaves out as well, is passed over in silence.
void pass_over_unfollowed_links(std::string_view dos_path);

}  // namespace board
