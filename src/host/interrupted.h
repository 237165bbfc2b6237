// The one EINTR rule of the host wrappers: a call that a signal broke off
// is made again. Private to src/host.
#pragma once

#include <cerrno>

namespace host {

// Makes `call` (a system call that answers -1 with errno on failure) until
// no signal breaks it off; its last answer, errno as that call left it.
// Async-signal-safe when `call` is: the handlers and a forked child use it.
template <typename Call>
auto retry_interrupted(Call call) {
  for (;;) {
    const auto answer = call();
    if (answer != -1 || errno != EINTR) return answer;
  }
}

}  // namespace host
