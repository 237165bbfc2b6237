// The parameter of the tests that run every confined open both ways the host
// resolves it: by openat2 (false) and by the component walk of kernels that
// lack it (true, host::force_component_walk).
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace quendar_test {

// The test's name for its way of resolving.
inline std::string name_resolution(const testing::TestParamInfo<bool>& param_info) {
  return param_info.param ? "component_walk" : "openat2";
}

}  // namespace quendar_test
