// The basic URL parser, https://url.spec.whatwg.org/#concept-basic-url-parser.
//
// The parser reads UTF-8 bytes. Ill-formed UTF-8 is first replaced by U+FFFD,
// so the input is well-formed; every percent-encode set holds all non-ASCII
// bytes, and every code point the state machine looks at is ASCII, so walking
// the bytes gives the same result as walking code points: a non-ASCII code
// point is percent-encoded byte by byte or handed to the host parser as it is.
//
// NOTE: validation errors are not reported (nothing here uses them); the
// steps that only signal one are marked "(validation error only)".
// NOTE: the encoding argument is always UTF-8 (the shell has no documents in
// legacy encodings), so the query state's encoding step is left out.

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "support/ascii.h"
#include "support/percent_encoding.h"
#include "support/url.h"
#include "support/utf8.h"

namespace corvelle::url {

namespace {

constexpr int EOF_CODE_POINT = -1;

Err<UrlFailure> failure(const char* reason) { return make_error(UrlFailure{reason}); }

constexpr bool is_ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_alphanumeric(int c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
// What the scheme state appends to buffer.
constexpr bool is_ascii_scheme_code_point(int c) { return is_ascii_alphanumeric(c) || c == '+' || c == '-' || c == '.'; }
constexpr std::array<bool, 256> SCHEME_CODE_POINTS = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c) table[c] = is_ascii_scheme_code_point(c);
  return table;
}();
// The state machine's code points are ints.
char ascii_lowercase(int c) { return ascii::to_lower(static_cast<char>(c)); }
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return ascii::equal_ignoring_case(a, b);
}

// https://infra.spec.whatwg.org/#c0-control-or-space
bool is_c0_control_or_space(unsigned char c) { return c <= 0x20; }

// https://infra.spec.whatwg.org/#ascii-tab-or-newline
bool is_ascii_tab_or_newline(unsigned char c) { return c == 0x09 || c == 0x0A || c == 0x0D; }

// Whether `text` is ASCII without an ASCII tab or newline: then it is valid
// UTF-8 and has nothing to remove. Eight bytes at a time.
bool is_ascii_without_tab_or_newline(std::string_view text) {
  constexpr std::uint64_t ONES = 0x0101010101010101ULL;
  constexpr std::uint64_t HIGHS = 0x8080808080808080ULL;
  // Whether a byte of `word` is `byte` (exact: the word has a zero byte).
  auto has_byte = [](std::uint64_t word, std::uint64_t byte) {
    const std::uint64_t x = word ^ (ONES * byte);
    return ((x - ONES) & ~x & HIGHS) != 0;
  };
  auto word_is_plain = [&](std::size_t at) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + at, sizeof word);
    // A byte at or above 0x80, or one below 0x0E (where tab, line feed and
    // carriage return are), sets a high bit here (the lowest such byte
    // exactly; those above may be false alarms): then the exact test.
    if ((((word - ONES * 0x0E) | word) & HIGHS) == 0) return true;
    return (word & HIGHS) == 0 && !has_byte(word, 0x09) && !has_byte(word, 0x0A) && !has_byte(word, 0x0D);
  };
  if (text.size() < 8) {
    for (char ch : text) {
      const auto byte = static_cast<unsigned char>(ch);
      if (byte >= 0x80 || is_ascii_tab_or_newline(byte)) return false;
    }
    return true;
  }
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    if (!word_is_plain(i)) return false;
  }
  // The last bytes, as the word that ends the text (overlapping the last one
  // tested).
  return i == text.size() || word_is_plain(text.size() - 8);
}

bool has_tab_or_newline(std::string_view input) {
  for (char ch : input) {
    if (is_ascii_tab_or_newline(static_cast<unsigned char>(ch))) return true;
  }
  return false;
}

// `input` without its ASCII tabs and newlines, copied a run at a time.
std::string without_tab_or_newline(std::string_view input) {
  std::string output;
  output.reserve(input.size());
  std::size_t run = 0;
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (!is_ascii_tab_or_newline(static_cast<unsigned char>(input[i]))) continue;
    output.append(input.data() + run, i - run);
    run = i + 1;
  }
  output.append(input.data() + run, input.size() - run);
  return output;
}

// https://url.spec.whatwg.org/#windows-drive-letter
bool is_windows_drive_letter(std::string_view text) {
  return text.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(text[0])) && (text[1] == ':' || text[1] == '|');
}

// https://url.spec.whatwg.org/#normalized-windows-drive-letter
bool is_normalized_windows_drive_letter(std::string_view text) {
  return is_windows_drive_letter(text) && text[1] == ':';
}

// https://url.spec.whatwg.org/#start-with-a-windows-drive-letter
bool starts_with_windows_drive_letter(std::string_view text) {
  // Its length is at least 2, its first two code points are a Windows drive
  // letter, and its length is 2 or its third code point is /, \, ? or #.
  if (text.size() < 2 || !is_windows_drive_letter(text.substr(0, 2))) return false;
  if (text.size() == 2) return true;
  const char third = text[2];
  return third == '/' || third == '\\' || third == '?' || third == '#';
}

// https://url.spec.whatwg.org/#single-dot-path-segment
bool is_single_dot_path_segment(std::string_view segment) {
  // (Told apart by length and first byte first: most segments are neither.)
  if ((segment.size() != 1 && segment.size() != 3) || (segment[0] != '.' && segment[0] != '%')) return false;
  return segment == "." || equals_ignoring_ascii_case(segment, "%2e");
}

// https://url.spec.whatwg.org/#double-dot-path-segment
bool is_double_dot_path_segment(std::string_view segment) {
  if ((segment.size() != 2 && segment.size() != 4 && segment.size() != 6) ||
      (segment[0] != '.' && segment[0] != '%')) {
    return false;
  }
  return segment == ".." || equals_ignoring_ascii_case(segment, ".%2e") ||
         equals_ignoring_ascii_case(segment, "%2e.") || equals_ignoring_ascii_case(segment, "%2e%2e");
}

// https://url.spec.whatwg.org/#shorten-a-urls-path
void shorten_path(UrlRecord& url) {
  // 1. Assert: url does not have an opaque path. (A record built by hand may
  //    break this; there is then nothing to shorten.)
  if (url.opaque_path) return;
  // 2. Let path be url's path.
  UrlPath& path = url.path;
  // 3. If url's scheme is "file", path's size is 1, and path[0] is a
  //    normalized Windows drive letter, then return.
  if (url.scheme == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) return;
  // 4. Remove path's last item, if any.
  if (!path.empty()) path.pop_back();
}

void append_encoded_byte(std::string& output, int c, const percent::PercentEncodeSet& set) {
  const auto byte = static_cast<unsigned char>(c);
  if (set.contains(byte)) {
    percent::append_percent_encoded_byte(output, byte);
  } else {
    output.push_back(static_cast<char>(byte));
  }
}

