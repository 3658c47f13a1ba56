/*
 * Parses RFC 3339 date-time text into a DateTime, writes one back as text and turns it into Unix
 * seconds, using day counts of proleptic Gregorian dates. parse_date_time makes a Parser whose run
 * moves one cursor, pos_, from left to right through date, separator, time, optional fraction and
 * offset. It stops at the first error with a message naming the field and, where there is one, the
 * offset. Field ranges are checked as soon as each field is read. A second of 60 is checked last,
 * because only with the offset known can the time be moved to UTC with days_from_civil and
 * civil_from_days.
 */
#include "support/rfc3339.h"

#include <cstdio>

#include "support/char_description.h"

namespace corvelle::rfc3339 {
namespace {

constexpr std::int64_t SECONDS_PER_DAY = 86'400;
constexpr std::int64_t MINUTES_PER_DAY = 1'440;

const char* const MONTH_NAMES[] = {"January",   "February", "March",    "April",
                                   "May",       "June",     "July",     "August",
                                   "September", "October",  "November", "December"};

// A proleptic Gregorian date, with month 1 to 12 and day 1 to the month's length.
struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// The inverse of days_from_civil (H. Hinnant's civil_from_days).
Civil civil_from_days(std::int64_t days) {
  // Worked example: days 0 becomes 719468, era 4, day_of_era 135080, year_of_era 369, day_of_year
  // 306, shifted_month 10, day 1, month 1, year 369 + 1600 + 1, so 1970-01-01.
  days += 719'468;
  // For negative counts the division rounds towards negative infinity, so day_of_era is never
  // negative.
  std::int64_t era = (days >= 0 ? days : days - 146'096) / 146'097;
  auto day_of_era = static_cast<std::uint64_t>(days - era * 146'097);
  std::uint64_t year_of_era =
      (day_of_era - day_of_era / 1'460 + day_of_era / 36'524 - day_of_era / 146'096) / 365;
  std::uint64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  std::uint64_t shifted_month = (5 * day_of_year + 2) / 153;
  auto day = static_cast<unsigned>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
  // Shifted months count from March as 0, so 10 and 11 are January and February; those belong to
  // the following year, which is why the next line adds 1.
  auto month = static_cast<unsigned>(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
  std::int64_t year = static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

// Unlike /, this rounds towards negative infinity: floor_div(-1, 1440) is -1 where -1 / 1440 is 0,
// so a minute before midnight lands on the previous day.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Only the last two digits are printed, which keeps the text within the buffer; a month of 13
// still prints as 13.
std::string two_digits(unsigned value) {
  char buffer[4];
  std::snprintf(buffer, sizeof buffer, "%02u", value % 100);
  return buffer;
}

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  // Each step consumes text at pos_ and returns its error at once; value is reused for every
  // field.
  Result<DateTime> run() {
    DateTime result;
    unsigned value = 0;
    // full-date = date-fullyear "-" date-month "-" date-mday
    if (auto r = digits(4, "year", value); r.has_error()) return make_error(r.error());
    result.year = static_cast<std::int32_t>(value);
    if (auto r = literal('-', "after the year"); r.has_error()) return make_error(r.error());
    if (auto r = digits(2, "month", value); r.has_error()) return make_error(r.error());
    if (value < 1 || value > 12)
      return fail("month " + two_digits(value) + " is out of range (01 to 12)");
    result.month = static_cast<std::uint8_t>(value);
    if (auto r = literal('-', "after the month"); r.has_error()) return make_error(r.error());
    if (auto r = digits(2, "day", value); r.has_error()) return make_error(r.error());
    // The upper bound depends on the year: 2023-02-29 fails with the range 01 to 28, while
    // 2024-02-29 passes.
    unsigned month_length = days_in_month(result.year, result.month);
    if (value < 1 || value > month_length) {
      return fail("day " + two_digits(value) + " is out of range for " +
                  MONTH_NAMES[result.month - 1] + " " + std::to_string(result.year) + " (01 to " +
                  two_digits(month_length) + ")");
    }
    result.day = static_cast<std::uint8_t>(value);
    // The separator: any one character.
    if (pos_ >= text_.size()) {
      return fail("expected a separator between the date and the time, found end of input");
    }
    // The separator may be a multi-byte character, and pos_ moves past all of its bytes; a length
    // of 0 is reported as an error.
    std::size_t separator = detail::utf8_sequence_length(text_, pos_);
    if (separator == 0) {
      return fail("expected a separator between the date and the time, found " +
                  detail::describe_char_at(text_, pos_) + " at offset " + std::to_string(pos_));
    }
    pos_ += separator;
    // partial-time = time-hour ":" time-minute ":" time-second [time-secfrac]
    if (auto r = digits(2, "hour", value); r.has_error()) return make_error(r.error());
    if (value > 23) return fail("hour " + two_digits(value) + " is out of range (00 to 23)");
    result.hour = static_cast<std::uint8_t>(value);
    if (auto r = literal(':', "after the hour"); r.has_error()) return make_error(r.error());
    if (auto r = digits(2, "minute", value); r.has_error()) return make_error(r.error());
    if (value > 59) return fail("minute " + two_digits(value) + " is out of range (00 to 59)");
    result.minute = static_cast<std::uint8_t>(value);
    if (auto r = literal(':', "after the minute"); r.has_error()) return make_error(r.error());
    if (auto r = digits(2, "second", value); r.has_error()) return make_error(r.error());
    // 60 is let through here; whether it is a real leap second is decided after the offset is
    // read.
    if (value > 60) return fail("second " + two_digits(value) + " is out of range (00 to 60)");
    result.second = static_cast<std::uint8_t>(value);
    if (at('.')) {
      ++pos_;
      if (pos_ >= text_.size() || !is_digit(text_[pos_])) {
        return fail("expected a digit after '.' in the fraction of a second, found " +
                    detail::describe_char_at(text_, pos_) + where());
      }
      std::uint32_t nanosecond = 0;
      int count = 0;
      // Digits past the ninth are consumed but dropped (truncated, not rounded).
      for (; pos_ < text_.size() && is_digit(text_[pos_]); ++pos_, ++count) {
        if (count < 9) nanosecond = nanosecond * 10 + static_cast<std::uint32_t>(text_[pos_] - '0');
      }
      // Short fractions are scaled up to nanoseconds: ".5" gives 500000000.
      for (; count < 9; ++count) nanosecond *= 10;
      result.nanosecond = nanosecond;
    }
    // time-offset = "Z" / time-numoffset; time-numoffset = ("+" / "-") time-hour ":" time-minute
    if (at('Z') || at('z')) {
      ++pos_;
      result.offset_minutes = 0;
    } else if (at('+') || at('-')) {
      int sign = text_[pos_] == '-' ? -1 : 1;
      ++pos_;
      if (auto r = digits(2, "offset hour", value); r.has_error()) return make_error(r.error());
      if (value > 23)
        return fail("offset hour " + two_digits(value) + " is out of range (00 to 23)");
      unsigned offset_hour = value;
      if (auto r = literal(':', "after the offset hour"); r.has_error())
        return make_error(r.error());
      if (auto r = digits(2, "offset minute", value); r.has_error()) return make_error(r.error());
      if (value > 59) {
        return fail("offset minute " + two_digits(value) + " is out of range (00 to 59)");
      }
      // For example "-05:30" gives -330.
      result.offset_minutes = sign * static_cast<std::int32_t>(offset_hour * 60 + value);
    } else {
      return fail("expected 'Z', 'z', '+' or '-' for the offset from UTC, found " +
                  detail::describe_char_at(text_, pos_) + where());
    }
    // Any text after the offset is an error.
    if (pos_ != text_.size()) {
      return fail("unexpected " + detail::describe_char_at(text_, pos_) +
                  " after the offset from UTC" + where());
    }
    if (result.second == 60 && !is_leap_second_position(result)) {
      return fail(
          "second 60 is a leap second, which can only be 23:59:60 UTC on the last day of a month");
    }
    return result;
  }

 private:
  static bool is_digit(char c) { return c >= '0' && c <= '9'; }
  bool at(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
  std::string where() const {
    return pos_ < text_.size() ? " at offset " + std::to_string(pos_) : std::string();
  }
  static Err<std::string> fail(std::string message) { return make_error(std::move(message)); }

  Result<void> digits(int count, const char* name, unsigned& out) {
    unsigned value = 0;
    for (int i = 0; i < count; ++i) {
      if (pos_ >= text_.size() || !is_digit(text_[pos_])) {
        return fail("expected " + std::string(count == 4 ? "four" : "two") + " digits for the " +
                    name + ", found " + detail::describe_char_at(text_, pos_) + where());
      }
      value = value * 10 + static_cast<unsigned>(text_[pos_] - '0');
      ++pos_;
    }
    out = value;
    return Ok{};
  }

  Result<void> literal(char c, const char* context) {
    if (!at(c)) {
      return fail(std::string("expected '") + c + "' " + context + ", found " +
                  detail::describe_char_at(text_, pos_) + where());
    }
    ++pos_;
    return Ok{};
  }

  // RFC 3339 section 5.7: a leap second is 23:59:60 UTC at the end of a month.
  static bool is_leap_second_position(const DateTime& t) {
    // Example: 2016-12-31T18:59:60-05:00 has offset -300, so the UTC minute is 23:59 on December
    // 31, the month's last day, and the second is accepted.
    std::int64_t local_minutes =
        days_from_civil(t.year, t.month, t.day) * MINUTES_PER_DAY + t.hour * 60 + t.minute;
    std::int64_t utc_minutes = local_minutes - t.offset_minutes;
    std::int64_t utc_day = floor_div(utc_minutes, MINUTES_PER_DAY);
    std::int64_t minute_of_day = utc_minutes - utc_day * MINUTES_PER_DAY;
    if (minute_of_day != 23 * 60 + 59) return false;
    Civil date = civil_from_days(utc_day);
    return date.day == days_in_month(date.year, date.month);
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

bool is_leap_year(std::int64_t year) {
  // Example: 1900 is not a leap year but 2000 is.
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

unsigned days_in_month(std::int64_t year, unsigned month) {
  static constexpr unsigned LENGTHS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // A month out of range gives 0, so no day can be in range for it.
  if (month < 1 || month > 12) return 0;
  if (month == 2 && is_leap_year(year)) return 29;
  return LENGTHS[month - 1];
}

// H. Hinnant's days_from_civil (http://howardhinnant.github.io/date_algorithms.html).
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
  // January and February are counted as months of the previous year, so the leap day falls at the
  // end of the counted year.
  year -= month <= 2 ? 1 : 0;
  std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  auto year_of_era = static_cast<std::uint64_t>(year - era * 400);
  std::uint64_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  std::uint64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146'097 + static_cast<std::int64_t>(day_of_era) - 719'468;
}

std::int64_t DateTime::unix_seconds() const {
  // POSIX time has no leap seconds, so :60 gives the same value as :59.
  unsigned posix_second = second == 60 ? 59 : second;
  // The offset is subtracted to reach UTC: 01:00+01:00 gives the same count as 00:00Z.
  return days_from_civil(year, month, day) * SECONDS_PER_DAY + hour * 3'600 + minute * 60 +
         posix_second - static_cast<std::int64_t>(offset_minutes) * 60;
}

// An offset of 0 is written as Z, even when the text was parsed from "+00:00".
std::string DateTime::to_string() const {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02u:%02u:%02u", static_cast<int>(year),
                static_cast<unsigned>(month), static_cast<unsigned>(day),
                static_cast<unsigned>(hour), static_cast<unsigned>(minute),
                static_cast<unsigned>(second));
  std::string text = buffer;
  if (nanosecond != 0) {
    // Taking the remainder by 10^9 keeps the fraction at nine digits; trailing zeros are then
    // trimmed, so 500000000 is written as ".5".
    std::snprintf(buffer, sizeof buffer, ".%09u",
                  static_cast<unsigned>(nanosecond % 1'000'000'000));
    std::string fraction = buffer;
    while (fraction.back() == '0') fraction.pop_back();
    text += fraction;
  }
  if (offset_minutes == 0) {
    text += 'Z';
  } else {
    // The sign and the magnitude are written separately: -330 becomes "-05:30".
    int total = offset_minutes < 0 ? -offset_minutes : offset_minutes;
    std::snprintf(buffer, sizeof buffer, "%c%02d:%02d", offset_minutes < 0 ? '-' : '+', total / 60,
                  total % 60);
    text += buffer;
  }
  return text;
}

// The Parser only views the text, and each call makes a new one, so pos_ starts at 0 every time.
Result<DateTime> parse_date_time(std::string_view text) { return Parser(text).run(); }

}  // namespace corvelle::rfc3339
