// WHATWG URL Standard (https://url.spec.whatwg.org/): URL records, the basic
// URL parser (with state override, as URL Pattern canonicalisation needs it),
// serialisation, origin and the API accessors.
//
// Input is UTF-8. Invalid UTF-8 sequences are read as U+FFFD (what a USVString
// conversion does to lone surrogates).
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "support/result.h"

namespace corvelle::url {

// https://url.spec.whatwg.org/#concept-basic-url-parser states.
enum class State {
  scheme_start,
  scheme,
  no_scheme,
  special_relative_or_authority,
  path_or_authority,
  relative,
  relative_slash,
  special_authority_slashes,
  special_authority_ignore_slashes,
  authority,
  host,
  hostname,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

// A URL's path when it is a list of segments
// (https://url.spec.whatwg.org/#concept-url-path), kept as its serialisation:
// each segment with a "/" before it, "" for the empty list. A segment holds
// no "/" (the parser ends a segment at each), so the two forms say the same;
// one string holds the whole path instead of one string per segment, and the
// URL path serialiser's output is at hand.
class UrlPath {
 public:
  UrlPath() = default;
  UrlPath(std::initializer_list<std::string_view> segments) { assign(segments); }
  UrlPath& operator=(std::initializer_list<std::string_view> segments) {
    assign(segments);
    return *this;
  }

  bool empty() const { return count_ == 0; }
  std::size_t size() const { return count_; }
  // The segment at `index` (found from the front, so in index steps).
  std::string_view operator[](std::size_t index) const;
  std::string_view front() const { return (*this)[0]; }
  std::string_view back() const;

  // Appends `segment`, which holds no "/".
  void push_back(std::string_view segment);
  // Appends `count` segments given as their serialisation: "/" before each
  // ("" for none), as the parser finds them in its input.
  void append_serialized(std::string_view serialized, std::size_t count);
  void pop_back();
  void clear() {
    text_.clear();
    count_ = 0;
  }
  // Room for a serialisation of `length` bytes.
  void reserve(std::size_t length) { text_.reserve(length); }

  // "/" and each segment, in order: https://url.spec.whatwg.org/#url-path-serializer
  // for a path that is a list.
  const std::string& serialized() const { return text_; }

  // The segments in order.
  class const_iterator {
   public:
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    const_iterator() = default;
    std::string_view operator*() const;
    const_iterator& operator++();
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const const_iterator& other) const { return at_ == other.at_; }

   private:
    friend class UrlPath;
    const_iterator(const std::string* text, std::size_t at) : text_(text), at_(at) {}
    const std::string* text_ = nullptr;
    std::size_t at_ = 0;  // of the "/" before the segment
  };
  const_iterator begin() const { return {&text_, 0}; }
  const_iterator end() const { return {&text_, text_.size()}; }

  bool operator==(const UrlPath& other) const = default;

 private:
  void assign(std::initializer_list<std::string_view> segments) {
    clear();
    for (std::string_view segment : segments) push_back(segment);
  }

  std::string text_;
  std::size_t count_ = 0;
};

// https://url.spec.whatwg.org/#concept-url
struct UrlRecord {
  std::string scheme;
  std::string username;
  std::string password;
  // The serialised host (domain, "[ipv6]", dotted IPv4, opaque host, or the
  // empty host ""); nullopt is the null host.
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;
  // A URL has either an opaque path (a single string) or a list of segments.
  bool opaque_path = false;
  std::string opaque_path_text;        // when opaque_path
  UrlPath path;                        // when !opaque_path
  std::optional<std::string> query;     // nullopt: null; "" : present and empty
  std::optional<std::string> fragment;  // nullopt: null; "" : present and empty

  bool is_special() const;
  bool includes_credentials() const;

  // https://url.spec.whatwg.org/#concept-url-serializer
  std::string serialize(bool exclude_fragment = false) const;
  // https://url.spec.whatwg.org/#url-path-serializer
  std::string serialize_path() const;
  // https://url.spec.whatwg.org/#concept-url-origin, serialised
  // (https://html.spec.whatwg.org/#ascii-serialisation-of-an-origin): "null"
  // for an opaque origin.
  std::string origin() const;

