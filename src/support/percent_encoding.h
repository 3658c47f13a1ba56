// Percent-encoding (https://url.spec.whatwg.org/#percent-encoded-bytes): the
// byte sets of the URL Standard, plus the two sets the shell uses for update
// version texts and its offline page, and percent-encode / percent-decode.
//
// The sets work on bytes. Every set here holds all bytes 0x80 to 0xFF, so
// encoding the UTF-8 bytes of a string one by one gives exactly the standard's
// "UTF-8 percent-encode" of that string.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvelle::percent {

// A set of bytes: the bytes that get written as "%XX".
class PercentEncodeSet {
 public:
  constexpr PercentEncodeSet() = default;

  [[nodiscard]] constexpr bool contains(unsigned char byte) const {
    return ((bits_[byte >> 6] >> (byte & 63U)) & 1U) != 0;
  }

  // This set and the bytes first..last (inclusive).
  [[nodiscard]] constexpr PercentEncodeSet with_range(unsigned char first, unsigned char last) const {
    PercentEncodeSet result = *this;
    for (unsigned value = first; value <= last; ++value) {
      result.bits_[value >> 6] |= std::uint64_t{1} << (value & 63U);
    }
    return result;
  }

  // This set and each byte of `bytes`.
  [[nodiscard]] constexpr PercentEncodeSet with(std::string_view bytes) const {
    PercentEncodeSet result = *this;
    for (char c : bytes) {
      const auto value = static_cast<unsigned char>(c);
      result.bits_[value >> 6] |= std::uint64_t{1} << (value & 63U);
    }
    return result;
  }

  // The bytes of this set and of `other`.
  [[nodiscard]] constexpr PercentEncodeSet united_with(const PercentEncodeSet& other) const {
    PercentEncodeSet result = *this;
    for (std::size_t i = 0; i < bits_.size(); ++i) {
      result.bits_[i] |= other.bits_[i];
    }
    return result;
  }

  // Every byte not in this set.
  [[nodiscard]] constexpr PercentEncodeSet complement() const {
    PercentEncodeSet result;
    for (std::size_t i = 0; i < bits_.size(); ++i) {
      result.bits_[i] = ~bits_[i];
    }
    return result;
  }

 private:
  std::array<std::uint64_t, 4> bits_{};
};

// https://url.spec.whatwg.org/#c0-control-percent-encode-set
inline constexpr PercentEncodeSet C0_CONTROL_PERCENT_ENCODE_SET =
    PercentEncodeSet{}.with_range(0x00, 0x1F).with_range(0x7F, 0xFF);
// https://url.spec.whatwg.org/#fragment-percent-encode-set
inline constexpr PercentEncodeSet FRAGMENT_PERCENT_ENCODE_SET = C0_CONTROL_PERCENT_ENCODE_SET.with(" \"<>`");
// https://url.spec.whatwg.org/#query-percent-encode-set
inline constexpr PercentEncodeSet QUERY_PERCENT_ENCODE_SET = C0_CONTROL_PERCENT_ENCODE_SET.with(" \"#<>");
// https://url.spec.whatwg.org/#special-query-percent-encode-set
inline constexpr PercentEncodeSet SPECIAL_QUERY_PERCENT_ENCODE_SET = QUERY_PERCENT_ENCODE_SET.with("'");
// https://url.spec.whatwg.org/#path-percent-encode-set
inline constexpr PercentEncodeSet PATH_PERCENT_ENCODE_SET = QUERY_PERCENT_ENCODE_SET.with("?^`{}");
// https://url.spec.whatwg.org/#userinfo-percent-encode-set
inline constexpr PercentEncodeSet USERINFO_PERCENT_ENCODE_SET =
    PATH_PERCENT_ENCODE_SET.with("/:;=@|").with_range('[', '^');
// https://url.spec.whatwg.org/#component-percent-encode-set
inline constexpr PercentEncodeSet COMPONENT_PERCENT_ENCODE_SET =
    USERINFO_PERCENT_ENCODE_SET.with_range('$', '&').with("+,");
// https://url.spec.whatwg.org/#application-x-www-form-urlencoded-percent-encode-set
inline constexpr PercentEncodeSet FORM_URLENCODED_PERCENT_ENCODE_SET =
    COMPONENT_PERCENT_ENCODE_SET.with("!~").with_range('\'', ')');

// The update client's set for the version text it puts into an endpoint URL:
// control bytes 0x00 to 0x1F, "+", DEL and every non-ASCII byte.
inline constexpr PercentEncodeSet VERSION_ENCODE_SET =
    PercentEncodeSet{}.with_range(0x00, 0x1F).with("+").with_range(0x7F, 0xFF);

// Every byte except the ASCII letters and digits (the offline page's data URL).
inline constexpr PercentEncodeSet NON_ALPHANUMERIC_ENCODE_SET =
    PercentEncodeSet{}.with_range('0', '9').with_range('A', 'Z').with_range('a', 'z').complement();

// Whether a space is written as "+" (application/x-www-form-urlencoded).
enum class SpaceAsPlus { no, yes };

// https://url.spec.whatwg.org/#percent-encode: "%" and two upper-case hex
// digits, appended to `output`.
void append_percent_encoded_byte(std::string& output, unsigned char byte);

// https://url.spec.whatwg.org/#string-utf-8-percent-encode, appended to
// `output`: each byte of `input` in `set` is percent-encoded, the others are
// copied.
void append_percent_encoded(std::string& output, std::string_view input, const PercentEncodeSet& set,
                            SpaceAsPlus space_as_plus = SpaceAsPlus::no);

[[nodiscard]] std::string percent_encode(std::string_view input, const PercentEncodeSet& set,
                                         SpaceAsPlus space_as_plus = SpaceAsPlus::no);

// https://url.spec.whatwg.org/#percent-decode: "%" followed by two hex digits
// becomes that byte; any other byte, a lone "%" included, is copied.
[[nodiscard]] std::string percent_decode(std::string_view input);

// Every byte that is not an ASCII letter or digit as "%XX" (each byte of a
// multi-byte UTF-8 character on its own).
[[nodiscard]] std::string percent_encode_all_but_alphanumerics(std::string_view input);

}  // namespace corvelle::percent
