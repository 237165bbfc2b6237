#include "dos/file_services.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "dos/dos_names.h"
#include "dos/drive.h"

namespace dos {
namespace {

// Linux releases the descriptor even when close reports an error, so it is
// never retried; the error still matters for a file just written.
int close_descriptor(int fd) {
  return close(fd) == 0 ? 0 : errno;
}

int rename_entry(int folder_fd, const std::string& from, const std::string& to) {
  return renameat(folder_fd, from.c_str(), folder_fd, to.c_str()) == 0 ? 0 : errno;
}

// Removes the hidden temporary; the folder's visible names stay as they were.
void remove_temporary(int folder_fd, const std::string& name) {
  const std::optional<folder_stamps> before = read_folder_stamps(folder_fd);
  if (unlinkat(folder_fd, name.c_str(), 0) == 0) keep_names_after_hidden_change(folder_fd, before);
}

std::string join_host_path(const std::string& folder_path, const std::string& name) {
  return folder_path == "." ? name : folder_path + "/" + name;
}

// Hidden (a leading dot) so that no listing shows it while it is written;
// short, since the target's own host name may already be as long as a name can be.
std::string make_temporary_name() {
  static unsigned counter = 0;
  return ".quendar." + std::to_string(getpid()) + "." + std::to_string(++counter) + ".tmp";
}

// Creates the hidden file beside the target; a name that exists is skipped.
// Being hidden, it leaves the folder's names as they were.
int create_temporary(replacement_file& file, int& error) {
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    file.temporary_name = make_temporary_name();
    const std::optional<folder_stamps> before = read_folder_stamps(file.folder_fd);
    int fd = open_in_folder(file.folder_fd, file.temporary_name, O_WRONLY | O_CREAT | O_EXCL, 0666,
                            error);
    if (fd >= 0) keep_names_after_hidden_change(file.folder_fd, before);
    if (fd >= 0 || error != EEXIST) return fd;
  }
  return -1;
}

// Closes the target's folder; forget_names when a visible name in it changed.
void release_folder(replacement_file& file, bool forget_names) {
  if (file.folder_fd < 0) return;
  if (forget_names) forget_folder_names(file.folder_fd);
  close_file(file.folder_fd);
  file.folder_fd = -1;
}

}  // namespace

file_result open_file_for_reading(std::string_view dos_name) {
  file_result result;
  result.fd = open_dos_file(dos_name, O_RDONLY, result.error);
  return result;
}

read_result read_file(int fd, std::span<char> buffer) {
  for (;;) {
    ssize_t count = read(fd, buffer.data(), buffer.size());
    if (count >= 0) return {static_cast<std::size_t>(count), 0};
    if (errno != EINTR) return {0, errno};
  }
}

void close_file(int fd) {
  if (fd >= 0) close_descriptor(fd);
}

replacement_file begin_replacement(std::string_view dos_name, bool append, int& error) {
  replacement_file file;
  file.append = append;
  auto location = locate_dos_file(dos_name, error);
  if (!location) return file;
  file.folder_fd = location->folder_fd;
  if (location->is_folder) {
    error = EISDIR;
  } else if (location->host_name) {
    file.target_name = *location->host_name;
  } else if (is_valid_short_name(location->dos_name)) {
    file.target_name = location->dos_name;
  } else {
    error = EINVAL;
  }
  if (file.target_name.empty()) {
    release_folder(file, false);
    return file;
  }
  if (append) {
    file.fd = open_in_drive(join_host_path(location->folder_host_path, file.target_name),
                            O_WRONLY | O_APPEND | O_CREAT, 0666, error);
  } else {
    file.fd = create_temporary(file, error);
  }
  if (file.fd < 0) {
    file.temporary_name.clear();
    // An open that may create the target is taken as a change even when it fails.
    release_folder(file, append);
  }
  return file;
}

int write_replacement(replacement_file& file, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t count = write(file.fd, bytes.data(), bytes.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
  return 0;
}

int commit_replacement(replacement_file& file) {
  if (file.fd < 0) return EBADF;
  int error = close_descriptor(file.fd);
  file.fd = -1;
  if (!file.append) {
    if (error == 0) error = rename_entry(file.folder_fd, file.temporary_name, file.target_name);
    if (error != 0) remove_temporary(file.folder_fd, file.temporary_name);
    file.temporary_name.clear();
  }
  // The target is new or replaced; appending may have created it.
  release_folder(file, true);
  return error;
}

void abandon_replacement(replacement_file& file) {
  if (file.fd >= 0) close_descriptor(file.fd);
  file.fd = -1;
  if (!file.append && !file.temporary_name.empty()) {
    remove_temporary(file.folder_fd, file.temporary_name);
  }
  file.temporary_name.clear();
  release_folder(file, file.append);
}

}  // namespace dos