// The bytes not in `set`, as a table: one load per byte where a scan tests
// every byte.
constexpr std::array<bool, 256> plain_bytes(const percent::PercentEncodeSet& set) {
  std::array<bool, 256> table{};
  for (unsigned byte = 0; byte < 256; ++byte) table[byte] = !set.contains(static_cast<unsigned char>(byte));
  return table;
}

// The states below take runs of ordinary code points in one step: what the
// state machine would do one code point at a time (append it, percent-encoded
// with `set`) is done for every byte from `from` up to the first byte in
// `stop`, which the state machine then sees as usual. Returns the index of
// that byte (the input's length when there is none).
template <const percent::PercentEncodeSet& set, const percent::PercentEncodeSet& stop>
std::size_t append_run(std::string& output, std::string_view input, std::size_t from) {
  // The bytes of a plain stretch: neither to encode nor to stop at.
  static constexpr std::array<bool, 256> plain = plain_bytes(set.united_with(stop));
  std::size_t i = from;
  while (i < input.size()) {
    const std::size_t start = i;
    while (i < input.size() && plain[static_cast<unsigned char>(input[i])]) ++i;
    output.append(input.data() + start, i - start);
    if (i == input.size() || stop.contains(static_cast<unsigned char>(input[i]))) break;
    percent::append_percent_encoded_byte(output, static_cast<unsigned char>(input[i]));
    ++i;
  }
  return i;
}

constexpr percent::PercentEncodeSet NOTHING_SET{};
// Where a run ends in the authority and host states and in the path, opaque
// path and query states: every code point those states do more with than
// append it (a superset is fine, the state machine then takes that one).
constexpr percent::PercentEncodeSet AUTHORITY_STOP = NOTHING_SET.with("@/\\?#");
constexpr percent::PercentEncodeSet HOST_STOP = NOTHING_SET.with(":/\\?#[]");
constexpr percent::PercentEncodeSet PATH_STOP = NOTHING_SET.with("/\\?#");
constexpr percent::PercentEncodeSet OPAQUE_PATH_STOP = NOTHING_SET.with("?# ");
constexpr percent::PercentEncodeSet QUERY_STOP = NOTHING_SET.with("#");

// Copies everything but the path of `from` that the relative states take
// from the base: username, password, host and port.
void copy_authority(UrlRecord& url, const UrlRecord& from) {
  url.username = from.username;
  url.password = from.password;
  url.host = from.host;
  url.port = from.port;
}

void copy_path(UrlRecord& url, const UrlRecord& from) {
  url.opaque_path = from.opaque_path;
  url.opaque_path_text = from.opaque_path_text;
  url.path = from.path;
}

enum class UrlGiven { no, yes };

