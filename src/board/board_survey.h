// What --check reads of a board: the drive, the program a command would
// start, and folders' entries as their listings would show them. Nothing is
// run, written or locked, and no screen is drawn.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace board {

// The board a check is about, as the frame opened it.
// Its texts are shown safely (host::show_host_text), as are program_survey's.
struct drive_survey {
  char letter = 'C';
  std::string host_folder;  // the drive folder's real path
  std::string trust;        // why it is taken: board_opening's text
};

// What a check tells, and its exit status.
struct check_report {
  std::string text;
  int status = 0;
};

enum class program_survey_kind { none, host, dos, not_a_program };

// The program a command word would start, as the interpreter finds it.
struct program_survey {
  program_survey_kind kind = program_survey_kind::none;
  std::string name;       // as found: "DS.COM" on the drive, the host name on PATH
  std::string host_path;  // its host path as found
  bool on_drive = false;  // found in that folder rather than on PATH
  // For a DOS program: the DOSBox that would run it, or the message a run
  // would show for why none can.
  std::optional<std::string> dosbox;
  std::optional<std::string> dosbox_problem;
  // What a run tells of the folder DOSBox's private folder would go into
  // (a TMPDIR not used and why), if anything.
  std::optional<std::string> temporary_folder_notice;
  // Why a run does not start it (dos::program_file::refusal: a run of
  // root's and a folder or file others may write, or a link on the way
  // of the search that the drive does not follow, host_path then naming
  // that link); none when it would.
  std::optional<std::string> refusal;
  // It, or the DOSBox for it, is refused: a run tells it and ends with 2.
  bool refused = false;
};

// What `word` would start with the folder that "CD" + typed_folder names
// current; that folder becomes the drive's current directory (the host's
// stays). none when nothing matches, or when the folder is not found.
program_survey survey_program(std::string_view word, std::string_view typed_folder);

// One entry of a folder as its listing would show it.
struct surveyed_entry {
  std::string dos_name;   // "NEWS.OLD"
  std::string host_name;  // shown safely (host::show_host_text)
  // Its line as DIR writes it, without the line end; only for folders, the
  // entries a listing's reader may take for areas.
  std::string listing_line;
  bool is_folder = false;
};

// A link the listing leaves out, as the drive does not follow it
// (dos::unfollowed_link); its texts shown safely.
struct surveyed_link {
  std::string dos_name;        // as the folder's names give it, for a check's row
  std::string host_path;       // shown safely
  std::string reason;          // "link not followed: ...", "link leads nowhere"
  bool may_be_folder = false;  // never one that leads nowhere
};

struct folder_survey {
  std::vector<surveyed_entry> entries;  // in the listing's order, "." and ".." left out
  std::vector<surveyed_link> links;     // left out of the listing, in the host's order
  // Why the folder could not be read: its host path and the host's reason,
  // shown safely; none when it was read.
  std::optional<std::string> problem;
};

// The entries of the folder that "CD" + typed_path would make current
// ("\BBS", "\BBS\NEWS     OLD"), as "DIR>DIR" there would list them, the
// DIR it makes counted as DOSBox will see the folder (and not listed), and
// the links that listing leaves out.
folder_survey survey_folder(std::string_view typed_path);

// Why "DIR>DIR" with the folder typed_folder names current would not write
// its listing, as a run would meet it: DIR there one the listing's
// replacement refuses (dos::name_replacement_target: a folder, FIFO, socket
// or device), or the folder one the run's user (as its effective ids, AT_EACCESS)
// cannot write or enter; the host path and the host's reason, shown safely
// ("/srv/bbs/BBS/DIR: Is a directory"). None when nothing stops it.
std::optional<std::string> foresee_listing_failure(std::string_view typed_folder);

// A DOS name or other DOS text as the check shows it (host::show_dos_text).
std::string show_dos_name(std::string_view dos_text);

// The drive's letter and host folder, and the trust given, for a check.
drive_survey survey_drive(std::string trust);

}  // namespace board
