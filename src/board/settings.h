// The run's settings: what the environment says, read once at the start of
// the run frame and handed down as plain values; no other file reads the
// environment.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace board {

// Each setting as its variable holds it. Only QUENDAR_DRIVE tells an unset
// variable from an empty one; for every other, unset is read as "", which
// means what unset means.
struct settings {
  std::optional<std::string> drive;  // QUENDAR_DRIVE: "[L:]folder"
  std::string dosbox;                // QUENDAR_DOSBOX: the DOSBox to run
  std::string dos_time_limit;        // QUENDAR_DOS_TIMEOUT: seconds, as typed
  std::string read_ahead_threads;    // QUENDAR_THREADS: threads reading folders, as typed
                                     // (dos::set_read_ahead_threads)
  std::string temporary_folder;      // TMPDIR: where DOSBox's private folder goes
  std::string program_path;          // PATH: where programs are looked for
  std::string terminal_type;         // TERM: the terminfo type to draw with
  // The locale of the character set: LC_ALL, else LC_CTYPE, else LANG, the
  // first that is set and not empty, as the C library picks it.
  std::string character_locale;
  std::string sudo_user_id;  // SUDO_UID: who ran sudo, when the run is under it
  // QUENDAR_FOLLOW: the folders outside the drive links may lead into,
  // separated by ":" as PATH's; an empty one ("a::b", a trailing ":") is
  // no folder and left out.
  std::vector<std::string> followed_folders;
  // JOURNAL_STREAM: "DEVICE:INODE" of the stream systemd connected to the
  // journal (host::standard_stream_is)
  std::string journal_stream;
};

// The settings as the environment holds them now.
settings read_settings();

}  // namespace board
