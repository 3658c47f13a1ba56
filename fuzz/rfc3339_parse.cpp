// RFC 3339 reading on arbitrary bytes: an accepted date-time has its fields in
// range and reads back equal from its own text form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "support/rfc3339.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = corvelle::rfc3339::parse_date_time(text);
  if (!parsed.ok()) {
    check(!parsed.error().empty());
    return 0;
  }
  const auto& t = parsed.value();
  check(t.year >= 0 && t.year <= 9999);
  check(t.month >= 1 && t.month <= 12);
  check(t.day >= 1 && t.day <= corvelle::rfc3339::days_in_month(t.year, t.month));
  check(t.hour <= 23 && t.minute <= 59 && t.second <= 60);
  check(t.nanosecond <= 999'999'999);
  check(t.offset_minutes >= -1439 && t.offset_minutes <= 1439);
  auto again = corvelle::rfc3339::parse_date_time(t.to_string());
  check(again.ok() && again.value() == t);
  check(again->unix_seconds() == t.unix_seconds());
  return 0;
}
