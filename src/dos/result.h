// The one error shape of the DOS layer: a value, or the host's errno value
// that kept it from being made.
#pragma once

#include <cerrno>
#include <optional>
#include <utility>

namespace dos {

// The errno value of a failed host call. Never 0: a call that failed without
// saying why counts as an I/O error.
struct host_error {
  int number = EIO;
};

// errno as it stands just after a failed call.
inline host_error last_host_error() {
  return {errno != 0 ? errno : EIO};
}

// A value of type T or a host_error. Test it before taking the value.
template <typename T>
class [[nodiscard]] result {
 public:
  result(T value) : value_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  result(host_error error) : error_(error.number != 0 ? error.number : EIO) {}  // NOLINT

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  // 0 when there is a value.
  int error() const { return error_; }

  // The caller has tested ok(), as the contract above asks; the analysis
  // cannot see that across the call.
  // NOLINTBEGIN(bugprone-unchecked-optional-access)
  T& value() & { return *value_; }
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }
  T& operator*() & { return *value_; }
  const T& operator*() const& { return *value_; }
  T&& operator*() && { return std::move(*value_); }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  // NOLINTEND(bugprone-unchecked-optional-access)

 private:
  std::optional<T> value_;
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

}  // namespace dos
