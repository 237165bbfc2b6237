// SIGTERM and SIGHUP during a run: the program gives the terminal back before
// it dies of them, so a killed or hung-up run leaves no raw or unechoed
// terminal behind.
#pragma once

namespace dos {

// For SIGTERM and SIGHUP (each unless the run found it ignored): on arrival,
// runs give_back (which must be async-signal-safe), then the program dies of
// the signal as it would have without the handler. The dispositions found
// are saved.
void catch_termination_signals(void (*give_back)());

// Puts back the dispositions that catch_termination_signals found.
void release_termination_signals();

}  // namespace dos
