#include "host/identity.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace host {
namespace {

TEST(identity, the_effective_user_and_user_names_come_from_the_system) {
  EXPECT_EQ(effective_user_id(), static_cast<unsigned>(geteuid()));
  EXPECT_EQ(find_user_name(0), "root");
  // No user database gives a name to the id that means "no id".
  EXPECT_EQ(find_user_name(4294967295u), std::nullopt);
}

}  // namespace
}  // namespace host
