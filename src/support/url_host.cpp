// The URL Standard's hosts: the host parser with its IPv4, IPv6 and opaque-host
// parsers, domain to ASCII (UTS #46 through ICU), and the host serialisers.
// https://url.spec.whatwg.org/#hosts-(domains-and-ip-addresses)

#include <unicode/uidna.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/ascii.h"
#include "support/percent_encoding.h"
#include "support/url.h"
#include "support/utf8.h"

namespace corvelle::url {

namespace {

using Ipv6Address = std::array<std::uint16_t, 8>;

Err<UrlFailure> host_failure(const char* reason) { return make_error(UrlFailure{reason}); }

bool is_ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Each byte's value as an ASCII hex digit, or -1: one load per byte.
constexpr std::array<std::int8_t, 256> HEX_VALUES = [] {
  std::array<std::int8_t, 256> table{};
  for (int c = 0; c < 256; ++c) {
    table[c] = c >= '0' && c <= '9'   ? static_cast<std::int8_t>(c - '0')
               : c >= 'A' && c <= 'F' ? static_cast<std::int8_t>(c - 'A' + 10)
               : c >= 'a' && c <= 'f' ? static_cast<std::int8_t>(c - 'a' + 10)
                                      : std::int8_t{-1};
  }
  return table;
}();

int hex_value(unsigned char c) { return HEX_VALUES[c]; }

// https://url.spec.whatwg.org/#forbidden-host-code-point
constexpr bool is_forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00: case 0x09: case 0x0A: case 0x0D: case ' ': case '#': case '/': case ':': case '<':
    case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// https://url.spec.whatwg.org/#forbidden-domain-code-point
constexpr bool is_forbidden_domain_code_point(unsigned char c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// The same, as a table for the scans over a whole domain.
constexpr std::array<bool, 256> FORBIDDEN_DOMAIN_CODE_POINTS = [] {
  std::array<bool, 256> table{};
  for (unsigned c = 0; c < 0x80; ++c) table[c] = is_forbidden_domain_code_point(static_cast<unsigned char>(c));
  return table;
}();

bool has_forbidden_domain_code_point(std::string_view text) {
  for (char ch : text) {
    if (FORBIDDEN_DOMAIN_CODE_POINTS[static_cast<unsigned char>(ch)]) return true;
  }
  return false;
}

bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// https://infra.spec.whatwg.org/#strictly-split on U+002E (.), into at most
// `N` parts: the parts, and how many there are (N + 1 when there are more;
// then only the first N are kept). No caller needs more than five.
template <std::size_t N>
struct DotParts {
  std::array<std::string_view, N> items;
  std::size_t size = 0;
};

template <std::size_t N>
DotParts<N> strictly_split_on_dot(std::string_view input) {
  DotParts<N> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = input.find('.', start);
    if (parts.size == N) {
      ++parts.size;
      return parts;
    }
    if (dot == std::string_view::npos) {
      parts.items[parts.size++] = input.substr(start);
      return parts;
    }
    parts.items[parts.size++] = input.substr(start, dot - start);
    start = dot + 1;
  }
}

// A UTS #46 processor, made once, with the URL Standard's options. ICU's
// UTS46 objects may be shared between threads for these calls.
class Uts46 {
 public:
  explicit Uts46(std::uint32_t options) {
    UErrorCode status = U_ZERO_ERROR;
    idna_ = uidna_openUTS46(options, &status);
    if (U_FAILURE(status)) idna_ = nullptr;
  }
  ~Uts46() {
    if (idna_ != nullptr) uidna_close(idna_);
  }
  Uts46(const Uts46&) = delete;
  Uts46& operator=(const Uts46&) = delete;