  // The URL API getters (https://url.spec.whatwg.org/#api), as the
  // web-platform-tests name them.
  std::string href() const { return serialize(); }
  std::string protocol() const;  // scheme + ":"
  std::string host_text() const;  // "host[:port]", "" for a null host
  std::string hostname() const;  // host or ""
  std::string port_text() const;  // "" or the decimal port
  std::string pathname() const { return serialize_path(); }
  std::string search() const;  // "" or "?" + query (empty query gives "")
  std::string hash() const;  // "" or "#" + fragment (empty fragment gives "")
};

// Why a parse failed: one of the parser's fixed texts, held by pointer, so
// that a failure allocates nothing (inputs that fail are common on the
// web). Reads as a std::string wherever one is wanted.
class UrlFailureReason {
 public:
  UrlFailureReason() = default;
  // `text` is a string literal (it is not copied).
  constexpr UrlFailureReason(const char* text) : text_(text) {}

  std::string_view view() const { return text_; }
  const char* c_str() const { return text_; }
  bool empty() const { return *text_ == '\0'; }
  std::size_t size() const { return view().size(); }
  operator std::string() const { return std::string(text_); }

  friend bool operator==(UrlFailureReason a, UrlFailureReason b) { return a.view() == b.view(); }
  friend bool operator==(UrlFailureReason a, std::string_view b) { return a.view() == b; }
  friend bool operator==(UrlFailureReason a, const char* b) { return a.view() == b; }
  friend std::string operator+(std::string_view before, UrlFailureReason reason) {
    std::string text(before);
    text += reason.view();
    return text;
  }
  friend std::string operator+(UrlFailureReason reason, std::string_view after) {
    std::string text(reason.view());
    text += after;
    return text;
  }
  friend std::ostream& operator<<(std::ostream& out, UrlFailureReason reason) { return out << reason.view(); }

 private:
  const char* text_ = "";
};

// What failed, for diagnostics only (the standard has a single "failure").
struct UrlFailure {
  UrlFailureReason reason;
};

// https://url.spec.whatwg.org/#concept-url-parser (the basic URL parser with
// no url and no state override; blob URL entries are not looked up).
Result<UrlRecord, UrlFailure> parse(std::string_view input, const UrlRecord* base = nullptr);

// The basic URL parser run on an existing record `url` with `state_override`
// (https://url.spec.whatwg.org/#basic-url-parser, "url" and "state override"
// given): returns failure, or success after modifying `url` in place. This is
// what the setters and URL Pattern canonicalisation use.
//
// As in the standard, `url` may already be changed when failure comes back
// (the host state sets the host before a bad port fails), the input is not
// trimmed of C0 controls and spaces (only tabs and newlines are removed), and
// what the setters do around the parser is the caller's: e.g. the search
// setter empties the query first (a null query or fragment is taken as empty
// here). With State::opaque_path a `url` whose path is a list is given an
// (empty) opaque path first. States that need a base fail.
Result<void, UrlFailure> parse_with_override(std::string_view input, UrlRecord& url, State state_override);

// https://url.spec.whatwg.org/#concept-host-parser, serialised
// (https://url.spec.whatwg.org/#concept-host-serializer): "[v6]" for an IPv6
// address, dotted decimal for IPv4 (every number form is accepted), the
// percent-encoded opaque host when `is_opaque`, otherwise the ASCII domain.
Result<std::string, UrlFailure> parse_host(std::string_view input, bool is_opaque);

// https://url.spec.whatwg.org/#concept-domain-to-ascii (UTS #46 through
// ICU), including the forbidden-domain-code-point check. An all-ASCII domain
// is lower-cased and not checked further by UTS #46 unless `be_strict`.
Result<std::string, UrlFailure> domain_to_ascii(std::string_view domain, bool be_strict = false);

// https://url.spec.whatwg.org/#special-scheme and its default port.
bool is_special_scheme(std::string_view scheme);
std::optional<std::uint16_t> default_port(std::string_view scheme);

// https://url.spec.whatwg.org/#set-the-username / #set-the-password
void set_username(UrlRecord& url, std::string_view username);
void set_password(UrlRecord& url, std::string_view password);

}  // namespace corvelle::url
