// The one error shape of the host layer and the DOS layer over it: a value,
// or the host's errno value that kept it from being made.
#pragma once

#include <cerrno>
#include <optional>
#include <string>
#include <utility>

namespace host {

// The errno value of a failed host call. Never 0: a call that failed without
// saying why counts as an I/O error.
struct host_error {
  int number = EIO;
};

// A failure on one host file, for messages: the file's path as the host
// names it, and the errno value of what failed there.
struct path_error {
  std::string path;
  int number = EIO;
};

// errno as it stands just after a failed call.
inline host_error last_host_error() {
  return {errno != 0 ? errno : EIO};
}

// A value of type T or a host_error. It is a std::optional that also keeps
// the error, so the checks that guard an optional guard it too: test it
// before taking the value.
template <typename T>
class [[nodiscard]] result : public std::optional<T> {
 public:
  result(T value) : std::optional<T>(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  result(host_error error)                                 // NOLINT(google-explicit-constructor)
      : error_(error.number != 0 ? error.number : EIO) {}

  bool ok() const { return this->has_value(); }
  // 0 when there is a value.
  int error() const { return error_; }

 private:
  int error_ = 0;
};

// Success or a host_error, for calls that give nothing back.
template <>
class [[nodiscard]] result<void> {
 public:
  result() = default;
  result(host_error error) : error_(error.number != 0 ? error.number : EIO) {}  // NOLINT

  bool ok() const { return error_ == 0; }
  explicit operator bool() const { return ok(); }
  int error() const { return error_; }

 private:
  int error_ = 0;
};

}  // namespace host