  // ToASCII of `domain` (well-formed UTF-8); nullopt when ICU reports an
  // error that is not in `ignored_errors` (or fails outright). ICU reads and
  // writes UTF-8 here (it works in UTF-16 inside); most domains fit the
  // buffer on the stack.
  std::optional<std::string> to_ascii(std::string_view domain, std::uint32_t ignored_errors) const {
    if (idna_ == nullptr || domain.size() > 0x7FFFFFFF / 4) return std::nullopt;
    char stack_buffer[256];
    std::string heap_buffer;
    char* output = stack_buffer;
    std::int32_t capacity = sizeof stack_buffer;
    for (int attempt = 0; attempt < 2; ++attempt) {
      UErrorCode status = U_ZERO_ERROR;
      UIDNAInfo info = UIDNA_INFO_INITIALIZER;
      const std::int32_t length = uidna_nameToASCII_UTF8(idna_, domain.data(), static_cast<std::int32_t>(domain.size()),
                                                         output, capacity, &info, &status);
      if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
        heap_buffer.assign(static_cast<std::size_t>(length) + 1, '\0');
        output = heap_buffer.data();
        capacity = static_cast<std::int32_t>(heap_buffer.size());
        continue;
      }
      if (U_FAILURE(status)) return std::nullopt;
      if ((info.errors & ~ignored_errors) != 0) return std::nullopt;
      return std::string(output, static_cast<std::size_t>(length));
    }
    return std::nullopt;
  }

 private:
  UIDNA* idna_ = nullptr;
};

// CheckBidi and CheckJoiners true, Transitional_Processing false; with beStrict
// also UseSTD3ASCIIRules (CheckHyphens and VerifyDnsLength are error masks).
constexpr std::uint32_t UTS46_OPTIONS =
    UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE;

// ICU always checks hyphens and DNS lengths; these are the error bits that
// CheckHyphens=false and VerifyDnsLength=false turn off.
constexpr std::uint32_t CHECK_HYPHENS_ERRORS =
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
constexpr std::uint32_t VERIFY_DNS_LENGTH_ERRORS =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;

const Uts46& lenient_uts46() {
  static const Uts46 instance(UTS46_OPTIONS);
  return instance;
}

const Uts46& strict_uts46() {
  static const Uts46 instance(UTS46_OPTIONS | UIDNA_USE_STD3_RULES);
  return instance;
}

// https://url.spec.whatwg.org/#ipv4-number-parser: the number, and whether
// the part had a validation error; nullopt for failure. Values above 2^32 are
// kept as 2^32 + 1, which every later check treats like the real value.
struct Ipv4Number {
  std::uint64_t value = 0;
  bool validation_error = false;
};

std::optional<Ipv4Number> parse_ipv4_number(std::string_view input) {
  // 1. If input is the empty string, then return failure.
  if (input.empty()) return std::nullopt;
  // 2. Let validationError be false.
  bool validation_error = false;
  // 3. Let R be 10.
  unsigned radix = 10;
  // 4. If input starts with "0x" or "0X": validation error, remove them, R is 16.
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    validation_error = true;
    input.remove_prefix(2);
    radix = 16;
  }
  // 5. Otherwise, if input has at least two code points and starts with "0":
  //    validation error, remove it, R is 8.
  else if (input.size() >= 2 && input[0] == '0') {
    validation_error = true;
    input.remove_prefix(1);
    radix = 8;
  }
  // 6. If input is the empty string, then return (0, true).
  if (input.empty()) return Ipv4Number{0, true};
  // 7. If input contains a code point that is not a radix-R digit, then return failure.
  // 8. Let output be the integer that input represents in radix R.
  constexpr std::uint64_t SATURATED = (std::uint64_t{1} << 32) + 1;
  std::uint64_t output = 0;
  for (char ch : input) {
    const int digit = hex_value(static_cast<unsigned char>(ch));
    if (digit < 0 || static_cast<unsigned>(digit) >= radix) return std::nullopt;
    output = output * radix + static_cast<unsigned>(digit);
    if (output > SATURATED) output = SATURATED;
  }
  // 9. Return (output, validationError).
  return Ipv4Number{output, validation_error};
}

// https://url.spec.whatwg.org/#ends-in-a-number-checker
bool ends_in_a_number(std::string_view input) {
  // 1. Let parts be the result of strictly splitting input on U+002E (.).
  //    (Only the last two parts matter: the last, or the one before an empty
  //    last one.)
  const std::size_t last_dot = input.rfind('.');
  std::string_view last = last_dot == std::string_view::npos ? input : input.substr(last_dot + 1);
  // 2. If the last item in parts is the empty string: if parts's size is 1,
  //    return false; otherwise remove the last item.
  if (last.empty()) {
    if (last_dot == std::string_view::npos) return false;
    const std::string_view rest = input.substr(0, last_dot);
    const std::size_t dot = rest.rfind('.');
    last = dot == std::string_view::npos ? rest : rest.substr(dot + 1);
  }
  // 3. Let last be the last item in parts.
  // 4. If last is non-empty and contains only ASCII digits, then return true.
  bool all_digits = !last.empty();
  for (char ch : last) all_digits = all_digits && is_ascii_digit(static_cast<unsigned char>(ch));
  if (all_digits) return true;
  // 5. If parsing last as an IPv4 number does not return failure, then return true.
  if (parse_ipv4_number(last).has_value()) return true;
  // 6. Return false.
  return false;
}

