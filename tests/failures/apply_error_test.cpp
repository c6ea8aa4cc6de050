// Display texts of failed system changes.
#include "failures/apply_error.hpp"

#include <gtest/gtest.h>

namespace vesk {
namespace {

TEST(ApplyError, ShowsItsCaseAndTheCarriedMessage) {
  const OperationFailure failure{FailedSetting{"vesk:backend"}, "no such slot"};
  const struct {
    ApplyError error;
    const char* text;
  } cases[] = {
      {ApplyError::cancelled(), "privileged configuration was cancelled"},
      {ApplyError::authorization_denied(failure), "authorization denied: no such slot"},
      {ApplyError::rejected(failure), "the model rejected the requested values: no such slot"},
      {ApplyError::failed(failure), "privileged configuration failed: no such slot"},
      {ApplyError::failed({std::nullopt, ""}), "privileged configuration failed: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.error.message(), c.text);
  }
}

TEST(ApplyError, OnlyTheCancelledCaseCarriesNoStep) {
  EXPECT_FALSE(ApplyError::cancelled().operation());
  EXPECT_EQ(ApplyError::cancelled().failure_message(), "privileged configuration was cancelled");
  const ApplyError rejected = ApplyError::rejected({FailedSetting{"k"}, "bad"});
  ASSERT_TRUE(rejected.operation());
  EXPECT_EQ(std::get<FailedSetting>(*rejected.operation()).setting, "k");
  EXPECT_EQ(rejected.failure_message(), "bad");
}

} // namespace
} // namespace vesk
