/*
 * Parses SemVer text into a Version in one forward pass and orders versions. Parser walks the text
 * with a single cursor, pos_: major, dot, minor, dot, patch, then an optional '-' pre-release and
 * an optional '+' build part. The first failure returns a message naming the part and the offset.
 * For ordering, Identifiers splits the dot-separated lists lazily and compare_identifier ranks
 * each pair. compare_precedence and compare_versions share the core and pre-release comparison,
 * and only compare_versions goes on to build metadata, with a leading-zero tie-break that keeps
 * its order total.
 */
#include "support/semver.h"

#include <algorithm>

#include "support/char_description.h"

namespace corvelle::semver {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Only ASCII is accepted, so any other byte, including a UTF-8 lead byte, ends an identifier.
bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// An empty text gives false, so an empty identifier never counts as numeric.
bool all_digits(std::string_view identifier) {
  return !identifier.empty() && std::all_of(identifier.begin(), identifier.end(), is_digit);
}

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  Result<Version> run() {
    if (text_.empty()) return fail("empty text, expected a version such as 1.0.0");
    Version version;
    if (auto r = number("major", version.major); r.has_error()) return make_error(r.error());
    if (auto r = expect_dot("major"); r.has_error()) return make_error(r.error());
    if (auto r = number("minor", version.minor); r.has_error()) return make_error(r.error());
    if (auto r = expect_dot("minor"); r.has_error()) return make_error(r.error());
    if (auto r = number("patch", version.patch); r.has_error()) return make_error(r.error());
    // The pre-release has to come before '+'. In "1.0.0+b-c" the "-c" stays inside the build part,
    // because '-' is an identifier character there.
    if (at('-')) {
      ++pos_;
      auto r = identifiers(Part::pre_release);
      if (r.has_error()) return make_error(r.error());
      version.pre_release = std::move(r).value();
    }
    if (at('+')) {
      ++pos_;
      auto r = identifiers(Part::build);
      if (r.has_error()) return make_error(r.error());
      version.build = std::move(r).value();
    }
    // Text is left over here, and the message names the last part read. For "1.0.0-a b" the
    // pre-release is "a", pos_ stops at the space, and the message says "after pre-release at
    // offset 7".
    if (pos_ != text_.size()) {
      const char* after = !version.build.empty()         ? "build metadata"
                          : !version.pre_release.empty() ? "pre-release"
                                                         : "patch version number";
      return fail("unexpected character " + detail::describe_char_at(text_, pos_) + " after " +
                  after + " at offset " + std::to_string(pos_));
    }
    return version;
  }

 private:
  enum class Part { pre_release, build };

  bool at(char c) const { return pos_ < text_.size() && text_[pos_] == c; }

  Err<std::string> fail(std::string message) const {
    return make_error("invalid version: " + std::move(message));
  }

  Result<void> number(const char* name, std::uint64_t& out) {
    std::size_t start = pos_;
    if (pos_ >= text_.size() || !is_digit(text_[pos_])) {
      return fail(std::string("expected the ") + name + " version number, found " +
                  detail::describe_char_at(text_, pos_) + " at offset " + std::to_string(pos_));
    }
    std::uint64_t value = 0;
    while (pos_ < text_.size() && is_digit(text_[pos_])) {
      auto digit = static_cast<std::uint64_t>(text_[pos_] - '0');
      // This tests for overflow before multiplying. With value 1844674407370955161 and digit 6,
      // the bound is (UINT64_MAX - 6) / 10 = 1844674407370955160, so the number fails. With digit
      // 5 the bound equals value, and the result is exactly UINT64_MAX.
      if (value > (UINT64_MAX - digit) / 10) {
        return fail(std::string("the ") + name +
                    " version number does not fit in 64 bits (it exceeds " +
                    std::to_string(UINT64_MAX) + ")");
      }
      value = value * 10 + digit;
      ++pos_;
    }
    // This runs after the whole run of digits is read, so "0" passes and "01" fails. text_[start]
    // is a digit because the first check in this function required one.
    if (text_[start] == '0' && pos_ - start > 1) {
      return fail(std::string("leading zero in the ") + name + " version number");
    }
    out = value;
    return Ok{};
  }

  Result<void> expect_dot(const char* after) {
    if (!at('.')) {
      return fail(std::string("expected '.' after the ") + after + " version number, found " +
                  detail::describe_char_at(text_, pos_) + " at offset " + std::to_string(pos_));
    }
    ++pos_;
    return Ok{};
  }