// https://url.spec.whatwg.org/#concept-ipv4-parser
Result<std::uint32_t, UrlFailure> parse_ipv4(std::string_view input) {
  // 1. Let parts be the result of strictly splitting input on U+002E (.).
  //    (Five parts are enough to tell: a sixth fails at step 3 either way.)
  DotParts<5> parts = strictly_split_on_dot<5>(input);
  // 2. If the last item in parts is the empty string: validation error, and
  //    if parts's size is greater than 1, remove the last item.
  if (parts.size <= 5 && parts.items[parts.size - 1].empty() && parts.size > 1) --parts.size;
  // 3. If parts's size is greater than 4, validation error, return failure.
  if (parts.size > 4) return host_failure("IPv4 address with more than four parts");
  // 4. Let numbers be an empty list.
  std::array<std::uint64_t, 4> numbers{};
  const std::size_t count = parts.size;
  // 5. For each part of parts: parse it; failure is failure.
  for (std::size_t i = 0; i < count; ++i) {
    const std::optional<Ipv4Number> result = parse_ipv4_number(parts.items[i]);
    if (!result) return host_failure("invalid IPv4 address part");
    numbers[i] = result->value;
  }
  // 6. (Validation errors only.)
  // 7. If any but the last item in numbers is greater than 255, then return failure.
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return host_failure("IPv4 address part out of range");
  }
  // 8. If the last item in numbers is greater than or equal to
  //    256^(5 - numbers's size), then return failure.
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - count));
  if (numbers[count - 1] >= limit) return host_failure("IPv4 address out of range");
  // 9. Let ipv4 be the last item in numbers.
  std::uint64_t ipv4 = numbers[count - 1];
  // 10. Remove the last item from numbers.
  // 11. Let counter be 0.
  // 12. For each n of numbers: increment ipv4 by n × 256^(3 − counter), and counter by 1.
  for (std::size_t counter = 0; counter + 1 < count; ++counter) {
    ipv4 += numbers[counter] << (8 * (3 - counter));
  }
  // 13. Return ipv4.
  return static_cast<std::uint32_t>(ipv4);
}

// https://url.spec.whatwg.org/#concept-ipv4-serializer
std::string serialize_ipv4(std::uint32_t address) {
  // 1-4. The four bytes, most significant first, in decimal, joined by ".".
  char text[15];
  std::size_t length = 0;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const unsigned byte = (address >> shift) & 0xFF;
    if (byte >= 100) text[length++] = static_cast<char>('0' + byte / 100);
    if (byte >= 10) text[length++] = static_cast<char>('0' + byte / 10 % 10);
    text[length++] = static_cast<char>('0' + byte % 10);
    if (shift != 0) text[length++] = '.';
  }
  return std::string(text, length);
}

// Most IPv4 hosts are written as the IPv4 serialiser writes them: four
// decimal numbers up to 255 without leading zeros, joined by "." (here also
// with a trailing "."). Such a host is an IPv4 address whose serialisation is
// the host itself (without that "."): that, or nullopt for any other input.
std::optional<std::string_view> serialized_ipv4_form(std::string_view input) {
  const std::string_view address = !input.empty() && input.back() == '.' ? input.substr(0, input.size() - 1) : input;
  std::size_t i = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (i == address.size() || address[i] != '.') return std::nullopt;
      ++i;
    }
    const std::size_t begin = i;
    unsigned value = 0;
    while (i < address.size() && i - begin < 3 && is_ascii_digit(static_cast<unsigned char>(address[i]))) {
      value = value * 10 + static_cast<unsigned>(address[i] - '0');
      ++i;
    }
    if (i == begin || value > 255 || (address[begin] == '0' && i - begin > 1)) return std::nullopt;
  }
  if (i != address.size()) return std::nullopt;
  return address;
}

