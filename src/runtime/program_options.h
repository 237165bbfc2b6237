// The two options a Unix user expects of any program. The run itself takes
// no arguments, and every other argument is ignored, as callers may pass some.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace runtime {

// "quendar 1.0.0", the project's version.
std::string version_text();

// The short usage: what the program does, its settings, its exit statuses.
std::string usage_text();

// The first of --help (or -h) and --version among the arguments (the
// program's name not included) is answered on standard output, and its exit
// status (0) returned; std::nullopt when neither is there and the run is to
// go on. Answering touches neither the drive nor the terminal.
std::optional<int> answer_option(std::span<const char* const> arguments);

}  // namespace runtime
