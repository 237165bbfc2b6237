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
#include "host/shown_text.h"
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

// The folder private folders go into, as set_dos_program_settings chose it.
struct temporary_base {
  std::string path;                     // as told in messages
  host::posix::owned_fd folder;         // not open when there is none
  std::optional<host::refusal> notice;  // what the choice has to tell, if anything
  std::string problem;                  // why there is none, or ""
};
temporary_base chosen_base;

// The folder path leads to when judge_temporary_folder finds it fit, else
// the reason it is not.
struct judged_folder {
  host::posix::owned_fd folder;
  std::string reason;
};
judged_folder open_temporary_folder(const std::string& path) {
  // A link (/tmp on some systems) is followed: what it leads to is judged,
  // on the very descriptor the private folders are then made in.
  auto folder = host::posix::open_at(host::posix::at_working_directory, path,
                                     host::posix::open_path | host::posix::open_folder);
  if (!folder) return {{}, host::posix::describe_error(folder.error())};
  auto status = host::posix::status_of(folder->get());
  if (!status) return {{}, host::posix::describe_error(status.error())};
  if (auto refused = judge_temporary_folder(*status, host::effective_user_id()))
    return {{}, std::move(refused->text)};
  return {std::move(*folder), ""};
}

constexpr const char* fallback_base = "/tmp";

temporary_base choose_temporary_base(const std::string& setting) {
  temporary_base base;
  std::string refused;
  if (setting.starts_with('/')) {
    judged_folder judged = open_temporary_folder(setting);
    if (judged.folder.is_open()) return {setting, std::move(judged.folder), std::nullopt, ""};
    refused = "TMPDIR " + setting + " is not used: " + judged.reason;
  }
  judged_folder judged = open_temporary_folder(fallback_base);
  if (judged.folder.is_open()) {
    base = {fallback_base, std::move(judged.folder), std::nullopt, ""};
    if (!refused.empty()) base.notice = host::refusal{refused + "; " + fallback_base + " used"};
    return base;
  }
  base.path = fallback_base;
  base.problem = std::string(fallback_base) + ": " + judged.reason;
  base.notice = host::refusal{(refused.empty() ? "" : refused + "; nor ") + base.problem +
                              ": DOS programs cannot run"};
  return base;
}

// The last line DOSBox wrote of its own, to say why it ended: control
// codes and bytes from 0x80 shown as "?", and no longer than a screen line.
std::string read_last_log_line(int folder_fd) {
  auto log = host::posix::open_at(folder_fd, log_name,
                                  host::posix::open_read | host::posix::open_no_follow);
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
  if (found && found->refusal) {
    host::refusal refusal = describe_program_refusal(*found);
    return {std::nullopt, host::refusal{lead + "DOSBox " + refusal.text}, std::move(refusal)};
  }
  if (found) return {std::move(found), std::nullopt, std::nullopt};
  if (!setting.empty()) {
    return {std::nullopt,
            host::refusal{lead + "QUENDAR_DOSBOX names no program that can run: " + setting},
            std::nullopt};
  }
  return {std::nullopt, host::refusal{lead + "install dosbox to run it"}, std::nullopt};
}

// The name DOSBox is to find the program by: on the drive the name it was
// found by, on PATH its host name in capitals.
std::string name_for_dosbox(const program_file& program) {
  return program.on_drive ? program.name : upper_case(program.host_name);
}

// Why DOSBox could not find the program or its directory under the names we
// know them by, or none when it can.
std::optional<std::string> find_name_mismatch(const program_file& program) {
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
  return std::nullopt;
}

// The private folder of one run, removed when it goes: through its own
// descriptor, so that the folder removed is the one made wherever its name
// went, and nothing another user put at that name is touched.
class private_folder {
 public:
  private_folder(int base_fd, host::posix::made_folder made, host::posix::file_status status)
      : base_fd_(base_fd), made_(std::move(made)), status_(status) {}
  private_folder(const private_folder&) = delete;
  private_folder& operator=(const private_folder&) = delete;
  ~private_folder() {
    (void)host::posix::empty_folder(fd());
    (void)host::posix::remove_folder_from(base_fd_, made_.name, status_);
  }
  int fd() const { return made_.folder.get(); }
  const std::string& name() const { return made_.name; }
  const host::posix::file_status& status() const { return status_; }