// https://url.spec.whatwg.org/#concept-basic-url-parser
Result<void, UrlFailure> basic_url_parser(std::string_view raw_input, const UrlRecord* base, UrlRecord& url,
                                          std::optional<State> state_override, UrlGiven url_given) {
  // (The input is a string of scalar values: ill-formed UTF-8 reads as U+FFFD.)
  // The input is read in place; it is copied only when it has to change.
  std::string storage;
  std::string_view input = raw_input;
  const bool plain = is_ascii_without_tab_or_newline(input);
  if (!plain && !utf8::is_valid(input)) {
    storage = utf8::to_valid(input);
    input = storage;
  }
  // 1. If url is not given: set url to a new URL (the caller's empty record)
  //    and remove any leading and trailing C0 control or space from input.
  if (url_given == UrlGiven::no) {
    std::size_t begin = 0;
    std::size_t end = input.size();
    while (begin < end && is_c0_control_or_space(static_cast<unsigned char>(input[begin]))) ++begin;
    while (end > begin && is_c0_control_or_space(static_cast<unsigned char>(input[end - 1]))) --end;
    input = input.substr(begin, end - begin);
  }
  // 2-3. Remove all ASCII tab or newline from input.
  if (!plain && has_tab_or_newline(input)) {
    storage = without_tab_or_newline(input);
    input = storage;
  }
  // Whether url's scheme is special, kept up to date at every change of the
  // scheme below.
  bool special = url.is_special();
  // 4. Let state be state override if given, or scheme start state otherwise.
  State state = state_override.value_or(State::scheme_start);
  // 5. (The encoding is UTF-8.)
  // 6. Let buffer be the empty string.
  std::string buffer;
  // 7. Let atSignSeen, insideBrackets, and passwordTokenSeen be false.
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;
  // 8. Let pointer be a pointer for input.
  const auto length = static_cast<std::ptrdiff_t>(input.size());
  std::ptrdiff_t pointer = 0;
  auto code_point_at = [&](std::ptrdiff_t i) -> int {
    return i >= 0 && i < length ? static_cast<unsigned char>(input[static_cast<std::size_t>(i)]) : EOF_CODE_POINT;
  };
  // "remaining starts with": the code point after c.
  auto next_is = [&](char expected) { return code_point_at(pointer + 1) == static_cast<unsigned char>(expected); };

  // 9. Keep running the state machine by switching on state. If after a run
  //    pointer points to the EOF code point, go to the next step. Otherwise,
  //    increase pointer by 1 and continue with the state machine.
  while (true) {
    const int c = code_point_at(pointer);
    switch (state) {
      // https://url.spec.whatwg.org/#scheme-start-state
      case State::scheme_start:
        // 1. If c is an ASCII alpha, append c, lowercased, to buffer, and set
        //    state to scheme state.
        if (is_ascii_alpha(c)) {
          buffer.push_back(ascii_lowercase(c));
          state = State::scheme;
        }
        // 2. Otherwise, if state override is not given, set state to no scheme
        //    state and decrease pointer by 1.
        else if (!state_override) {
          state = State::no_scheme;
          --pointer;
        }
        // 3. Otherwise, return failure.
        else {
          return failure("a scheme must start with an ASCII letter");
        }
        break;

      // https://url.spec.whatwg.org/#scheme-state
      case State::scheme:
        // 1. If c is an ASCII alphanumeric, U+002B (+), U+002D (-), or U+002E (.),
        //    append c, lowercased, to buffer.
        //    (And the scheme code points after it, in one step.)
        if (is_ascii_scheme_code_point(c)) {
          const auto from = static_cast<std::size_t>(pointer);
          std::size_t end = from + 1;
          while (end < input.size() && SCHEME_CODE_POINTS[static_cast<unsigned char>(input[end])]) ++end;
          const std::size_t at = buffer.size();
          buffer.append(input.data() + from, end - from);
          for (std::size_t k = at; k < buffer.size(); ++k) buffer[k] = ascii::to_lower(buffer[k]);
          pointer = static_cast<std::ptrdiff_t>(end) - 1;
        }
        // 2. Otherwise, if c is U+003A (:), then:
        else if (c == ':') {
          // 2.1. If state override is given, then:
          if (state_override) {
            const bool url_special = is_special_scheme(url.scheme);
            const bool buffer_special = is_special_scheme(buffer);
            // 2.1.1. If url's scheme is a special scheme and buffer is not, then return.
            if (url_special && !buffer_special) return Ok{};
            // 2.1.2. If url's scheme is not a special scheme and buffer is, then return.
            if (!url_special && buffer_special) return Ok{};
            // 2.1.3. If url includes credentials or has a non-null port, and
            //        buffer is "file", then return.
            if ((url.includes_credentials() || url.port) && buffer == "file") return Ok{};
            // 2.1.4. If url's scheme is "file" and its host is an empty host, then return.
            if (url.scheme == "file" && url.host && url.host->empty()) return Ok{};
          }
          // 2.2. Set url's scheme to buffer. (buffer is emptied below.)
          url.scheme = std::move(buffer);
          special = is_special_scheme(url.scheme);
          // 2.3. If state override is given, then: if url's port is url's
          //      scheme's default port, set url's port to null; return.
          if (state_override) {
            if (url.port && url.port == default_port(url.scheme)) url.port.reset();
            return Ok{};
          }
          // 2.4. Set buffer to the empty string.
          buffer.clear();
          // 2.5. If url's scheme is "file": (validation error only if remaining
          //      does not start with "//"); set state to file state.
          if (url.scheme == "file") {
            state = State::file;
          }
          // 2.6. Otherwise, if url is special, base is non-null, and base's
          //      scheme is url's scheme: set state to special relative or
          //      authority state.
          else if (special && base != nullptr && base->scheme == url.scheme) {
            state = State::special_relative_or_authority;
          }
          // 2.7. Otherwise, if url is special, set state to special authority slashes state.
          else if (special) {
            state = State::special_authority_slashes;
          }
          // 2.8. Otherwise, if remaining starts with an U+002F (/), set state to
          //      path or authority state and increase pointer by 1.
          else if (next_is('/')) {
            state = State::path_or_authority;
            ++pointer;
          }
          // 2.9. Otherwise, set url's path to the empty string and set state to
          //      opaque path state.
          else {
            url.opaque_path = true;
            url.opaque_path_text.clear();
            url.path.clear();
            state = State::opaque_path;
          }
        }
        // 3. Otherwise, if state override is not given, set buffer to the empty
        //    string, state to no scheme state, and start over (from the first
        //    code point in input).
        else if (!state_override) {
          buffer.clear();
          state = State::no_scheme;
          pointer = -1;
        }
        // 4. Otherwise, return failure.
        else {
          return failure("invalid code point in a scheme");
        }
        break;

      // https://url.spec.whatwg.org/#no-scheme-state
      case State::no_scheme:
        // 1. If base is null, or base has an opaque path and c is not U+0023 (#),
        //    missing-scheme-non-relative-URL validation error, return failure.
        if (base == nullptr || (base->opaque_path && c != '#')) {
          return failure(base == nullptr ? "relative URL without a base" : "relative URL against an opaque-path base");
        }
        // 2. Otherwise, if base has an opaque path and c is U+0023 (#), set url's
        //    scheme to base's scheme, url's path to base's path, url's query to
        //    base's query, url's fragment to the empty string, and set state to
        //    fragment state.
        if (base->opaque_path && c == '#') {
          url.scheme = base->scheme;
          special = base->is_special();
          copy_path(url, *base);
          url.query = base->query;
          url.fragment.emplace();
          state = State::fragment;
        }
        // 3. Otherwise, if base's scheme is not "file", set state to relative
        //    state and decrease pointer by 1.
        else if (base->scheme != "file") {
          state = State::relative;
          --pointer;
        }
        // 4. Otherwise, set state to file state and decrease pointer by 1.
        else {
          state = State::file;
          --pointer;
        }
        break;

      // https://url.spec.whatwg.org/#special-relative-or-authority-state
      case State::special_relative_or_authority:
        // 1. If c is U+002F (/) and remaining starts with U+002F (/), then set
        //    state to special authority ignore slashes state and increase pointer by 1.
        if (c == '/' && next_is('/')) {
          state = State::special_authority_ignore_slashes;
          ++pointer;
        }
        // 2. Otherwise, (validation error) set state to relative state and
        //    decrease pointer by 1.
        else {
          state = State::relative;
          --pointer;
        }
        break;

      // https://url.spec.whatwg.org/#path-or-authority-state
      case State::path_or_authority:
        // 1. If c is U+002F (/), then set state to authority state.
        if (c == '/') {
          state = State::authority;
        }
        // 2. Otherwise, set state to path state, and decrease pointer by 1.
        else {
          state = State::path;
          --pointer;
        }
        break;

      // https://url.spec.whatwg.org/#relative-state
      case State::relative:
        // 1. Assert: base's scheme is not "file". (Only a state override can
        //    get here without a base.)
        if (base == nullptr) return failure("relative URL without a base");
        // 2. Set url's scheme to base's scheme.
        url.scheme = base->scheme;
        special = base->is_special();
        // 3. If c is U+002F (/), then set state to relative slash state.
        if (c == '/') {
          state = State::relative_slash;
        }
        // 4. Otherwise, if url is special and c is U+005C (\), (validation
        //    error) set state to relative slash state.
        else if (special && c == '\\') {
          state = State::relative_slash;
        }
        // 5. Otherwise:
        else {
          // 5.1. Set url's username, password, host, port, path (a clone) and
          //      query to base's.
          copy_authority(url, *base);
          copy_path(url, *base);
          url.query = base->query;
          // 5.2. If c is U+003F (?), then set url's query to the empty string,
          //      and state to query state.
          if (c == '?') {
            url.query.emplace();
            state = State::query;
          }
          // 5.3. Otherwise, if c is U+0023 (#), set url's fragment to the empty
          //      string and state to fragment state.
          else if (c == '#') {
            url.fragment.emplace();
            state = State::fragment;
          }
          // 5.4. Otherwise, if c is not the EOF code point: set url's query to
          //      null, shorten url's path, set state to path state and decrease
          //      pointer by 1.
          else if (c != EOF_CODE_POINT) {
            url.query.reset();
            shorten_path(url);
            state = State::path;
            --pointer;
          }
        }
        break;

      // https://url.spec.whatwg.org/#relative-slash-state
      case State::relative_slash:
        if (base == nullptr) return failure("relative URL without a base");
        // 1. If url is special and c is U+002F (/) or U+005C (\), then
        //    (validation error for \) set state to special authority ignore
        //    slashes state.
        if (special && (c == '/' || c == '\\')) {
          state = State::special_authority_ignore_slashes;
        }
        // 2. Otherwise, if c is U+002F (/), then set state to authority state.
        else if (c == '/') {
          state = State::authority;
        }
        // 3. Otherwise, set url's username, password, host and port to base's,
        //    state to path state, and then, decrease pointer by 1.
        else {
          copy_authority(url, *base);
          state = State::path;
          --pointer;
        }
        break;

      // https://url.spec.whatwg.org/#special-authority-slashes-state
      case State::special_authority_slashes:
        // 1. If c is U+002F (/) and remaining starts with U+002F (/), then set
        //    state to special authority ignore slashes state and increase pointer by 1.
        if (c == '/' && next_is('/')) {
          state = State::special_authority_ignore_slashes;
          ++pointer;
        }
        // 2. Otherwise, (validation error) set state to special authority
        //    ignore slashes state and decrease pointer by 1.
        else {
          state = State::special_authority_ignore_slashes;
          --pointer;
        }
        break;

      // https://url.spec.whatwg.org/#special-authority-ignore-slashes-state
      case State::special_authority_ignore_slashes:
        // 1. If c is neither U+002F (/) nor U+005C (\), then set state to
        //    authority state and decrease pointer by 1.
        if (c != '/' && c != '\\') {
          state = State::authority;
          --pointer;
        }
        // 2. Otherwise, (validation error only).
        break;

      // https://url.spec.whatwg.org/#authority-state
      case State::authority:
        // 1. If c is U+0040 (@), then:
        if (c == '@') {
          // 1.1. (Validation error only.)
          // 1.2. If atSignSeen is true, then prepend "%40" to buffer.
          if (at_sign_seen) buffer.insert(0, "%40");
          // 1.3. Set atSignSeen to true.
          at_sign_seen = true;
          // 1.4. For each codePoint in buffer:
          for (char ch : buffer) {
            // 1.4.1. If codePoint is U+003A (:) and passwordTokenSeen is false,
            //        then set passwordTokenSeen to true and continue.
            if (ch == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            // 1.4.2-4. UTF-8 percent-encode codePoint using the userinfo
            //          percent-encode set and append the result to url's
            //          password if passwordTokenSeen is true, and to url's
            //          username otherwise.
            append_encoded_byte(password_token_seen ? url.password : url.username, static_cast<unsigned char>(ch),
                                percent::USERINFO_PERCENT_ENCODE_SET);
          }
          // 1.5. Set buffer to the empty string.
          buffer.clear();
        }
        // 2. Otherwise, if c is the EOF code point, U+002F (/), U+003F (?), or
        //    U+0023 (#), or url is special and c is U+005C (\), then:
        else if (c == EOF_CODE_POINT || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          // 2.1. If atSignSeen is true and buffer is the empty string,
          //      host-missing validation error, return failure.
          if (at_sign_seen && buffer.empty()) return failure("credentials without a host");
          // 2.2. Decrease pointer by buffer's code point length + 1, set buffer
          //      to the empty string, and set state to host state.
          pointer -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::host;
        }
        // 3. Otherwise, append c to buffer (and the code points after it up
        //    to the next one that this state does more with).
        else {
          buffer.push_back(static_cast<char>(c));
          pointer = static_cast<std::ptrdiff_t>(
                        append_run<NOTHING_SET, AUTHORITY_STOP>(buffer, input, static_cast<std::size_t>(pointer) + 1)) -
                    1;
        }
        break;

      // https://url.spec.whatwg.org/#host-state
      // https://url.spec.whatwg.org/#hostname-state
      case State::host:
      case State::hostname:
        // 1. If state override is given and url's scheme is "file", then
        //    decrease pointer by 1 and set state to file host state.
        if (state_override && url.scheme == "file") {
          --pointer;
          state = State::file_host;
        }
        // 2. Otherwise, if c is U+003A (:) and insideBrackets is false, then:
        else if (c == ':' && !inside_brackets) {
          // 2.1. If buffer is the empty string, host-missing validation error,
          //      return failure.
          if (buffer.empty()) return failure("port without a host");
          // 2.2. If state override is given and state override is hostname
          //      state, then return failure.
          if (state_override == State::hostname) return failure("a hostname cannot have a port");
          // 2.3. Let host be the result of host parsing buffer with url is not special.
          Result<std::string, UrlFailure> host = parse_host(buffer, !special);
          // 2.4. If host is failure, then return failure.
          if (host.has_error()) return make_error(host.error());
          // 2.5. Set url's host to host, buffer to the empty string, and state
          //      to port state.
          url.host = std::move(host).value();
          buffer.clear();
          state = State::port;
        }
        // 3. Otherwise, if c is the EOF code point, U+002F (/), U+003F (?), or
        //    U+0023 (#), or url is special and c is U+005C (\), then decrease
        //    pointer by 1, and then:
        else if (c == EOF_CODE_POINT || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          --pointer;
          // 3.1. If url is special and buffer is the empty string, host-missing
          //      validation error, return failure.
          if (special && buffer.empty()) return failure("missing host");
          // 3.2. Otherwise, if state override is given, buffer is the empty
          //      string, and either url includes credentials or url's port is
          //      non-null, return failure.
          if (state_override && buffer.empty() && (url.includes_credentials() || url.port)) {
            return failure("cannot remove the host of a URL with credentials or a port");
          }
          // 3.3. Let host be the result of host parsing buffer with url is not special.
          Result<std::string, UrlFailure> host = parse_host(buffer, !special);
          // 3.4. If host is failure, then return failure.
          if (host.has_error()) return make_error(host.error());
          // 3.5. Set url's host to host, buffer to the empty string, and state
          //      to path start state.
          url.host = std::move(host).value();
          buffer.clear();
          state = State::path_start;
          // 3.6. If state override is given, then return.
          if (state_override) return Ok{};
        }
        // 4. Otherwise: note brackets, and append c to buffer.
        else {
          // 4.1. If c is U+005B ([), then set insideBrackets to true.
          if (c == '[') inside_brackets = true;
          // 4.2. If c is U+005D (]), then set insideBrackets to false.
          if (c == ']') inside_brackets = false;
          // 4.3. Append c to buffer (and the code points after it up to the
          //      next one that this state does more with).
          buffer.push_back(static_cast<char>(c));
          pointer = static_cast<std::ptrdiff_t>(
                        append_run<NOTHING_SET, HOST_STOP>(buffer, input, static_cast<std::size_t>(pointer) + 1)) -
                    1;
        }
        break;

      // https://url.spec.whatwg.org/#port-state
      case State::port:
        // 1. If c is an ASCII digit, append c to buffer.
        if (is_ascii_digit(c)) {
          buffer.push_back(static_cast<char>(c));
        }
        // 2. Otherwise, if c is the EOF code point, U+002F (/), U+003F (?), or
        //    U+0023 (#); or url is special and c is U+005C (\); or state
        //    override is given; then:
        else if (c == EOF_CODE_POINT || c == '/' || c == '?' || c == '#' || (special && c == '\\') ||
                 state_override) {
          // 2.1. If buffer is not the empty string, then:
          if (!buffer.empty()) {
            // 2.1.1. Let port be the integer that buffer represents in radix 10.
            // 2.1.2. If port is greater than 2^16 − 1, port-out-of-range
            //        validation error, return failure.
            std::uint32_t port = 0;
            for (char digit : buffer) {
              port = port * 10 + static_cast<std::uint32_t>(digit - '0');
              if (port > 0xFFFF) return failure("port out of range");
            }
            // 2.1.3. Set url's port to null, if port is url's scheme's default
            //        port; otherwise to port.
            if (default_port(url.scheme) == port) {
              url.port.reset();
            } else {
              url.port = static_cast<std::uint16_t>(port);
            }
            // 2.1.4. Set buffer to the empty string.
            buffer.clear();
            // 2.1.5. If state override is given, then return.
            if (state_override) return Ok{};
          }
          // 2.2. If state override is given, then return failure.
          if (state_override) return failure("invalid port");
          // 2.3. Set state to path start state and decrease pointer by 1.
          state = State::path_start;
          --pointer;
        }
        // 3. Otherwise, port-invalid validation error, return failure.
        else {
          return failure("invalid port");
        }
        break;

      // https://url.spec.whatwg.org/#file-state
      case State::file:
        // 1. Set url's scheme to "file".
        url.scheme = "file";
        special = true;
        // 2. Set url's host to the empty string.
        url.host.emplace();
        // 3. If c is U+002F (/) or U+005C (\), then (validation error for \)
        //    set state to file slash state.
        if (c == '/' || c == '\\') {
          state = State::file_slash;
        }
        // 4. Otherwise, if base is non-null and base's scheme is "file":
        else if (base != nullptr && base->scheme == "file") {
          // 4.1. Set url's host to base's host, url's path to a clone of
          //      base's path, and url's query to base's query.
          url.host = base->host;
          copy_path(url, *base);
          url.query = base->query;
          // 4.2. If c is U+003F (?), then set url's query to the empty string
          //      and state to query state.
          if (c == '?') {
            url.query.emplace();
            state = State::query;
          }
          // 4.3. Otherwise, if c is U+0023 (#), set url's fragment to the empty
          //      string and state to fragment state.
          else if (c == '#') {
            url.fragment.emplace();
            state = State::fragment;
          }
          // 4.4. Otherwise, if c is not the EOF code point:
          else if (c != EOF_CODE_POINT) {
            // 4.4.1. Set url's query to null.
            url.query.reset();
            // 4.4.2. If the code point substring from pointer to the end of
            //        input does not start with a Windows drive letter, then
            //        shorten url's path.
            if (!starts_with_windows_drive_letter(input.substr(static_cast<std::size_t>(pointer)))) {
              shorten_path(url);
            }
            // 4.4.3. Otherwise: (validation error) set url's path to « ».
            else {
              url.path.clear();
            }
            // 4.4.4. Set state to path state and decrease pointer by 1.
            state = State::path;
            --pointer;
          }
        }
        // 5. Otherwise, set state to path state, and decrease pointer by 1.
        else {
          state = State::path;
          --pointer;
        }
        break;

      // https://url.spec.whatwg.org/#file-slash-state
      case State::file_slash:
        // 1. If c is U+002F (/) or U+005C (\), then (validation error for \)
        //    set state to file host state.
        if (c == '/' || c == '\\') {
          state = State::file_host;
        }
        // 2. Otherwise:
        else {
          // 2.1. If base is non-null and base's scheme is "file", then:
          if (base != nullptr && base->scheme == "file") {
            // 2.1.1. Set url's host to base's host.
            url.host = base->host;
            // 2.1.2. If the code point substring from pointer to the end of
            //        input does not start with a Windows drive letter and
            //        base's path[0] is a normalized Windows drive letter, then
            //        append base's path[0] to url's path.
            const std::string_view rest = input.substr(static_cast<std::size_t>(pointer));
            if (!starts_with_windows_drive_letter(rest) && !base->opaque_path && !base->path.empty() &&
                is_normalized_windows_drive_letter(base->path[0])) {
              url.path.push_back(base->path[0]);
            }
          }
          // 2.2. Set state to path state, and decrease pointer by 1.
          state = State::path;
          --pointer;
        }
        break;

      // https://url.spec.whatwg.org/#file-host-state
      case State::file_host:
        // 1. If c is the EOF code point, U+002F (/), U+005C (\), U+003F (?), or
        //    U+0023 (#), then decrease pointer by 1 and then:
        if (c == EOF_CODE_POINT || c == '/' || c == '\\' || c == '?' || c == '#') {
          --pointer;
          // 1.1. If state override is not given and buffer is a Windows drive
          //      letter, (validation error) set state to path state. (buffer
          //      is kept and used in the path state.)
          if (!state_override && is_windows_drive_letter(buffer)) {
            state = State::path;
          }
          // 1.2. Otherwise, if buffer is the empty string, then:
          else if (buffer.empty()) {
            // 1.2.1. Set url's host to the empty string.
            url.host.emplace();
            // 1.2.2. If state override is given, then return.
            if (state_override) return Ok{};
            // 1.2.3. Set state to path start state.
            state = State::path_start;
          }
          // 1.3. Otherwise, run these steps:
          else {
            // 1.3.1. Let host be the result of host parsing buffer with url is not special.
            Result<std::string, UrlFailure> host = parse_host(buffer, !special);
            // 1.3.2. If host is failure, then return failure.
            if (host.has_error()) return make_error(host.error());
            // 1.3.3. If host is "localhost", then set host to the empty string.
            std::string host_text = std::move(host).value();
            if (host_text == "localhost") host_text.clear();
            // 1.3.4. Set url's host to host.
            url.host = std::move(host_text);
            // 1.3.5. If state override is given, then return.
            if (state_override) return Ok{};
            // 1.3.6. Set buffer to the empty string and state to path start state.
            buffer.clear();
            state = State::path_start;
          }
        }
        // 2. Otherwise, append c to buffer.
        else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      // https://url.spec.whatwg.org/#path-start-state
      case State::path_start:
        // 1. If url is special, then: (validation error for \) set state to
        //    path state, and if c is neither U+002F (/) nor U+005C (\), then
        //    decrease pointer by 1.
        if (special) {
          state = State::path;
          if (c != '/' && c != '\\') --pointer;
        }
        // 2. Otherwise, if state override is not given and c is U+003F (?), set
        //    url's query to the empty string and state to query state.
        else if (!state_override && c == '?') {
          url.query.emplace();
          state = State::query;
        }
        // 3. Otherwise, if state override is not given and c is U+0023 (#), set
        //    url's fragment to the empty string and state to fragment state.
        else if (!state_override && c == '#') {
          url.fragment.emplace();
          state = State::fragment;
        }
        // 4. Otherwise, if c is not the EOF code point: set state to path
        //    state, and if c is not U+002F (/), decrease pointer by 1.
        else if (c != EOF_CODE_POINT) {
          state = State::path;
          if (c != '/') --pointer;
        }
        // 5. Otherwise, if state override is given and url's host is null,
        //    append the empty string to url's path.
        else if (state_override && !url.host) {
          url.path.push_back("");
        }
        break;

      // https://url.spec.whatwg.org/#path-state
      case State::path: {
        const bool slash = c == '/' || (special && c == '\\');
        // 1. If c is the EOF code point or U+002F (/), or url is special and c
        //    is U+005C (\), or state override is not given and c is U+003F (?)
        //    or U+0023 (#), then:
        if (c == EOF_CODE_POINT || slash || (!state_override && (c == '?' || c == '#'))) {
          // 1.1. (Validation error only, for \ in a special URL.)
          // 1.2. If buffer is a double-dot URL path segment, then: shorten
          //      url's path, and if neither c is U+002F (/), nor url is special
          //      and c is U+005C (\), append the empty string to url's path.
          if (is_double_dot_path_segment(buffer)) {
            shorten_path(url);
            if (!slash) url.path.push_back("");
          }
          // 1.3. Otherwise, if buffer is a single-dot URL path segment and if
          //      neither c is U+002F (/), nor url is special and c is U+005C
          //      (\), append the empty string to url's path.
          else if (is_single_dot_path_segment(buffer)) {
            if (!slash) url.path.push_back("");
          }
          // 1.4. Otherwise, if buffer is not a single-dot URL path segment, then:
          else {
            // 1.4.1. If url's scheme is "file", url's path is empty, and buffer
            //        is a Windows drive letter, then replace the second code
            //        point in buffer with U+003A (:).
            if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(buffer)) buffer[1] = ':';
            // 1.4.2. Append buffer to url's path.
            url.path.push_back(buffer);
          }
          // 1.5. Set buffer to the empty string.
          buffer.clear();
          // 1.6. If c is U+003F (?), then set url's query to the empty string
          //      and state to query state.
          if (c == '?') {
            url.query.emplace();
            state = State::query;
          }
          // 1.7. If c is U+0023 (#), then set url's fragment to the empty
          //      string and state to fragment state.
          if (c == '#') {
            url.fragment.emplace();
            state = State::fragment;
          }
        }
        // 2. Otherwise: (validation errors only) UTF-8 percent-encode c using
        //    the path percent-encode set and append the result to buffer (and
        //    so on up to the next code point that this state does more with).
        else {
          append_encoded_byte(buffer, c, percent::PATH_PERCENT_ENCODE_SET);
          pointer = static_cast<std::ptrdiff_t>(append_run<percent::PATH_PERCENT_ENCODE_SET, PATH_STOP>(
                                                           buffer, input, static_cast<std::size_t>(pointer) + 1)) -
                    1;
        }
        break;
      }

      // https://url.spec.whatwg.org/#cannot-be-a-base-url-path-state
      case State::opaque_path:
        // 1. If c is U+003F (?), then set url's query to the empty string and
        //    state to query state.
        if (c == '?') {
          url.query.emplace();
          state = State::query;
        }
        // 2. Otherwise, if c is U+0023 (#), then set url's fragment to the
        //    empty string and state to fragment state.
        else if (c == '#') {
          url.fragment.emplace();
          state = State::fragment;
        }
        // 3. Otherwise, if c is U+0020 SPACE: if remaining starts with U+003F
        //    (?) or U+0023 (#), then append "%20" to url's path; otherwise,
        //    append U+0020 SPACE to url's path.
        else if (c == ' ') {
          if (next_is('?') || next_is('#')) {
            url.opaque_path_text += "%20";
          } else {
            url.opaque_path_text.push_back(' ');
          }
        }
        // 4. Otherwise, if c is not the EOF code point: (validation errors
        //    only) UTF-8 percent-encode c using the C0 control percent-encode
        //    set and append the result to url's path.
        else if (c != EOF_CODE_POINT) {
          append_encoded_byte(url.opaque_path_text, c, percent::C0_CONTROL_PERCENT_ENCODE_SET);
          pointer = static_cast<std::ptrdiff_t>(append_run<percent::C0_CONTROL_PERCENT_ENCODE_SET, OPAQUE_PATH_STOP>(
                                                           url.opaque_path_text, input, static_cast<std::size_t>(pointer) + 1)) -
                    1;
        }
        break;

      // https://url.spec.whatwg.org/#query-state
      case State::query:
        // 1. (The encoding is UTF-8.)
        // 2. If state override is not given and c is U+0023 (#), or c is the
        //    EOF code point, then:
        if ((!state_override && c == '#') || c == EOF_CODE_POINT) {
          // 2.1. Let queryPercentEncodeSet be the special-query percent-encode
          //      set if url is special; otherwise the query percent-encode set.
          const percent::PercentEncodeSet& query_set = special ? percent::SPECIAL_QUERY_PERCENT_ENCODE_SET
                                                                        : percent::QUERY_PERCENT_ENCODE_SET;
          // 2.2. Percent-encode after encoding, with encoding, buffer, and
          //      queryPercentEncodeSet, and append the result to url's query.
          if (!url.query) url.query.emplace();
          percent::append_percent_encoded(*url.query, buffer, query_set);
          // 2.3. Set buffer to the empty string.
          buffer.clear();
          // 2.4. If c is U+0023 (#), then set url's fragment to the empty
          //      string and state to fragment state.
          if (c == '#') {
            url.fragment.emplace();
            state = State::fragment;
          }
        }
        // 3. Otherwise, if c is not the EOF code point: (validation errors
        //    only) append c to buffer.
        //    (The encoding is UTF-8, whose percent-encoding goes byte by byte:
        //    c and the code points after it, up to the next "#" or, with a
        //    state override, the end, are percent-encoded straight into url's
        //    query, and buffer stays empty.)
        else if (c != EOF_CODE_POINT) {
          if (!url.query) url.query.emplace();
          const auto from = static_cast<std::size_t>(pointer);
          std::size_t end = 0;
          if (special) {
            end = state_override ? append_run<percent::SPECIAL_QUERY_PERCENT_ENCODE_SET, NOTHING_SET>(*url.query, input, from)
                                 : append_run<percent::SPECIAL_QUERY_PERCENT_ENCODE_SET, QUERY_STOP>(*url.query, input, from);
          } else {
            end = state_override ? append_run<percent::QUERY_PERCENT_ENCODE_SET, NOTHING_SET>(*url.query, input, from)
                                 : append_run<percent::QUERY_PERCENT_ENCODE_SET, QUERY_STOP>(*url.query, input, from);
          }
          pointer = static_cast<std::ptrdiff_t>(end) - 1;
        }
        break;

      // https://url.spec.whatwg.org/#fragment-state
      case State::fragment:
        // 1. If c is not the EOF code point: (validation errors only) UTF-8
        //    percent-encode c using the fragment percent-encode set and append
        //    the result to url's fragment.
        //    (Every code point up to the end is taken in one step.)
        if (c != EOF_CODE_POINT) {
          if (!url.fragment) url.fragment.emplace();
          pointer = static_cast<std::ptrdiff_t>(append_run<percent::FRAGMENT_PERCENT_ENCODE_SET, NOTHING_SET>(
                                                           *url.fragment, input, static_cast<std::size_t>(pointer))) -
                    1;
        }
        break;
    }
    if (pointer >= length) break;
    ++pointer;
  }
  // 10. Return url.
  return Ok{};
}

