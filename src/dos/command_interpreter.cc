#include "dos/command_interpreter.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <optional>
#include <vector>

#include "dos/command_tail.h"
#include "dos/dir_listing.h"
#include "dos/dos_emulator.h"
#include "dos/dos_names.h"
#include "dos/dos_path_resolution.h"
#include "dos/dos_path_syntax.h"
#include "dos/drive.h"
#include "dos/file_services.h"
#include "dos/name_characters.h"
#include "dos/process.h"
#include "dos/read_ahead_hooks.h"
#include "dos/text.h"
#include "host/posix.h"

namespace dos {
namespace {

constexpr std::string_view blanks = " \t";

// The console as the interpreter's steps use it, and the first message it
// wrote with that failure's host side, for the outcome.
struct interpreter_session {
  const console_services& console;
  std::optional<std::string> complaint;
  std::optional<host::host_error> host_side;
  std::optional<unkept_output> output_not_kept;
  std::optional<host::refusal> program_refusal;
};

// What a built-in command works with while it runs.
struct builtin_context {
  std::string_view argument;
  interpreter_session& session;
  std::string output;  // what the command prints, to the console or the redirected file
  // The DOS name of the file that ">" creates in the current directory, which
  // DOS has made before the command runs.
  std::optional<std::string> created_file;
  long long command_time = 0;
  // The current folder's own time, taken before a redirection touched it
  // (folder_time_taken); a command that redirects nothing takes it when it
  // lists, which saves every CD a look at the folder.
  std::optional<long long> folder_mtime;
  bool folder_time_taken = false;
  bool failed = false;  // nothing worth keeping was made: the old target stays
};

using builtin_handler = void (*)(builtin_context& context);

struct builtin_command {
  std::string_view name;
  builtin_handler handler;
  command_kind kind;  // what it counts as when its output goes to a file
};

void write_message(const console_writer& write, std::string_view message) {
  write(std::string(message) + std::string(line_end));
}

// Writes one of the interpreter's messages. host_side, when a host file was
// behind the failure, is kept with the first message only: the two go
// together into the outcome.
void complain(interpreter_session& session, std::string_view message,
              std::optional<host::host_error> host_side = std::nullopt) {
  if (!session.complaint) {
    session.complaint = std::string(message);
    session.host_side = std::move(host_side);
  }
  write_message(session.console.complain, message);
}

// The host side of a failure on what dos_path names: the call that failed,
// on that name's whole host path.
host::host_error name_on_host(std::string_view dos_path, const host::host_error& error) {
  return host::with_path(error, describe_host_path(dos_path));
}

// The current directory's names could not be read: the folder is named,
// with the host's reason, whatever was to be done there.
void complain_unreadable_directory(interpreter_session& session, const host::host_error& error) {
  complain(session,
           "Cannot read directory " + format_current_directory() + ": " +
               host::posix::describe_error(error.number),
           name_on_host("", error));
}

long long read_clock_seconds() {
  return host::posix::realtime_ns() / 1'000'000'000LL;
}

}  // namespace

command_line parse_command_line(std::string_view text) {
  command_line line;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '|') line.has_pipe = true;
    if (c != '<' && c != '>') {
      if (c != '|') line.text += c;
      ++i;
      continue;
    }
    const bool append = c == '>' && i + 1 < text.size() && text[i + 1] == '>';
    i += append ? 2 : 1;
    while (i < text.size() && blanks.find(text[i]) != std::string_view::npos)
      ++i;
    const std::size_t start = i;
    while (i < text.size() && std::string_view(" \t<>|").find(text[i]) == std::string_view::npos) {
      ++i;
    }
    std::string name(text.substr(start, i - start));
    if (c == '<') {
      line.input_file = name;
    } else {
      line.output_file = name;
      line.append = append;
    }
    line.text += ' ';
  }
  return line;
}

std::optional<char> find_command_syntax_byte(std::string_view name) {
  const auto found = std::find_if(name.begin(), name.end(), [](char c) {
    return c == '<' || c == '>' || c == '|' || c == '\\' || c == '/' || is_control_code(c);
  });
  if (found == name.end()) return std::nullopt;
  return *found;
}