// https://url.spec.whatwg.org/#concept-ipv6-parser
Result<Ipv6Address, UrlFailure> parse_ipv6(std::string_view input) {
  const auto n = static_cast<std::ptrdiff_t>(input.size());
  auto at = [&](std::ptrdiff_t i) -> int { return i < n ? static_cast<unsigned char>(input[static_cast<std::size_t>(i)]) : -1; };
  // 1. Let address be a new IPv6 address whose IPv6 pieces are all 0.
  Ipv6Address address{};
  // 2. Let pieceIndex be 0.
  std::ptrdiff_t piece_index = 0;
  // 3. Let compress be null.
  std::optional<std::ptrdiff_t> compress;
  // 4. Let pointer be a pointer for input.
  std::ptrdiff_t pointer = 0;
  // 5. If c is U+003A (:), then:
  if (at(pointer) == ':') {
    // 5.1. If remaining does not start with U+003A (:), validation error, return failure.
    if (at(pointer + 1) != ':') return host_failure("IPv6 address starts with a single colon");
    // 5.2. Increase pointer by 2.
    pointer += 2;
    // 5.3. Increase pieceIndex by 1 and then set compress to pieceIndex.
    ++piece_index;
    compress = piece_index;
  }
  // 6. While c is not the EOF code point:
  while (at(pointer) != -1) {
    // 6.1. If pieceIndex is 8, validation error, return failure.
    if (piece_index == 8) return host_failure("IPv6 address with too many pieces");
    // 6.2. If c is U+003A (:), then:
    if (at(pointer) == ':') {
      // 6.2.1. If compress is non-null, validation error, return failure.
      if (compress) return host_failure("IPv6 address with more than one \"::\"");
      // 6.2.2. Increase pointer and pieceIndex by 1, set compress to pieceIndex, and continue.
      ++pointer;
      ++piece_index;
      compress = piece_index;
      continue;
    }
    // 6.3. Let value and length be 0.
    unsigned value = 0;
    int length = 0;
    // 6.4. While length is less than 4 and c is an ASCII hex digit, take it in.
    while (length < 4 && pointer < n) {
      const int digit = hex_value(static_cast<unsigned char>(input[static_cast<std::size_t>(pointer)]));
      if (digit < 0) break;
      value = value * 0x10 + static_cast<unsigned>(digit);
      ++pointer;
      ++length;
    }
    // 6.5. If c is U+002E (.), then:
    if (at(pointer) == '.') {
      // 6.5.1. If length is 0, validation error, return failure.
      if (length == 0) return host_failure("IPv4 part of an IPv6 address is empty");
      // 6.5.2. Decrease pointer by length.
      pointer -= length;
      // 6.5.3. If pieceIndex is greater than 6, validation error, return failure.
      if (piece_index > 6) return host_failure("IPv4 part of an IPv6 address comes too late");
      // 6.5.4. Let numbersSeen be 0.
      int numbers_seen = 0;
      // 6.5.5. While c is not the EOF code point:
      while (at(pointer) != -1) {
        // 6.5.5.1. Let ipv4Piece be null.
        std::optional<unsigned> ipv4_piece;
        // 6.5.5.2. If numbersSeen is greater than 0: if c is "." and numbersSeen
        //          is less than 4, increase pointer by 1; otherwise failure.
        if (numbers_seen > 0) {
          if (at(pointer) == '.' && numbers_seen < 4) {
            ++pointer;
          } else {
            return host_failure("invalid IPv4 part of an IPv6 address");
          }
        }
        // 6.5.5.3. If c is not an ASCII digit, validation error, return failure.
        if (at(pointer) == -1 || !is_ascii_digit(static_cast<unsigned char>(at(pointer)))) {
          return host_failure("invalid IPv4 part of an IPv6 address");
        }
        // 6.5.5.4. While c is an ASCII digit:
        while (at(pointer) != -1 && is_ascii_digit(static_cast<unsigned char>(at(pointer)))) {
          // 6.5.5.4.1. Let number be c interpreted as decimal number.
          const unsigned number = static_cast<unsigned>(at(pointer) - '0');
          // 6.5.5.4.2. Set ipv4Piece to number if null; failure if it is 0
          //            (a leading zero); otherwise ipv4Piece × 10 + number.
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return host_failure("leading zero in the IPv4 part of an IPv6 address");
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          // 6.5.5.4.3. If ipv4Piece is greater than 255, validation error, return failure.
          if (*ipv4_piece > 255) return host_failure("IPv4 part of an IPv6 address out of range");
          // 6.5.5.4.4. Increase pointer by 1.
          ++pointer;
        }
        // 6.5.5.5. Set address[pieceIndex] to address[pieceIndex] × 0x100 + ipv4Piece.
        address[static_cast<std::size_t>(piece_index)] =
            static_cast<std::uint16_t>(address[static_cast<std::size_t>(piece_index)] * 0x100 + *ipv4_piece);
        // 6.5.5.6. Increase numbersSeen by 1.
        ++numbers_seen;
        // 6.5.5.7. If numbersSeen is 2 or 4, then increase pieceIndex by 1.
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      // 6.5.6. If numbersSeen is not 4, validation error, return failure.
      if (numbers_seen != 4) return host_failure("IPv4 part of an IPv6 address is too short");
      // 6.5.7. Break.
      break;
    }
    // 6.6. Otherwise, if c is U+003A (:): increase pointer by 1; if c is then
    //      the EOF code point, validation error, return failure.
    if (at(pointer) == ':') {
      ++pointer;
      if (at(pointer) == -1) return host_failure("IPv6 address ends with a single colon");
    }
    // 6.7. Otherwise, if c is not the EOF code point, validation error, return failure.
    else if (at(pointer) != -1) {
      return host_failure("invalid code point in an IPv6 address");
    }
    // 6.8. Set address[pieceIndex] to value.
    address[static_cast<std::size_t>(piece_index)] = static_cast<std::uint16_t>(value);
    // 6.9. Increase pieceIndex by 1.
    ++piece_index;
  }
  // 7. If compress is non-null, then:
  if (compress) {
    // 7.1. Let swaps be pieceIndex − compress.
    std::ptrdiff_t swaps = piece_index - *compress;
    // 7.2. Set pieceIndex to 7.
    piece_index = 7;
    // 7.3. While pieceIndex is not 0 and swaps is greater than 0, swap
    //      address[pieceIndex] with address[compress + swaps − 1], and then
    //      decrease both pieceIndex and swaps by 1.
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[static_cast<std::size_t>(piece_index)],
                address[static_cast<std::size_t>(*compress + swaps - 1)]);
      --piece_index;
      --swaps;
    }
  }
  // 8. Otherwise, if compress is null and pieceIndex is not 8, validation error, return failure.
  else if (piece_index != 8) {
    return host_failure("IPv6 address with too few pieces");
  }
  // 9. Return address.
  return address;
}