// A fast path in front of the state machine for the common absolute URL:
// "scheme://[userinfo@]host[:port][/path][?query][#fragment]" of a special
// scheme other than "file", with nothing to trim, remove or replace (it
// starts with a letter and ends in a byte above U+0020, has no ASCII tab or
// newline, which parse removes first, and is valid UTF-8), at most one "@"
// and no backslash before the query, and a host without brackets or an IPv6
// address in brackets. Its port is digits, or the port state's failure. For
// such an input the state machine (with or without a base: the scheme and
// "//" take it to the authority either way) does no more than what is done
// here in one pass, and its host goes through the same host parser unless
// it is a plain domain (simple_host), so that its failure is the state
// machine's failure too. Anything else goes to the state machine.
// tests/support/url_test.cpp and the URL fuzz target compare the two.
enum class ShortRoad { taken, failed, not_taken, again_without_tabs_and_newlines };

// Whether a byte may stand in a path segment as it is: neither one to
// percent-encode nor one the path state does more with.
constexpr std::array<bool, 256> SEGMENT_PLAIN =
    plain_bytes(percent::PATH_PERCENT_ENCODE_SET.united_with(PATH_STOP));

// The host of the short road: the host parser's answer for `text`, or
// nullopt to leave the input to the state machine. `text` is what the host state would
// hand to the host parser: a domain of ASCII letters, digits, "-" and "_"
// in labels that are not empty (but for a last one) and do not start with
// "xn--", which the host parser would only lowercase unless it may be an
// IPv4 address, is lowercased here; any other host without brackets, and an
// IPv6 address in brackets, goes through the host parser as the state
// machine would.
std::optional<Result<std::string, UrlFailure>> simple_host(std::string_view text) {
  if (text.empty()) return std::nullopt;
  bool lowercase_only = true;
  if (text.front() == '[') {
    // The IPv6 address is for the host parser, with the brackets, whatever
    // they hold: the host state would hand it the same bytes.
    if (text.size() < 2 || text.back() != ']') return std::nullopt;
    lowercase_only = false;
  } else {
    std::size_t label_begin = 0;
    std::size_t last_label_begin = 0;  // of the last non-empty label
    for (std::size_t k = 0; k < text.size(); ++k) {
      const char ch = text[k];
      if (ch == '[' || ch == ']') return std::nullopt;  // the host state reads ":" differently then
      if (ch == '.') {
        if (k == label_begin) lowercase_only = false;
        last_label_begin = label_begin;
        label_begin = k + 1;
      } else if (!is_ascii_alphanumeric(static_cast<unsigned char>(ch)) && ch != '-' && ch != '_') {
        lowercase_only = false;
      } else if (k == label_begin && (ch == 'x' || ch == 'X') && k + 4 <= text.size() &&
                 equals_ignoring_ascii_case(text.substr(k, 4), "xn--")) {
        lowercase_only = false;
      }
    }
    if (label_begin < text.size()) last_label_begin = label_begin;
    // A last label that starts with a digit may make the host an IPv4 address.
    if (is_ascii_digit(static_cast<unsigned char>(text[last_label_begin])) || text.back() == '.') {
      lowercase_only = false;
    }
  }
  if (!lowercase_only) return parse_host(text, false);
  std::string host(text.size(), '\0');
  for (std::size_t k = 0; k < text.size(); ++k) host[k] = ascii_lowercase(static_cast<unsigned char>(text[k]));
  return Result<std::string, UrlFailure>(std::move(host));
}

