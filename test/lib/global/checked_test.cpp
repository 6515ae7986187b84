/*
 * Checks that a Checked holds either a value or an error, using a move-only type, and that
 * storeInto passes the value on or returns the error.
 */
#include "lib/global/checked.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace nimbrel {
namespace {

Checked<std::unique_ptr<int>> made(bool ok) {
  if (!ok) return Error("refused");
  return std::make_unique<int>(7);
}

TEST(Checked, HoldsTheValueOrTheError) {
  Checked<std::unique_ptr<int>> good = made(true);
  ASSERT_TRUE(good);
  EXPECT_EQ(**good, 7);
  // A value that cannot be copied is moved out whole.
  const std::unique_ptr<int> taken = *std::move(good);
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(*taken, 7);

  const Checked<std::unique_ptr<int>> bad = made(false);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), Error("refused"));
}

TEST(Checked, StoreIntoFillsTheFieldOnlyOnSuccess) {
  std::optional<int> field = 1;
  // An empty result means success, hence EXPECT_FALSE.
  EXPECT_FALSE(storeInto(Checked<int>(2), field));
  EXPECT_EQ(field, 2);
  const MaybeError error = storeInto(Checked<int>(Error("bad number")), field);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message(), "bad number");
  // The failed store leaves the earlier value in place.
  EXPECT_EQ(field, 2);
}

}  // namespace
}  // namespace nimbrel
