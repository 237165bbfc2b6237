// quendar: writes a DOS listing file DIR into \BBS and every BBS area below it.
#include <span>

#include "app/main_run.h"

int main(int argc, char** argv) {
  return app::main_run(std::span<const char* const>(argv + 1, argc - 1));
}