namespace {

// The name a redirection target has in the listing: capitals, a trailing
// dot dropped ("DIR." is DIR).
std::string make_listed_name(std::string_view file_name) {
  std::string name = upper_case(file_name);
  if (name.ends_with('.')) name.pop_back();
  return name;
}

// A redirection target is one name in the current directory, so "\", "/"
// and ":" are refused, and so are wildcards and control codes. Any other
// name may be one a listing shows ("A+B.TXT", "X.Y.Z"); a new file's name
// must still be a DOS name (begin_replacement).
bool has_forbidden_character(std::string_view name) {
  return std::any_of(name.begin(), name.end(),
                     [](char c) { return is_path_or_wildcard_character(c) || is_control_code(c); });
}

// --- CD and CHDIR ---

void change_or_show_directory(builtin_context& context) {
  const dos_path_parts path = split_dos_path(context.argument);
  if (path.other_drive) {
    complain(context.session, "Invalid drive");
    return;
  }
  if (path.path.empty()) {
    context.output += format_current_directory() + std::string(line_end);
  } else if (const host::result<void> changed = change_directory(path.path); !changed) {
    complain(context.session, "Invalid directory", name_on_host(path.path, changed.failure()));
  }
}

// --- DIR ---

// The listing of the current directory. When it is the folder the command
// runs in, the file that ">" created is shown as DOS shows it (0 bytes, the
// time of the command) and "." takes the folder's time from before it.
std::optional<std::string> format_current_listing(builtin_context& context,
                                                  bool is_command_folder) {
  const std::string_view being_created =
      is_command_folder && context.created_file ? std::string_view(*context.created_file) : "";
  host::result<std::vector<dos_entry>> entries = list_folder("", being_created);
  if (!entries) {
    complain_unreadable_directory(context.session, entries.failure());
    return std::nullopt;
  }
  if (is_command_folder && context.created_file) {
    const std::string& name = *context.created_file;
    const auto listed = std::find_if(entries->begin(), entries->end(), [&](const dos_entry& entry) {
      return entry.dos_name == name;
    });
    const dos_entry created{listed == entries->end() ? name : listed->host_name, name, false, 0,
                            context.command_time};
    if (listed != entries->end()) {
      *listed = created;
    } else if (is_valid_short_name(name)) {
      entries->push_back(created);
    }
  }
  const listing_volume volume{drive_letter(), current_dos_path(), std::nullopt, volume_serial()};
  const long long folder_mtime =
      (is_command_folder && context.folder_time_taken ? context.folder_mtime
                                                      : current_folder_time())
          .value_or(context.command_time);
  return format_dir_listing(volume, std::move(*entries), folder_mtime, free_bytes_on_drive());
}

void list_directory(builtin_context& context) {
  const dos_path_parts path = split_dos_path(context.argument);
  if (const std::string_view typed = trim_blanks(context.argument); typed.starts_with('/')) {
    complain(context.session, "Invalid switch - " + std::string(typed.substr(0, 2)));
    context.failed = true;
    return;
  }
  std::optional<std::string> listing;
  // A copy, not a reference: the current path changes below.
  // NOLINTNEXTLINE(performance-unnecessary-copy-initialization)
  const std::string home = current_dos_path();
  if (!path.other_drive && path.path.empty()) {
    listing = format_current_listing(context, true);
  } else if (!path.other_drive && change_directory(path.path)) {
    listing = format_current_listing(context, current_dos_path() == home);
    static_cast<void>(change_directory(home));
  } else {
    const listing_volume volume{drive_letter(), home, std::nullopt, volume_serial()};
    listing = format_listing_header(volume) + std::string(file_not_found_line);
  }
  // Moved, not copied: a large folder's listing is the run's largest text.
  if (listing && context.output.empty()) {
    context.output = std::move(*listing);
  } else if (listing) {
    context.output += *listing;
  }
  context.failed = !listing;
}

// The interpreter's own commands, looked up by the command word.
constexpr builtin_command builtin_commands[] = {
    {"CD", change_or_show_directory, command_kind::change_directory},
    {"CHDIR", change_or_show_directory, command_kind::change_directory},
    {"DIR", list_directory, command_kind::listing_to_file},
};

// The one rule of what counts as a listing: DIR whose output goes to a
// file. On the console it writes no listing file.
command_kind classify_builtin(const builtin_command& command, const command_line& line) {
  if (command.kind == command_kind::listing_to_file && !line.output_file)
    return command_kind::other;
  return command.kind;
}

const builtin_command* find_builtin(std::string_view word) {
  const std::string upper = upper_case(word);
  for (const builtin_command& command : builtin_commands) {
    if (command.name == upper) return &command;
  }
  return nullptr;
}

// --- Redirection ---

struct open_streams {
  int input_fd = -1;
  std::optional<replacement_file> output;
};

void close_input(open_streams& streams) {
  if (streams.input_fd >= 0) close_file(streams.input_fd);
  streams.input_fd = -1;
}

// Opens what the command line redirects; false (with the message written
// and nothing left open) when the command must not run.
// A name missing or with a separator in it names no host file, so its
// message has no host side.
bool open_redirections(const command_line& line, open_streams& streams,
                       interpreter_session& session) {
  if (line.input_file) {
    if (line.input_file->empty()) {
      complain(session, "File not found");
      return false;
    }
    const host::result<int> opened = open_file_for_reading(*line.input_file);
    if (!opened) {
      complain(session, "File not found", name_on_host(*line.input_file, opened.failure()));
      return false;
    }
    streams.input_fd = *opened;
  }
  if (line.output_file) {
    if (has_forbidden_character(*line.output_file)) {
      complain(session, "File creation error");
      close_input(streams);
      return false;
    }
    // The target's folder is the current directory: a failure to read it is
    // told as that, not as a file that could not be made.
    if (const host::result<void> read = read_current_folder_names(); !read) {
      complain_unreadable_directory(session, read.failure());
      close_input(streams);
      return false;
    }
    host::result<replacement_file> file = begin_replacement(*line.output_file, line.append);
    if (!file) {
      complain(session, "File creation error", name_on_host(*line.output_file, file.failure()));
      close_input(streams);
      return false;
    }
    streams.output = std::move(*file);
  }
  return true;
}

std::string describe_write_failure(int error, std::string_view name) {
  if (error == ENOSPC || error == EDQUOT) return "Insufficient disk space";
  return "Cannot write " + std::string(name) + ": " + host::posix::describe_error(error);
}

// Puts the command's output where it goes, and the redirected file in place
// (or, when nothing worth keeping was made, the old one left as it was).
void finish_output(open_streams& streams, const command_line& line, std::string_view output,
                   bool failed, interpreter_session& session) {
  const console_writer& write = session.console.write;
  close_input(streams);
  if (!streams.output) {
    if (!output.empty()) write(output);
    return;
  }
  replacement_file& file = *streams.output;
  if (failed) {
    abandon_replacement(file);
    return;
  }
  if (auto written = write_replacement(file, output); !written) {
    abandon_replacement(file);
    complain(session, describe_write_failure(written.error(), line.output_file.value_or("")),
             host::with_path(written.failure(), describe_host_path(file.target)));
    return;
  }
  if (auto committed = commit_replacement(file); !committed)
    complain(session, describe_write_failure(committed.error(), line.output_file.value_or("")),
             host::with_path(committed.failure(), describe_host_path(file.target)));
}

// --- Running one command ---

std::vector<std::string> split_at_blanks(std::string_view text) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (true) {
    i = text.find_first_not_of(blanks, i);
    if (i == std::string_view::npos) break;
    const std::size_t end = text.find_first_of(blanks, i);
    words.emplace_back(text.substr(i, end - i));
    i = end;
  }
  return words;
}

