// The fuzzing build's stand-in for std::expected behaves as std::expected
// does in what the project uses, so that the fuzz targets test what ships.
#include "platform-core/expected.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace vesk {
namespace {

struct Standard {
  template <typename T, typename E> using Expected = std::expected<T, E>;
  template <typename E> using Unexpected = std::unexpected<E>;
};
struct StandIn {
  template <typename T, typename E> using Expected = expected_stand_in::expected<T, E>;
  template <typename E> using Unexpected = expected_stand_in::unexpected<E>;
};

template <typename Impl> class ExpectedTest : public testing::Test {};
using Implementations = testing::Types<Standard, StandIn>;
TYPED_TEST_SUITE(ExpectedTest, Implementations);

TYPED_TEST(ExpectedTest, CopiesOfAResultKeepItsValueOrError) {
  using Flag = typename TypeParam::template Expected<bool, std::string>;
  // A non-const lvalue: a converting constructor that is not constrained
  // would read it through its explicit operator bool.
  Flag no = false;
  Flag copy = no;
  ASSERT_TRUE(copy.has_value());
  EXPECT_FALSE(*copy);

  Flag failed = typename TypeParam::template Unexpected<std::string>("broken");
  Flag failed_copy = failed;
  ASSERT_FALSE(failed_copy.has_value());
  EXPECT_EQ(failed_copy.error(), "broken");

  Flag assigned = true;
  assigned = failed;
  EXPECT_FALSE(assigned);
}

TYPED_TEST(ExpectedTest, MovesOutMoveOnlyValuesAndErrors) {
  using Owned = typename TypeParam::template Expected<std::unique_ptr<int>, std::string>;
  Owned value = std::make_unique<int>(7);
  std::unique_ptr<int> taken = *std::move(value);
  EXPECT_EQ(*taken, 7);

  using Void = typename TypeParam::template Expected<void, std::unique_ptr<int>>;
  Void error =
      typename TypeParam::template Unexpected<std::unique_ptr<int>>(std::make_unique<int>(3));
  ASSERT_FALSE(error);
  std::unique_ptr<int> reason = std::move(error).error();
  EXPECT_EQ(*reason, 3);
  EXPECT_TRUE(Void().has_value());
}

TYPED_TEST(ExpectedTest, ValueOrFallsBackOnlyOnError) {
  using Number = typename TypeParam::template Expected<int, std::string>;
  EXPECT_EQ(Number(4).value_or(9), 4);
  EXPECT_EQ(Number(typename TypeParam::template Unexpected<std::string>("x")).value_or(9), 9);
}

} // namespace
} // namespace vesk
