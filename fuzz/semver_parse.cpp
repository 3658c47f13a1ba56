// SemVer parsing on arbitrary bytes: an accepted version prints back as the
// very input and parses again to the same value; the two orders are
// consistent, antisymmetric, and the update order is equal only for equal
// versions. The input is also split in two to compare two versions.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "support/semver.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

void round_trip(std::string_view text) {
  auto version = corvelle::semver::parse_version(text);
  if (!version.ok()) {
    check(!version.error().empty());
    return;
  }
  std::string printed = version->to_string();
  check(printed == text);
  auto again = corvelle::semver::parse_version(printed);
  check(again.ok() && again.value() == version.value());
  check(corvelle::semver::compare_versions(*version, *version) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  round_trip(text);
  std::size_t split = text.find('\n');
  if (split == std::string_view::npos) return 0;
  auto a = corvelle::semver::parse_version(text.substr(0, split));
  auto b = corvelle::semver::parse_version(text.substr(split + 1));
  if (!a.ok() || !b.ok()) return 0;
  auto order = corvelle::semver::compare_versions(*a, *b);
  auto reverse = corvelle::semver::compare_versions(*b, *a);
  check((order < 0) == (reverse > 0) && (order == 0) == (reverse == 0));
  check((order == 0) == (a.value() == b.value()));
  auto precedence = corvelle::semver::compare_precedence(*a, *b);
  if (precedence != 0) check((precedence < 0) == (order < 0));
  check(corvelle::semver::version_greater(*a, *b) == (order > 0));
  return 0;
}