// The longest serialisation of an IPv6 address: eight pieces of four digits
// and seven colons.
constexpr std::size_t IPV6_TEXT_MAX = 39;

// https://url.spec.whatwg.org/#concept-ipv6-serializer, written to `output`
// (room for IPV6_TEXT_MAX bytes); returns its length.
std::size_t serialize_ipv6(const Ipv6Address& address, char* output) {
  // 1. Let output be the empty string.
  std::size_t length = 0;
  // 2-3. Let compress be the index of the first longest run of 0 pieces that
  //      is longer than 1, or null.
  std::optional<std::size_t> compress;
  std::size_t longest = 1;
  for (std::size_t i = 0; i < address.size();) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < address.size() && address[end] == 0) ++end;
    if (end - i > longest) {
      longest = end - i;
      compress = i;
    }
    i = end;
  }
  // 4. Let ignore0 be false.
  bool ignore0 = false;
  // 5. For each pieceIndex in the range 0 to 7, inclusive:
  static constexpr char HEX[] = "0123456789abcdef";
  for (std::size_t piece_index = 0; piece_index < address.size(); ++piece_index) {
    // 5.1. If ignore0 is true and address[pieceIndex] is 0, then continue.
    if (ignore0 && address[piece_index] == 0) continue;
    // 5.2. Otherwise, if ignore0 is true, set ignore0 to false.
    ignore0 = false;
    // 5.3. If compress is pieceIndex: append "::" if pieceIndex is 0 and ":"
    //      otherwise, set ignore0 to true and continue.
    if (compress == piece_index) {
      output[length++] = ':';
      if (piece_index == 0) output[length++] = ':';
      ignore0 = true;
      continue;
    }
    // 5.4. Append address[pieceIndex] as the shortest lowercase hexadecimal number.
    const std::uint16_t piece = address[piece_index];
    int shift = 12;
    while (shift > 0 && (piece >> shift) == 0) shift -= 4;
    for (; shift >= 0; shift -= 4) output[length++] = HEX[(piece >> shift) & 0xF];
    // 5.5. If pieceIndex is not 7, then append U+003A (:).
    if (piece_index != 7) output[length++] = ':';
  }
  // 6. Return output.
  return length;
}

