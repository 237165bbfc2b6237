#include "dos/dos_emulator.h"

#include <algorithm>
#include <utility>

#include "dos/dos_names.h"
#include "dos/drive.h"
#include "dos/name_characters.h"
#include "host/host_path.h"
#include "host/identity.h"
#include "host/number_text.h"
#include "host/posix.h"
#include "host/signals.h"
#include "host/spawn.h"

namespace dos {
namespace {

// What a DOS program may leave for the console; more is not shown.
constexpr std::size_t max_captured_output = 64u << 20;

// The names inside the private folder.
constexpr const char* home_name = "home";
constexpr const char* capture_name = "capture";
constexpr const char* drive_link_name = "drive";
constexpr const char* programs_link_name = "programs";
constexpr const char* config_name = "dosbox.conf";
constexpr const char* log_name = "dosbox.log";

// As set_dos_program_settings was given them.
dos_program_settings given_settings;

// Where the private folder goes: TMPDIR when DOSBox's command line can take
// its path as it is (the folder's own paths are handed to DOSBox), else /tmp.
std::string choose_temporary_base() {
  const std::string_view base(given_settings.temporary_folder);
  if (!base.starts_with('/')) return "/tmp";
  const bool plain = std::all_of(base.begin(), base.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
           c == '.' || c == '_' || c == '-';
  });
  return plain ? std::string(base) : "/tmp";
}

// The last line DOSBox wrote of its own, to say why it ended: control
// codes and bytes from 0x80 shown as "?", and no longer than a screen line.
std::string read_last_log_line(const std::string& log_path) {
  auto log =
      host::posix::open_at(host::posix::at_working_directory, log_path, host::posix::open_read);
  if (!log) return "";
  auto text = host::posix::read_whole_file(log->get(), 1u << 20);
  if (!text) return "";
  std::string_view rest(*text);
  std::string_view last;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
      line.remove_suffix(1);
    if (!line.empty()) last = line;
  }
  std::string shown(last.substr(0, 80));
  std::replace_if(
      shown.begin(), shown.end(),
      [](char c) { return is_control_code(c) || static_cast<unsigned char>(c) >= 0x80; }, '?');
  return shown;
}

std::string describe_end(const host::command_end& end) {
  return end.exited ? "exit status " + std::to_string(end.status)
                    : "signal " + std::to_string(end.status);
}

dosbox_choice find_dosbox(std::string_view program_name) {
  const std::string lead = std::string(program_name) + " is a DOS program: ";
  const std::string& setting = given_settings.dosbox;
  std::optional<program_file> found = find_host_program(setting.empty() ? "dosbox" : setting);
  if (found && !found->refusal.empty()) {
    std::string refusal = describe_program_refusal(*found);
    return {std::nullopt, lead + "DOSBox " + refusal, std::move(refusal)};
  }
  if (found) return {std::move(found), "", ""};
  if (!setting.empty())
    return {std::nullopt, lead + "QUENDAR_DOSBOX names no program that can run: " + setting, ""};
  return {std::nullopt, lead + "install dosbox to run it", ""};
}

// The name DOSBox is to find the program by: on the drive the name it was
// found by, on PATH its host name in capitals.
std::string name_for_dosbox(const program_file& program) {
  return program.on_drive ? program.name : upper_case(program.host_name);
}

// Why DOSBox could not find the program or its directory under the names we
// know them by, or "" when it can.
std::string find_name_mismatch(const program_file& program) {
  std::string path;
  for (const named_folder& folder : current_folder_names()) {
    path += "\\" + folder.dos_name;
    if (!dosbox_can_name(folder.dos_name)) return "DOSBox cannot name " + path;
  }
  // On PATH the folder is DOSBox's to name; a host name that is already a
  // DOS name it shows in capitals.
  if (!program.on_drive && !is_valid_short_name(program.host_name)) {
    return "DOSBox names it otherwise";
  }
  if (!dosbox_can_name(name_for_dosbox(program))) return "DOSBox cannot name it";
  return "";
}

