// The run's settings: what the environment says, read once at the start of
// the run frame and handed down as plain values; no other file reads the
// environment.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace runtime {

// Each setting as its variable holds it. Only QUENDAR_DRIVE tells an unset
// variable from an empty one; for every other, unset is read as "", which
// means what unset means.
struct settings {
  std::optional<std::string> drive;  // QUENDAR_DRIVE: "[L:]folder"
  std::string dosbox;                // QUENDAR_DOSBOX: the DOSBox to run
  std::string dos_time_limit;        // QUENDAR_DOS_TIMEOUT: seconds, as typed
  std::string read_ahead_threads;    // QUENDAR_THREADS: threads reading areas ahead, as typed
  std::string temporary_folder;      // TMPDIR: where DOSBox's private folder goes
  std::string program_path;          // PATH: where programs are looked for
  std::string terminal_type;         // TERM: the terminfo type to draw with
  // The locale of the character set: LC_ALL, else LC_CTYPE, else LANG, the
  // first that is set and not empty, as the C library picks it.
  std::string character_locale;
  std::string sudo_user_id;  // SUDO_UID: who ran sudo, when the run is under it
};

// The settings as the environment holds them now.
settings read_settings();

// The most threads QUENDAR_THREADS may ask for, and the most an automatic
// choice takes: measured, more stop helping on a disk or tmpfs.
inline constexpr unsigned most_threads = 64;
inline constexpr unsigned automatic_thread_cap = 8;

// How many threads the area pass uses, the run's own included (1: the run
// alone, no folder read ahead), from QUENDAR_THREADS as typed: a whole
// number from 1 to most_threads; "" means automatic: the usable processors
// (`processors`), at most automatic_thread_cap. Any other value is
// automatic too, with problem saying so: "QUENDAR_THREADS=many is not a
// number of threads from 1 to 64: 8 used".
struct thread_choice {
  unsigned count = 1;
  std::string problem;
};
thread_choice choose_pass_threads(std::string_view typed, unsigned processors);

}  // namespace runtime
