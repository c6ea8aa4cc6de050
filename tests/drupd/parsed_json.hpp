// drupd's records are read from JSON values; the tests write them as text.
#pragma once

#include "drupd/json_record.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace vesk::test {

// `text` parsed as drupd's answers are (a repeated key is kept); a text
// that does not parse fails the test and gives a null value.
inline JsonValue parsed(std::string_view text) {
  auto value = parse_json_keeping_duplicates(text);
  EXPECT_TRUE(value) << value.error();
  return value ? *value : JsonValue();
}

} // namespace vesk::test