// The bytes that end a special URL's authority.
constexpr std::array<bool, 256> AUTHORITY_END = [] {
  std::array<bool, 256> table{};
  for (unsigned char c : std::string_view("/?#\\")) table[c] = true;
  return table;
}();

// Fills `url` (an empty record) and answers taken; or answers failed with
// the state machine's failure in `failure`; or answers not_taken. `url` is
// left empty unless its scheme is set. An input that would be simple but
// for its tabs and newlines is answered again_without_tabs_and_newlines.
ShortRoad parse_simple_absolute(std::string_view input, UrlRecord& url, UrlFailure& failure) {
  // The scheme, lowercased: http, https, ws, wss or ftp, then "//" and no
  // third slash.
  const std::size_t colon = input.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon > 5) return ShortRoad::not_taken;
  char scheme_text[6] = {};
  for (std::size_t i = 0; i < colon; ++i) {
    if (!is_ascii_alpha(static_cast<unsigned char>(input[i]))) return ShortRoad::not_taken;
    scheme_text[i] = ascii_lowercase(static_cast<unsigned char>(input[i]));
  }
  const std::string_view scheme(scheme_text, colon);
  if (scheme != "http" && scheme != "https" && scheme != "ws" && scheme != "wss" && scheme != "ftp") {
    return ShortRoad::not_taken;
  }
  std::size_t i = colon + 1;
  if (input.substr(i, 2) != "//") return ShortRoad::not_taken;
  i += 2;
  if (i < input.size() && (input[i] == '/' || input[i] == '\\')) return ShortRoad::not_taken;
  // Nothing to trim (the scheme starts with a letter), remove or replace.
  if (is_c0_control_or_space(static_cast<unsigned char>(input.back()))) return ShortRoad::not_taken;
  if (!is_ascii_without_tab_or_newline(input)) {
    if (!utf8::is_valid(input)) return ShortRoad::not_taken;
    if (has_tab_or_newline(input)) return ShortRoad::again_without_tabs_and_newlines;
  }

  // The authority runs up to the first "/", "?" or "#"; a backslash there
  // (which also ends it) is left to the state machine.
  std::size_t authority_end = i;
  while (authority_end < input.size() && !AUTHORITY_END[static_cast<unsigned char>(input[authority_end])]) {
    ++authority_end;
  }
  if (authority_end < input.size() && input[authority_end] == '\\') return ShortRoad::not_taken;
  const std::string_view authority = input.substr(i, authority_end - i);
  url.scheme = std::string(scheme);
  // The user information: before the one "@", split at its first ":", each
  // part percent-encoded with the userinfo set.
  const std::size_t at = authority.find('@');
  if (at != std::string_view::npos) {
    if (authority.find('@', at + 1) != std::string_view::npos) return ShortRoad::not_taken;
    const std::string_view userinfo = authority.substr(0, at);
    const std::size_t password_colon = userinfo.find(':');
    percent::append_percent_encoded(url.username, userinfo.substr(0, password_colon),
                                    percent::USERINFO_PERCENT_ENCODE_SET);
    if (password_colon != std::string_view::npos) {
      percent::append_percent_encoded(url.password, userinfo.substr(password_colon + 1),
                                      percent::USERINFO_PERCENT_ENCODE_SET);
    }
    i += at + 1;
  }
  // The host, up to a ":" outside brackets.
  std::size_t host_end = i;
  if (host_end < authority_end && input[host_end] == '[') {
    host_end = input.find(']', host_end);
    if (host_end == std::string_view::npos || host_end >= authority_end) return ShortRoad::not_taken;
    ++host_end;
    if (host_end < authority_end && input[host_end] != ':') return ShortRoad::not_taken;
  } else {
    while (host_end < authority_end && input[host_end] != ':') ++host_end;
  }
  std::optional<Result<std::string, UrlFailure>> host = simple_host(input.substr(i, host_end - i));
  if (!host) return ShortRoad::not_taken;
  if (host->has_error()) {
    failure = std::move(*host).error();
    return ShortRoad::failed;
  }
  url.host = std::move(*host).value();
  i = host_end;
  // The port: digits, none for the scheme's default port. The port state
  // fails at the first byte that is not a digit (the authority holds no
  // backslash, and it ends where the port state would stop), and then on a
  // number above 65535.
  if (i < authority_end) {
    ++i;  // the ":"
    std::uint32_t port = 0;
    bool has_port = false;
    bool out_of_range = false;
    for (; i < authority_end; ++i) {
      if (!is_ascii_digit(static_cast<unsigned char>(input[i]))) {
        failure = UrlFailure{"invalid port"};
        return ShortRoad::failed;
      }
      if (!out_of_range) port = port * 10 + static_cast<std::uint32_t>(input[i] - '0');
      out_of_range |= port > 0xFFFF;
      has_port = true;
    }
    if (out_of_range) {
      failure = UrlFailure{"port out of range"};
      return ShortRoad::failed;
    }
    if (has_port && default_port(url.scheme) != port) url.port = static_cast<std::uint16_t>(port);
  }

  // The path: its segments up to the first "?" or "#", percent-encoded with
  // the path set, with dot segments applied as the path state applies them.
  // A run of segments with nothing to encode and no dot segment among them
  // is the path's serialisation as it stands in the input, taken at once.
  if (i == input.size() || input[i] != '/') {
    url.path.push_back("");
  } else {
    url.path.reserve(input.size() - i);
    std::size_t run = i;  // the "/" before the first segment of the run
    std::size_t run_count = 0;
    for (;;) {
      const std::size_t slash = i;
      const std::size_t begin = ++i;
      bool encode = false;
      while (i < input.size() && SEGMENT_PLAIN[static_cast<unsigned char>(input[i])]) ++i;
      while (i < input.size() && !PATH_STOP.contains(static_cast<unsigned char>(input[i]))) {
        // A byte to percent-encode, and the rest of the segment.
        encode = true;
        ++i;
        while (i < input.size() && SEGMENT_PLAIN[static_cast<unsigned char>(input[i])]) ++i;
      }
      if (i < input.size() && input[i] == '\\') return ShortRoad::not_taken;
      const bool last = i == input.size() || input[i] != '/';
      const std::string_view text(input.data() + begin, i - begin);
      // A dot segment has nothing to encode, so it is seen in the input as it
      // is; it starts with "." or "%".
      const bool maybe_dots = !encode && !text.empty() && (text[0] == '.' || text[0] == '%');
      const bool double_dot = maybe_dots && is_double_dot_path_segment(text);
      const bool single_dot = maybe_dots && !double_dot && is_single_dot_path_segment(text);
      if (encode || double_dot || single_dot) {
        url.path.append_serialized(input.substr(run, slash - run), run_count);
        if (double_dot && !url.path.empty()) url.path.pop_back();
        if ((double_dot || single_dot) && last) url.path.push_back("");
        if (encode) url.path.push_back(percent::percent_encode(text, percent::PATH_PERCENT_ENCODE_SET));
        run = i;
        run_count = 0;
      } else {
        ++run_count;
      }
      if (last) break;
    }
    url.path.append_serialized(input.substr(run, i - run), run_count);
  }
  // The query and the fragment, percent-encoded with their sets.
  if (i < input.size() && input[i] == '?') {
    url.query.emplace();
    i = append_run<percent::SPECIAL_QUERY_PERCENT_ENCODE_SET, QUERY_STOP>(*url.query, input, i + 1);
  }
  if (i < input.size() && input[i] == '#') {
    url.fragment.emplace();
    append_run<percent::FRAGMENT_PERCENT_ENCODE_SET, NOTHING_SET>(*url.fragment, input, i + 1);
  }
  return ShortRoad::taken;
}

}  // namespace

