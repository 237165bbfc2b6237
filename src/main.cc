// quendar: writes a DOS listing file DIR into \BBS and every BBS area below it.
#include "app/main_run.h"

int main() {
  return app::main_run();
}
