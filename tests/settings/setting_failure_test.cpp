// The report of a setting the settings file could not take, for the
// reasons no test disk can give (no permission as root, a disk error, a
// full quota, a number without words of ours): the toast's few words and
// the summary's sentence each name the reason.
#include "settings/setting_failure.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace vesk::test {
namespace {

TEST(SettingFailure, AnUnwritableFileSaysWhyInTheHeadingAndTheSummary) {
  const struct {
    int code;
    std::string reason;  // the heading's few words
    std::string failure; // the summary's sentence
  } cases[] = {
      {EACCES, "no permission to change the file",
       "the settings file could not be written because you may not change it or its folder"},
      {EIO, "the disk reported an error",
       "the settings file could not be written because the disk reported an error"},
      {EDQUOT, "the disk is full",
       "the settings file could not be written because the disk is full"},
      {ENAMETOOLONG, std::system_category().message(ENAMETOOLONG),
       "the settings file could not be written: " + std::system_category().message(ENAMETOOLONG)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const SettingsStoreError error = SettingsStoreError::unwritable("/home/me/keyfile", c.code);
    const FailureReport report =
        setting_failure_report("Could not save the setting", "sounds", error);
    EXPECT_EQ(report.heading, "Could not save the setting: " + c.reason);
    EXPECT_EQ(report.summary, "The setting keeps its stored value: " + c.failure +
                                  ". Nothing in the file changed.");
  }
}

} // namespace
} // namespace vesk::test
