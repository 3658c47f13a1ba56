/*
 * Exercises Result as a holder of either a value or an error, built from a plain value, from
 * make_error, or from Ok{} for Result<void>. parse_digit shows the usual shape: failure returns
 * make_error and success returns the bare value, converted implicitly.
 */
#include "support/result.h"

#include <gtest/gtest.h>

#include <string>

namespace corvelle {
namespace {

Result<int> parse_digit(char c) {
  if (c < '0' || c > '9') return make_error(std::string("not a digit: ") + c);
  return c - '0';
}

TEST(Result, CarriesValueOrError) {
  auto good = parse_digit('7');
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 7);
  auto bad = parse_digit('x');
  ASSERT_TRUE(bad.has_error());
  EXPECT_EQ(bad.error(), "not a digit: x");
  EXPECT_EQ(bad.value_or(-1), -1);
}

// When value and error types are the same, only make_error marks the error side, so a bare string
// always lands as the value.
TEST(Result, SameValueAndErrorTypeStayDistinct) {
  Result<std::string, std::string> value = std::string("v");
  Result<std::string, std::string> error = make_error(std::string("e"));
  EXPECT_TRUE(value.ok());
  EXPECT_EQ(value.value(), "v");
  EXPECT_TRUE(error.has_error());
  EXPECT_EQ(error.error(), "e");
}

TEST(Result, VoidResult) {
  Result<void> fine = Ok{};
  Result<void> failed = make_error(std::string("boom"));
  EXPECT_TRUE(fine.ok());
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "boom");
}

}  // namespace
}  // namespace corvelle
