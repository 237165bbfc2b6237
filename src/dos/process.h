// External programs: finding the file a command word names (and DOSBox),
// running it from that very file in the current directory with its standard
// streams, and waiting for it alone.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/posix.h"
#include "host/result.h"
#include "host/spawn.h"

namespace dos {

// What a found program file is. A host program starts with an ELF header
// or a "#!" line, whatever its extension. Anything else named .COM or .BAT is
// a DOS program, and so is an .EXE that starts as a DOS executable ("MZ" or
// "ZM"); any other .EXE is no program at all. A file this process may not
// read is taken for a host program: the host's start decides (DOSBox could
// not read it either).
enum class program_kind { host, dos, not_a_program };

// The kind of a program file named name (its extension decides), from the
// first bytes of the file (four are enough; fewer for a shorter file).
program_kind classify_program(std::string_view name, std::string_view first_bytes);

// A program file found for a command word, held as an O_PATH descriptor so
// that what runs is the file that was found.
struct program_file {
  host::posix::owned_fd file;  // not open for a FIFO, socket or device (not_a_program)
  std::string name;            // as found: "DS.COM" on the drive, the host name on PATH
  // Its absolute host path as named where it was found: the current host
  // folder (see current_host_folder) and the host name on the drive, the PATH
  // folder and the host name on PATH.
  std::string host_path;
  std::string host_name;  // the file's own name in that folder
  bool on_drive = false;  // found in the current directory, not on PATH
  program_kind kind = program_kind::host;
  // Set: it is not started, and the search went no further. Why,
  // shown safely, as a message tells it after host_path: "not started: its
  // folder /srv/bbs/BBS may be written by anyone (mode 0777), and the run is
  // root's", or, host_path then naming a link on the way that the drive
  // does not follow (no file is held), "the search for programs stops here:
  // link not followed: it leads out of the drive".
  std::optional<host::refusal> refusal;
};

// A refused program (refusal set) as a message tells it, shown safely: its
// host path and refusal, "/srv/bbs/BBS/DS.COM: not started: ...".
host::refusal describe_program_refusal(const program_file& program);

// The owner of the board's \BBS, as the run opened and trusted it. A run of
// root's (effective user 0) starts a program, DOSBox too, only from a folder
// that root or this owner owns and that neither group nor others may write
// (the sticky bit does not help), and only a file so owned and so kept,
// judged on the descriptors the search holds; other runs start what they
// find. Root alone until it is given.
void set_trusted_program_owner(unsigned owner);

// Gives program search the host's PATH (its value, "" when unset), once
// before the first search; until then PATH is taken as empty.
void set_search_path(std::string path);

// Looks for the program a command word names. A word without extension is
// tried as NAME.COM, NAME.EXE and NAME.BAT; a word with one of these
// extensions as itself. First in the current directory (the drive's names,
// case-insensitively, confined to the drive), then in each absolute folder of
// the host PATH (file names there matched case-insensitively). A PATH folder
// that leads onto the drive (locate_host_path_on_drive: its names resolved
// by hand up to the first link on the drive) is opened and searched
// through the drive, confined as the current directory is, and a link on
// its way or in it that the drive does not follow ends the search there,
// told in refusal; others are plain host folders. Folders and other
// extensions are not programs, and a link that leads nowhere (or, in the
// current directory, out of the drive) matches nothing: the search goes
// on. A file found for a run of root's in a folder others may change is
// not started (set_trusted_program_owner): refusal says why. A FIFO, socket or device so named ends
// the search as not_a_program, neither read nor waited on: only a regular file is opened for
// reading, never waiting (host::posix::open_regular_only). std::nullopt when nothing matches.
std::optional<program_file> find_program(std::string_view word);

// The host program a name means (DOSBox): a name with a "/" is that
// absolute path, any other is looked up in the absolute folders of PATH by
// its exact host name, a PATH folder on the drive searched through the
// drive as find_program does. A path that leads onto the drive, by its
// folder or by a link in that folder, is followed as every name on it is
// (links inside the drive only; one refused ends the search, told in
// refusal); any other path is followed as the host does, links and all: it
// is the setting's own. Only a regular file with an execute bit counts; it
// is held open, so that what runs is the file found, and judged for a run
// of root's as find_program judges.
std::optional<program_file> find_host_program(std::string_view name);

// The variable a started program finds its host path in (host_path): a
// script's own name ($0) is the descriptor it runs from.
inline constexpr std::string_view program_path_variable = "QUENDAR_PROGRAM_PATH";

// Runs the program with `arguments` after its name, in the host folder of
// the current directory, with this program's environment and the handling of
// Ctrl-C that the run found, and waits until it has ended; what it leaves
// running is its own, as after a shell's command. prepare_for_program
// (unless empty) runs just before the program starts, to hand it the
// screen. Fails with the errno value of a start that failed (ENOEXEC or
// EACCES for a file that is no program of this system).
//
// What runs is the file that was found, started from its descriptor: no
// name is looked up again between the search and the start, so no folder
// swapped for a link, or file renamed over it, in that moment changes what
// runs. argv[0] is program.host_path (an ELF program sees it as it is); a
// script's interpreter is given /dev/fd/N as the script's name ($0), and
// program_path_variable holds host_path.
host::result<void> run_program_file(const program_file& program,
                                    const std::vector<std::string>& arguments,
                                    host::program_streams streams,
                                    const std::function<void()>& prepare_for_program);

}  // namespace dos
