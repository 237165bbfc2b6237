// quendar: writes a DOS listing file DIR into \BBS and every BBS area below it.
#include <span>

#include "app/main_run.h"
#include "runtime/program_options.h"

int main(int argc, char** argv) {
  if (auto answered = runtime::answer_option(std::span<const char* const>(argv + 1, argc - 1)))
    return *answered;
  return app::main_run();
}
