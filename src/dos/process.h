// External programs: finding the file a command word names, running it in the
// current directory with its standard streams, and waiting for it and for
// everything it started.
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
// "ZM"); any other .EXE is no program at all.
enum class program_kind { host, dos, not_a_program };

// The kind of a program file named name (its extension decides), from the
// first bytes of the file (four are enough; fewer for a shorter file).
program_kind classify_program(std::string_view name, std::string_view first_bytes);

// A program file found for a command word, open as a descriptor so that what
// runs is the file that was found.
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
};

// Gives program search the host's PATH (its value, "" when unset), once
// before the first search; until then PATH is taken as empty.
void set_search_path(std::string path);

// Looks for the program a command word names. A word without extension is
// tried as NAME.COM, NAME.EXE and NAME.BAT; a word with one of these
// extensions as itself. First in the current directory (the drive's names,
// case-insensitively, confined to the drive), then in each absolute folder of
// the host PATH (file names there matched case-insensitively). A PATH folder
// whose real path lies inside the drive folder is searched through the
// drive, confined as the current directory is; others are plain host
// folders. Folders and other extensions are not programs, and a link that
// leads nowhere (or, on the drive, out of it) matches nothing: the search
// goes on. A FIFO, socket or device so named ends the search as
// not_a_program, neither read nor waited on: only a regular file is opened
// for reading, never waiting (host::posix::open_regular_only). std::nullopt when
// nothing matches.
std::optional<program_file> find_program(std::string_view word);

// The host program a name means, as a shell finds it: a name with a "/" is
// that file, any other is looked up in the absolute folders of PATH. Only a
// regular file that someone may execute counts; links are followed.
std::optional<std::string> find_host_executable(std::string_view name);

// Runs the program with `arguments` after its name, in the host folder of
// the current directory, with this program's environment and the handling of
// Ctrl-C that the run found, and waits until it and everything it started
// have ended. prepare_for_program (unless empty) runs just before the program
// starts, to hand it the screen. Fails with the errno value of a start that
// failed (ENOEXEC or EACCES for a file that is no program of this system).
//
// What runs is the file that was found, with program.host_path as argv[0]
// (an ELF program sees it as it is). A script's interpreter is given, as the
// script's name ($0), the path the program was started by, so the program is
// started by a path when one still leads to it: host_path, else the host's
// own name of the open file (links resolved). Just before the start, in the
// child, a path counts when, its last component not followed, it leads to
// the very file found (device and inode); the start by it follows no last
// link either. Otherwise, or when that start fails, the program starts from
// its descriptor (a script's $0 is then /dev/fd/N), which only then is left
// open across the start.
//
// What remains open: the host resolves the path again for the start (and,
// for a script, its interpreter does once more when it opens the script).
// Someone who may write to a folder on the path (the drive folder, a parent
// of it, a folder below it up to the program's own; a PATH folder or a parent
// of it) can, in that moment, swap a folder for a link or rename another file
// over the program, and have that run instead, even a file outside the drive.
// Starting from the descriptor alone would close this, but then no script
// could know where it is.
host::result<void> run_program_file(const program_file& program,
                                    const std::vector<std::string>& arguments,
                                    host::program_streams streams,
                                    const std::function<void()>& prepare_for_program);

}  // namespace dos
