// DOS programs run through DOSBox, the DOS emulator Debian ships (0.74),
// headless. DOSBox sees the drive folder under the drive's letter with the
// current directory current, and runs the program with the tail as typed; a
// program found on PATH outside the drive runs from a second letter, mounted
// read-only. What the program writes to standard output is redirected by DOS
// into a private folder mounted under a third letter, and handed back when it
// ends. DOSBox gets its own configuration and HOME in that private folder,
// which is removed afterwards (a run told to end by a signal first stops
// DOSBox and removes it; one a killed run left goes at the next run), so the
// drive, the user's HOME and TMPDIR gain only what the program itself writes
// on the drive. The private folder is made, filled, handed to DOSBox and
// removed through its own descriptor: what another user does to its path
// changes none of it.
//
// A program that writes straight to video memory instead of through DOS shows
// nothing: no screen of DOSBox's is ever shown.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dos/process.h"
#include "host/posix.h"
#include "host/result.h"

namespace dos {

// A DOS program's output not wholly kept: "DS.COM's output was not wholly
// kept", and the capture file's host path with the host's reason.
struct unkept_output {
  std::string message;
  host::host_error host_side;
};

// How a DOS program's run went.
struct dos_program_run {
  bool ran = false;    // DOSBox ran the command: output is what it wrote
  std::string output;  // its standard output, as DOS wrote it (CR LF)
  // What the interpreter says about the run, a line each: DOSBox missing or
  // broken, the program stopped at the time limit, a setting not understood.
  std::vector<std::string> messages;
  // Set when the output may be cut short: no room was left where it was
  // captured (the file system full, a quota reached).
  std::optional<unkept_output> output_not_kept;
  // The DOSBox found but not started (dosbox_choice's refusal), if any.
  std::optional<host::refusal> program_refusal;
};

// What the run's settings say about DOS programs, each as its variable holds
// it ("" when unset, which means what empty means).
struct dos_program_settings {
  std::string dosbox;            // QUENDAR_DOSBOX: a path, or a name along PATH
  std::string time_limit;        // QUENDAR_DOS_TIMEOUT, read by read_time_limit
  std::string temporary_folder;  // TMPDIR: where the private folder is made
};

// Gives the DOS program runs the run's settings, once before the first run;
// until then every one is taken as unset. The folder for private folders is
// chosen here, on a descriptor of it that the runs keep: TMPDIR when it is an
// absolute path to a folder that judge_temporary_folder finds fit, else /tmp,
// judged the same way (a relative TMPDIR is taken as unset). Returns what is
// to be told of the choice, none when nothing: "TMPDIR /x is not used: ...;
// /tmp used", or why there is no folder at all (every DOS program's run
// then says so).
std::optional<host::refusal> set_dos_program_settings(dos_program_settings settings);

// What set_dos_program_settings returned last: the check tells it too.
const std::optional<host::refusal>& read_temporary_folder_notice();

// Which DOSBox would run program (kind dos), with the current directory
// current: the program QUENDAR_DOSBOX names (a path, or a name looked up
// along PATH), else "dosbox" on PATH, found as find_host_program finds it
// (a PATH folder inside the drive searched through the drive); or the message
// a run would show for why none can (none found, the drive is Z:, a folder
// or the program that DOSBox cannot name, a DOSBox refused). What run_dos_program checks
// before it starts anything.
struct dosbox_choice {
  // Held open, what runs is this file; its host_path is the one shown.
  std::optional<program_file> program;
  // The message a run shows when there is no program.
  std::optional<host::refusal> problem;
  // The DOSBox found that is not started, or the link that ended its search
  // (program_file::refusal), as describe_program_refusal tells it; if any.
  std::optional<host::refusal> refusal;
};
dosbox_choice choose_dosbox(const program_file& program);

// Runs program (kind dos) with tail, the command line after its name as
// typed (" N/S"), and input as its standard input when given ("<FILE").
// Waits at most the time limit (QUENDAR_DOS_TIMEOUT, a message for every
// run when it is not understood). DOSBox is choose_dosbox's. The private
// folder goes into the folder set_dos_program_settings chose. When no room
// was left where the output was captured once DOSBox ended, the output may be
// cut short: output_not_kept says so, with a message.
dos_program_run run_dos_program(const program_file& program, std::string_view tail,
                                const std::optional<std::string>& input);

// --- The parts of a run, exposed for their tests. ---

// Seconds a DOS program may run before DOSBox is stopped: QUENDAR_DOS_TIMEOUT
// when it is a whole number from 1 to 86400, else the default (with a message
// when a value was set but not understood).
inline constexpr long long default_dos_time_limit = 600;
inline constexpr long long min_dos_time_limit = 1;
inline constexpr long long max_dos_time_limit = 86400;
struct time_limit {
  long long seconds = default_dos_time_limit;
  std::optional<host::refusal> problem;  // none when the setting was unset or understood
};
time_limit read_time_limit(const char* value);

// The letters DOSBox is given besides the drive's: one for the capture
// folder and one for a program found on PATH, never the drive's own or Z
// (DOSBox's internal drive).
struct dosbox_letters {
  char capture = 'Q';
  char programs = 'R';
};
dosbox_letters choose_letters(char drive_letter);

// What one DOSBox run is told. Host paths must hold no blank, quote or other
// character that DOSBox's command line treats specially: they are links in
// the private folder, whose name is ours.
struct dosbox_plan {
  char drive_letter = 'C';
  std::string drive_folder;    // host path mounted as the drive
  std::string current_path;    // "\" or "\BBS": made current on the drive
  std::string command;         // "DS.COM N/S" or "R:\TOOL.COM N/S"
  std::string program_folder;  // host path mounted read-only, or "" for none
  std::string capture_folder;  // host path of the capture letter
  dosbox_letters letters;
  bool has_input = false;  // the command reads its input from the capture folder
};

// File names in the capture folder, as DOS names them.
inline constexpr std::string_view capture_output_name = "OUT.TXT";
inline constexpr std::string_view capture_input_name = "IN.TXT";

// DOSBox's arguments (after its name) for a plan: its configuration file,
// then the commands that mount, change directory, run the command with its
// output (and input) redirected, and leave.
std::vector<std::string> build_dosbox_arguments(const dosbox_plan& plan,
                                                const std::string& config_path);

// The process id in the name of a private folder of ours
// ("quendar-dos.1234.AbC123"), or std::nullopt for any other name.
std::optional<long long> read_private_folder_process(std::string_view name);

// Removes, in base_fd (the folder private folders go into), every private
// folder of this user's whose run has ended without removing it (killed):
// our own name, a folder (opened without following a link, and judged on
// that descriptor), owned by this effective user, its process id no
// process's. Nothing else is touched; what cannot be removed stays.
void remove_leftover_private_folders(int base_fd);

// Why a folder, by its status, will not do to hold the private folders of
// a run as user_id, or none when it will: one owned by root or user_id, that
// no one else may write unless its sticky bit keeps them from renaming or
// removing what is ours. In any other, another user could swap a private
// folder for one of their own between its making and DOSBox's reading.
std::optional<host::refusal> judge_temporary_folder(const host::posix::file_status& status,
                                                    unsigned user_id);

// DOSBox's configuration: the CPU as fast as the host allows, no sound, no
// MIDI, no serial ports or network, no keyboard layout to load.
std::string build_dosbox_config();

// Whether DOSBox's shell can change into a folder or run a program of this
// DOS name (one the drive gave, which is the name DOSBox shows): an 8.3 name
// of DOS's characters and "+".
bool dosbox_can_name(std::string_view dos_name);

}  // namespace dos