// https://url.spec.whatwg.org/#concept-url-parser
// NOTE: a "blob" URL's blob URL entry is not looked up: the shell has no blob
// URL store.
Result<UrlRecord, UrlFailure> parse(std::string_view input, const UrlRecord* base) {
  // The record is made in the result itself, which is not moved on the way out.
  Result<UrlRecord, UrlFailure> out{UrlRecord{}};
  UrlRecord& url = out.value();
  UrlFailure failure;
  // The basic URL parser trims C0 controls and spaces from the ends of its
  // input (step 1) and then removes tabs and newlines (steps 2-3); these are
  // C0 controls, so removing them first leaves the same input, and a simple
  // URL with them can take the short road as well. (The short road asks
  // for this of valid UTF-8 only: removing a byte between the bytes of an
  // ill-formed sequence could make it well-formed.)
  std::string without;
  ShortRoad road;
  while ((road = parse_simple_absolute(input, url, failure)) == ShortRoad::again_without_tabs_and_newlines) {
    without = without_tab_or_newline(input);
    input = without;
  }
  switch (road) {
    case ShortRoad::taken:
      break;
    case ShortRoad::failed:
      out = Result<UrlRecord, UrlFailure>(make_error(std::move(failure)));
      break;
    case ShortRoad::not_taken:
    case ShortRoad::again_without_tabs_and_newlines:  // (not after the loop)
    {
      if (!url.scheme.empty()) url = UrlRecord{};  // what the short road began
      Result<void, UrlFailure> result = basic_url_parser(input, base, url, std::nullopt, UrlGiven::no);
      if (result.has_error()) out = Result<UrlRecord, UrlFailure>(make_error(std::move(result).error()));
      break;
    }
  }
  return out;
}

Result<void, UrlFailure> parse_with_override(std::string_view input, UrlRecord& url, State state_override) {
  // The opaque path state appends to a path that is a single string.
  if (state_override == State::opaque_path && !url.opaque_path) {
    url.opaque_path = true;
    url.path.clear();
  }
  return basic_url_parser(input, nullptr, url, state_override, UrlGiven::yes);
}

// https://url.spec.whatwg.org/#set-the-username
void set_username(UrlRecord& url, std::string_view username) {
  // Set url's username to the result of running UTF-8 percent-encode on
  // username using the userinfo percent-encode set.
  url.username = percent::percent_encode(utf8::to_valid(username), percent::USERINFO_PERCENT_ENCODE_SET);
}

// https://url.spec.whatwg.org/#set-the-password
void set_password(UrlRecord& url, std::string_view password) {
  // Set url's password to the result of running UTF-8 percent-encode on
  // password using the userinfo percent-encode set.
  url.password = percent::percent_encode(utf8::to_valid(password), percent::USERINFO_PERCENT_ENCODE_SET);
}

}  // namespace corvelle::url