  // Reads dot-separated identifiers up to the end of the text or, in the
  // pre-release, up to '+'.
  Result<std::string> identifiers(Part part) {
    const char* name = part == Part::pre_release ? "pre-release" : "build metadata";
    std::size_t start = pos_;
    while (true) {
      std::size_t id_start = pos_;
      while (pos_ < text_.size() && is_identifier_char(text_[pos_])) ++pos_;
      std::string_view identifier = text_.substr(id_start, pos_ - id_start);
      // An empty identifier comes from a '-' or '+' at the end, from two dots in a row, or from a
      // '.' or '+' straight after the separator. Any other character gets the more specific
      // message.
      if (identifier.empty()) {
        if (pos_ < text_.size() && text_[pos_] != '.' && text_[pos_] != '+') {
          return fail(std::string("unexpected character ") + detail::describe_char_at(text_, pos_) +
                      " in " + name + " at offset " + std::to_string(pos_) +
                      " (identifiers are ASCII letters, digits and '-')");
        }
        return fail(std::string("empty identifier in ") + name + " at offset " +
                    std::to_string(pos_));
      }
      // Only pre-release identifiers are checked, so build identifiers such as "001" pass.
      if (part == Part::pre_release && all_digits(identifier) && identifier.size() > 1 &&
          identifier[0] == '0') {
        return fail("leading zero in the numeric pre-release identifier \"" +
                    std::string(identifier) + "\"");
      }
      // Any character other than '.' ends the list and is left for run. A '+' there starts the
      // build part, and anything else is reported as trailing text.
      if (!at('.')) break;
      ++pos_;
    }
    // The part is returned as written, dots included, without its leading '-' or '+'.
    return std::string(text_.substr(start, pos_ - start));
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// Splits `text` at '.' one identifier at a time, without allocating.
class Identifiers {
 public:
  // An empty text yields no identifiers at all. "a." yields "a" and then an empty identifier.
  explicit Identifiers(std::string_view text) : rest_(text), done_(text.empty()) {}
  bool next(std::string_view& out) {
    if (done_) return false;
    std::size_t dot = rest_.find('.');
    out = rest_.substr(0, dot);
    if (dot == std::string_view::npos) {
      done_ = true;
    } else {
      rest_.remove_prefix(dot + 1);
    }
    return true;
  }

 private:
  std::string_view rest_;
  bool done_;
};

// Compares two all-digit texts as numbers of any size, leading zeros ignored.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
  // find_first_not_of returns npos for a text of only zeros, and min turns that into removing
  // everything, so "000" becomes empty and equals "0". After stripping, the longer number is
  // greater. For example, "007" against "10" becomes "7" against "10", which is less.
  a.remove_prefix(std::min(a.find_first_not_of('0'), a.size()));
  b.remove_prefix(std::min(b.find_first_not_of('0'), b.size()));
  if (auto c = a.size() <=> b.size(); c != 0) return c;
  return a.compare(b) <=> 0;
}

enum class LeadingZeros { impossible, tie_break };

// One identifier against another: all-digit ones numerically and lower than
// the others, the others by their bytes. With LeadingZeros::tie_break, equal
// numbers written with different numbers of leading zeros order by the count
// (more zeros is greater), so that distinct texts never compare equal.
std::strong_ordering compare_identifier(std::string_view a, std::string_view b,
                                        LeadingZeros zeros) {
  bool a_numeric = all_digits(a);
  bool b_numeric = all_digits(b);
  if (a_numeric && b_numeric) {
    if (auto c = compare_numeric(a, b); c != 0) return c;
    // Equal values written differently, such as "01" against "1", order by length, so "01" is
    // greater.
    if (zeros == LeadingZeros::tie_break) return a.size() <=> b.size();
    return std::strong_ordering::equal;
  }
  if (a_numeric) return std::strong_ordering::less;
  if (b_numeric) return std::strong_ordering::greater;
  // std::string_view::compare compares as unsigned char, i.e. by bytes.
  return a.compare(b) <=> 0;
}

std::strong_ordering compare_identifier_lists(std::string_view a, std::string_view b,
                                              LeadingZeros zeros) {
  Identifiers left(a);
  Identifiers right(b);
  std::string_view x;
  std::string_view y;
  while (true) {
    bool has_x = left.next(x);
    bool has_y = right.next(y);
    // When either list runs out, two finished lists give equal. Otherwise the list with
    // identifiers left is greater, because true compares above false.
    if (!has_x || !has_y) return has_x <=> has_y;
    if (auto c = compare_identifier(x, y, zeros); c != 0) return c;
  }
}

std::strong_ordering compare_core_and_pre_release(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  bool a_pre = !a.pre_release.empty();
  bool b_pre = !b.pre_release.empty();
  // A version without a pre-release is greater than one with a pre-release.
  if (a_pre != b_pre) return b_pre <=> a_pre;
  // Parsed pre-release identifiers have no leading zeros, so equal numbers here compare equal, as
  // SemVer precedence requires.
  return compare_identifier_lists(a.pre_release, b.pre_release, LeadingZeros::impossible);
}

}  // namespace

std::string Version::to_string() const {
  std::string text =
      std::to_string(major) + '.' + std::to_string(minor) + '.' + std::to_string(patch);
  if (!pre_release.empty()) text += '-' + pre_release;
  if (!build.empty()) text += '+' + build;
  return text;
}

Result<Version> parse_version(std::string_view text) { return Parser(text).run(); }

std::weak_ordering compare_precedence(const Version& a, const Version& b) {
  // The strong result converts to a weak ordering, and build metadata is never consulted.
  return compare_core_and_pre_release(a, b);
}

std::strong_ordering compare_versions(const Version& a, const Version& b) {
  if (auto c = compare_core_and_pre_release(a, b); c != 0) return c;
  bool a_build = !a.build.empty();
  bool b_build = !b.build.empty();
  // No build metadata is lower than any.
  if (a_build != b_build) return a_build <=> b_build;
  // The tie-break keeps "+01" and "+1" apart, so equal comes back only for identical build texts.
  return compare_identifier_lists(a.build, b.build, LeadingZeros::tie_break);
}

}  // namespace corvelle::semver
