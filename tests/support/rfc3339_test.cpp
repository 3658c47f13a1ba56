/*
 * Tests parse_date_time on RFC 3339 text: accepted forms must give the expected Unix instant,
 * nanosecond and offset, keep their written fields, and survive a to_string round trip, while
 * refused forms must give an exact message naming the offending byte and its offset. The VALID
 * table feeds both the reading and the round-trip tests, so a row added there is checked both
 * ways. The calendar helpers days_from_civil, days_in_month and is_leap_year are checked
 * separately, including a walk over every day from year 0 to 9999.
 */
#include "support/rfc3339.h"

#include <gtest/gtest.h>

#include <string>

namespace corvelle::rfc3339 {
namespace {

// unix_seconds is the UTC instant with the offset already removed, while offset_minutes keeps the
// signed offset as written.
struct Valid {
  const char* text;
  std::int64_t unix_seconds;
  std::uint32_t nanosecond;
  std::int32_t offset_minutes;
};

// Expected instants computed independently (Python's datetime).
const Valid VALID[] = {
    {"1970-01-01T00:00:00Z", 0, 0, 0},
    {"2023-06-15T12:34:56Z", 1686832496, 0, 0},
    // The character between date and time may be any one character.
    {"2023-06-15t12:34:56Z", 1686832496, 0, 0},
    {"2023-06-15 12:34:56Z", 1686832496, 0, 0},
    {"2023-06-15x12:34:56Z", 1686832496, 0, 0},
    {"2023-06-15_12:34:56Z", 1686832496, 0, 0},
    {"2023-06-15012:34:56Z", 1686832496, 0, 0},
    {"2023-06-15\xC3\xA9"
     "12:34:56Z",
     1686832496, 0, 0},
    {"2023-06-15\xE2\x80\x83"
     "12:34:56Z",
     1686832496, 0, 0},
    {"2023-06-15\xF0\x9F\x98\x80"
     "12:34:56Z",
     1686832496, 0, 0},
    {"2023-06-15T12:34:56z", 1686832496, 0, 0},
    {"2023-06-15T12:34:56+00:00", 1686832496, 0, 0},
    {"2023-06-15T12:34:56-00:00", 1686832496, 0, 0},
    {"2023-06-15T12:34:56+05:30", 1686812696, 0, 330},
    {"2023-06-15T12:34:56+23:59", 1686832496 - 1439 * 60, 0, 1439},
    {"2023-06-15T12:34:56-23:59", 1686832496 + 1439 * 60, 0, -1439},
    // Fractions: one digit or many; digits after the ninth are dropped.
    {"2023-06-15T12:34:56.5Z", 1686832496, 500000000, 0},
    {"2023-06-15T12:34:56.000000001Z", 1686832496, 1, 0},
    {"2023-06-15T12:34:56.123456789Z", 1686832496, 123456789, 0},
    {"2023-06-15T12:34:56.1234567891234567Z", 1686832496, 123456789, 0},
    {"2023-06-15T12:34:56.0Z", 1686832496, 0, 0},
    // RFC 3339 section 5.8 examples.
    {"1985-04-12T23:20:50.52Z", 482196050, 520000000, 0},
    {"1996-12-19T16:39:57-08:00", 851042397, 0, -480},
    {"1937-01-01T12:00:27.87+00:20", -1041337173, 870000000, 20},
    // Leap seconds: 23:59:60 UTC on the last day of a month (POSIX time counts
    // them as 23:59:59).
    {"1990-12-31T23:59:60Z", 662687999, 0, 0},
    {"1990-12-31T15:59:60-08:00", 662687999, 0, -480},
    {"1991-01-01T00:59:60+01:00", 662687999, 0, 60},
    {"2016-12-31T23:59:60.5Z", 1483228799, 500000000, 0},
    {"2015-06-30T23:59:60Z", 1435708799, 0, 0},
    {"2024-02-29T23:59:60Z", 1709164800 + 86399, 0, 0},
    // Leap years and month lengths.
    {"2024-02-29T00:00:00Z", 1709164800, 0, 0},
    {"2000-02-29T00:00:00Z", 951782400, 0, 0},
    {"2023-01-31T00:00:00Z", 1675123200, 0, 0},
    {"2023-04-30T00:00:00Z", 1682812800, 0, 0},
    // The year range.
    {"0000-01-01T00:00:00Z", -62167219200, 0, 0},
    {"0001-01-01T00:00:00Z", -62135596800, 0, 0},
    {"9999-12-31T23:59:59.999999999Z", 253402300799, 999999999, 0},
};

// Multi-byte separators such as é or an emoji are accepted as one character, so the parser steps
// over a whole UTF-8 sequence there, not a single byte.
TEST(Rfc3339, ReadsValidDateTimes) {
  for (const Valid& c : VALID) {
    auto r = parse_date_time(c.text);
    // ASSERT stops the loop before a refused row's Result is dereferenced below.
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
    // The offset is subtracted: 12:34:56+05:30 is 330 minutes ahead of UTC, so 1686832496 - 330 *
    // 60 = 1686812696.
    EXPECT_EQ(r->unix_seconds(), c.unix_seconds) << c.text;
    EXPECT_EQ(r->nanosecond, c.nanosecond) << c.text;
    EXPECT_EQ(r->offset_minutes, c.offset_minutes) << c.text;
  }
}

TEST(Rfc3339, KeepsTheFieldsAsWritten) {
  // 15:59:60 at -08:00 is 23:59:60 UTC on the last day of December, so it is accepted, and the
  // fields still hold the local 15 and 60 rather than UTC or POSIX-folded values.
  auto r = parse_date_time("1990-12-31T15:59:60.25-08:00");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->year, 1990);
  EXPECT_EQ(r->month, 12);
  EXPECT_EQ(r->day, 31);
  EXPECT_EQ(r->hour, 15);
  EXPECT_EQ(r->minute, 59);
  EXPECT_EQ(r->second, 60);
  EXPECT_EQ(r->nanosecond, 250000000u);
  EXPECT_EQ(r->offset_minutes, -480);
}

TEST(Rfc3339, TextFormRoundTrips) {
  // to_string normalizes: a lowercase 'z' or space separator comes out as 'Z' and 'T', trailing
  // fraction zeros are dropped (.120 to .12), and -00:00 is printed as Z.
  EXPECT_EQ(parse_date_time("2023-06-15 12:34:56.120z")->to_string(), "2023-06-15T12:34:56.12Z");
  EXPECT_EQ(parse_date_time("2023-06-15T12:34:56-00:00")->to_string(), "2023-06-15T12:34:56Z");
  EXPECT_EQ(parse_date_time("1996-12-19T16:39:57-08:00")->to_string(), "1996-12-19T16:39:57-08:00");
  // Year 0 keeps its four digits and a one-minute offset keeps +00:01 rather than collapsing to Z.
  EXPECT_EQ(parse_date_time("0000-01-01T00:00:00+00:01")->to_string(), "0000-01-01T00:00:00+00:01");
  for (const Valid& c : VALID) {
    auto first = parse_date_time(c.text);
    ASSERT_TRUE(first.ok()) << c.text;
    auto second = parse_date_time(first->to_string());
    ASSERT_TRUE(second.ok()) << first->to_string() << ": " << second.error();
    // Printing and reparsing must give a value equal field for field, so to_string may drop no
    // information that parse_date_time keeps.
    EXPECT_EQ(second.value(), first.value()) << c.text;
  }
}

// Messages give a zero-based byte offset and show a printable byte in quotes, a non-ASCII byte as
// 0x.., a control byte as U+...., or end of input; range errors carry no offset. A lone 0xC3
// followed by '1' is refused because the separator must be one well-formed character.
TEST(Rfc3339, RefusesMalformedDateTimes) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Leap seconds are judged in UTC: 23:59:60+01:00 on 31 December is 22:59:60 UTC, and
  // 23:59:60-00:01 on 28 February is 00:00:60 UTC on 1 March, so both are refused though the local
  // clock reads 23:59:60.
  const Case cases[] = {
      // Seconds are required.
      {"2023-06-15T12:34Z", "expected ':' after the minute, found 'Z' at offset 16"},
      {"2023-06-15T12:34+01:00", "expected ':' after the minute, found '+' at offset 16"},
      {"", "expected four digits for the year, found end of input"},
      {"2023-06-15", "expected a separator between the date and the time, found end of input"},
      {"2023-06-15T", "expected two digits for the hour, found end of input"},
      {"2023-06-15TT12:34:56Z", "expected two digits for the hour, found 'T' at offset 11"},
      {"2023-06-15\xFF"
       "12:34:56Z",
       "expected a separator between the date and the time, found byte 0xFF at offset 10"},
      {"2023-06-15\xC3"
       "12:34:56Z",
       "expected a separator between the date and the time, found byte 0xC3 at offset 10"},
      {"23-06-15T12:34:56Z", "expected four digits for the year, found '-' at offset 2"},
      {"20231-06-15T12:34:56Z", "expected '-' after the year, found '1' at offset 4"},
      {"+2023-06-15T12:34:56Z", "expected four digits for the year, found '+' at offset 0"},
      {"2023/06/15T12:34:56Z", "expected '-' after the year, found '/' at offset 4"},
      {"2023-6-15T12:34:56Z", "expected two digits for the month, found '-' at offset 6"},
      {"2023-06-5T12:34:56Z", "expected two digits for the day, found 'T' at offset 9"},
      {"2023-06-15T1:34:56Z", "expected two digits for the hour, found ':' at offset 12"},
      {"2023-06-15T12:3:56Z", "expected two digits for the minute, found ':' at offset 15"},
      {"2023-06-15T12:34:5Z", "expected two digits for the second, found 'Z' at offset 18"},
      {"2023-06-15T12-34-56Z", "expected ':' after the hour, found '-' at offset 13"},
      // Ranges.
      {"2023-00-15T12:34:56Z", "month 00 is out of range (01 to 12)"},
      {"2023-13-15T12:34:56Z", "month 13 is out of range (01 to 12)"},
      {"2023-06-00T12:34:56Z", "day 00 is out of range for June 2023 (01 to 30)"},
      {"2023-06-31T12:34:56Z", "day 31 is out of range for June 2023 (01 to 30)"},
      {"2023-01-32T12:34:56Z", "day 32 is out of range for January 2023 (01 to 31)"},
      {"2023-02-29T12:34:56Z", "day 29 is out of range for February 2023 (01 to 28)"},
      {"1900-02-29T12:34:56Z", "day 29 is out of range for February 1900 (01 to 28)"},
      {"2100-02-29T12:34:56Z", "day 29 is out of range for February 2100 (01 to 28)"},
      {"2024-02-30T12:34:56Z", "day 30 is out of range for February 2024 (01 to 29)"},
      {"2023-06-15T24:00:00Z", "hour 24 is out of range (00 to 23)"},
      {"2023-06-15T12:60:00Z", "minute 60 is out of range (00 to 59)"},
      {"2023-06-15T12:34:61Z", "second 61 is out of range (00 to 60)"},
      {"2023-06-15T12:34:99Z", "second 99 is out of range (00 to 60)"},
      // Leap seconds elsewhere than 23:59:60 UTC at the end of a month.
      {"2023-06-15T12:34:60Z",
       "second 60 is a leap second, which can only be 23:59:60 UTC on the last day of a month"},
      {"2023-06-30T23:58:60Z",
       "second 60 is a leap second, which can only be 23:59:60 UTC on the last day of a month"},
      {"2016-12-30T23:59:60Z",
       "second 60 is a leap second, which can only be 23:59:60 UTC on the last day of a month"},
      {"2016-12-31T23:59:60+01:00",
       "second 60 is a leap second, which can only be 23:59:60 UTC on the last day of a month"},
      {"2023-02-28T23:59:60-00:01",
       "second 60 is a leap second, which can only be 23:59:60 UTC on the last day of a month"},
      // Fraction and offset.
      {"2023-06-15T12:34:56.Z",
       "expected a digit after '.' in the fraction of a second, found 'Z' at offset 20"},
      {"2023-06-15T12:34:56.",
       "expected a digit after '.' in the fraction of a second, found end of input"},
      {"2023-06-15T12:34:56,5Z",
       "expected 'Z', 'z', '+' or '-' for the offset from UTC, found ',' at offset 19"},
      {"2023-06-15T12:34:56",
       "expected 'Z', 'z', '+' or '-' for the offset from UTC, found end of input"},
      {"2023-06-15T12:34:56 Z",
       "expected 'Z', 'z', '+' or '-' for the offset from UTC, found ' ' at offset 19"},
      {"2023-06-15T12:34:56UTC",
       "expected 'Z', 'z', '+' or '-' for the offset from UTC, found 'U' at offset 19"},
      {"2023-06-15T12:34:56+0530", "expected ':' after the offset hour, found '3' at offset 22"},
      {"2023-06-15T12:34:56+05", "expected ':' after the offset hour, found end of input"},
      {"2023-06-15T12:34:56+5:30",
       "expected two digits for the offset hour, found ':' at offset 21"},
      {"2023-06-15T12:34:56+05:3", "expected two digits for the offset minute, found end of input"},
      {"2023-06-15T12:34:56+24:00", "offset hour 24 is out of range (00 to 23)"},
      {"2023-06-15T12:34:56+05:60", "offset minute 60 is out of range (00 to 59)"},
      // Nothing may follow.
      {"2023-06-15T12:34:56Z ", "unexpected ' ' after the offset from UTC at offset 20"},
      {"2023-06-15T12:34:56ZZ", "unexpected 'Z' after the offset from UTC at offset 20"},
      {"2023-06-15T12:34:56+05:30:00", "unexpected ':' after the offset from UTC at offset 25"},
      {"2023-06-15T12:34:56Z\n", "unexpected U+000A after the offset from UTC at offset 20"},
      {" 2023-06-15T12:34:56Z", "expected four digits for the year, found ' ' at offset 0"},
  };
  for (const Case& c : cases) {
    auto r = parse_date_time(c.text);
    // ASSERT keeps r.error() from being read on a row that was wrongly accepted.
    ASSERT_TRUE(r.has_error()) << "accepted: " << c.text;
    EXPECT_EQ(r.error(), c.message) << c.text;
  }
}

