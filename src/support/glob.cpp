/*
 * Compiles glob text into a flat token list and matches labels against it one code point at a
 * time. compile first rejects a pattern that is not well-formed UTF-8. It then turns each star
 * run, '?', bracket class and literal into a token; class members go into the shared ranges_
 * vector, which each class token indexes by a half-open span. matches walks the tokens and the
 * label together, decoding label characters with decode_at. A malformed byte becomes INVALID_BYTE,
 * which no literal or range can equal.
 */
#include "support/glob.h"

#include "support/char_description.h"

namespace corvelle::glob {
namespace {

// Stands for a byte that does not begin a well-formed UTF-8 sequence; above
// every code point, so no literal and no range holds it.
constexpr char32_t INVALID_BYTE = 0xFFFF'FFFF;

// A decoded character and the number of bytes it took, so callers advance by length.
struct Decoded {
  char32_t code_point;
  std::size_t length;
};

// The character at `pos` (pos < text.size()).
Decoded decode_at(std::string_view text, std::size_t pos) {
  std::size_t length = detail::utf8_sequence_length(text, pos);
  auto byte = [&](std::size_t i) {
    return static_cast<char32_t>(static_cast<unsigned char>(text[pos + i]));
  };
  // Each case masks off the lead byte's marker bits and joins six bits from each continuation
  // byte. For example, 0xC3 0xA9 gives (0x03<<6)|0x29 = 0xE9.
  switch (length) {
    case 1:
      return {byte(0), 1};
    case 2:
      return {((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F), 2};
    case 3:
      return {((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F), 3};
    case 4:
      return {((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) |
                  (byte(3) & 0x3F),
              4};
    default:
      // A malformed byte is consumed alone, so the next byte is tried as a fresh start.
      return {INVALID_BYTE, 1};
  }
}

}  // namespace

Result<Pattern> compile(std::string_view pattern) {
  Pattern result;
  result.source_ = std::string(pattern);
  // Checking the whole pattern first lets the loop below decode without checking. A length of 0
  // returns an error before the step could stall the loop.
  for (std::size_t i = 0; i < pattern.size(); i += detail::utf8_sequence_length(pattern, i)) {
    if (detail::utf8_sequence_length(pattern, i) == 0) {
      return make_error("invalid glob pattern: " + detail::describe_char_at(pattern, i) +
                        " at offset " + std::to_string(i) + " is not well-formed UTF-8");
    }
  }

  std::size_t pos = 0;
  while (pos < pattern.size()) {
    char c = pattern[pos];
    if (c == '*') {
      // Runs of stars ("**" included) are one token.
      while (pos < pattern.size() && pattern[pos] == '*') ++pos;
      result.tokens_.push_back({Pattern::Kind::any_run});
      continue;
    }
    if (c == '?') {
      ++pos;
      result.tokens_.push_back({Pattern::Kind::any_char});
      continue;
    }
    if (c == '[') {
      std::size_t open = pos;
      ++pos;
      Pattern::Token token{Pattern::Kind::char_class};
      if (pos < pattern.size() && pattern[pos] == '!') {
        token.negated = true;
        ++pos;
      }
      // This class's members are appended after those of any earlier class, so first_range to
      // end_range stays one contiguous span.
      token.first_range = static_cast<std::uint32_t>(result.ranges_.size());
      bool first = true;
      bool closed = false;
      while (pos < pattern.size()) {
        // first makes a ']' right after '[' or "[!" a member, instead of closing an empty class.
        if (pattern[pos] == ']' && !first) {
          ++pos;
          closed = true;
          break;
        }
        first = false;
        Decoded low = decode_at(pattern, pos);
        std::size_t low_pos = pos;
        pos += low.length;
        // "a-z" is a range unless the '-' is the last member ("[a-]").
        if (pos + 1 < pattern.size() && pattern[pos] == '-' && pattern[pos + 1] != ']') {
          ++pos;
          Decoded high = decode_at(pattern, pos);
          pos += high.length;
          if (high.code_point < low.code_point) {
            return make_error("invalid glob pattern: the range \"" +
                              std::string(pattern.substr(low_pos, pos - low_pos)) +
                              "\" at offset " + std::to_string(low_pos) + " ends before it starts");
          }
          result.ranges_.push_back({low.code_point, high.code_point});
        } else {
          result.ranges_.push_back({low.code_point, low.code_point});
        }
      }
      // Reached when the pattern ends inside the class, as in "[ab".
      if (!closed) {
        return make_error("invalid glob pattern: the '[' at offset " + std::to_string(open) +
                          " has no closing ']'");
      }
      token.end_range = static_cast<std::uint32_t>(result.ranges_.size());
      result.tokens_.push_back(token);
      continue;
    }
    Decoded literal = decode_at(pattern, pos);
    pos += literal.length;
    Pattern::Token token{Pattern::Kind::literal};
    token.code_point = literal.code_point;
    result.tokens_.push_back(token);
  }
  return result;
}

bool Pattern::class_matches(const Token& token, char32_t c) const {
  bool member = false;
  for (std::uint32_t i = token.first_range; i < token.end_range; ++i) {
    if (ranges_[i].low <= c && c <= ranges_[i].high) {
      member = true;
      break;
    }
  }
  // Comparing with != flips membership for a negated class.
  return member != token.negated;
}

bool Pattern::matches(std::string_view label) const {
  // Greedy matching with one backtracking point: on a mismatch, the latest
  // '*' takes one more character and matching resumes after it. Earlier stars
  // never need revisiting, because a later star can absorb whatever an earlier
  // one would have taken.
  constexpr std::size_t NONE = static_cast<std::size_t>(-1);
  std::size_t token = 0;
  std::size_t pos = 0;
  std::size_t star_token = NONE;
  std::size_t star_pos = 0;
  while (pos < label.size()) {
    if (token < tokens_.size()) {
      const Token& t = tokens_[token];
      if (t.kind == Kind::any_run) {
        // The star is recorded and first tried as matching nothing; the fallback below widens it.
        star_token = token;
        star_pos = pos;
        ++token;
        continue;
      }
      Decoded c = decode_at(label, pos);
      bool ok = t.kind == Kind::any_char ||
                (t.kind == Kind::literal && t.code_point == c.code_point) ||
                (t.kind == Kind::char_class && class_matches(t, c.code_point));
      if (ok) {
        ++token;
        pos += c.length;
        continue;
      }
    }
    // Reached on a mismatch, or when tokens run out while the label has characters left; without
    // an earlier star there is no other way to match.
    if (star_token == NONE) return false;
    // The star takes one more whole character and matching restarts from the token after it. For
    // example, with "*b" against "ab", 'b' fails on 'a', the star takes 'a', and 'b' then matches.
    star_pos += decode_at(label, star_pos).length;
    pos = star_pos;
    token = star_token + 1;
  }
  while (token < tokens_.size() && tokens_[token].kind == Kind::any_run) ++token;
  return token == tokens_.size();
}

}  // namespace corvelle::glob