// What the opaque-host parser does with each byte: keeps it, percent-encodes
// it (the C0 control percent-encode set), or fails on it (a forbidden host
// code point).
enum class OpaqueHostByte : std::uint8_t { keep, encode, forbidden };
constexpr std::array<OpaqueHostByte, 256> OPAQUE_HOST_BYTES = [] {
  std::array<OpaqueHostByte, 256> table{};
  for (unsigned c = 0; c < 256; ++c) {
    const auto byte = static_cast<unsigned char>(c);
    table[c] = is_forbidden_host_code_point(byte)                         ? OpaqueHostByte::forbidden
               : percent::C0_CONTROL_PERCENT_ENCODE_SET.contains(byte) ? OpaqueHostByte::encode
                                                                         : OpaqueHostByte::keep;
  }
  return table;
}();

// https://url.spec.whatwg.org/#concept-opaque-host-parser
Result<std::string, UrlFailure> parse_opaque_host(std::string_view input) {
  // 1. If input contains a forbidden host code point, validation error, return failure.
  bool to_encode = false;
  for (char ch : input) {
    const OpaqueHostByte kind = OPAQUE_HOST_BYTES[static_cast<unsigned char>(ch)];
    if (kind == OpaqueHostByte::forbidden) return host_failure("forbidden code point in a host");
    to_encode |= kind == OpaqueHostByte::encode;
  }
  // 2-3. (Validation errors only.)
  // 4. Return the result of running UTF-8 percent-encode on input using the
  //    C0 control percent-encode set. (Most hosts have nothing to encode and
  //    are copied as they are.)
  if (!to_encode) return std::string(input);
  return percent::percent_encode(input, percent::C0_CONTROL_PERCENT_ENCODE_SET);
}

}  // namespace

// https://url.spec.whatwg.org/#concept-domain-to-ascii
namespace {

// Steps 5 to 7 of domain to ASCII, on its result.
Result<std::string, UrlFailure> checked_ascii_domain(std::string result) {
  // 5. If result is the empty string, domain-to-ASCII validation error, return failure.
  if (result.empty()) return host_failure("empty domain");
  // 6. If result contains a forbidden domain code point,
  //    domain-invalid-code-point validation error, return failure.
  if (has_forbidden_domain_code_point(result)) return host_failure("forbidden code point in a domain");
  // 7. Return result.
  return result;
}

// U+FFFD, what UTF-8 decoding makes of ill-formed bytes, is disallowed by
// UTS #46 (with and without beStrict): Unicode ToASCII fails on a domain
// that holds it, and ICU need not be asked.
constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";
constexpr const char* TO_ASCII_FAILED = "domain to ASCII failed";

// Domain to ASCII of well-formed UTF-8 (what the public function below does
// after replacing what is ill-formed).
Result<std::string, UrlFailure> domain_to_ascii_of_valid(std::string_view domain, bool be_strict) {
  if (domain.find(REPLACEMENT_CHARACTER) != std::string_view::npos) return host_failure(TO_ASCII_FAILED);
  // 1. If beStrict is true: run Unicode ToASCII with CheckHyphens, UseSTD3ASCIIRules
  //    and VerifyDnsLength set to true (and the other options as below);
  //    return failure or the result.
  if (be_strict) {
    std::optional<std::string> strict = strict_uts46().to_ascii(domain, 0);
    if (!strict || strict->empty()) return host_failure(TO_ASCII_FAILED);
    return std::move(*strict);
  }
  // 2. Let result be null.
  std::string result;
  // 3. If domain is an ASCII string, then set result to domain, ASCII
  //    lowercased. (Unicode ToASCII failing on it is a validation error only.)
  if (is_ascii(domain)) {
    result = ascii::lowered(domain);
  }
  // 4. Otherwise: set result to Unicode ToASCII with CheckHyphens false,
  //    CheckBidi true, CheckJoiners true, UseSTD3ASCIIRules false,
  //    Transitional_Processing false, VerifyDnsLength false and
  //    IgnoreInvalidPunycode false; a failure value is failure.
  else {
    std::optional<std::string> converted =
        lenient_uts46().to_ascii(domain, CHECK_HYPHENS_ERRORS | VERIFY_DNS_LENGTH_ERRORS);
    if (!converted) return host_failure(TO_ASCII_FAILED);
    result = std::move(*converted);
  }
  // 5-7.
  return checked_ascii_domain(std::move(result));
}

}  // namespace