std::string describe_start_failure(int error, std::string_view name) {
  if (error == ENOEXEC || error == EACCES) {
    return "Cannot run " + std::string(name) + " here: not a program for this system";
  }
  return "Cannot run " + std::string(name) + ": " + host::posix::describe_error(error);
}

// A DOS program runs in DOSBox, which never has the terminal: what it wrote
// comes back as a built-in command's output does.
void run_dos(const program_file& program, std::string_view tail, const command_line& line,
             open_streams& streams, interpreter_session& session) {
  std::optional<std::string> input;
  if (streams.input_fd >= 0) {
    // All of it, unbounded as a host program's own reads would be.
    auto read =
        host::posix::read_whole_file(streams.input_fd, std::numeric_limits<std::size_t>::max());
    if (!read) {
      const std::string name = line.input_file.value_or("");
      complain(session, "Cannot read " + name + ": " + host::posix::describe_error(read.error()),
               name_on_host(name, read.failure()));
      finish_output(streams, line, {}, true, session);
      return;
    }
    input = std::move(*read);
  }
  const dos_program_run run = run_dos_program(program, tail, input);
  if (run.program_refusal) session.program_refusal = run.program_refusal;
  finish_output(streams, line, run.output, !run.ran, session);
  for (const std::string& message : run.messages)
    complain(session, message);
  session.output_not_kept = run.output_not_kept;
}