 private:
  int base_fd_;
  host::posix::made_folder made_;
  host::posix::file_status status_;
};

// A file of ours, new, in folder_fd.
host::result<void> write_new_file(int folder_fd, const std::string& name, std::string_view bytes) {
  auto file = host::posix::open_at(folder_fd, name,
                                   host::posix::open_write | host::posix::open_create |
                                       host::posix::open_exclusive | host::posix::open_no_follow);
  if (!file) return file.failure();
  if (auto written = host::posix::write_all(file->get(), bytes); !written) return written;
  return file->close();
}

// Makes the folder's contents, each in the folder's own descriptor: HOME,
// the capture folder with the input, the links to the drive and the
// program's PATH folder, the configuration.
host::result<void> fill_private_folder(const private_folder& folder, const dosbox_plan& plan,
                                       const std::string& drive_target,
                                       const std::string& programs_target,
                                       const std::optional<std::string>& input) {
  const int fd = folder.fd();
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
    auto capture = host::posix::open_at(
        fd, capture_name,
        host::posix::open_path | host::posix::open_folder | host::posix::open_no_follow);
    if (!capture) return capture.failure();
    if (auto written = write_new_file(capture->get(), std::string(capture_input_name), *input);
        !written) {
      return written;
    }
  }
  return write_new_file(fd, config_name, build_dosbox_config());
}

