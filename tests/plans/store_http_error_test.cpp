// The store's HTTP failure in an install's standard error, and the progress line of its retry.
#include "plans/store_http_error.hpp"

#include <gtest/gtest.h>

namespace vesk {
namespace {

// A text with the failure expected in it, or std::nullopt where nothing may be recognised.
struct Case {
  const char* text;
  std::optional<StoreHttpError> expected;
};

TEST(StoreHttpError, FindsStatusMethodAndUrl) {
  // The number may have a plus sign and leading zeros, so "+0429" is 429, and it must fit 16 bits:
  // 65535 passes, 65536 does not. The URL ends at the next quote, so "later" is left out, and a
  // missing closing quote spoils the match. Method and URL may be empty. Of two failures in one
  // text the first counts.
  const Case cases[] = {
      {"error: cannot install \"vesk\": got unexpected HTTP status code 503 via GET to "
       "\"https://api.store.test/v2/snaps/vesk\"\n",
       StoreHttpError{"GET", "https://api.store.test/v2/snaps/vesk", 503}},
      {"got unexpected HTTP status code +0429 via POST to \"u\" and \"later\"",
       StoreHttpError{"POST", "u", 429}},
      {"first got unexpected HTTP status code 500 via  to \"\" then got unexpected HTTP status "
       "code 404 via GET to \"x\"",
       StoreHttpError{"", "", 500}},
      {"got unexpected HTTP status code 65535 via GET to \"x\"", StoreHttpError{"GET", "x", 65535}},
      {"got unexpected HTTP status code 65536 via GET to \"x\"", std::nullopt},
      {"got unexpected HTTP status code 99999999999999999999 via GET to \"x\"", std::nullopt},
      {"got unexpected HTTP status code  via GET to \"x\"", std::nullopt},
      {"got unexpected HTTP status code + via GET to \"x\"", std::nullopt},
      {"got unexpected HTTP status code -1 via GET to \"x\"", std::nullopt},
      {"got unexpected HTTP status code 5 03 via GET to \"x\"", std::nullopt},
      {"got unexpected HTTP status code 503 from GET to \"x\"", std::nullopt},
      {"got unexpected HTTP status code 503 via GET at \"x\"", std::nullopt},
      {"got unexpected HTTP status code 503 via GET to \"x", std::nullopt},
      {"got unexpected HTTP status code503 via GET to \"x\"", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Compares optionals, so an unexpected match fails as surely as a missed one.
    EXPECT_EQ(parse_store_http_error(c.text), c.expected);
  }
}

TEST(StoreHttpError, OnlyTimeOutsRateLimitsAndServerErrorsAreTemporary) {
  for (int status : {408, 429, 500, 503, 599})
    EXPECT_TRUE(is_temporary_store_status(status)) << status;
  // Mostly direct neighbours of the temporary values: 407 and 409 around 408, 428 and 430 around
  // 429, 499 and 600 around the 5xx range.
  for (int status : {0, 200, 400, 404, 407, 409, 428, 430, 499, 600})
    EXPECT_FALSE(is_temporary_store_status(status)) << status;
}

TEST(StoreHttpError, RetryLineNamesTheFailureAndTheOutcome) {
  const StoreHttpError error{"GET", "https://x/vesk", 503};
  // The line comes without a newline, so whoever prints it has to add one.
  EXPECT_EQ(store_retry_line(error, "vesk", true),
            "vesk-config: store: HTTP 503 from GET https://x/vesk installing vesk; retrying");
  EXPECT_EQ(
      store_retry_line(error, "vesk-whisper", false),
      "vesk-config: store: HTTP 503 from GET https://x/vesk installing vesk-whisper; giving up");
}

} // namespace
} // namespace vesk