TEST(Rfc3339, RefusesEmbeddedNul) {
  // The explicit length of 21 keeps the trailing NUL that a C string would end at, so the parser
  // sees an extra byte at offset 20.
  std::string text("2023-06-15T12:34:56Z\0", 21);
  auto r = parse_date_time(text);
  ASSERT_TRUE(r.has_error());
  EXPECT_EQ(r.error(), "unexpected U+0000 after the offset from UTC at offset 20");
}

TEST(Rfc3339, CalendarAgreesDayByDay) {
  // days_from_civil must advance by exactly one across every day of the year
  // range, month lengths and leap years included.
  std::int64_t expected = days_from_civil(0, 1, 1);
  // -719528 days is the span from 0000-01-01 to 1970-01-01, matching -62167219200 / 86400 in
  // VALID.
  EXPECT_EQ(expected, -719528);
  for (std::int64_t year = 0; year <= 9999; ++year) {
    for (unsigned month = 1; month <= 12; ++month) {
      // The bound comes from days_in_month itself, so a wrong month length shifts every later
      // count and fails at the first day after it.
      for (unsigned day = 1; day <= days_in_month(year, month); ++day) {
        // ASSERT stops at the first mismatch instead of reporting every following day as well.
        ASSERT_EQ(days_from_civil(year, month, day), expected)
            << year << "-" << month << "-" << day;
        ++expected;
      }
    }
  }
  // After the loop the count is one day past 9999-12-31, so year 10000 must continue the same
  // sequence.
  EXPECT_EQ(days_from_civil(10000, 1, 1), expected);
  EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
  // 30 years of 365 days plus 7 leap days give 10957 days to 2000-01-01; adding 31 for January and
  // 29 for February gives 11017.
  EXPECT_EQ(days_from_civil(2000, 3, 1), 11017);
}

TEST(Rfc3339, LeapYears) {
  EXPECT_TRUE(is_leap_year(2024));
  EXPECT_TRUE(is_leap_year(2000));
  // Year 0 is divisible by 400 and counts as a leap year, while 1900 is divisible by 100 but not
  // 400.
  EXPECT_TRUE(is_leap_year(0));
  EXPECT_FALSE(is_leap_year(1900));
  EXPECT_FALSE(is_leap_year(2023));
  EXPECT_EQ(days_in_month(2024, 2), 29u);
  EXPECT_EQ(days_in_month(2023, 2), 28u);
  // Month 0 gives 0 instead of failing, so a day loop over it runs no times.
  EXPECT_EQ(days_in_month(2023, 0), 0u);
}

}  // namespace
}  // namespace corvelle::rfc3339
