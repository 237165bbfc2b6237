// The one error shape of the host layer and the DOS layer over it: a value,
// or the host_error that kept it from being made.
#pragma once

#include <cerrno>
#include <optional>
#include <string>
#include <utility>

namespace host {

// A failed host call: its errno value (never 0 in a result: a call that
// failed without saying why counts as an I/O error), the call as its manual
// names it ("open", "fstat", "renameat"; null where none was made, as for a
// rule of our own), and the host path it failed on where one is known ("" for
// a call on a descriptor; a caller who knows the path attaches it with
// with_path).
struct host_error {
  host_error() = default;
  explicit host_error(int errno_value, const char* host_call = nullptr, std::string host_path = {})
      : number(errno_value), call(host_call), path(std::move(host_path)) {}

  int number = EIO;
  const char* call = nullptr;
  std::string path;
};

// errno as it stands just after the failed host call `call`.
inline host_error last_host_error(const char* call) {
  return host_error(errno != 0 ? errno : EIO, call);
}

// The same error on `path`: what the caller knows the failed call was about.
inline host_error with_path(host_error error, std::string path) {
  error.path = std::move(path);
  return error;
}

// How every message tells a host failure: "open /srv/bbs/BBS/DIR: Permission
// denied", "fstat: Bad file descriptor" without a path, "/srv/x: reason"
// without a call, the reason alone without either; errno 0 reads as EIO.
// The reason is host::posix::describe_error's.
std::string describe(const host_error& error);

namespace posix {

// What open_regular_only gives for a FIFO, a socket or a device: the
// kernel's own answer for a FIFO or socket that cannot be opened so.
inline constexpr int special_file_error = ENXIO;

// What an open confined to the drive (host/confined_open.h) gives for a link
// on the way that leads out of it: the kernel's own answer when a path would
// leave the folder it is resolved beneath (openat2's RESOLVE_BENEATH).
inline constexpr int outside_root_error = EXDEV;

// The host's reason for an errno value, as a message names it: the
// system's text, except special_file_error, which reads as what it means
// here ("not a regular file") rather than as the kernel's text for ENXIO,
// and outside_root_error ("a link on the way leads out of the drive").
std::string describe_error(int number);

}  // namespace posix

// A step that was refused for a reason of its own rather than a failed host
// call (a setting that will not do, a terminal not drawn on), in its own
// words: such a step gives std::optional<refusal>, and none means it was done.
struct refusal {
  std::string text;
};

// A value of type T or a host_error. It is a std::optional that also keeps
// the error, so the checks that guard an optional guard it too: test it
// before taking the value.
template <typename T>
class [[nodiscard]] result : public std::optional<T> {
 public:
  result(T value) : std::optional<T>(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  result(host_error error)                                 // NOLINT(google-explicit-constructor)
      : error_(std::move(error)) {
    if (error_.number == 0) error_.number = EIO;
  }

  bool ok() const { return this->has_value(); }
  // The errno value; 0 when there is a value.
  int error() const { return ok() ? 0 : error_.number; }
  // The whole failure, to hand on or to tell; only when there is no value.
  const host_error& failure() const { return error_; }
  // The same result, its failure (if any) now about path.
  result with_path(std::string path) && {
    if (!ok()) error_.path = std::move(path);
    return std::move(*this);
  }

 private:
  host_error error_{0};
};

// Success or a host_error, for calls that give nothing back.
template <>
class [[nodiscard]] result<void> {
 public:
  result() = default;
  result(host_error error) : error_(std::move(error)) {  // NOLINT(google-explicit-constructor)
    if (error_.number == 0) error_.number = EIO;
  }

  bool ok() const { return error_.number == 0; }
  explicit operator bool() const { return ok(); }
  int error() const { return error_.number; }
  const host_error& failure() const { return error_; }
  result with_path(std::string path) && {
    if (!ok()) error_.path = std::move(path);
    return std::move(*this);
  }

 private:
  host_error error_{0};
};

}  // namespace host
