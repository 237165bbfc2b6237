// The program's signals. SIGTERM, SIGHUP and the other signals whose default
// ends a process (SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGXFSZ, SIGVTALRM,
// SIGPROF): the terminal and the file being written are given back before the
// program dies of them, so a killed or hung-up run leaves no raw or unechoed
// terminal and no hidden temporary behind. SIGTSTP (Ctrl-Z): the terminal is
// given back before the program stops, with its process group as the
// terminal driver stops a job, and taken again once it goes on.
// SIGINT and SIGQUIT (Ctrl-C, Ctrl-\): ignored for the program's own steps,
// and handed to the programs it starts as the run found them. SIGPIPE: a
// write to a reader that went away fails (EPIPE) instead of ending the
// program; sent by another process, it ends the run as SIGTERM does.
#pragma once

#include <functional>
#include <thread>

#include "host/result.h"

namespace host {

// kill(2): sends signal_number to the process process_id (0: every process
// of this one's process group; signal 0 only asks whether the process is
// there). Async-signal-safe.
result<void> send_signal(int process_id, int signal_number);

// For each signal above that ends the program (each unless the run found it
// ignored): on arrival, runs give_back (which must be async-signal-safe),
// then the program dies of the signal as it would have without the handler.
// The dispositions found are saved.
void catch_termination_signals(void (*give_back)());

// Puts back the dispositions that catch_termination_signals found.
void release_termination_signals();

// From now until the program ends (unless the run found SIGPIPE ignored,
// where it stays so): the SIGPIPE the kernel raises for a write of this
// process to a pipe or socket that no one reads is let go, and the write
// fails with EPIPE, for the caller to count or to ignore; one that another
// process sends ends the program as an ending signal above does (through
// give_back while catch_termination_signals holds them, then dying of
// SIGPIPE), and is held with them around a child's wait. No call is made
// around each write. Made first, before anything is written.
void catch_pipe_signal();

// For SIGTSTP and SIGCONT (each unless the run found it ignored); both hooks
// must be async-signal-safe. SIGTSTP: give_back runs (with SIGTTOU held, so
// that a terminal another job took meanwhile takes it), then the signal goes
// to the program's whole process group, this process with the signal's
// default action, so that it stops together with a shell script that
// started it, as the terminal driver stops a job; once continued, take_again
// runs. When take_again returns false (the terminal is another job's:
// continued in the background) the process group stops again by SIGTTOU,
// until continued where take_again succeeds. Every SIGCONT runs take_again,
// a stop by SIGSTOP's included. A host that does not stop the program (an
// orphaned process group) has take_again run at once. A signal taken over
// by catch_termination_signals or catch_pipe_signal that waits when the
// stop would begin, or when the program is continued, ends it instead: neither take_again nor
// another stop runs, and the handler returns to let that signal through.
// The dispositions found are saved.
void catch_stop_signals(void (*give_back)(), bool (*take_again)());

// Puts back the dispositions that catch_stop_signals found.
void release_stop_signals();

// Ignores SIGINT and SIGQUIT for the program's own steps, saving the
// dispositions found. A second call before restore_break_signals does nothing.
void ignore_break_signals();

// Gives back the dispositions that ignore_break_signals found.
void restore_break_signals();

// Which break signals the run found ignored, as a background job finds them.
struct break_handling {
  bool interrupt_ignored = false;  // SIGINT
  bool quit_ignored = false;       // SIGQUIT
};

// The handling found: what ignore_break_signals saved, or before it (or after
// restore_break_signals) the dispositions in force.
break_handling find_break_handling();

// For a child after fork, before it starts a program: each break signal
// ignored where `found` says so, else its default action, and neither blocked;
// every signal this program handles (SIGPIPE too) back to its default action
// and unblocked.
// Async-signal-safe. False, with errno set, when the host refused.
bool set_child_break_handling(break_handling found);

// Runs work with the ending signals that catch_termination_signals and
// catch_pipe_signal took over blocked, and gives it a descriptor that is readable while one of them
// waits (-1 when none is taken over, or the host gives no such descriptor);
// reading it is not needed and takes nothing off. A signal that arrived
// meanwhile is delivered once work has returned, and the program ends of it
// as it would have on its arrival: work can first stop what it started and
// remove what it made. A child forked meanwhile starts with them unblocked.
void run_with_ending_signals_held(const std::function<void(int watch_fd)>& work);

// How many times the program went on after a stop (each SIGCONT while
// catch_stop_signals holds), so that what was read before a stop can be told
// from what is read after it. Async-signal-safe.
unsigned count_continues();

// Starts a thread that runs body with every signal blocked, so that every
// signal goes to the calling thread, whose handlers own the run's end; the
// caller's mask stays as it was. A thread the host cannot start (EAGAIN:
// no more threads or processes for this user) gives its reason, and nothing
// is thrown.
result<std::thread> start_thread_with_all_signals_blocked(std::function<void()> body);

}  // namespace host
