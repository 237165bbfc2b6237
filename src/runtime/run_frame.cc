#include "runtime/run_frame.h"

namespace runtime {

void raise_error(int number, std::source_location where) { throw run_failure{number, where}; }

}  // namespace runtime
