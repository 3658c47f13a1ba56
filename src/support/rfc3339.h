// RFC 3339 date-time reading (https://www.rfc-editor.org/rfc/rfc3339#section-5.6).
//
// The accepted form, all of the text and nothing else:
//
//   YYYY "-" MM "-" DD  <any one character>  hh ":" mm ":" ss [ "." 1*DIGIT ]
//   ( "Z" / "z" / ( "+" / "-" ) hh ":" mm )
//
// - the year is exactly four digits (0000 to 9999); month, day, hour, minute,
//   second and the offset's hour and minute are exactly two digits each;
// - the character between the date and the time may be any one character
//   (RFC 3339 names "T", "t" and, in its note, a space; other characters are
//   accepted too); a non-ASCII character counts as one when it is well-formed
//   UTF-8;
// - seconds are required; the fraction has at least one digit and any number
//   of them (digits after the ninth are read but dropped: nanosecond
//   precision);
// - ranges: month 01-12, day 01 to the length of the month in the proleptic
//   Gregorian calendar (February 29 only in leap years), hour 00-23, minute
//   00-59, second 00-59, offset hour 00-23 and offset minute 00-59;
// - second 60 is a leap second and is accepted only where RFC 3339 section 5.7
//   allows one: at 23:59:60 UTC (after removing the offset) on the last day
//   of a month;
// - "-00:00" (RFC 3339's "unknown local offset") reads as offset 0.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "support/result.h"

namespace corvelle::rfc3339 {

// A date-time as written (local date and time plus the offset from UTC).
struct DateTime {
  std::int32_t year = 1970;         // 0 to 9999
  std::uint8_t month = 1;           // 1 to 12
  std::uint8_t day = 1;             // 1 to 31
  std::uint8_t hour = 0;            // 0 to 23
  std::uint8_t minute = 0;          // 0 to 59
  std::uint8_t second = 0;          // 0 to 60 (60: a leap second)
  std::uint32_t nanosecond = 0;     // 0 to 999'999'999
  std::int32_t offset_minutes = 0;  // local time minus UTC, -1439 to 1439

  // Seconds since 1970-01-01T00:00:00Z of this instant, without leap seconds
  // (POSIX time): a leap second 23:59:60 counts as 23:59:59 of the same day.
  [[nodiscard]] std::int64_t unix_seconds() const;

  // The RFC 3339 text: "T" between date and time, the fraction (without
  // trailing zeros) only when the nanoseconds are not 0, and "Z" for offset 0.
  [[nodiscard]] std::string to_string() const;

  friend bool operator==(const DateTime&, const DateTime&) = default;
};

// Reads all of `text` as a date-time in the form above. The error text says
// which part is wrong and where, e.g. "expected ':' after the minute, found
// 'Z' at offset 16".
[[nodiscard]] Result<DateTime> parse_date_time(std::string_view text);

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar.
[[nodiscard]] std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);

[[nodiscard]] bool is_leap_year(std::int64_t year);
[[nodiscard]] unsigned days_in_month(std::int64_t year, unsigned month);

}  // namespace corvelle::rfc3339