interpreter_outcome run_external(std::string_view text, const command_line& line,
                                 interpreter_session& session) {
  const std::size_t word_end = text.find_first_of(" \t/");
  const std::string_view word = text.substr(0, word_end);
  std::optional<program_file> program = find_program(word);
  if (!program) {
    complain(session, "Bad command or file name");
    return {};
  }
  if (program->refusal) {
    // Not started, as when it cannot run; the run's end tells the host side.
    complain(session, "Cannot run " + program->name + ": " + program->refusal->text);
    session.program_refusal = describe_program_refusal(*program);
    return {};
  }
  if (program->kind == program_kind::not_a_program) {
    complain(session, describe_start_failure(ENOEXEC, program->name));
    return {};
  }
  open_streams streams;
  if (!open_redirections(line, streams, session)) {
    return {};
  }
  const std::string_view tail = word_end == std::string_view::npos ? "" : text.substr(word_end);
  if (program->kind == program_kind::dos) {
    run_dos(*program, tail, line, streams, session);
    return {};
  }
  const std::vector<std::string> arguments = split_at_blanks(tail);
  const host::result<void> started = run_program_file(
      *program, arguments, {streams.input_fd, streams.output ? streams.output->file.get() : -1},
      session.console.prepare_for_program);
  // A program that never started wrote nothing: the old target stays.
  finish_output(streams, line, {}, !started, session);
  if (!started) complain(session, describe_start_failure(started.error(), program->name));
  return {started.ok(), command_kind::other, {}, {}, {}, {}};
}

void run_builtin(const builtin_command& command, std::string_view argument,
                 const command_line& line, interpreter_session& session) {
  const bool redirects_output = line.output_file.has_value();
  builtin_context context{argument,
                          session,
                          {},
                          std::nullopt,
                          read_clock_seconds(),
                          redirects_output ? current_folder_time() : std::nullopt,
                          redirects_output,
                          false};
  open_streams streams;
  if (!open_redirections(line, streams, session)) return;
  if (streams.output && line.output_file && !line.append)
    context.created_file = make_listed_name(*line.output_file);
  command.handler(context);
  finish_output(streams, line, context.output, context.failed, session);
}

interpreter_outcome interpret_command(std::string_view command_tail, interpreter_session& session) {
  const command_line line = parse_command_line(extract_command_text(command_tail));
  if (line.has_pipe) {
    complain(session, "Pipes are not supported: run each command by itself");
    return {};
  }
  const std::string_view text = trim_blanks(line.text);
  if (text.empty()) return {};
  if (text.size() == 2 && text[1] == ':') {
    if (split_dos_path(text).other_drive) complain(session, "Invalid drive");
    return {};
  }
  const std::size_t word_end = text.find_first_of(" \t\\/.");
  if (const builtin_command* command = find_builtin(text.substr(0, word_end))) {
    run_builtin(*command, word_end == std::string_view::npos ? "" : text.substr(word_end), line,
                session);
    return {false, classify_builtin(*command, line), {}, {}, {}, {}};
  }
  // No thread reads on while a program runs, which may change any folder.
  stop_reading_ahead();
  interpreter_outcome outcome = run_external(text, line, session);
  // The program it ran, a host one or DOSBox, may have changed any folder.
  forget_drive_folder_names();
  return outcome;
}

}  // namespace

interpreter_outcome run_interpreter(std::string_view command_tail,
                                    const console_services& console) {
  interpreter_session session{console, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  interpreter_outcome outcome = interpret_command(command_tail, session);
  outcome.complaint = std::move(session.complaint);
  outcome.host_side = std::move(session.host_side);
  outcome.program_refusal = std::move(session.program_refusal);
  outcome.output_not_kept = std::move(session.output_not_kept);
  return outcome;
}

}  // namespace dos