// The private folder of one run, removed when it goes.
class private_folder {
 public:
  explicit private_folder(std::string path) : path_(std::move(path)) {}
  private_folder(const private_folder&) = delete;
  private_folder& operator=(const private_folder&) = delete;
  ~private_folder() { (void)host::posix::remove_tree(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

host::result<void> write_new_file(const std::string& path, std::string_view bytes) {
  auto file = host::posix::open_at(
      host::posix::at_working_directory, path,
      host::posix::open_write | host::posix::open_create | host::posix::open_exclusive);
  if (!file) return host::host_error{file.error()};
  if (auto written = host::posix::write_all(file->get(), bytes); !written) return written;
  return file->close();
}

// Makes the folder's contents: HOME, the capture folder with the input, the
// links to the drive and the program's PATH folder, the configuration.
host::result<void> fill_private_folder(const private_folder& folder, const dosbox_plan& plan,
                                       const std::string& drive_target,
                                       const std::string& programs_target,
                                       const std::optional<std::string>& input) {
  auto handle = host::posix::open_at(host::posix::at_working_directory, folder.path(),
                                     host::posix::open_path | host::posix::open_folder);
  if (!handle) return host::host_error{handle.error()};
  const int fd = handle->get();
  for (const char* name : {home_name, capture_name}) {
    if (auto made = host::posix::make_folder_in(fd, name); !made) return made;
  }
  if (auto made = host::posix::make_link_in(fd, drive_link_name, drive_target); !made) return made;
  if (!plan.program_folder.empty()) {
    if (auto made = host::posix::make_link_in(fd, programs_link_name, programs_target); !made) {
      return made;
    }
  }
  if (input) {
    const std::string path =
        host::join_host_path(host::join_host_path(folder.path(), capture_name), capture_input_name);
    if (auto written = write_new_file(path, *input); !written) return written;
  }
  return write_new_file(host::join_host_path(folder.path(), config_name), build_dosbox_config());
}

std::string make_command(const program_file& program, std::string_view tail,
                         const dosbox_letters& letters) {
  std::string command = name_for_dosbox(program);
  if (!program.on_drive) command = std::string(1, letters.programs) + ":\\" + command;
  // A batch file run from DOSBox's start-up commands would take their place
  // and never return, and its output would not be redirected: a shell of its
  // own runs it.
  if (command.ends_with(".BAT")) command = "COMMAND /C " + command;
  return command + std::string(tail);
}

// The private folders' names: "quendar-dos.", this process's id, a dot and
// the six characters mkdtemp adds, so that a later run can tell the folder
// of a run that was killed.
constexpr std::string_view private_folder_lead = "quendar-dos.";
constexpr std::size_t private_folder_tail = 6;

std::string make_private_folder_prefix(const std::string& base) {
  return host::join_host_path(
      base, std::string(private_folder_lead) + std::to_string(host::posix::process_id()) + ".");
}

bool is_letter_or_digit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// What one DOSBox run in a private folder is given.
struct dosbox_run {
  const program_file& program;
  std::string_view tail;
  const std::optional<std::string>& input;
  const program_file& dosbox;
  const time_limit& limit;
  const std::string& base;  // where the private folder goes
  int ending_watch = -1;    // readable when the run is to end
};

// Makes the private folder, runs DOSBox in it and reads what the program
// wrote into `run`; the folder is gone when it returns.
void run_in_private_folder(const dosbox_run& given, dos_program_run& run) {
  const program_file& program = given.program;
  const std::string cannot_run = "Cannot run " + program.name + ": ";
  auto no_private_folder = [&](int error) {
    run.messages.push_back(cannot_run +
                           "no private folder for DOSBox: " + host::posix::describe_error(error));
  };
  auto made = host::posix::make_private_folder(make_private_folder_prefix(given.base));
  if (!made) return no_private_folder(made.error());
  const private_folder folder(*made);
  dosbox_plan plan;
  plan.drive_letter = upper_case(drive_letter());
  plan.drive_folder = host::join_host_path(folder.path(), drive_link_name);
  plan.current_path = current_dos_path();
  plan.letters = choose_letters(plan.drive_letter);
  plan.command = make_command(program, given.tail, plan.letters);
  plan.capture_folder = host::join_host_path(folder.path(), capture_name);
  plan.has_input = given.input.has_value();
  std::string programs_target;
  if (!program.on_drive) {
    plan.program_folder = host::join_host_path(folder.path(), programs_link_name);
    programs_target = program.host_path.substr(0, program.host_path.rfind('/') + 1);
  }
  if (auto filled =
          fill_private_folder(folder, plan, drive_host_folder(), programs_target, given.input);
      !filled) {
    return no_private_folder(filled.error());
  }

  const std::string log_path = host::join_host_path(folder.path(), log_name);
  auto log = host::posix::open_at(
      host::posix::at_working_directory, log_path,
      host::posix::open_write | host::posix::open_create | host::posix::open_exclusive);
  auto no_input =
      host::posix::open_at(host::posix::at_working_directory, "/dev/null", host::posix::open_read);
  if (!log || !no_input) return no_private_folder(log ? no_input.error() : log.error());
  const std::string home = host::join_host_path(folder.path(), home_name);
  host::host_command command;
  command.program_fd = given.dosbox.file.get();
  command.name = given.dosbox.host_path;
  command.arguments =
      build_dosbox_arguments(plan, host::join_host_path(folder.path(), config_name));
  // DOSBox and the libraries under it write their settings and caches into
  // HOME and the XDG folders: all of them private.
  command.environment_changes = {"HOME=" + home,
                                 "XDG_CONFIG_HOME=" + host::join_host_path(home, ".config"),
                                 "XDG_CACHE_HOME=" + host::join_host_path(home, ".cache"),
                                 "XDG_DATA_HOME=" + host::join_host_path(home, ".local/share"),
                                 "SDL_VIDEODRIVER=dummy",
                                 "SDL_AUDIODRIVER=dummy"};
  command.input_fd = no_input->get();
  command.output_fd = log->get();
  command.error_fd = log->get();
  command.ending_watch_fd = given.ending_watch;
  const long long limit_seconds = given.limit.seconds;
  const host::result<host::command_end> end = host::run_host_command(command, limit_seconds * 1000);
  if (!end) {
    run.messages.push_back(cannot_run + "cannot start " + given.dosbox.host_path + ": " +
                           host::posix::describe_error(end.error()));
    return;
  }
  // The run is ending: what the program wrote goes nowhere.
  if (end->stopped_to_end) return;

  // The redirection makes the capture file before the program starts, so it
  // tells that DOSBox got as far as the command.
  auto captured = host::posix::open_at(
      host::posix::at_working_directory,
      host::join_host_path(plan.capture_folder, capture_output_name), host::posix::open_read);
  if (captured) {
    auto output = host::posix::read_whole_file(captured->get(), max_captured_output);
    run.ran = true;
    if (output) {
      run.output = std::move(*output);
    } else {
      run.messages.push_back(program.name + " wrote more than can be shown: " +
                             host::posix::describe_error(output.error()));
    }
  }
  if (end->timed_out) {
    run.messages.push_back(program.name + " did not end within " + std::to_string(limit_seconds) +
                           (limit_seconds == 1 ? " second" : " seconds") + ": DOSBox was stopped");
  } else if (!captured) {
    const std::string why = read_last_log_line(log_path);
    run.messages.push_back(cannot_run + "DOSBox ended without running it (" + describe_end(*end) +
                           (why.empty() ? "" : ": " + why) + ")");
  }
}

}  // namespace

std::optional<long long> read_private_folder_process(std::string_view name) {
  if (!name.starts_with(private_folder_lead)) return std::nullopt;
  name.remove_prefix(private_folder_lead.size());
  const auto dot = name.find('.');
  if (dot == 0 || dot == std::string_view::npos || dot > 9) return std::nullopt;
  const std::string_view tail = name.substr(dot + 1);
  // Digits only: unsigned, no sign is taken.
  unsigned long long process = 0;
  if (!host::read_number(name.substr(0, dot), process) || tail.size() != private_folder_tail ||
      !std::all_of(tail.begin(), tail.end(), is_letter_or_digit)) {
    return std::nullopt;
  }
  return static_cast<long long>(process);
}

void remove_leftover_private_folders(const std::string& base) {
  auto folder = host::posix::open_at(host::posix::at_working_directory, base,
                                     host::posix::open_path | host::posix::open_folder);
  if (!folder) return;
  auto names = host::posix::read_folder_names(folder->get());
  if (!names) return;
  for (const std::string& name : *names) {
    // This run's own folder is a live process's too.
    const std::optional<long long> process = read_private_folder_process(name);
    if (!process) continue;
    // Only a folder of this user's, never followed: TMPDIR is everyone's.
    auto status = host::posix::status_of_entry(folder->get(), name);
    if (!status || !status->is_folder() || status->owner_id != host::effective_user_id()) continue;
    if (host::process_exists(*process)) continue;
    static_cast<void>(host::posix::remove_tree(host::join_host_path(base, name)));
  }
}

void set_dos_program_settings(dos_program_settings settings) {
  given_settings = std::move(settings);
}

time_limit read_time_limit(const char* value) {
  if (value == nullptr || value[0] == '\0') return {};
  const std::string_view text(value);
  long long seconds = 0;
  bool whole = text.size() <= 6;
  for (const char c : text) {
    whole = whole && c >= '0' && c <= '9';
    if (whole) seconds = seconds * 10 + (c - '0');
  }
  if (whole && seconds >= min_dos_time_limit && seconds <= max_dos_time_limit) return {seconds, ""};
  return {default_dos_time_limit,
          "QUENDAR_DOS_TIMEOUT=" + std::string(text) + " is not a number of seconds from " +
              std::to_string(min_dos_time_limit) + " to " + std::to_string(max_dos_time_limit) +
              ": " + std::to_string(default_dos_time_limit) + " used"};
}

dosbox_letters choose_letters(char drive_letter) {
  std::string free;
  for (char letter = 'Q'; letter < 'Z'; ++letter) {
    if (letter != upper_case(drive_letter)) free += letter;
  }
  return {free[0], free[1]};
}

std::vector<std::string> build_dosbox_arguments(const dosbox_plan& plan,
                                                const std::string& config_path) {
  // DOSBox takes either case; the small one reads as its own examples do.
  auto letter = [](char c) { return std::string(1, static_cast<char>(c - 'A' + 'a')); };
  std::vector<std::string> arguments = {
      "-conf", config_path,
      "-c",    "mount " + letter(plan.drive_letter) + " " + plan.drive_folder,
      "-c",    "mount " + letter(plan.letters.capture) + " " + plan.capture_folder};
  if (!plan.program_folder.empty()) {
    // As a CD-ROM: DOSBox 0.74 has no other read-only mount.
    arguments.insert(arguments.end(), {"-c", "mount " + letter(plan.letters.programs) + " " +
                                                 plan.program_folder + " -t cdrom"});
  }
  std::string command = plan.command;
  const std::string capture = std::string(1, plan.letters.capture) + ":\\";
  if (plan.has_input) command += " < " + capture + std::string(capture_input_name);
  command += " > " + capture + std::string(capture_output_name);
  arguments.insert(arguments.end(), {"-c", std::string(1, plan.drive_letter) + ":", "-c",
                                     "cd " + plan.current_path, "-c", command, "-c", "exit"});
  return arguments;
}

std::string build_dosbox_config() {
  return "[sdl]\n"
         "fullscreen=false\n"
         "output=surface\n"
         "[render]\n"
         "frameskip=0\n"
         "[cpu]\n"
         "core=auto\n"
         "cycles=max\n"
         "[mixer]\n"
         "nosound=true\n"
         "[midi]\n"
         "mpu401=none\n"
         "mididevice=none\n"
         "[sblaster]\n"
         "sbtype=none\n"
         "oplmode=none\n"
         "[gus]\n"
         "gus=false\n"
         "[speaker]\n"
         "pcspeaker=false\n"
         "tandy=off\n"
         "disney=false\n"
         "[joystick]\n"
         "joysticktype=none\n"
         "[serial]\n"
         "serial1=disabled\n"
         "serial2=disabled\n"
         "serial3=disabled\n"
         "serial4=disabled\n"
         "[dos]\n"
         "keyboardlayout=none\n"
         "[ipx]\n"
         "ipx=false\n"
         "[autoexec]\n";
}

bool dosbox_can_name(std::string_view dos_name) {
  // DOSBox's shell takes "+" in a name as DOS does not; the rest of what its
  // listings may show (a second dot, ",;=[]", bytes from 0x80) it cannot
  // change into or run.
  std::string as_dos(dos_name);
  std::replace(as_dos.begin(), as_dos.end(), '+', '_');
  return is_valid_short_name(as_dos);
}

dosbox_choice choose_dosbox(const program_file& program) {
  dosbox_choice dosbox = find_dosbox(program.name);
  if (!dosbox.program) return dosbox;
  const std::string cannot_run = "Cannot run " + program.name + ": ";
  if (upper_case(drive_letter()) == 'Z')
    return {std::nullopt, cannot_run + "DOSBox keeps drive Z: for itself", ""};
  if (const std::string mismatch = find_name_mismatch(program); !mismatch.empty())
    return {std::nullopt, cannot_run + mismatch, ""};
  return dosbox;
}

dos_program_run run_dos_program(const program_file& program, std::string_view tail,
                                const std::optional<std::string>& input) {
  dos_program_run run;
  const time_limit limit = read_time_limit(given_settings.time_limit.c_str());
  if (!limit.problem.empty()) run.messages.push_back(limit.problem);
  const dosbox_choice dosbox = choose_dosbox(program);
  if (!dosbox.program) {
    run.messages.push_back(dosbox.problem);
    run.program_refusal = dosbox.refusal;
    return run;
  }
  const std::string base = choose_temporary_base();
  remove_leftover_private_folders(base);
  // A run told to end meanwhile first stops DOSBox and removes the private
  // folder; the signal then ends it as it would have.
  host::run_with_ending_signals_held([&](int ending_watch) {
    run_in_private_folder({program, tail, input, *dosbox.program, limit, base, ending_watch}, run);
  });
  return run;
}

}  // namespace dos