Result<std::string, UrlFailure> domain_to_ascii(std::string_view domain_bytes, bool be_strict) {
  // (Ill-formed UTF-8 would read as U+FFFD.)
  if (!utf8::is_valid(domain_bytes)) return host_failure(TO_ASCII_FAILED);
  return domain_to_ascii_of_valid(domain_bytes, be_strict);
}

// https://url.spec.whatwg.org/#concept-host-parser (the host, serialised by
// https://url.spec.whatwg.org/#concept-host-serializer).
Result<std::string, UrlFailure> parse_host(std::string_view input, bool is_opaque) {
  // 1. If input starts with U+005B ([), then:
  if (!input.empty() && input.front() == '[') {
    // 1.1. If input does not end with U+005D (]), validation error, return failure.
    if (input.size() < 2 || input.back() != ']') return host_failure("unclosed IPv6 address");
    // 1.2. Return the result of IPv6 parsing input with its leading U+005B ([)
    //      and trailing U+005D (]) removed.
    Result<Ipv6Address, UrlFailure> address = parse_ipv6(input.substr(1, input.size() - 2));
    if (address.has_error()) return make_error(address.error());
    // (Serialised in brackets, as the host serialiser gives it.)
    char serialized[IPV6_TEXT_MAX + 2];
    serialized[0] = '[';
    const std::size_t length = 1 + serialize_ipv6(address.value(), serialized + 1);
    serialized[length] = ']';
    return std::string(serialized, length + 1);
  }
  // 2. If isOpaque is true, then return the result of opaque-host parsing input.
  if (is_opaque) return parse_opaque_host(input);
  // 3. Assert: input is not the empty string. (Here the empty string goes on
  //    to fail in domain to ASCII.)
  // 4. Let domain be the result of running UTF-8 decode without BOM on the
  //    percent-decoding of input.
  // 5. Let asciiDomain be the result of running domain to ASCII with domain and false.
  // (An ASCII input without "%" is its own domain, and domain to ASCII
  // lower-cases it, which changes neither what is forbidden in it nor whether
  // or how it is an IPv4 address: such an input is checked as it is and
  // copied once, lowercased, when it is a domain.)
  bool plain_ascii = true;
  for (char ch : input) {
    if (static_cast<unsigned char>(ch) >= 0x80 || ch == '%') {
      plain_ascii = false;
      break;
    }
  }
  if (plain_ascii) {
    if (input.empty()) return host_failure("empty domain");
    if (const std::optional<std::string_view> address = serialized_ipv4_form(input)) return std::string(*address);
    if (has_forbidden_domain_code_point(input)) return host_failure("forbidden code point in a domain");
    if (ends_in_a_number(input)) {
      Result<std::uint32_t, UrlFailure> ipv4 = parse_ipv4(input);
      if (ipv4.has_error()) return make_error(ipv4.error());
      return serialize_ipv4(ipv4.value());
    }
    return ascii::lowered(input);
  }
  std::string domain = percent::percent_decode(input);
  // (Ill-formed UTF-8 would read as U+FFFD.)
  if (!utf8::is_valid(domain)) return host_failure(TO_ASCII_FAILED);
  Result<std::string, UrlFailure> ascii_domain = domain_to_ascii_of_valid(domain, false);
  // 6. If asciiDomain is failure, then return failure.
  if (ascii_domain.has_error()) return ascii_domain;
  // 7. If asciiDomain ends in a number, then return the result of IPv4 parsing asciiDomain.
  if (ends_in_a_number(ascii_domain.value())) {
    Result<std::uint32_t, UrlFailure> ipv4 = parse_ipv4(ascii_domain.value());
    if (ipv4.has_error()) return make_error(ipv4.error());
    return serialize_ipv4(ipv4.value());
  }
  // 8. Return asciiDomain.
  return ascii_domain;
}

}  // namespace corvelle::url