// The path DOSBox is given for the folder: /proc/self/fd/N, N the folder's
// descriptor, which DOSBox keeps open under the same number. The kernel
// resolves it through the descriptor to the folder itself, so what DOSBox
// opens under it is what we made whatever another user did to TMPDIR or any
// folder above it, where a path through TMPDIR checked beforehand could
// still be swapped between the check and DOSBox's open. It is plain letters,
// digits and "/", as DOSBox's command line needs. Without /proc, or when the
// path leads elsewhere, there is none: DOSBox is not started.
host::result<std::string> find_path_for_dosbox(const private_folder& folder) {
  if (folder.fd() <= host::posix::standard_error) return host::host_error{EBADF};
  const std::string path = "/proc/self/fd/" + std::to_string(folder.fd());
  auto opened = host::posix::open_at(host::posix::at_working_directory, path,
                                     host::posix::open_path | host::posix::open_folder);
  if (!opened) return opened.failure();
  auto status = host::posix::status_of(opened->get());
  if (!status) return status.failure();
  if (!host::posix::is_same_file(*status, folder.status())) return host::host_error{EXDEV};
  return path;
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

std::string make_private_folder_lead() {
  return std::string(private_folder_lead) + std::to_string(host::posix::process_id()) + ".";
}

// Whether a block more could be written beside the captured output now
// DOSBox has ended: DOSBox takes a write that failed for want of room as
// done, so a file system full by now (or a quota reached) is the sign that
// the output may be cut short. The error that said so, or 0.
int find_lack_of_room(int folder_fd) {
  constexpr const char* probe_name = "room";
  const host::result<void> written = write_new_file(folder_fd, probe_name, std::string(4096, ' '));
  if (written || (written.error() != ENOSPC && written.error() != EDQUOT)) return 0;
  return written.error();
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
  const temporary_base& base;  // where the private folder goes
  int ending_watch = -1;       // readable when the run is to end
};

// Makes the private folder, runs DOSBox in it and reads what the program
// wrote into `run`; the folder is gone when it returns.
void run_in_private_folder(const dosbox_run& given, dos_program_run& run) {
  const program_file& program = given.program;
  const std::string cannot_run = "Cannot run " + program.name + ": ";
  // A failure's name, relative to the folder `in` (the base folder, or the
  // private one), told as its host path.
  auto no_private_folder = [&](const host::host_error& error, std::string_view in = {}) {
    if (in.empty()) in = given.base.path;
    std::string path = error.path;
    if (path.empty()) path = in;
    if (!path.starts_with('/')) path = host::join_host_path(in, path);
    run.messages.push_back(cannot_run + "no private folder for DOSBox: " +
                           host::show_host_text(host::describe(host::with_path(error, path))));
  };
  auto made = host::posix::make_private_folder(given.base.folder.get(), make_private_folder_lead());
  if (!made) return no_private_folder(made.failure());
  const std::string shown_path = host::join_host_path(given.base.path, made->name);
  auto status = host::posix::status_of(made->folder.get());
  if (!status) return no_private_folder(host::with_path(status.failure(), made->name));
  // What was opened by the name just made must be ours: another's is left
  // as it is, never emptied.
  if (!status->is_folder() || status->owner_id != host::effective_user_id())
    return no_private_folder(host::host_error(EPERM, nullptr, made->name));
  const private_folder folder(given.base.folder.get(), std::move(*made), *status);
  auto path = find_path_for_dosbox(folder);
  if (!path) {
    run.messages.push_back(cannot_run + "no private folder for DOSBox: /proc/self/fd does not " +
                           "lead to it (" + host::posix::describe_error(path.error()) + ")");
    return;
  }
  dosbox_plan plan;
  plan.drive_letter = upper_case(drive_letter());
  plan.drive_folder = host::join_host_path(*path, drive_link_name);
  plan.current_path = current_dos_path();
  plan.letters = choose_letters(plan.drive_letter);
  plan.command = make_command(program, given.tail, plan.letters);
  plan.capture_folder = host::join_host_path(*path, capture_name);
  plan.has_input = given.input.has_value();
  std::string programs_target;
  if (!program.on_drive) {
    plan.program_folder = host::join_host_path(*path, programs_link_name);
    programs_target = program.host_path.substr(0, program.host_path.rfind('/') + 1);
  }
  if (auto filled =
          fill_private_folder(folder, plan, drive_host_folder(), programs_target, given.input);
      !filled) {
    return no_private_folder(filled.failure(), shown_path);
  }

  auto log = host::posix::open_at(folder.fd(), log_name,
                                  host::posix::open_write | host::posix::open_create |
                                      host::posix::open_exclusive | host::posix::open_no_follow);
  auto no_input =
      host::posix::open_at(host::posix::at_working_directory, "/dev/null", host::posix::open_read);
  if (!log || !no_input)
    return no_private_folder(log ? no_input.failure() : log.failure(), shown_path);
  const std::string home = host::join_host_path(*path, home_name);
  host::host_command command;
  command.program_fd = given.dosbox.file.get();
  command.name = given.dosbox.host_path;
  command.arguments = build_dosbox_arguments(plan, host::join_host_path(*path, config_name));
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
  command.kept_fd = folder.fd();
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
  auto capture = host::posix::open_at(
      folder.fd(), capture_name,
      host::posix::open_path | host::posix::open_folder | host::posix::open_no_follow);
  auto captured = capture
                      ? host::posix::open_at(capture->get(), std::string(capture_output_name),
                                             host::posix::open_read | host::posix::open_no_follow |
                                                 host::posix::open_regular_only)
                      : host::result<host::posix::owned_fd>(capture.failure());
  if (captured) {
    auto output = host::posix::read_whole_file(captured->get(), max_captured_output);
    run.ran = true;
    if (output) {
      run.output = std::move(*output);
    } else {
      run.messages.push_back(program.name + " wrote more than can be shown: " +
                             host::posix::describe_error(output.error()));
    }
    if (const int lack = find_lack_of_room(folder.fd()); lack != 0) {
      const std::string message = program.name + "'s output was not wholly kept";
      run.messages.push_back(message + ": " + host::posix::describe_error(lack));
      // The room the capture's writes lacked: told as a write on the capture.
      run.output_not_kept = unkept_output{
          message,
          host::host_error(lack, "write",
                           host::join_host_path(host::join_host_path(shown_path, capture_name),
                                                std::string(capture_output_name)))};
    }
  }
  if (end->timed_out) {
    run.messages.push_back(program.name + " did not end within " + std::to_string(limit_seconds) +
                           (limit_seconds == 1 ? " second" : " seconds") + ": DOSBox was stopped");
  } else if (!captured) {
    const std::string why = read_last_log_line(folder.fd());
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

void remove_leftover_private_folders(int base_fd) {
  auto names = host::posix::read_folder_names(base_fd);
  if (!names) return;
  for (const std::string& name : *names) {
    // This run's own folder is a live process's too.
    const std::optional<long long> process = read_private_folder_process(name);
    if (!process) continue;
    // Only a folder of this user's, never followed, judged on the folder
    // opened: TMPDIR is everyone's.
    auto folder = host::posix::open_at(
        base_fd, name,
        host::posix::open_read | host::posix::open_folder | host::posix::open_no_follow);
    if (!folder) continue;
    auto status = host::posix::status_of(folder->get());
    if (!status || status->owner_id != host::effective_user_id()) continue;
    if (host::process_exists(*process)) continue;
    static_cast<void>(host::posix::empty_folder(folder->get()));
    static_cast<void>(host::posix::remove_folder_from(base_fd, name, *status));
  }
}

std::optional<host::refusal> judge_temporary_folder(const host::posix::file_status& status,
                                                    unsigned user_id) {
  if (!status.is_folder()) return host::refusal{"not a folder"};
  if (status.owner_id != 0 && status.owner_id != user_id)
    return host::refusal{"it belongs to " + host::describe_user(status.owner_id)};
  constexpr unsigned others_write = 0022;  // its group's and everyone's
  constexpr unsigned sticky = 01000;
  if ((status.permissions & others_write) != 0 && (status.permissions & sticky) == 0) {
    return host::refusal{"others may write it (mode " + host::show_permissions(status.permissions) +
                         ") and it has no sticky bit"};
  }
  return std::nullopt;
}

std::optional<host::refusal> set_dos_program_settings(dos_program_settings settings) {
  given_settings = std::move(settings);
  chosen_base = choose_temporary_base(given_settings.temporary_folder);
  return chosen_base.notice;
}

const std::optional<host::refusal>& read_temporary_folder_notice() {
  return chosen_base.notice;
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
  if (whole && seconds >= min_dos_time_limit && seconds <= max_dos_time_limit)
    return {seconds, std::nullopt};
  return {default_dos_time_limit,
          host::refusal{"QUENDAR_DOS_TIMEOUT=" + std::string(text) +
                        " is not a number of seconds from " + std::to_string(min_dos_time_limit) +
                        " to " + std::to_string(max_dos_time_limit) + ": " +
                        std::to_string(default_dos_time_limit) + " used"}};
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
    return {std::nullopt, host::refusal{cannot_run + "DOSBox keeps drive Z: for itself"},
            std::nullopt};
  if (const std::optional<std::string> mismatch = find_name_mismatch(program))
    return {std::nullopt, host::refusal{cannot_run + *mismatch}, std::nullopt};
  return dosbox;
}

dos_program_run run_dos_program(const program_file& program, std::string_view tail,
                                const std::optional<std::string>& input) {
  dos_program_run run;
  const time_limit limit = read_time_limit(given_settings.time_limit.c_str());
  if (limit.problem) run.messages.push_back(limit.problem->text);
  const dosbox_choice dosbox = choose_dosbox(program);
  if (!dosbox.program) {
    if (dosbox.problem) run.messages.push_back(dosbox.problem->text);
    run.program_refusal = dosbox.refusal;
    return run;
  }
  if (!chosen_base.folder.is_open()) {
    run.messages.push_back("Cannot run " + program.name +
                           ": no private folder for DOSBox: " + chosen_base.problem);
    return run;
  }
  remove_leftover_private_folders(chosen_base.folder.get());
  // A run told to end meanwhile first stops DOSBox and removes the private
  // folder; the signal then ends it as it would have.
  host::run_with_ending_signals_held([&](int ending_watch) {
    run_in_private_folder({program, tail, input, *dosbox.program, limit, chosen_base, ending_watch},
                          run);
  });
  return run;
}

}  // namespace dos
